"""The Windows build for real, under Wine, in a throw-away prefix.

Runs the cross-built test executable, then maps Wine's COM1 to a
pseudo-terminal and runs posbeam.exe on a position report and a status
line, without options, with the TNC setup options and with the operator's
own header: the exact bytes must arrive on the pty and the console text
must be exact. --check gives its verdicts and status without a port. Last,
the same frame over KISS TCP to a server of the test's own. And the zip that
Windows users get: unpacked, it holds the program and its texts, and the
posbeam.exe in it sends the same bytes to COM1 and checks the example list.

    python3 -B -m pytest tests/windows/wine_end_to_end.py --build BUILD_WINDOWS_DIR
"""
import glob
import os
import shutil
import socket
import subprocess
import threading
import time
import zipfile

import pytest

from support import WAIT, PtyTnc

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


INPUT = (b"N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n"
         b"N0CALL>APZ001,WIDE2-1:>Monitoring\n")


class Prefix:
    """A Wine prefix of its own, made by the first program that runs in it."""

    def __init__(self, build, work):
        self.build = build
        self.work = work
        # Wine's server makes its folder in TMPDIR: in the test's own.
        self.env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", TMPDIR=work)

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)


class Wine:
    """The prefix with COM1 and COM2 on one pty, and one Wine server for all
    the runs, kept until the end: a server that exits on its own between two
    runs can drop the next one."""

    def __init__(self, prefix):
        self.build = prefix.build
        self.env = prefix.env
        work = prefix.work
        self.exe = os.path.join(self.build, "posbeam.exe")
        self.tnc = PtyTnc()
        for com in ("COM1", "COM2"):
            subprocess.run([WINE, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", com, "/t",
                            "REG_SZ", "/d", self.tnc.device, "/f"], env=self.env,
                           capture_output=True, check=True, timeout=300)
        subprocess.run([WINESERVER, "-k"], env=self.env)  # the mapping is read when Wine starts
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True)
        self.input_path = os.path.join(work, "input.txt")
        with open(self.input_path, "wb") as f:
            f.write(INPUT)
        self.windows_input = windows_path(self.input_path)

    def run_to_com1(self, command, stdin=None, cwd=None):
        """Runs a posbeam.exe command: its status, console text and what
        arrived on COM1."""
        run = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stdin=stdin,
                               cwd=cwd)
        self.tnc.received = b""
        wire = self.tnc.collect_while(lambda: run.poll() is None, time.time() + WAIT)
        if run.poll() is None:
            run.kill()
        console = run.stdout.read().decode("latin-1").replace("\r\n", "\n")
        run.wait()
        return run.returncode, console, wire

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)
        # Only after Wine is gone: Wine's server holds COM1 as its
        # terminal, and the pty's end would hang it up.
        self.tnc.close()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


@pytest.fixture(scope="module")
def prefix(build, tmp_path_factory):
    p = Prefix(build, str(tmp_path_factory.mktemp("wine")))
    yield p
    p.close()


@pytest.fixture(scope="module")
def wine(prefix):
    """Made after the first test has run in the prefix: the Windows tests
    run, as they are, in a Wine of their own, not the persistent server's."""
    w = Wine(prefix)
    yield w
    w.close()


def test_the_windows_tests_pass_under_wine(prefix):
    tests = subprocess.run([WINE, os.path.join(prefix.build, "tests", "posbeam_tests.exe"),
                            "--gtest_brief=1"], env=prefix.env, capture_output=True, text=True,
                           timeout=600)
    assert tests.returncode == 0, "the Windows tests under Wine exited with %d:\n%s" % (
        tests.returncode, tests.stdout[-2000:])


SETUP_WIRE = (b"KISS ON\r" + bytes.fromhex("C0 31 1E C0 C0 32 DB DC C0 C0 35 01 C0 C0 30") +
              EXPECTED_WIRE[2:] + bytes.fromhex("C0 FF C0"))
HEADER_WIRE = bytes.fromhex("C0 00 82 A0 B4 60 60 62 E0 9C 60 9E A0 A4 40 6E AE 92 88 8A 62 "
                            "40 63 03 77") + EXPECTED_WIRE[25:]


@pytest.mark.parametrize("options, from_stdin, expected_wire, expected_console", [
    ([], False, EXPECTED_WIRE, EXPECTED_CONSOLE),
    (["--kiss-port", "3", "--init", "KISS ON\\r", "--txdelay", "300", "--persist", "192",
      "--full-duplex", "--rtscts", "--exit-kiss"], False, SETUP_WIRE, EXPECTED_CONSOLE),
    (["--device", "COM2"], False, EXPECTED_WIRE, EXPECTED_CONSOLE),
    # The operator's own header, and why the status line is not sent.
    (["--source", "N0OPR-7", "--path", "WIDE1-1", "--explain"], False, HEADER_WIRE,
     EXPECTED_CONSOLE.replace("\n\n\nVelmora element:",
                              "\n\n\nSent as: N0OPR-7>APZ001,WIDE1-1\n\nVelmora element:", 1) +
     "Passed over: not a position report (status).\n"),
    ([], True, EXPECTED_WIRE, EXPECTED_CONSOLE),
], ids=["no options", "TNC setup", "--device COM2", "own header", "standard input"])
def test_posbeam_exe_sends_the_exact_bytes_to_com1(wine, options, from_stdin, expected_wire,
                                                   expected_console):
    with open(wine.input_path, "rb") as stdin:
        status, console, wire = wine.run_to_com1(
            [WINE, wine.exe] + options + ["-" if from_stdin else wine.windows_input, "1", "9600",
                                          "1"], stdin=stdin if from_stdin else None)
    assert status == 0, "posbeam.exe exited with %d" % status
    assert wire.hex(" ").upper() == expected_wire.hex(" ").upper(), "the bytes on the wire"
    assert console == expected_console, "the console text"


def test_check_gives_its_verdicts_without_a_port(wine):
    # COM3 is not mapped: --check opens no port.
    run = subprocess.run([WINE, wine.exe, "--check", wine.windows_input, "3", "9600", "1"],
                         env=wine.env, capture_output=True, timeout=WAIT)
    verdicts = run.stdout.decode("latin-1").replace("\r\n", "\n")
    assert run.returncode == 0, "posbeam.exe --check exited with %d" % run.returncode
    assert verdicts == "\nVelmora KISS frame generator version 0.1.0\n\n" + \
        wine.windows_input + ":1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n" + \
        wine.windows_input + ":2: not sent: not a position report (status)\n" \
        "Checked 2 lines: 1 frame, 1 not sent, 0 malformed.\n"


def test_check_of_a_malformed_list_is_status_3(wine, tmp_path):
    bad_path = tmp_path / "bad.txt"
    bad_path.write_bytes(b"N0CALL>APZ001,WIDE2-1:!4975.00N/07201.75W-\n")
    run = subprocess.run([WINE, wine.exe, "--check", windows_path(str(bad_path)), "3", "9600",
                          "1"], env=wine.env, capture_output=True, timeout=WAIT)
    assert run.returncode == 3


ZIP_TEXTS = ["README.txt", "LICENSE.txt", "posbeam-manual.txt",
             os.path.join("examples", "beacons.txt"), os.path.join("examples", "positions.txt")]


@pytest.fixture(scope="module")
def unpacked(wine, tmp_path_factory):
    """The zip, unpacked where a user would put it: its top folder."""
    zips = glob.glob(os.path.join(wine.build, "posbeam-*-win64.zip"))
    assert len(zips) == 1, "one Windows zip in the build: %r" % zips
    where = str(tmp_path_factory.mktemp("unpacked"))
    with zipfile.ZipFile(zips[0]) as z:
        z.extractall(where)
    top = glob.glob(os.path.join(where, "posbeam-*-win64"))
    return top[0] if top else where


@pytest.mark.parametrize("name", ["posbeam.exe"] + ZIP_TEXTS)
def test_the_zip_holds(unpacked, name):
    assert os.path.isfile(os.path.join(unpacked, name))


@pytest.mark.parametrize("name", ZIP_TEXTS)
def test_the_zips_texts_have_windows_line_ends(unpacked, name):
    text = open(os.path.join(unpacked, name), "rb").read()
    assert text.count(b"\n") > 0 and text.count(b"\r\n") == text.count(b"\n"), \
        "every line of %s ends in CRLF" % name


def test_help_gives_windows_examples(wine):
    run = subprocess.run([WINE, wine.exe, "--help"], env=wine.env, capture_output=True,
                         timeout=WAIT)
    text = run.stdout.decode("latin-1").replace("\r\n", "\n")
    assert run.returncode == 0
    for said in ("posbeam --device COM3 beacons.txt 1 9600 5",
                 "  set POSBEAM_COM1=tcp:localhost:8001\n",
                 "$env:POSBEAM_COM1 = 'tcp:localhost:8001'"):
        assert said in text, "--help says %r" % said
    for posix in ("/dev/tty", "POSBEAM_COM1=tcp:localhost:8001 posbeam"):
        assert posix not in text, "--help has the POSIX example %r" % posix


def test_the_zips_manual_is_plain_text(unpacked):
    manual = open(os.path.join(unpacked, "posbeam-manual.txt"), "rb").read()
    assert b"SYNOPSIS" in manual and b"\x1b" not in manual and b"\x08" not in manual


def test_the_zips_read_me_is_for_windows(unpacked):
    """The read-me a Windows user opens: cmd, Device Manager, Windows
    quoting, Dire Wolf's KISS TCP port, --check; nothing of the Linux one."""
    text = open(os.path.join(unpacked, "README.txt"), encoding="utf-8").read()
    for said in ("cmd", "Device Manager", "--device \\\\.\\COM12", "tcp:localhost:8001",
                 "posbeam.exe --check examples\\positions.txt"):
        assert said in text, "the read-me says %r" % said
    for linux in ("scripts/demo", "apt-get", "/dev/tty"):
        assert linux not in text, "the read-me has the Linux README's %r" % linux


def test_a_port_past_four_is_told_how_to_be_reached(wine):
    run = subprocess.run([WINE, wine.exe, wine.windows_input, "7", "9600", "1"], env=wine.env,
                         capture_output=True, timeout=WAIT)
    assert run.returncode == 1
    assert run.stdout.decode("latin-1").replace("\r\n", "\n").endswith(
        "\nInvalid com port specified.\n"), "the message stays as it was"
    assert "ports above 4 are reached with --device, e.g. --device \\\\.\\COM7 with port 1" in \
        run.stderr.decode("latin-1"), "the hint on standard error: %r" % run.stderr


def test_the_unpacked_exe_sends_the_frame_to_com1(wine, unpacked):
    status, console, wire = wine.run_to_com1(
        [WINE, os.path.join(unpacked, "posbeam.exe"), wine.windows_input, "1", "9600", "1"],
        cwd=unpacked)
    assert (status, wire.hex(" ").upper(), console) == \
        (0, EXPECTED_WIRE.hex(" ").upper(), EXPECTED_CONSOLE)


def test_the_unpacked_exe_checks_its_example_list(wine, unpacked):
    listed = subprocess.run([WINE, os.path.join(unpacked, "posbeam.exe"), "--check",
                             "examples\\beacons.txt", "1", "9600", "1"], env=wine.env,
                            capture_output=True, cwd=unpacked, timeout=WAIT)
    assert listed.returncode == 0 and b"0 malformed" in listed.stdout, \
        "status %d: %r" % (listed.returncode, listed.stdout[-300:])


def test_kiss_over_tcp_through_winsock(wine):
    """The same frame to a KISS TCP server of the test's own."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    received = []

    def serve():
        try:
            connection, _ = server.accept()
        except OSError:
            return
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
    try:
        run = subprocess.run([WINE, wine.exe, wine.windows_input, "1", "9600", "1"],
                             env=dict(wine.env, POSBEAM_COM1="tcp:127.0.0.1:%d" %
                                      server.getsockname()[1]),
                             capture_output=True, timeout=WAIT)
        thread.join(timeout=WAIT)
    finally:
        server.close()
    assert run.returncode == 0, "posbeam.exe over TCP exited with %d" % run.returncode
    assert [r.hex(" ").upper() for r in received] == [EXPECTED_WIRE.hex(" ").upper()], \
        "over TCP the TNC gets exactly the frame"
