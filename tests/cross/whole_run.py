"""Whole runs of cross-built posbeam under qemu-user, against the native build.

Each build runs the worked example, the bundled examples and a file of
random lines, sending to a pseudo-terminal as its Com1. The console output,
the exit status and every byte on the wire must be exactly those of the
native build; the native build's wire for the worked example must be the
known bytes.

    python3 -B -m pytest tests/cross/whole_run.py --build NATIVE_BUILD_DIR \
        --cross CROSS_BUILD_DIR=EMULATOR ...
"""
import os
import random
import subprocess
import threading
import time

import pytest

from support import PtyTnc

WORKED_LINE = b"N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n"
WORKED_WIRE = bytes.fromhex(
    "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63 03 77 0C 10 "
    "22 E2 CC 0A CC C7 7D 89 0F 42 40 C0")


def base91(value):
    digits = ""
    for _ in range(4):
        digits = chr(33 + value % 91) + digits
        value //= 91
    return digits


def random_lines(rng):
    """Lines of every kind, with the bytes that trip a wrong delimiter search
    ('?' before '>', ';' before ':', '-' before ','), header fields of every
    length, compressed positions whose elements hold the KISS escape bytes,
    and lines that are no report at all. About one in four gives a frame."""
    lines = []
    calls = ["N0CALL", "AB?", "G;", "G-", "KB1XYZ-9", "W1ABC-15", "VK2XYZ-7", "DL1ABC",
             "ABCDEFG", "A", "N0CALL-16"]
    paths = ["", ",WIDE2-1", ",WIDE1-1,WIDE2-1", ",G-,H", ",TCPIP*", ",WIDE2-1?,X",
             ",A,B,C,D,E,F,G,H", ",A,B,C,D,E,F,G,H,I"]
    while len(lines) < 48:
        source = rng.choice(calls)
        destination = rng.choice(["APZ001", "APRS", "CDEF", "APDR16", "AP;", "APZ001-3"])
        path = rng.choice(paths)
        kind = rng.randrange(6)
        if kind == 0:
            latitude = "%02d%02d.%02d%s" % (rng.randrange(90), rng.randrange(60),
                                            rng.randrange(100), rng.choice("NS"))
            longitude = "%03d%02d.%02d%s" % (rng.randrange(180), rng.randrange(60),
                                             rng.randrange(100), rng.choice("EW"))
            info = rng.choice("!=") + latitude + rng.choice("/\\") + longitude + "-x;:?"
        elif kind == 1:
            # Groups near the values whose element bytes are C0 or DB.
            lat = rng.randrange(180 * 380926)
            lon = rng.randrange(360 * 190463)
            info = "!/" + base91(lat) + base91(lon) + ">7P[" + rng.choice(["", "?>", ";:"])
        elif kind == 2:
            info = "@%02d%02d%02dz4903.5%dN/07201.7%dW>" % (
                rng.randrange(32), rng.randrange(24), rng.randrange(60), rng.randrange(10),
                rng.randrange(10))
        elif kind == 3:
            info = rng.choice([">Monitoring", ":N0CALL   :hello{1", ";OBJECT  *111111z",
                               "!4960.00N/07201.75W-", "!/{{{{{{{{>7P[", "T#001,1,2,3"])
        elif kind == 4:
            info = "".join(rng.choice("!>:,-?;@/0123456789NSEW. ") for _ in range(rng.randrange(40)))
        else:
            info = "}" + rng.choice(calls) + ">APZ001" + rng.choice(paths) + ":!4903.50N/07201.75W-"
        lines.append((source + ">" + destination + path + ":" + info).encode("latin-1"))
    lines.append(b"X" * 1500)  # a line that arrives in two pieces
    lines.append(bytes(rng.randrange(1, 256) for _ in range(200)).replace(b"\n", b"\r"))
    return b"\n".join(lines) + b"\n"


INPUTS = ["worked example", "examples/positions.txt", "random lines"]
# A whole run may take this long under qemu-user on a loaded machine.
RUN_BOUND = 180


def cross_builds(config):
    """(label, posbeam, emulator) of each --cross BUILD=EMULATOR."""
    builds = []
    for arg in config.getoption("cross"):
        build, _, emulator = arg.partition("=")
        builds.append((os.path.basename(os.path.normpath(build)),
                       os.path.join(os.path.abspath(build), "posbeam"), emulator or None))
    return builds


def pytest_generate_tests(metafunc):
    if "cross_label" in metafunc.fixturenames:
        labels = [label for label, _, _ in cross_builds(metafunc.config)]
        metafunc.parametrize("cross_label", labels)
    if "input_name" in metafunc.fixturenames:
        metafunc.parametrize("input_name", INPUTS)


def run_one(program, emulator, input_path):
    """Runs posbeam on input_path with Com1 on a fresh pty: status, console, wire."""
    tnc = PtyTnc()
    command = ([emulator] if emulator else []) + [program, input_path, "1", "9600", "1"]
    env = dict(os.environ, POSBEAM_COM1=tnc.device)
    run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = []
    reader = threading.Thread(target=lambda: console.append(run.stdout.read()))
    reader.start()
    wire = tnc.collect_while(lambda: run.poll() is None, time.time() + RUN_BOUND)
    if run.poll() is None:
        run.kill()
    run.wait()
    reader.join()
    tnc.close()
    return run.returncode, console[0], wire


@pytest.fixture(scope="module")
def results(build, source, pytestconfig, tmp_path_factory):
    """Every build on every input, all at once: (label, input) -> (status,
    console, wire)."""
    work = tmp_path_factory.mktemp("inputs")
    paths = {"worked example": str(work / "worked.txt"),
             "examples/positions.txt": os.path.join(source, "examples", "positions.txt"),
             "random lines": str(work / "random.txt")}
    (work / "worked.txt").write_bytes(WORKED_LINE)
    (work / "random.txt").write_bytes(random_lines(random.Random(20261222)))
    builds = [("x86-64", os.path.join(build, "posbeam"), None)] + cross_builds(pytestconfig)
    found = {}
    threads = []
    for label, program, emulator in builds:
        for what in INPUTS:
            def job(key=(label, what), program=program, emulator=emulator, path=paths[what]):
                found[key] = run_one(program, emulator, path)
            threads.append(threading.Thread(target=job))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return found


def test_the_native_worked_example_is_the_known_bytes(results):
    status, _, wire = results[("x86-64", "worked example")]
    assert (status, wire.hex(" ").upper()) == (0, WORKED_WIRE.hex(" ").upper())


def first_difference(a, b):
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return "at byte %d:\n  x86-64: %r\n  cross:  %r" % (at, a[max(0, at - 60):at + 60],
                                                       b[max(0, at - 60):at + 60])


@pytest.mark.parametrize("part", ["status", "console", "wire"])
def test_a_cross_build_does_what_the_native_one_does(results, cross_label, input_name, part):
    index = ["status", "console", "wire"].index(part)
    native = results[("x86-64", input_name)][index]
    mine = results[(cross_label, input_name)][index]
    if part == "status":
        assert mine == native, "the status differs from x86-64"
    else:
        assert mine == native, "the %s differs from x86-64 %s" % (part,
                                                                  first_difference(native, mine))
