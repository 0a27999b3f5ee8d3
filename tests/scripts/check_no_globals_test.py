"""scripts/check-no-globals on small libraries built here: what it must
find (a writable object in each kind of section, a common symbol), what
it lets pass by name (the signal handler's state, the compiler's own
pointer, constant tables of addresses), and a library of slim LTO
objects, which it cannot read and refuses.

    python3 -B -m pytest tests/scripts/check_no_globals_test.py --source .
"""
import os
import subprocess

import pytest

PLAIN = ["g++", "-std=c++20", "-O2", "-fPIC", "-c"]


def library(tmp_path, name, code, compile_with=PLAIN):
    source = tmp_path / (name + (".c" if compile_with[0] == "gcc" else ".cpp"))
    source.write_text(code)
    obj = tmp_path / (name + ".o")
    subprocess.run(compile_with + [str(source), "-o", str(obj)], check=True)
    lib = tmp_path / ("lib%s.a" % name)
    subprocess.run(["ar", "rcs", str(lib), str(obj)], check=True)
    return str(lib)


def check(source, *libs):
    return subprocess.run([os.path.join(source, "scripts", "check-no-globals"), *libs],
                          capture_output=True, text=True)


@pytest.mark.parametrize("code, compile_with, named", [
    ("int counter;\nint *at() { return &counter; }\n", PLAIN, ".bss counter"),
    ("namespace { int ticks = 1; }\nint *at() { return &ticks; }\n", PLAIN,
     ".data (anonymous namespace)::ticks"),
    ("thread_local int depth;\nint *at() { return &depth; }\n", PLAIN, ".tbss depth"),
    ("int next() { static int n; return ++n; }\n", PLAIN, "next()::n"),
    # A C common symbol, whose line has no flag before its section.
    ("int shared;\n", ["gcc", "-fcommon", "-O2", "-c"], "*COM* shared"),
], ids=["bss", "data", "thread-local", "function-static", "common"])
def test_a_writable_object_fails_the_check(tmp_path, source, code, compile_with, named):
    clean = library(tmp_path, "clean", "int twice(int x) { return 2 * x; }\n")
    planted = library(tmp_path, "planted", code, compile_with)
    r = check(source, clean, planted)
    assert r.returncode == 1, r.stdout + r.stderr
    found = r.stdout.splitlines()[1:]
    assert len(found) == 1 and found[0].startswith(planted + ": ") and named in found[0], r.stdout


def test_what_is_allowed_by_name_passes(tmp_path, source):
    code = """
#include <csignal>
#include <stdexcept>
namespace {
volatile std::sig_atomic_t stop_signal = 0;
long stop_wake[2] = {-1, -1};
}
void on_signal(int n) { stop_signal = n; stop_wake[1] = n; }
struct Methods { int (*open)(int); };
int open_it(int x) { if (x < 0) throw std::runtime_error("no"); return x; }
extern const Methods kMethods = {open_it};
const Methods *methods() { return &kMethods; }
"""
    lib = library(tmp_path, "allowed", code)
    table = subprocess.run(["objdump", "-t", lib], capture_output=True, text=True).stdout
    # The library does hold what the check lets pass, so it is seen.
    assert "stop_signal" in table and "DW.ref.__gxx_personality_v0" in table, table
    r = check(source, lib)
    assert r.returncode == 0, r.stdout + r.stderr
    # Another object of the same name outside the handler's file's
    # namespace is not the handler's.
    other = library(tmp_path, "other", "int stop_signal;\nint *at() { return &stop_signal; }\n")
    assert check(source, lib, other).returncode == 1


def test_slim_lto_objects_are_refused_not_passed(tmp_path, source):
    lib = library(tmp_path, "slim", "int counter;\nint *at() { return &counter; }\n",
                  PLAIN + ["-flto", "-fno-fat-lto-objects"])
    r = check(source, lib)
    assert r.returncode == 2, r.stdout + r.stderr
    assert "slim LTO objects" in r.stderr and "POSBEAM_LTO=OFF" in r.stderr
