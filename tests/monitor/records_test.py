"""posbeam-monitor's record files (--pcap, --geojson, --gpx) through what
goes wrong on a station that runs for months: a file cut off by a full
disk or a power cut, a write that fails while frames keep coming, a second
monitor given the same files, and files named by the date.

    python3 -B -m pytest tests/monitor/records_test.py --build BUILD_DIR
"""
import http.client
import json
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import threading
import xml.etree.ElementTree as ET

import pytest

from support import WAIT, element, frame, kiss, map_port, needed_program, units, wait_until

GPX = {"g": "http://www.topografix.com/GPX/1/1"}


def position_frame(source, lat, lon):
    return frame((source, 0), ("APZ001", 0), [], element(units(lat), units(lon)))


def stream(*sources):
    return b"".join(kiss(position_frame(s, 10.0 + i, 20.0 + i)) for i, s in enumerate(sources))


def run_monitor(monitor_program, args, data):
    return subprocess.run([monitor_program] + list(args) + ["-"], input=data,
                          capture_output=True, timeout=WAIT)


def http_get(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    c.close()
    assert r.status == 200, "GET %s: %d" % (path, r.status)
    return body


def pcap_record_ends(data):
    """Where each whole record of a pcap file ends."""
    ends, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack("<I", data[at + 8:at + 12])[0]
        if at + 16 + length > len(data):
            break
        at += 16 + length
        ends.append(at)
    return ends


# ---------------------------------------------------------------- pcap

@pytest.mark.parametrize("into", [1, 8, 16, 20], ids=lambda n: "%d-bytes-into-the-last-record" % n)
def test_a_cut_pcap_goes_on_after_its_last_whole_record(monitor_program, tmp_path, into):
    needed_program("tshark", "station")
    capture = str(tmp_path / "cut.pcap")
    r = run_monitor(monitor_program, ["--pcap", capture], stream("N0CALL", "N1ABC", "N2DEF"))
    assert r.returncode == 0, r.stderr
    data = open(capture, "rb").read()
    ends = pcap_record_ends(data)
    assert len(ends) == 3 and ends[-1] == len(data)
    with open(capture, "r+b") as f:
        f.truncate(ends[1] + into)  # the third record cut off `into` bytes in
    r = run_monitor(monitor_program, ["--pcap", capture], stream("N3GHI", "N4JKL"))
    assert r.returncode == 0, r.stderr
    assert r.stderr.decode().count("its last record was cut off") == 1, \
        "the cut record is said once: %r" % r.stderr
    t = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "_ws.col.Source"],
                       capture_output=True, text=True, timeout=WAIT)
    assert t.returncode == 0 and t.stdout.split() == ["N0CALL", "N1ABC", "N3GHI", "N4JKL"], \
        "tshark reads every record after the cut one was dropped: %r %r" % (t.stdout, t.stderr)
    assert pcap_record_ends(open(capture, "rb").read())[-1] == len(open(capture, "rb").read())


# ---------------------------------------------------------------- map files

def entry_spans(data):
    """Where each entry of a map file begins and ends (its line, without
    the comma that follows it)."""
    spans, at = [], 0
    while True:
        at = data.find(b"\n", at)
        if at < 0:
            return spans
        at += 1
        if data.startswith(b'{"type":"Feature"', at) or data.startswith(b"<wpt", at):
            end = data.find(b"\n", at)
            end = len(data) if end < 0 else end
            spans.append((at, end - 1 if data[end - 1:end] == b"," else end))


def map_entries(option, path):
    if option == "--geojson":
        with open(path) as f:
            return [f["properties"]["source"] for f in json.load(f)["features"]]
    return [p.find("g:name", GPX).text for p in ET.parse(path).getroot().findall("g:wpt", GPX)]


# Where a file is cut: a place from the entries' spans, and how many
# entries are whole before it.
CUTS = [
    ("in-the-last-entry", lambda spans: spans[2][0] + 25, 2),
    ("after-a-separator", lambda spans: spans[2][0], 2),
    ("at-an-entrys-end", lambda spans: spans[2][1], 3),
    ("in-the-closing", lambda spans: spans[2][1] + 2, 3),
    ("in-the-only-entry", lambda spans: spans[0][0] + 10, 0),
    ("in-the-opening", lambda spans: 20, 0),
]


@pytest.mark.parametrize("option", ["--geojson", "--gpx"])
@pytest.mark.parametrize("name, where, kept", CUTS, ids=[c[0] for c in CUTS])
def test_a_cut_map_file_goes_on_after_its_last_whole_entry(monitor_program, tmp_path, option,
                                                          name, where, kept):
    path = str(tmp_path / ("cut" + option[1:]))
    r = run_monitor(monitor_program, [option, path], stream("N0CALL", "N1ABC", "N2DEF"))
    assert r.returncode == 0, r.stderr
    data = open(path, "rb").read()
    spans = entry_spans(data)
    assert len(spans) == 3
    with open(path, "r+b") as f:
        f.truncate(where(spans))
    r = run_monitor(monitor_program, [option, path], stream("N3GHI", "N4JKL"))
    assert r.returncode == 0, "a cut file is gone on with: %r" % r.stderr
    assert r.stderr.decode().count("its last entry was cut off") == 1, \
        "the cut is said once: %r" % r.stderr
    assert map_entries(option, path) == ["N0CALL", "N1ABC", "N2DEF"][:kept] + ["N3GHI", "N4JKL"], \
        "the whole entries, then the new ones"
    r = run_monitor(monitor_program, [option, path], stream("N5MNO"))
    assert r.returncode == 0 and r.stderr == b"", "a whole file goes on quietly: %r" % r.stderr
    assert len(map_entries(option, path)) == kept + 3


def test_a_cut_geojson_file_of_an_earlier_version_goes_on(monitor_program, tmp_path):
    """Without the generator in its opening, a file goes on when every
    entry in it is of the monitor's own form."""
    path = tmp_path / "plain.geojson"
    r = run_monitor(monitor_program, ["--geojson", str(path)], stream("N0CALL", "N1ABC"))
    assert r.returncode == 0, r.stderr
    data = path.read_bytes().replace(b'"generator":"posbeam-monitor",', b"")
    path.write_bytes(data[:entry_spans(data)[1][0] + 30])
    r = run_monitor(monitor_program, ["--geojson", str(path)], stream("N2DEF"))
    assert r.returncode == 0, r.stderr
    assert map_entries("--geojson", str(path)) == ["N0CALL", "N2DEF"]


FOREIGN = [
    ("--geojson", b'{"type":"FeatureCollection","features":[{"type":"Feature","geometry":null,'),
    ("--geojson", b'{"type":"FeatureCollection","features":[\n  {\n    "type": "Feature",\n'),
    ("--geojson", b'{"type":"FeatureCollection","features":[\n{"type":"Feature","geometry":'
                  b'{"type":"Point","coordinates":[1,2]},"properties":{"name":"x"}},\n{"ty'),
    ("--geojson", b'{"type":"FeatureCollection","generator":"posbeam-monitor","features":['
                  b'\n<wpt lat="1.000000" lon='),
    ("--gpx", b'<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="other">'
              b'\n<wpt lat="1.0" lon='),
]


@pytest.mark.parametrize("option, text", FOREIGN,
                         ids=["one-line", "pretty", "other-properties", "gpx-in-geojson",
                              "other-creator"])
def test_a_cut_file_of_another_program_is_refused_and_left(monitor_program, tmp_path, option,
                                                          text):
    path = tmp_path / "other"
    path.write_bytes(text)
    r = run_monitor(monitor_program, [option, str(path)], stream("N0CALL"))
    assert r.returncode == 1 and b"(refused, left as it is)" in r.stderr, \
        "%d %r" % (r.returncode, r.stderr)
    assert path.read_bytes() == text, "the file is left as it is"


# ---------------------------------------------------------------- failures

LIMIT = 3000  # bytes a file may grow to, in the tests of a full disk


def limited_files():
    """For the monitor's process: writes past LIMIT bytes fail with EFBIG
    (as on a full disk) instead of raising SIGXFSZ. Pipes are not files:
    its output is not limited."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


KINDS = [("--pcap", "pcap"), ("--geojson", "GeoJSON"), ("--gpx", "GPX")]


@pytest.mark.parametrize("option, kind", KINDS, ids=[k[0] for k in KINDS])
def test_a_file_that_fails_is_given_up_and_every_frame_still_printed(monitor_program, tmp_path,
                                                                    option, kind):
    path = str(tmp_path / "full")
    sources = ["N%dABC" % (i % 10) for i in range(100)]
    r = subprocess.run([monitor_program, option, path, "-"], input=stream(*sources),
                       capture_output=True, timeout=WAIT, preexec_fn=limited_files)
    printed = [l for l in r.stdout.decode().splitlines() if " position " in l]
    said = r.stderr.decode()
    assert len(printed) == len(sources), "every frame is printed after the file failed: %r" % said
    assert said.count("cannot write the %s file: File too large" % kind) == 1, \
        "the failure is said once: %r" % said
    assert r.returncode == 1, "a run whose file failed ends with status 1"
    assert 0 < os.path.getsize(path) <= LIMIT
    if option == "--pcap":
        data = open(path, "rb").read()
        assert pcap_record_ends(data)[-1] == len(data), "the capture ends with a whole record"
    else:
        assert len(map_entries(option, path)) > 0, "the file is whole after the failure"


def test_a_full_map_file_leaves_the_map_and_reception_going(start_monitor, tnc, tmp_path):
    path = str(tmp_path / "full.geojson")
    m = start_monitor(["--http", "0", "--geojson", path, "--connect", "127.0.0.1:%d" % tnc.port],
                      preexec_fn=limited_files)
    port = map_port(m)
    m.expect(r"^connected to ", "connected")
    sent = 0
    while os.path.getsize(path) + 400 < LIMIT:
        tnc.send(kiss(position_frame("N%dA" % sent, 1.0 + sent, 2.0)))
        sent += 1
        m.expect(r"^N%dA>" % (sent - 1), "frame %d is printed" % sent)
    for i in range(sent, sent + 5):  # past the limit
        tnc.send(kiss(position_frame("N%dA" % i, 1.0 + i, 2.0)))
        m.expect(r"^N%dA>" % i, "frames after the file failed are printed")
    body = http_get(port, "/positions.geojson")
    names = sorted(f["properties"]["source"] for f in json.loads(body)["features"]
                   if f["geometry"]["type"] == "Point")
    assert names == sorted("N%dA" % i for i in range(sent + 5)), "the map still answers, whole"
    assert m.process.poll() is None, m.describe()
    status, stderr = m.stop()
    assert stderr.count("cannot write the GeoJSON file") == 1, stderr
    assert status == 0, "a stop is a stop's status, as without the failure"
    assert len(map_entries("--geojson", path)) >= sent - 1, "what was written stays usable"


# ---------------------------------------------------------------- one writer

@pytest.mark.parametrize("option", ["--pcap", "--geojson", "--gpx"])
def test_a_second_writer_of_a_file_is_refused(monitor_program, posbeam, start_monitor, tmp_path,
                                              option):
    path = str(tmp_path / "shared")
    first = start_monitor([option, path, "--listen", "0"])
    first.expect(r"^listening on ", "the first monitor runs with the file")
    before = open(path, "rb").read()
    second = run_monitor(monitor_program, [option, path], stream("N0CALL"))
    assert second.returncode == 1 and second.stderr.decode() == \
        "posbeam-monitor: %s: being written by another program (locked)\n" % path, \
        "a second monitor is refused: %d %r" % (second.returncode, second.stderr)
    if option == "--pcap":
        line = tmp_path / "line.txt"
        line.write_text("N0CALL>APZ001:!4903.50N/07201.75W-\n")
        sender = subprocess.run([posbeam, "--pcap", path, str(line), "1", "9600", "1"],
                                capture_output=True, text=True, timeout=WAIT,
                                stdin=subprocess.DEVNULL)
        assert sender.returncode == 1 and \
            "Invalid option --pcap: being written by another program (locked)." in sender.stdout, \
            "posbeam is refused too: %d %r" % (sender.returncode, sender.stdout)
    assert open(path, "rb").read() == before, "the file is left to its writer"
    status, stderr = first.stop()
    assert (status, stderr) == (0, "")
    again = run_monitor(monitor_program, [option, path], stream("N0CALL"))
    assert again.returncode == 0, "free once its writer has ended: %r" % again.stderr


# ---------------------------------------------------------------- a tail of another form

# What a power cut can leave at a file's end: zeros where the last block's
# bytes were not written (after the last entry, or in place of it).
ZEROS = 9126

FOREIGN_TAILS = [
    ("zeros-after-the-closing", lambda data, spans: data + b"\0" * ZEROS, 3),
    ("zeros-in-place-of-the-last-entry",
     lambda data, spans: data[:spans[2][0]] + b"\0" * ZEROS, 2),
    ("zeros-in-the-last-entry", lambda data, spans: data[:spans[2][0] + 30] + b"\0" * ZEROS, 2),
]


@pytest.mark.parametrize("option", ["--geojson", "--gpx"])
@pytest.mark.parametrize("name, damage, kept", FOREIGN_TAILS, ids=[c[0] for c in FOREIGN_TAILS])
def test_a_map_file_ending_in_bytes_of_no_entry_goes_on_after_its_last_whole_one(
        monitor_program, tmp_path, option, name, damage, kept):
    path = tmp_path / ("zeros" + option[1:])
    r = run_monitor(monitor_program, [option, str(path)], stream("N0CALL", "N1ABC", "N2DEF"))
    assert r.returncode == 0, r.stderr
    data = path.read_bytes()
    damaged = damage(data, entry_spans(data))
    path.write_bytes(damaged)
    r = run_monitor(monitor_program, [option, str(path)], stream("N3GHI"))
    assert r.returncode == 0, "a file ending in zeros is gone on with: %r" % r.stderr
    said = r.stderr.decode()
    dropped = len(damaged) - len(data[:entry_spans(data)[kept - 1][1]])
    assert said == "posbeam-monitor: %s: its last %d bytes are not whole entries; it goes on " \
                   "after the last whole one\n" % (path, dropped), said
    assert map_entries(option, str(path)) == ["N0CALL", "N1ABC", "N2DEF"][:kept] + ["N3GHI"]


@pytest.mark.parametrize("option", ["--geojson", "--gpx"])
def test_a_map_file_of_zeros_after_its_opening_is_refused_whole(monitor_program, tmp_path,
                                                                option):
    path = tmp_path / ("zeros" + option[1:])
    r = run_monitor(monitor_program, [option, str(path)], stream())
    assert r.returncode == 0, r.stderr
    damaged = path.read_bytes()[:-4] + b"\n" + b"\0" * ZEROS
    path.write_bytes(damaged)
    r = run_monitor(monitor_program, [option, str(path)], stream("N3GHI"))
    assert r.returncode == 1 and b"(refused, left as it is)" in r.stderr, \
        "no whole entry before the zeros: %d %r" % (r.returncode, r.stderr)
    assert path.read_bytes() == damaged, "the file is left as it is"


def test_a_pcap_ending_in_bytes_of_no_record_goes_on_or_is_refused(monitor_program, tmp_path):
    capture = tmp_path / "zeros.pcap"
    r = run_monitor(monitor_program, ["--pcap", str(capture)], stream("N0CALL", "N1ABC"))
    assert r.returncode == 0, r.stderr
    whole = capture.read_bytes()
    capture.write_bytes(whole + b"\0" * ZEROS)
    r = run_monitor(monitor_program, ["--pcap", str(capture)], stream("N2DEF"))
    assert r.returncode == 0 and r.stderr.decode() == \
        "posbeam-monitor: %s: its last %d bytes are not pcap records; it goes on after the " \
        "last whole one\n" % (capture, ZEROS), r.stderr
    data = capture.read_bytes()
    assert pcap_record_ends(data)[-1] == len(data) and len(pcap_record_ends(data)) == 3
    only_header = whole[:24] + b"\0" * ZEROS
    capture.write_bytes(only_header)
    r = run_monitor(monitor_program, ["--pcap", str(capture)], stream("N2DEF"))
    assert r.returncode == 1 and b"a damaged pcap file" in r.stderr, r.stderr
    assert capture.read_bytes() == only_header, "the file is left as it is"


# ---------------------------------------------------------------- rotated under the monitor

FILES = [("--pcap", "heard.pcap"), ("--geojson", "heard.geojson"), ("--gpx", "heard.gpx")]


def record_sources(data):
    """The source of each record of a whole pcap file."""
    assert data[:4] == b"\xd4\xc3\xb2\xa1", "a pcap header: %r" % data[:24]
    sources, at = [], 24
    for end in pcap_record_ends(data):
        image = data[at + 16:end]
        sources.append(bytes(b >> 1 for b in image[8:14]).decode().strip())
        at = end
    assert at == len(data), "the capture ends with a whole record"
    return sources


def held(option, path):
    """The sources of a file's entries; the file must be whole."""
    if option == "--pcap":
        return record_sources(open(path, "rb").read())
    return map_entries(option, path)


def whole(option, path):
    try:
        held(option, path)
        return True
    except (AssertionError, ValueError, ET.ParseError, OSError):
        return False


class Station:
    """A monitor on --listen with all three files, and a sender of
    positions, each from a callsign of its own."""

    def __init__(self, start_monitor, folder):
        self.paths = {option: str(folder / name) for option, name in FILES}
        args = [a for option, name in FILES for a in (option, self.paths[option])]
        self.monitor = start_monitor(args + ["--listen", "0"])
        port = int(self.monitor.expect(r"^listening on 127\.0\.0\.1:(\d+)$", "listening")
                   .group(1))
        self.sender = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.sent = []

    def send(self, count):
        """`count` positions, once the monitor has printed (and so written)
        each."""
        for _ in range(count):
            name = "N%dR" % len(self.sent)
            self.sender.sendall(kiss(position_frame(name, 10.0, 20.0)))
            self.sent.append(name)
        self.monitor.expect(r"\] %s>" % self.sent[-1], "the last frame sent is printed")

    def all_whole(self):
        return all(whole(option, path) for option, path in self.paths.items())


def logrotate(folder, paths, mode):
    """Debian's logrotate, forced, on the files with a configuration of
    the test's own (`create` or `copytruncate`) and its own state file."""
    needed_program("logrotate", "station")
    config = folder / ("logrotate-%s.conf" % mode)
    config.write_text("%s {\n    rotate 5\n    %s\n}\n" % (" ".join(paths), mode))
    r = subprocess.run(["logrotate", "--force", "--state", str(folder / "logrotate.state"),
                        str(config)], capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 0, "logrotate: %s" % r.stderr


@pytest.mark.parametrize("mode", ["create", "copytruncate"])
def test_files_rotated_by_logrotate_go_on_whole_with_nothing_lost(start_monitor, tmp_path, mode):
    """Two rotations while the monitor runs: after each, once it has looked
    (each second), every file at its path is whole again; the files moved
    away (create) or copied (copytruncate) are whole too, and together
    they hold every frame once, in order. Under create the frames go on
    coming while logrotate runs; copytruncate's own copy-then-cut can lose
    what comes between the two, so its frames come before and after."""
    station = Station(start_monitor, tmp_path)
    station.send(5)
    for rotation in range(2):
        if mode == "create":
            flowing = threading.Thread(target=station.send, args=(20,))
            flowing.start()
            logrotate(tmp_path, station.paths.values(), mode)
            flowing.join()
        else:
            logrotate(tmp_path, station.paths.values(), mode)
        assert wait_until(station.all_whole), "rotation %d: the files at their paths are " \
            "whole again" % (rotation + 1)
        station.send(5)
    status, stderr = station.monitor.stop()
    assert status == 0, stderr
    said = {"create": "replaced, moved or removed while it was written; it goes on in the file "
                      "now at its path",
            "copytruncate": "cut while it was written (shorter than written); it is begun "
                            "again from its opening"}[mode]
    for option, path in station.paths.items():
        assert stderr.count("posbeam-monitor: %s: %s\n" % (path, said)) == 2, \
            "each rotation said once: %r" % stderr
        entries = held(option, path + ".2") + held(option, path + ".1") + held(option, path)
        assert entries == station.sent, "%s: every frame once, in order" % option
    assert stderr.count("\n") == 6, stderr


def test_files_removed_under_the_monitor_are_made_again(start_monitor, tmp_path):
    station = Station(start_monitor, tmp_path)
    station.send(3)
    for path in station.paths.values():
        os.unlink(path)
    assert wait_until(station.all_whole), "the files are back, whole, before any frame"
    station.send(3)
    status, stderr = station.monitor.stop()
    assert status == 0, stderr
    for option, path in station.paths.items():
        assert held(option, path) == station.sent[3:], option
        assert stderr.count("posbeam-monitor: %s: replaced, moved or removed" % path) == 1, stderr


def test_a_path_that_cannot_be_looked_at_is_said_once_and_the_files_go_on(start_monitor,
                                                                           tmp_path):
    """The files' folder moved away and a file made in its name: the
    monitor cannot tell what is at the paths now, says so once for each
    file, and goes on writing the files it has open, whole."""
    folder = tmp_path / "records"
    folder.mkdir()
    station = Station(start_monitor, folder)
    station.send(2)
    folder.rename(tmp_path / "moved")
    folder.write_text("")
    # Each read is looked at before its entries: two reads, said once.
    station.send(2)
    station.send(2)
    status, stderr = station.monitor.stop()
    assert status == 0, stderr
    for option, path in station.paths.items():
        moved = str(tmp_path / "moved" / os.path.basename(path))
        assert held(option, moved) == station.sent, option
        assert stderr.count("posbeam-monitor: %s: its path cannot be looked at (Not a "
                            "directory); it goes on in the file open" % path) == 1, stderr


# ---------------------------------------------------------------- at the disk's pace

def test_each_file_is_written_once_a_read_from_the_source(monitor_program, build, tmp_path):
    """300 positions that come in one read: each file is written twice in
    all, its opening when it is begun and the read's entries with its
    closing, whatever the number of entries (the writes counted by a shim
    in front of the C library's, which works under a tracer too)."""
    frames = tmp_path / "frames.kiss"
    frames.write_bytes(b"".join(kiss(position_frame("N%dW" % i, 10.0 + i / 100, 20.0))
                                for i in range(300)))
    paths = {option: str(tmp_path / name) for option, name in FILES}
    counted = tmp_path / "writes.txt"
    # The sanitizers' runtime wants to be first of what is loaded; the
    # shim is, and forwards every call.
    env = dict(os.environ, LD_PRELOAD=os.path.join(build, "tests", "posbeam_count_file_writes.so"),
               POSBEAM_FILE_WRITES=str(counted),
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    r = subprocess.run([monitor_program] + [a for o in paths.items() for a in o] + [str(frames)],
                       capture_output=True, timeout=WAIT, env=env)
    assert r.returncode == 0, r.stderr
    writes = {}
    for line in counted.read_text().splitlines():
        count, path = line.split(" ", 1)
        writes[path] = int(count)
    for option, path in paths.items():
        assert held(option, path) == ["N%dW" % i for i in range(300)], option
        assert writes.get(os.path.realpath(path)) == 2, "%s: written %s times (%r)" % (
            option, writes.get(os.path.realpath(path)), writes)
