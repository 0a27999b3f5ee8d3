#!/usr/bin/env python3
"""Whole runs of cross-built posbeam under qemu-user, against the native build.

Each build runs the worked example, the bundled examples and a file of
random lines, sending to a pseudo-terminal as its Com1. The console output,
the exit status and every byte on the wire must be exactly those of the
native build; the native build's wire for the worked example must be the
known bytes.

usage: whole_run.py NATIVE_BUILD_DIR CROSS_BUILD_DIR=EMULATOR ...
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import PtyTnc, check, finish  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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


def run_one(program, emulator, input_path):
    """Runs posbeam on input_path with Com1 on a fresh pty: status, console, wire."""
    tnc = PtyTnc()
    command = ([emulator] if emulator else []) + [program, input_path, "1", "9600", "1"]
    env = dict(os.environ, POSBEAM_COM1=tnc.device)
    run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = []
    reader = threading.Thread(target=lambda: console.append(run.stdout.read()))
    reader.start()
    wire = tnc.collect_while(lambda: run.poll() is None, time.time() + 180)
    if run.poll() is None:
        run.kill()
    run.wait()
    reader.join()
    tnc.close()
    return run.returncode, console[0], wire


def main():
    work = tempfile.mkdtemp(prefix="posbeam-cross-")
    try:
        return compare(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare(work):
    native = os.path.abspath(sys.argv[1])
    targets = [arg.split("=", 1) for arg in sys.argv[2:]]
    inputs = {
        "worked example": os.path.join(work, "worked.txt"),
        "examples/positions.txt": os.path.join(ROOT, "examples", "positions.txt"),
        "random lines": os.path.join(work, "random.txt"),
    }
    with open(inputs["worked example"], "wb") as f:
        f.write(WORKED_LINE)
    with open(inputs["random lines"], "wb") as f:
        f.write(random_lines(random.Random(20261222)))

    builds = [("x86-64", os.path.join(native, "posbeam"), None)]
    builds += [(os.path.basename(b), os.path.join(os.path.abspath(b), "posbeam"), e)
               for b, e in targets]
    results = {}
    threads = []
    for label, program, emulator in builds:
        for what, path in inputs.items():
            def job(key=(label, what), program=program, emulator=emulator, path=path):
                results[key] = run_one(program, emulator, path)
            threads.append(threading.Thread(target=job))
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    status, console, wire = results[("x86-64", "worked example")]
    check(status == 0 and wire == WORKED_WIRE, "the native build's worked example: status %d, "
          "wire %s" % (status, wire.hex(" ").upper()))
    for what in inputs:
        native_result = results[("x86-64", what)]
        frames = native_result[2].count(b"\xc0") // 2
        for label, _, _ in builds[1:]:
            mine = results[(label, what)]
            for part, a, b in (("status", native_result[0], mine[0]),
                               ("console", native_result[1], mine[1]),
                               ("wire", native_result[2], mine[2])):
                if not check(a == b, "%s, %s: the %s differs from x86-64" % (label, what, part)):
                    if part != "status":
                        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                                  min(len(a), len(b)))
                        print("  x86-64: %r" % a[max(0, at - 60):at + 60])
                        print("  %s: %r" % (label, b[max(0, at - 60):at + 60]))
                    else:
                        print("  x86-64 %r, %s %r" % (a, label, b))
            print("%s, %s: %d console bytes, %d wire bytes (%d frames), status %d%s" %
                  (label, what, len(mine[1]), len(mine[2]), frames, mine[0],
                   "" if mine == native_result else " - DIFFERS"))
    print("whole runs: %d compared" % len(results))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
