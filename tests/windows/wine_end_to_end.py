#!/usr/bin/env python3
"""The Windows build for real, under Wine, in a throw-away prefix.

Runs the cross-built test executable, then maps Wine's COM1 to a
pseudo-terminal and runs posbeam.exe on a position report and a status
line, without options, with the TNC setup options and with the operator's
own header: the exact bytes must arrive on the pty and the console text
must be exact. --check gives its verdicts and status without a port. Last,
the same frame over KISS TCP to a server of the test's own. And the zip that
Windows users get: unpacked, it holds the program and its texts, and the
posbeam.exe in it sends the same bytes to COM1 and checks the example list.

usage: wine_end_to_end.py BUILD_WINDOWS_DIR
"""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import PtyTnc, check, finish  # noqa: E402

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

EXPECTED_WIRE = bytes.fromhex(
    "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63 03 77 0C 10 "
    "22 E2 CC 0A CC C7 7D 89 0F 42 40 C0")
EXPECTED_CONSOLE = (
    "\nVelmora KISS frame generator version 0.1.0\n\n"
    "Attempting frame:\nN0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n\n\n"
    "Velmora element:\nc 10 22 e2 cc a cc c7 7d 89 f 42 40 \n\n"
    "Attempting frame:\nN0CALL>APZ001,WIDE2-1:>Monitoring\n\n\n")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="posbeam-wine-")
    # Wine's server makes its folder in TMPDIR: in the test's own.
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", TMPDIR=work)
    tnc = None
    try:
        tests = subprocess.run([WINE, os.path.join(build, "tests", "posbeam_tests.exe"),
                                "--gtest_brief=1"], env=env, capture_output=True, text=True,
                               timeout=600)
        print(tests.stdout[-2000:])
        check(tests.returncode == 0,
              "the Windows tests under Wine exited with %d" % tests.returncode)

        tnc = PtyTnc()
        # COM1, and COM2 for --device, are the same pty.
        for com in ("COM1", "COM2"):
            subprocess.run([WINE, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", com, "/t",
                            "REG_SZ", "/d", tnc.device, "/f"], env=env, capture_output=True,
                           check=True)
        subprocess.run([WINESERVER, "-k"], env=env)  # the mapping is read when Wine starts
        # One server for all the runs below, kept until the end: a server
        # that exits on its own between two runs can drop the next one.
        subprocess.run([WINESERVER, "-p"], env=env, check=True)
        input_path = os.path.join(work, "input.txt")
        with open(input_path, "wb") as f:
            f.write(b"N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n"
                    b"N0CALL>APZ001,WIDE2-1:>Monitoring\n")
        windows_input = "Z:" + input_path.replace("/", "\\")

        def run_posbeam(options, input_name=None):
            run = subprocess.Popen([WINE, os.path.join(build, "posbeam.exe")] + options +
                                   [input_name or windows_input, "1", "9600", "1"], env=env,
                                   stdout=subprocess.PIPE,
                                   stdin=open(input_path, "rb") if input_name == "-" else None)
            tnc.received = b""
            wire = tnc.collect_while(lambda: run.poll() is None, time.time() + 60)
            console = run.stdout.read().decode("latin-1").replace("\r\n", "\n")
            print("posbeam.exe", " ".join(options), "status", run.returncode)
            print("wire:", wire.hex(" ").upper())
            return run.returncode, console, wire

        # Without options, and with the TNC setup options.
        runs = [
            ([], EXPECTED_WIRE, EXPECTED_CONSOLE),
            (["--kiss-port", "3", "--init", "KISS ON\\r", "--txdelay", "300", "--persist",
              "192", "--full-duplex", "--rtscts", "--exit-kiss"],
             b"KISS ON\r" + bytes.fromhex("C0 31 1E C0 C0 32 DB DC C0 C0 35 01 C0 C0 30") +
             EXPECTED_WIRE[2:] + bytes.fromhex("C0 FF C0"), EXPECTED_CONSOLE),
        ]
        # --device, and "-" for standard input.
        runs += [(["--device", "COM2"], EXPECTED_WIRE, EXPECTED_CONSOLE)]
        # The operator's own header, and why the status line is not sent.
        runs += [(["--source", "N0OPR-7", "--path", "WIDE1-1", "--explain"],
                  bytes.fromhex("C0 00 82 A0 B4 60 60 62 E0 9C 60 9E A0 A4 40 6E AE 92 88 8A 62 "
                                "40 63 03 77") + EXPECTED_WIRE[25:],
                  EXPECTED_CONSOLE + "Passed over: not a position report (status).\n")]
        for options, expected_wire, expected_console in runs:
            status, console, wire = run_posbeam(options)
            check(status == 0, "posbeam.exe exited with %d" % status)
            check(wire == expected_wire,
                  "expected on the wire: %s" % expected_wire.hex(" ").upper())
            check(console == expected_console, "console text differs:\n" + repr(console))
        for options, expected_wire, expected_console in [([], EXPECTED_WIRE, EXPECTED_CONSOLE)]:
            status, console, wire = run_posbeam(options, "-")
            check(status == 0, "posbeam.exe exited with %d" % status)
            check(wire == expected_wire,
                  "expected on the wire: %s" % expected_wire.hex(" ").upper())
            check(console == expected_console, "console text differs:\n" + repr(console))

        # --check opens no port (COM3 is not mapped) and gives its verdicts.
        check_run = subprocess.run([WINE, os.path.join(build, "posbeam.exe"), "--check",
                                    windows_input, "3", "9600", "1"], env=env,
                                   capture_output=True, timeout=60)
        verdicts = check_run.stdout.decode("latin-1").replace("\r\n", "\n")
        check(check_run.returncode == 0, "posbeam.exe --check exited with %d" %
              check_run.returncode)
        check(verdicts == "\nVelmora KISS frame generator version 0.1.0\n\n" +
              windows_input + ":1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n" +
              windows_input + ":2: not sent: not a position report (status)\n"
              "Checked 2 lines: 1 frame, 1 not sent, 0 malformed.\n",
              "--check under Wine:\n" + repr(verdicts))
        bad_path = os.path.join(work, "bad.txt")
        with open(bad_path, "wb") as f:
            f.write(b"N0CALL>APZ001,WIDE2-1:!4975.00N/07201.75W-\n")
        bad = subprocess.run([WINE, os.path.join(build, "posbeam.exe"), "--check",
                              "Z:" + bad_path.replace("/", "\\"), "3", "9600", "1"], env=env,
                             capture_output=True, timeout=60)
        check(bad.returncode == 3, "posbeam.exe --check of a malformed list exited with %d" %
              bad.returncode)

        # The zip, unpacked where a user would put it.
        zips = glob.glob(os.path.join(build, "posbeam-*-win64.zip"))
        check(len(zips) == 1, "one Windows zip in the build: %r" % zips)
        if zips:
            unpacked = os.path.join(work, "unpacked")
            with zipfile.ZipFile(zips[0]) as z:
                z.extractall(unpacked)
            top = glob.glob(os.path.join(unpacked, "posbeam-*-win64"))
            folder = top[0] if top else unpacked
            for name in ("posbeam.exe", "README.txt", "LICENSE.txt", "posbeam-manual.txt",
                         os.path.join("examples", "beacons.txt"),
                         os.path.join("examples", "positions.txt")):
                check(os.path.isfile(os.path.join(folder, name)), "the zip holds %s" % name)
            manual = open(os.path.join(folder, "posbeam-manual.txt"), "rb").read()
            check(b"SYNOPSIS" in manual and b"\x1b" not in manual and b"\x08" not in manual,
                  "the manual is plain text")
            exe = os.path.join(folder, "posbeam.exe")
            run = subprocess.Popen([WINE, exe, windows_input, "1", "9600", "1"], env=env,
                                   stdout=subprocess.PIPE, cwd=folder)
            tnc.received = b""
            wire = tnc.collect_while(lambda: run.poll() is None, time.time() + 60)
            console = run.stdout.read().decode("latin-1").replace("\r\n", "\n")
            check(run.returncode == 0 and wire == EXPECTED_WIRE and console == EXPECTED_CONSOLE,
                  "the unpacked posbeam.exe sends the frame to COM1 (status %d): %s %r" %
                  (run.returncode, wire.hex(" ").upper(), console))
            listed = subprocess.run([WINE, exe, "--check", "examples\\beacons.txt", "1", "9600",
                                     "1"], env=env, capture_output=True, cwd=folder, timeout=60)
            check(listed.returncode == 0 and b"0 malformed" in listed.stdout,
                  "the unpacked posbeam.exe checks its example list (status %d)" %
                  listed.returncode)

        # KISS over TCP through Winsock: a server of the test's own.
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        received = []

        def serve():
            connection, _ = server.accept()
            data = b""
            while True:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                data += chunk
            received.append(data)
            connection.close()

        thread = threading.Thread(target=serve)
        thread.start()
        run = subprocess.run([WINE, os.path.join(build, "posbeam.exe"), windows_input, "1", "9600",
                              "1"], env=dict(env, POSBEAM_COM1="tcp:127.0.0.1:%d" %
                                             server.getsockname()[1]),
                             capture_output=True, timeout=60)
        thread.join(timeout=10)
        server.close()
        check(run.returncode == 0, "posbeam.exe over TCP exited with %d" % run.returncode)
        check(received == [EXPECTED_WIRE], "over TCP the TNC gets exactly the frame: %r" %
              [r.hex(" ").upper() for r in received])
    finally:
        subprocess.run([WINESERVER, "-k"], env=env)
        # Only after Wine is gone: Wine's server holds COM1 as its
        # terminal, and the pty's end would hang it up.
        if tnc is not None:
            tnc.close()
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
