#!/usr/bin/env python3
"""posbeam-monitor as a station tool: listening safely, many senders, strict
options, output errors, and the pcap, GeoJSON and GPX files.

The frames are built here with an AX.25 encoder of the test's own, so the
monitor's decoding is checked against something it did not make.

usage: station_test.py BUILD_DIR
"""
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import (Background, call_text, check, degrees, element, finish, frame,  # noqa: E402
                     free_port, kiss)

BUILD = os.path.abspath(sys.argv[1])
MONITOR = os.path.join(BUILD, "posbeam-monitor")
POSBEAM = os.path.join(BUILD, "posbeam")


def random_positions(rng, count):
    """Frames with positions, about half of them holding 0xC0 or 0xDB."""
    out = []
    while len(out) < count:
        lat = rng.randrange(-(1 << 30), 1 << 30)
        lon = rng.randrange(-(1 << 31), 1 << 31)
        if len(out) % 2 == 0:
            # Put an escape byte into the coordinates.
            lat = (lat & ~0xFF) | rng.choice([0xC0, 0xDB])
            lon = (lon & ~0xFF00) | (rng.choice([0xC0, 0xDB]) << 8)
            lon = max(-(1 << 31), min(lon, (1 << 31) - 1))
        source = ("N%dABC" % rng.randrange(10), rng.randrange(16))
        digis = [("WIDE%d" % (i + 1), rng.randrange(1, 3), rng.random() < 0.5)
                 for i in range(rng.randrange(3))]
        image = frame(source, ("APZ001", 0), digis, element(lat, lon))
        header = call_text(*source) + ">APZ001" + "".join(
            "," + call_text(c, s) + ("*" if r else "") for c, s, r in digis)
        out.append((image, header, lat, lon))
    return out


# ---------------------------------------------------------------- running

def Monitor(args, stdout=subprocess.PIPE):
    return Background([MONITOR] + args, stdout)


def listening_monitor(extra=()):
    port = free_port()
    m = Monitor(list(extra) + ["--listen", str(port)])
    check(m.wait_for(r"^listening on 127\.0\.0\.1:%d$" % port) is not None,
          "--listen PORT binds 127.0.0.1 and says so")
    return m, port


def send(port, data, close=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(data)
    if close:
        s.close()
    return s


# ---------------------------------------------------------------- checks

def test_listen_is_loopback_unless_named():
    m, port = listening_monitor()
    # Any other address of this machine must not reach it.
    others = []
    try:
        out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
        others = [a for a in out if ":" not in a and not a.startswith("127.")]
    except OSError:
        pass
    for other in others:
        try:
            socket.create_connection((other, port), timeout=2).close()
            check(False, "--listen PORT is reachable on %s" % other)
        except OSError:
            pass
    m.stop()
    named = free_port()
    m = Monitor(["--listen", "0.0.0.0:%d" % named])
    check(m.wait_for(r"^listening on 0\.0\.0\.0:%d$" % named) is not None,
          "a named interface is bound and shown")
    m.stop()
    colon = free_port()
    m = Monitor(["--listen", ":%d" % colon])
    check(m.wait_for(r"^listening on 127\.0\.0\.1:%d$" % colon) is not None,
          "--listen :PORT binds 127.0.0.1")
    m.stop()
    print("listening: %d other addresses tried" % len(others))


def test_two_senders_at_once_and_an_idle_peer():
    m, port = listening_monitor()
    idle = send(port, b"", close=False)  # connects and says nothing
    rng = random.Random(5)
    frames = random_positions(rng, 8)
    a = socket.create_connection(("127.0.0.1", port))
    b = socket.create_connection(("127.0.0.1", port))
    a_name = "127.0.0.1:%d" % a.getsockname()[1]
    b_name = "127.0.0.1:%d" % b.getsockname()[1]
    # Interleaved byte by byte halves: frames from the two must not mix.
    for i in range(4):
        fa, fb = kiss(frames[i][0]), kiss(frames[4 + i][0])
        a.sendall(fa[:7])
        b.sendall(fb[:5])
        time.sleep(0.02)
        a.sendall(fa[7:])
        b.sendall(fb[5:])
    a.close()
    b.close()
    check(m.wait_for(r"^\[%s\] closed$" % re.escape(b_name)) is not None, "sender b closed")
    check(m.wait_for(r"^\[%s\] closed$" % re.escape(a_name)) is not None, "sender a closed")
    with m.lock:
        lines = list(m.lines)
    for who, part in ((a_name, frames[:4]), (b_name, frames[4:])):
        got = [l[len(who) + 3:] for l in lines if l.startswith("[%s] " % who)
               and " position " in l]
        want = ["%s: position %s %s altitude 1000000" % (h, degrees(la), degrees(lo))
                for _, h, la, lo in part]
        check(got == want, "every frame of %s decoded and attributed: %r" % (who, got))
    idle.close()
    m.stop()


def test_idle_time_out_and_the_connection_limit():
    m, port = listening_monitor(["--idle", "1"])
    s = send(port, b"\xc0\x00\x82", close=False)
    check(m.wait_for(r"\] closed: idle for 1 s$", timeout=5) is not None,
          "an idle connection is closed after --idle")
    check(m.wait_for(r"\] bad frame: cut off by the end of the stream$") is not None,
          "the frame it had begun is reported cut")
    s.close()
    m.stop()
    m, port = listening_monitor()
    held = [send(port, b"", close=False) for _ in range(16)]
    for _ in range(200):
        with m.lock:
            if sum(l.endswith("] connected") for l in m.lines) == 16:
                break
        time.sleep(0.05)
    with m.lock:
        connected = sum(l.endswith("] connected") for l in m.lines)
        refused = sum("refused" in l for l in m.lines)
    check(connected == 16 and refused == 0,
          "16 connections are taken: %d connected, %d refused" % (connected, refused))
    extra = send(port, b"", close=False)
    check(m.wait_for(r"\] refused: 16 connections open already$") is not None,
          "the 17th connection is refused with a line")
    extra.settimeout(5)
    try:
        check(extra.recv(1) == b"", "the 17th connection is closed at once")
    except OSError:
        pass
    for s in held + [extra]:
        s.close()
    m.stop()


def test_a_slot_freed_is_free_in_the_same_round():
    """With 16 senders connected, one leaves as another arrives: the new one
    is served, every time."""
    m, port = listening_monitor()
    held = [send(port, b"", close=False) for _ in range(16)]
    for _ in range(200):
        with m.lock:
            if sum(l.endswith("] connected") for l in m.lines) == 16:
                break
        time.sleep(0.05)
    refused = 0
    for i in range(20):
        held[i % 16].close()
        try:
            held[i % 16] = send(port, b"", close=False)
        except OSError:
            refused += 1
        time.sleep(0.05)
    time.sleep(0.3)
    with m.lock:
        refused += sum("refused" in l for l in m.lines)
    check(refused == 0, "a sender that arrives as another leaves is served: %d refused" % refused)
    for s in held:
        s.close()
    m.stop()


def test_many_connects_in_a_row():
    """A thousand short connections one after another, each with a frame
    and each next one as soon as the last one's frame is shown: no stalls
    (a full listen queue drops connects, which try again after a second)."""
    m, port = listening_monitor()
    image = random_positions(random.Random(11), 1)[0][0]
    start = time.time()
    decoded = 0
    for i in range(1000):
        send(port, kiss(image))
        deadline = time.time() + 5
        while time.time() < deadline:
            with m.lock:
                decoded = sum(" position " in l for l in m.lines)
            if decoded > i:
                break
            time.sleep(0.001)
    took = time.time() - start
    check(decoded == 1000 and took < 30,
          "1000 connects in a row: %d frames decoded in %.1f s" % (decoded, took))
    m.stop()


def test_idle_time_is_counted_from_the_last_byte():
    m, port = listening_monitor(["--idle", "2"])
    s = socket.create_connection(("127.0.0.1", port))
    name = "127.0.0.1:%d" % s.getsockname()[1]
    frame = kiss(random_positions(random.Random(2), 1)[0][0])
    for byte in frame[:8]:  # a byte every half second: never 2 s without one
        s.sendall(bytes([byte]))
        time.sleep(0.5)
    with m.lock:
        closed = [l for l in m.lines if l.startswith("[%s] closed" % name)]
    check(closed == [], "a sender is idle only after 2 s without a byte: %r" % closed)
    check(m.wait_for(r"^\[%s\] closed: idle for 2 s$" % re.escape(name), timeout=5) is not None,
          "after 2 s without a byte it is closed")
    s.close()
    m.stop()


def test_a_reset_in_a_frame_is_a_cut_frame():
    m, port = listening_monitor()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\xc0\x00\x82\xa0")
    time.sleep(0.2)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()  # RST
    check(m.wait_for(r"\] bad frame: cut off by the end of the stream$") is not None,
          "a reset in the middle of a frame reports it cut")
    check(m.wait_for(r"\] closed: Connection reset by peer$") is not None,
          "the reset is named")
    m.stop()


def test_options_are_strict():
    cases = [
        (["--count", "0", "-"], "--count"), (["--count", "-1", "-"], "--count"),
        (["--count", "abc", "-"], "--count"), (["--count", "1x", "-"], "--count"),
        (["--idle", "0", "--listen", "8001"], "--idle"),
        (["--baud", "9600x", "--device", "/dev/null"], "--baud"),
        (["--listen", "127.0.0.1:99999"], "port must be 0-65535"),
        (["--listen", "65536"], "port must be 0-65535"),
        (["--listen", "abc"], "port must be 0-65535"),
        (["--frobnicate"], "unknown option"),
        (["--count"], "needs a value"),
        (["--pty=x"], "--pty: takes no value"),
        (["--pty", "--listen", "18604"], "--listen: one source only"),
        (["--pty", "capture.kiss"], "capture.kiss: one source only"),
        (["-", "--count", "3"], "--count: options come before the source"),
        ([], "Usage"),
    ]
    for args, text in cases:
        r = subprocess.run([MONITOR] + args, capture_output=True, text=True, timeout=10,
                           stdin=subprocess.DEVNULL)
        check(r.returncode == 2 and text in r.stderr,
              "%s: status 2 naming %r (got %d, %r)" % (args, text, r.returncode, r.stderr))


def test_count_counts_good_frames():
    rng = random.Random(9)
    good = random_positions(rng, 3)
    stream = kiss(good[0][0]) + b"\xc0\x00\xdb\x01\xc0" + kiss(good[1][0]) + kiss(good[2][0])
    r = subprocess.run([MONITOR, "--count", "2", "-"], input=stream, capture_output=True,
                       timeout=10)
    lines = r.stdout.decode().splitlines()
    check(r.returncode == 0 and len(lines) == 3 and lines[1].startswith("bad frame"),
          "--count 2 stops after two good frames, the bad one not counted: %r" % lines)


def test_output_errors():
    stream = b"".join(kiss(f[0]) for f in random_positions(random.Random(3), 3))
    with open("/dev/full", "w") as full:
        r = subprocess.run([MONITOR, "-"], input=stream, stdout=full, stderr=subprocess.PIPE,
                           timeout=10)
    check(r.returncode == 1 and b"cannot write to standard output" in r.stderr,
          ">/dev/full: status 1 with a message (%d %r)" % (r.returncode, r.stderr))
    r = subprocess.run("exec %s - >&-" % MONITOR, shell=True, input=stream,
                       stderr=subprocess.PIPE, timeout=10)
    check(r.returncode == 1 and b"cannot write to standard output" in r.stderr,
          ">&-: status 1 with a message (%d %r)" % (r.returncode, r.stderr))
    port = free_port()
    shell = subprocess.Popen("%s --listen %d | head -n 2" % (MONITOR, port), shell=True,
                             stdout=subprocess.PIPE)
    time.sleep(0.5)
    frames = random_positions(random.Random(4), 4)
    try:
        s = socket.create_connection(("127.0.0.1", port))
        for f in frames:
            s.sendall(kiss(f[0]))
            time.sleep(0.1)
        s.close()
    except OSError:
        pass  # the monitor has gone already, as it should
    try:
        shell.wait(timeout=10)
        out = shell.stdout.read().decode().splitlines()
        ended = True
    except subprocess.TimeoutExpired:
        ended = False
        shell.kill()
    check(ended, "after | head -2 ends, the monitor ends too")
    time.sleep(0.2)
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        check(False, "the monitor still accepts after its reader went away")
    except OSError:
        pass


def test_pcap_geojson_and_gpx(work):
    frames = random_positions(random.Random(20261222), 12)
    other = frame(("N0CALL", 0), ("APZ001", 0), [], b"plain text")  # not a position
    stream = b"noise" + b"".join(kiss(f[0]) for f in frames[:6]) + kiss(other) + b"".join(
        kiss(f[0]) for f in frames[6:])
    capture = os.path.join(work, "capture.pcap")
    geojson = os.path.join(work, "today.geojson")
    gpx = os.path.join(work, "today.gpx")
    r = subprocess.run([MONITOR, "--pcap", capture, "--geojson", geojson, "--gpx", gpx, "-"],
                       input=stream, capture_output=True, timeout=20)
    check(r.returncode == 0, "the monitor with its files: status %d %r" % (r.returncode, r.stderr))
    printed = [l for l in r.stdout.decode().splitlines() if " position " in l]
    # pcap: the global header, then one record per frame, bytes as decoded.
    data = open(capture, "rb").read()
    magic, major, minor, _, _, snap, link = struct.unpack("<IHHiIII", data[:24])
    check((magic, major, minor, link) == (0xA1B2C3D4, 2, 4, 202),
          "pcap header: %x %d.%d link type %d" % (magic, major, minor, link))
    records = []
    at = 24
    while at < len(data):
        seconds, micros, incl, orig = struct.unpack("<IIII", data[at:at + 16])
        records.append(data[at + 16:at + 16 + incl])
        check(incl == orig and micros < 1000000 and abs(seconds - time.time()) < 600,
              "pcap record header")
        at += 16 + incl
    check(at == len(data), "pcap records end with the file")
    want = [f[0] for f in frames[:6]] + [other] + [f[0] for f in frames[6:]]
    check(records == want, "pcap holds every frame as decoded (%d records)" % len(records))
    if shutil.which("tshark"):
        t = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "_ws.col.Source",
                            "-e", "_ws.col.Destination", "-e", "_ws.col.Protocol"],
                           capture_output=True, text=True, timeout=60)
        shown = [l.split("\t") for l in t.stdout.splitlines()]
        wanted = [[f[1].split(">")[0], "APZ001", "AX.25"] for f in frames[:6]]
        wanted += [["N0CALL", "APZ001", "AX.25"]]
        wanted += [[f[1].split(">")[0], "APZ001", "AX.25"] for f in frames[6:]]
        check(shown == wanted, "tshark dissects the AX.25 addresses: %r" % shown[:3])
    elif os.environ.get("POSBEAM_QUICK") == "1":
        print("SKIP: tshark is not installed (the quick run does not install it)")
    else:
        check(False, "tshark is not installed (Debian package tshark)")
    # GeoJSON: one Point per position, coordinates as printed.
    doc = json.load(open(geojson))
    check(doc["type"] == "FeatureCollection" and len(doc["features"]) == len(frames),
          "GeoJSON has one feature per position")
    for feature, (_, header, lat, lon), line in zip(doc["features"], frames, printed):
        props = feature["properties"]
        source, rest = header.split(">", 1)
        destination, _, path = rest.partition(",")
        lon_text, lat_text = ("%.6f" % c for c in feature["geometry"]["coordinates"])
        check(feature["geometry"]["type"] == "Point" and lat_text == degrees(lat) and
              lon_text == degrees(lon) and " %s %s " % (lat_text, lon_text) in line,
              "GeoJSON coordinates equal the printed ones: %s" % line)
        check(props["source"] == source and props["destination"] == destination and
              props["path"] == path, "GeoJSON properties of %s" % header)
        check(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", props["received"]) is not None,
              "received is UTC ISO 8601")
    # GPX 1.1 waypoints.
    root = ET.parse(gpx).getroot()
    ns = {"g": "http://www.topografix.com/GPX/1/1"}
    points = root.findall("g:wpt", ns)
    check(root.get("version") == "1.1" and len(points) == len(frames), "GPX waypoints")
    for point, (_, header, lat, lon) in zip(points, frames):
        check(point.get("lat") == degrees(lat) and point.get("lon") == degrees(lon) and
              point.find("g:name", ns).text == header.split(">")[0],
              "GPX waypoint of %s" % header)


def test_map_files_escape_what_comes_from_the_air(work):
    """Callsigns and paths are whatever bytes a sender puts in them."""
    odd = [('A"\\&<', 0), ('<b>X', 3), ('Q&A\\', 15)]
    images = [frame(call, ("AP\"Z", 0), [("W&<>", 1, True)], element(1 << 28, -(1 << 29)))
              for call in odd]
    geojson = os.path.join(work, "odd.geojson")
    gpx = os.path.join(work, "odd.gpx")
    r = subprocess.run([MONITOR, "--geojson", geojson, "--gpx", gpx, "-"],
                       input=b"".join(kiss(i) for i in images), capture_output=True, timeout=20)
    check(r.returncode == 0, "odd callsigns: status %d %r" % (r.returncode, r.stderr))
    try:
        features = json.load(open(geojson))["features"]
        got = [(f["properties"]["source"], f["properties"]["destination"],
                f["properties"]["path"]) for f in features]
        want = [(call_text(*c), 'AP"Z', "W&<>-1*") for c in odd]
        check(got == want, "GeoJSON keeps the bytes of odd callsigns: %r" % got)
    except ValueError as e:
        check(False, "the GeoJSON file is not valid JSON: %s" % e)
    try:
        ns = {"g": "http://www.topografix.com/GPX/1/1"}
        points = ET.parse(gpx).getroot().findall("g:wpt", ns)
        got = [(p.find("g:name", ns).text, p.find("g:desc", ns).text) for p in points]
        want = [(call_text(*c), call_text(*c) + '>AP"Z,W&<>-1*') for c in odd]
        check(got == want, "GPX keeps the bytes of odd callsigns: %r" % got)
    except ET.ParseError as e:
        check(False, "the GPX file is not valid XML: %s" % e)


def test_a_capture_is_added_to(work):
    """A restarted monitor adds to its pcap file; a file of another kind is
    refused."""
    capture = os.path.join(work, "again.pcap")
    frames = random_positions(random.Random(31), 4)
    for part in (frames[:2], frames[2:]):
        r = subprocess.run([MONITOR, "--pcap", capture, "-"], capture_output=True, timeout=20,
                           input=b"".join(kiss(f[0]) for f in part))
        check(r.returncode == 0, "monitor with --pcap: %d %r" % (r.returncode, r.stderr))
    data = open(capture, "rb").read()
    records, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack("<I", data[at + 8:at + 12])[0]
        records.append(data[at + 16:at + 16 + length])
        at += 16 + length
    check(records == [f[0] for f in frames], "two runs, one capture: %d records" % len(records))
    notes = os.path.join(work, "notes.txt")
    with open(notes, "w") as f:
        f.write("not a capture\n")
    r = subprocess.run([MONITOR, "--pcap", notes, "-"], capture_output=True, timeout=20, input=b"")
    check(r.returncode == 1 and b"not a pcap file" in r.stderr and
          open(notes).read() == "not a capture\n",
          "a file of another kind is refused and left alone: %d %r" % (r.returncode, r.stderr))


def test_files_are_valid_after_every_frame(work):
    geojson = os.path.join(work, "live.geojson")
    gpx = os.path.join(work, "live.gpx")
    port = free_port()
    m = Monitor(["--geojson", geojson, "--gpx", gpx, "--listen", str(port)])
    m.wait_for("listening")
    s = socket.create_connection(("127.0.0.1", port))
    frames = random_positions(random.Random(8), 3)
    for i, f in enumerate(frames):
        s.sendall(kiss(f[0]))
        m.wait_for(re.escape(degrees(f[2])))
        check(len(json.load(open(geojson))["features"]) == i + 1, "GeoJSON valid after frame")
        check(len(ET.parse(gpx).getroot()) == i + 1, "GPX valid after frame")
    s.close()
    m.process.send_signal(signal.SIGKILL)  # a killed monitor leaves valid files
    m.process.wait()
    m.reader.join()
    check(len(json.load(open(geojson))["features"]) == 3, "GeoJSON valid after a kill")


def test_accept_failures_do_not_spin():
    """Out of descriptors: said once, tried again every second, no busy loop."""
    import resource
    port = free_port()
    process = subprocess.Popen(
        [MONITOR, "--listen", str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (6, 6)))
    process.stdout.readline()  # listening on ...
    clients = []
    for _ in range(6):
        try:
            clients.append(socket.create_connection(("127.0.0.1", port), timeout=2))
        except OSError:
            break
    time.sleep(3)
    fields = open("/proc/%d/stat" % process.pid).read().rsplit(")", 1)[1].split()
    cpu_seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    for c in clients:
        c.close()
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)
    errors = process.stderr.read()
    # Said once while it lasts: again only after it worked in between (a
    # sanitizer's runtime may hold a descriptor for a moment).
    failures = errors.count("accept: Too many open files")
    check(failures >= 1 and failures == errors.count("accept works again") + 1,
          "an accept failure is reported once while it lasts: %r" % errors)
    check(cpu_seconds < 0.5, "no busy loop while accept fails: %.2f s of CPU in 3 s" % cpu_seconds)


def main():
    work = tempfile.mkdtemp(prefix="posbeam-station-")
    try:
        for test in (test_listen_is_loopback_unless_named, test_two_senders_at_once_and_an_idle_peer,
                     test_idle_time_out_and_the_connection_limit,
                     test_a_reset_in_a_frame_is_a_cut_frame, test_options_are_strict,
                     test_count_counts_good_frames, test_output_errors,
                     test_accept_failures_do_not_spin,
                     test_idle_time_is_counted_from_the_last_byte,
                     test_a_slot_freed_is_free_in_the_same_round, test_many_connects_in_a_row):
            print("---", test.__name__)
            test()
        for test in (test_pcap_geojson_and_gpx, test_map_files_escape_what_comes_from_the_air,
                     test_a_capture_is_added_to, test_files_are_valid_after_every_frame):
            print("---", test.__name__)
            test(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
