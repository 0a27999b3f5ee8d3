"""The Windows build for real, under Wine, in a throw-away prefix.

Runs the cross-built test executable, then maps Wine's COM1 to a
pseudo-terminal and runs posbeam.exe on a position report and a status
line, without options, with the TNC setup options and with the operator's
own header: the exact bytes must arrive on the pty and the console text
must be exact. --check gives its verdicts and status without a port. Last,
the same frame over KISS TCP to a server of the test's own. And the zip that
Windows users get: unpacked, it holds both programs, their texts with CRLF
line ends and the map's files as Debian has them; its posbeam.exe sends the
same bytes to COM1 and checks the example list, and its posbeam-monitor.exe
is a receiving station: connected to Dire Wolf's KISS TCP port while a
second Dire Wolf sends it frames over audio, it prints each, serves its map
from the zip's Leaflet and symbols, keeps valid record files that a second
monitor is refused and a next run continues, and ends with success on
Ctrl-C; its map shows the stations in headless Chromium; it reads COM1 as a
TNC, and refuses --pty.

    python3 -B -m pytest tests/windows/wine_end_to_end.py --build BUILD_WINDOWS_DIR
"""
import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import termios
import subprocess
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

import pytest

from chromium import BROWSER, Browser
from support import (PID_NO_LAYER3, WAIT, Background, PtyTnc, degrees, frame, heard, http_get,
                     kiss, map_port, needed_program, wait_until)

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
        # Wine starts its drivers' hosts (winedevice.exe: the network, the
        # serial ports) with the first program that runs, and they keep
        # that program's standard streams: a first program of no streams
        # of the tests', so that a program's output ends when it does.
        subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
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


ZIP_TEXTS = ["README.txt", "LICENSE.txt", "posbeam-manual.txt", "posbeam-monitor-manual.txt",
             os.path.join("leaflet", "COPYRIGHT.txt"), os.path.join("symbols", "COPYRIGHT.txt"),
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


# ---------------------------------------------------------------- posbeam-monitor.exe

MONITOR_ZIP_FILES = ["posbeam-monitor.exe", os.path.join("leaflet", "leaflet.js"),
                     os.path.join("leaflet", "leaflet.css"),
                     os.path.join("leaflet", "images", "marker-icon.png"),
                     os.path.join("symbols", "symbols.dat")]
# The map's files as Debian has them, from which the zip's are taken.
DEBIAN_MAP_FILES = {os.path.join("leaflet", "leaflet.js"): "/usr/share/javascript/leaflet/leaflet.js",
                    os.path.join("leaflet", "images", "marker-icon.png"):
                    "/usr/share/javascript/leaflet/images/marker-icon.png",
                    os.path.join("symbols", "symbols.dat"): "/usr/share/xastir/symbols/symbols.dat"}

# What the station hears: APRS positions of two stations (a car and a
# house), and the Velmora element posbeam.exe made above, all through
# Dire Wolf's audio. Each with its header, its degrees and the rest of
# the line the monitor prints, worked out here from the report itself.
ELEMENT_LAT = float(degrees(int.from_bytes(EXPECTED_WIRE[27:31], "big", signed=True)))
ELEMENT_LON = float(degrees(int.from_bytes(EXPECTED_WIRE[31:35], "big", signed=True)))
HEARD = [
    (frame(("N0OPR", 9), ("APZ001", 0), [], b"!4903.50N/07201.75W>on the road",
           pid=PID_NO_LAYER3), "N0OPR-9>APZ001", 49 + 3.50 / 60, -(72 + 1.75 / 60),
     ' symbol /> comment "on the road"'),
    (frame(("VE2ABC", 0), ("APZ001", 0), [], b"=4648.00N/07112.00W-home", pid=PID_NO_LAYER3),
     "VE2ABC>APZ001", 46.8, -71.2, ' symbol /- comment "home"'),
    (EXPECTED_WIRE[1:-1], "N0CALL>APZ001,WIDE2-1", ELEMENT_LAT, ELEMENT_LON,
     " altitude %d" % int.from_bytes(EXPECTED_WIRE[35:38], "big")),
]
# The lines the Linux build prints for them (its console's LF ends; the
# Windows console's are CR LF, which the tests read as LF).
HEARD_LINES = ["%s: position %.6f %.6f%s" % (header, lat, lon, rest)
               for _, header, lat, lon, rest in HEARD]
HEARD_KISS = b"".join(kiss(entry[0]) for entry in HEARD)


def monitor_exe(unpacked):
    return os.path.join(unpacked, "posbeam-monitor.exe")


def wine_stop(monitor):
    """Ctrl-C, as Wine gives a console program a SIGINT: its status and
    standard error, and how long it took to end."""
    started = time.monotonic()
    if monitor.process.poll() is None:
        monitor.process.send_signal(signal.SIGINT)
        try:
            monitor.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            pass  # stop() ends it, and the status says so
    status, stderr = monitor.stop()
    return status, stderr, time.monotonic() - started


@pytest.mark.parametrize("name", MONITOR_ZIP_FILES)
def test_the_zip_holds_the_receiving_station(unpacked, name):
    assert os.path.isfile(os.path.join(unpacked, name))


@pytest.mark.parametrize("name", sorted(DEBIAN_MAP_FILES))
def test_the_zips_map_files_are_debians(unpacked, name):
    """Leaflet and the symbols come from Debian's packages at build time,
    byte for byte, their copyright beside them."""
    with open(os.path.join(unpacked, name), "rb") as f:
        assert f.read() == open(DEBIAN_MAP_FILES[name], "rb").read()
    folder = os.path.dirname(name).split(os.sep)[0]
    assert "Copyright" in open(os.path.join(unpacked, folder, "COPYRIGHT.txt")).read()


@pytest.fixture(scope="module")
def station(wine, unpacked, air, tmp_path_factory):
    """posbeam-monitor.exe from the unpacked zip as a Windows station runs
    it: --connect to Dire Wolf's KISS TCP port, the frames of HEARD coming
    from a second Dire Wolf over audio, the map served with the zip's
    Leaflet and symbols, its three record files in its folder. What it
    printed, the map's page, script, symbols and positions, the files'
    bytes, and how it ended on Ctrl-C."""
    work = tmp_path_factory.mktemp("station")

    def send(kiss_port):
        with socket.create_connection(("127.0.0.1", kiss_port), timeout=WAIT) as s:
            s.sendall(HEARD_KISS)
        return HEARD
    _, audio = air.transmit("windows", work, send)
    receiver, kiss_port, log_path = air.receiver("windows", work)
    monitor = Background([WINE, monitor_exe(unpacked), "--connect", "127.0.0.1:%d" % kiss_port,
                          "--http", "127.0.0.1:0", "--pcap", "heard.pcap", "--geojson",
                          "heard.geojson", "--gpx", "heard.gpx"], env=wine.env, cwd=unpacked)
    try:
        port = map_port(monitor)
        monitor.expect(r"^connected to 127\.0\.0\.1:%d$" % kiss_port,
                       "posbeam-monitor.exe connects to Dire Wolf")
        air.play(receiver, log_path, audio)
        wait_until(lambda: len(heard(monitor)) >= len(HEARD), 2 * WAIT, 0.1)
        served = {path: http_get(port, path) for path in
                  ("/", "/leaflet/leaflet.js", "/symbols.png", "/positions.geojson")}
        # A second monitor on the same files while this one writes them.
        second = subprocess.run([WINE, monitor_exe(unpacked), "--geojson", "heard.geojson",
                                 "-"], env=wine.env, cwd=unpacked, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=WAIT)
        lines = heard(monitor)
        air.end(receiver)
    finally:
        ended = wine_stop(monitor)
    files = {name: open(os.path.join(unpacked, name), "rb").read()
             for name in ("heard.pcap", "heard.geojson", "heard.gpx")}
    return lines, served, second, files, ended


def test_the_station_prints_every_frame_it_hears(station):
    """Each frame as the Linux build prints it, in the order heard."""
    assert station[0] == HEARD_LINES


def test_the_station_serves_its_map_from_the_zips_files(station, unpacked):
    served = station[1]
    status, headers, page = served["/"]
    assert status == 200 and b"/leaflet/leaflet.js" in page
    assert served["/leaflet/leaflet.js"][2] == \
        open(os.path.join(unpacked, "leaflet", "leaflet.js"), "rb").read()
    assert served["/symbols.png"][0] == 200 and served["/symbols.png"][2][:8] == b"\x89PNG\r\n\x1a\n"
    sources = [f["properties"]["source"] for f in json.loads(served["/positions.geojson"][2])[
        "features"] if f["geometry"]["type"] == "Point"]
    assert sorted(sources) == ["N0CALL", "N0OPR-9", "VE2ABC"]


def test_the_station_keeps_valid_locked_record_files(station):
    """The files as the Linux build writes them: a pcap of every frame as
    KISS gave it, a GeoJSON and a GPX that parse, each with every position;
    a second monitor is refused the file the first one writes."""
    _, _, second, files, _ = station
    pcap = files["heard.pcap"]
    magic, _, _, _, _, _, linktype = struct.unpack("<IHHiIII", pcap[:24])
    assert (magic, linktype) == (0xA1B2C3D4, 202)
    records, at = [], 24
    while at < len(pcap):
        length = struct.unpack("<IIII", pcap[at:at + 16])[2]
        records.append(pcap[at + 16:at + 16 + length])
        at += 16 + length
    assert records == [image for image, *_ in HEARD], "each frame as it was heard"
    features = json.loads(files["heard.geojson"])["features"]
    assert [f["properties"]["source"] for f in features] == ["N0OPR-9", "VE2ABC", "N0CALL"]
    points = ET.fromstring(files["heard.gpx"]).findall("{http://www.topografix.com/GPX/1/1}wpt")
    assert len(points) == len(HEARD)
    assert second.returncode == 1 and "heard.geojson: being written by another program " \
        "(locked)" in second.stderr, (second.returncode, second.stderr)


def test_ctrl_c_ends_the_station_at_once_with_success(station):
    status, stderr, took = station[4]
    assert (status, stderr) == (0, ""), "a stop is a success"
    assert took < 5, "it ended %.1f s after Ctrl-C" % took


def test_the_map_of_the_windows_station_in_a_browser(wine, unpacked, tmp_path):
    """The page posbeam-monitor.exe serves, loaded by headless Chromium:
    the stations of a capture fed on standard input are markers at their
    positions."""
    needed_program(BROWSER, "browser")
    capture = tmp_path / "capture.kiss"
    capture.write_bytes(HEARD_KISS)
    monitor = Background([WINE, monitor_exe(unpacked), "--http", "127.0.0.1:0", "-"],
                         env=wine.env, cwd=unpacked, stdin=open(capture, "rb"))
    browser = None
    try:
        port = map_port(monitor)
        browser = Browser(str(tmp_path))
        browser.navigate("http://127.0.0.1:%d/" % port)
        markers = browser.wait_for(
            "window.posbeam && window.posbeam.markers().length === %d && "
            "window.posbeam.markers()" % len(HEARD))
        assert markers, "the page shows a marker a station: %r" % browser.evaluate(
            "window.posbeam && window.posbeam.markers()")
        by_source = {m["source"]: m for m in markers}
        for _, header, lat, lon, _ in HEARD:
            m = by_source[header.split(">")[0]]
            assert abs(m["lat"] - lat) < 1e-5 and abs(m["lon"] - lon) < 1e-5, m
    finally:
        if browser is not None:
            browser.close()
        status, stderr, _ = wine_stop(monitor)
    assert status == 0, stderr


def test_a_com_port_is_read_as_a_tnc(wine, unpacked):
    """--device COM1 (mapped by Wine to the test's pty): KISS frames the
    TNC sends are decoded as they come; Ctrl-C ends it at once, and the
    port is released: the next monitor opens it and reads it too."""
    for rate, want in (("4800", termios.B4800), ("19200", termios.B19200)):
        monitor = Background([WINE, monitor_exe(unpacked), "--device", "COM1", "--baud", rate],
                             env=wine.env, cwd=unpacked)
        try:
            # The port is set up once the pty's line has the monitor's
            # rate; what is written after that waits in the pty for its
            # reads.
            assert wait_until(lambda: termios.tcgetattr(wine.tnc.master)[4] == want), \
                "posbeam-monitor.exe sets COM1 up: %s" % monitor.describe()
            os.write(wine.tnc.master, HEARD_KISS)
            wait_until(lambda: len(heard(monitor)) >= len(HEARD), WAIT, 0.1)
            lines = heard(monitor)
        finally:
            status, stderr, took = wine_stop(monitor)
        assert lines == HEARD_LINES
        assert (status, stderr) == (0, "") and took < 5, (status, stderr, took)


def test_pty_is_refused_on_windows_with_what_to_use(wine, unpacked):
    run = subprocess.run([WINE, monitor_exe(unpacked), "--pty"], env=wine.env,
                         capture_output=True, text=True, timeout=WAIT)
    assert run.returncode == 2
    assert run.stderr.startswith("posbeam-monitor: --pty: this system has no pseudo-terminals: "
                                 "use --connect HOST:PORT"), run.stderr


def test_a_capture_file_is_read_to_its_end_and_the_record_continued(wine, unpacked, tmp_path):
    """A KISS capture named by its Windows path is decoded to its end,
    where the run ends with success; the next run goes on with the GeoJSON
    file the first one wrote, one more after its last entry was cut, and
    one more after a power cut left zeros at its end (more of them than
    the run writes, which must cut them away), each saying so: the file
    stays whole."""
    capture = tmp_path / "capture.kiss"
    capture.write_bytes(HEARD_KISS)
    record = tmp_path / "heard.geojson"
    name = windows_path(str(record))
    expected = 0
    for run_number, spoil, said in (
            (1, None, ""), (2, None, ""),
            (3, lambda text: text[:len(text) - 40], "%s: its last entry was cut off; it goes on "
             "after the last whole one" % name),
            (4, lambda text: text + b"\0" * 8192, "%s: its last \\d+ bytes are not whole "
             "entries; it goes on after the last whole one" % re.escape(name))):
        if spoil is not None:
            record.write_bytes(spoil(record.read_bytes()))
        expected += len(HEARD) - (1 if run_number == 3 else 0)
        run = subprocess.run([WINE, monitor_exe(unpacked), "--geojson", name,
                              windows_path(str(capture))],
                             env=wine.env, capture_output=True, text=True, timeout=WAIT)
        assert run.returncode == 0, (run_number, run.returncode, run.stderr)
        if run_number == 4:
            assert re.fullmatch("posbeam-monitor: %s\n" % said, run.stderr), run.stderr
        else:
            assert run.stderr == ("posbeam-monitor: %s\n" % said if said else ""), run.stderr
        assert [l for l in run.stdout.splitlines() if l] == HEARD_LINES
        features = json.loads(record.read_bytes())["features"]
        assert len(features) == expected, "run %d: %d entries" % (run_number, len(features))


def test_posbeam_exe_sends_to_the_monitor_listening_on_this_machine(wine, unpacked):
    """The read-me's recipe: posbeam-monitor.exe --listen as the KISS TCP
    TNC of posbeam.exe on one Windows machine. The frame posbeam.exe
    sends is printed stamped with its UTC time (--timestamps), and kept in
    a pcap whose name is made from the day."""
    monitor = Background([WINE, monitor_exe(unpacked), "--timestamps", "--pcap",
                          "sent-%Y-%m-%d.pcap", "--listen", "127.0.0.1:0"], env=wine.env,
                         cwd=unpacked)
    try:
        port = int(monitor.expect(r"listening on 127\.0\.0\.1:(\d+)$",
                                  "the monitor says where it listens").group(1))
        sent = subprocess.run([WINE, os.path.join(unpacked, "posbeam.exe"), "--device",
                               "tcp:127.0.0.1:%d" % port, wine.windows_input, "1", "9600", "1"],
                              env=wine.env, capture_output=True, timeout=WAIT)
        assert sent.returncode == 0, sent.stderr
        # Each line of a connection: its time, the sender's address, the frame.
        found = monitor.expect(r"^(\S+) \[127\.0\.0\.1:\d+\] (N0CALL>APZ001.*)$",
                               "the frame is printed")
    finally:
        status, stderr, _ = wine_stop(monitor)
    stamp, text = found.group(1), found.group(2)
    assert text == HEARD_LINES[2], "posbeam.exe's frame as the Linux build prints it"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", stamp), stamp
    day = stamp[:10]
    with open(os.path.join(unpacked, "sent-%s.pcap" % day), "rb") as f:
        pcap = f.read()
    assert pcap[24 + 16:] == EXPECTED_WIRE[1:-1], "the pcap of the day holds the frame"
    assert (status, stderr) == (0, "")
