"""posbeam-monitor as a station tool: listening safely, many senders, strict
options, output errors, and the pcap, GeoJSON and GPX files.

The frames are built here with an AX.25 encoder of the test's own, so the
monitor's decoding is checked against something it did not make.

    python3 -B -m pytest tests/monitor/station_test.py --build BUILD_DIR
"""
import array
import fcntl
import json
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import termios
import time
import xml.etree.ElementTree as ET

import pytest

from support import (WAIT, call_text, degrees, element, frame, kiss, needed_program,
                     printed_call, read_by_peer, wait_until)

GPX = {"g": "http://www.topografix.com/GPX/1/1"}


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


def send(port, data, close=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.sendall(data)
    if close:
        s.close()
    return s


def count_lines(m, test):
    return sum(1 for line in m.output() if test(line))


def wait_connected(m, count):
    connected = wait_until(lambda: count_lines(m, lambda l: l.endswith("] connected")) >= count)
    assert connected, "%d connections announced: %s" % (count, m.describe())


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
    except OSError:
        return True
    return False


# ---------------------------------------------------------------- listening

def test_listen_port_0_binds_a_free_port_and_names_it(listening_monitor):
    m, port = listening_monitor()
    assert port != 0
    s = send(port, b"", close=False)
    name = "127.0.0.1:%d" % s.getsockname()[1]
    m.expect(r"^\[%s\] connected$" % re.escape(name), "the port named is the one bound")
    s.close()


def test_listen_alone_is_not_reachable_from_other_addresses(listening_monitor):
    _, port = listening_monitor()
    out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    others = [a for a in out if ":" not in a and not a.startswith("127.")]
    reachable = []
    for other in others:
        try:
            socket.create_connection((other, port), timeout=2).close()
            reachable.append(other)
        except OSError:
            pass
    assert reachable == [], "--listen PORT is reachable on %r (of %r)" % (reachable, others)


@pytest.mark.parametrize("argument, bound", [("0.0.0.0:0", "0.0.0.0"), (":0", "127.0.0.1")],
                         ids=["a named interface", "an empty host"])
def test_listen_binds_the_named_interface_or_the_loopback_one(start_monitor, argument, bound):
    m = start_monitor(["--listen", argument])
    port = int(m.expect(r"^listening on %s:(\d+)$" % re.escape(bound),
                        "--listen %s binds %s and says so" % (argument, bound)).group(1))
    send(port, b"")
    m.expect(r"\] connected$", "the bound port takes a connection")


def test_two_senders_at_once_and_an_idle_peer(listening_monitor):
    m, port = listening_monitor()
    idle = send(port, b"", close=False)  # connects and says nothing
    frames = random_positions(random.Random(5), 8)
    a = socket.create_connection(("127.0.0.1", port))
    b = socket.create_connection(("127.0.0.1", port))
    a_name = "127.0.0.1:%d" % a.getsockname()[1]
    b_name = "127.0.0.1:%d" % b.getsockname()[1]
    # Interleaved halves, each taken by the monitor before the next comes:
    # frames from the two must not mix.
    for i in range(4):
        fa, fb = kiss(frames[i][0]), kiss(frames[4 + i][0])
        a.sendall(fa[:7])
        b.sendall(fb[:5])
        assert wait_until(lambda: read_by_peer(a) and read_by_peer(b)), m.describe()
        a.sendall(fa[7:])
        b.sendall(fb[5:])
    a.close()
    b.close()
    m.expect(r"^\[%s\] closed$" % re.escape(b_name), "sender b closed")
    m.expect(r"^\[%s\] closed$" % re.escape(a_name), "sender a closed")
    lines = m.output()
    for who, part in ((a_name, frames[:4]), (b_name, frames[4:])):
        got = [l[len(who) + 3:] for l in lines if l.startswith("[%s] " % who)
               and " position " in l]
        want = ["%s: position %s %s altitude 1000000" % (h, degrees(la), degrees(lo))
                for _, h, la, lo in part]
        assert got == want, "every frame of %s decoded and attributed" % who
    idle.close()


def test_an_idle_connection_is_closed_after_idle(listening_monitor):
    m, port = listening_monitor(["--idle", "1"])
    s = send(port, b"\xc0\x00\x82", close=False)
    m.expect(r"\] closed: idle for 1 s$", "an idle connection is closed after --idle")
    m.expect(r"\] bad frame: cut off by the end of the stream$",
             "the frame it had begun is reported cut")
    s.close()


def test_idle_time_is_counted_from_the_last_byte(listening_monitor):
    m, port = listening_monitor(["--idle", "2"])
    s = socket.create_connection(("127.0.0.1", port))
    name = "127.0.0.1:%d" % s.getsockname()[1]
    data = kiss(random_positions(random.Random(2), 1)[0][0])
    for byte in data[:8]:  # a byte every half second: never 2 s without one
        s.sendall(bytes([byte]))
        time.sleep(0.5)  # the time that passes is what is checked
    closed = [l for l in m.output() if l.startswith("[%s] closed" % name)]
    assert closed == [], "a sender is idle only after 2 s without a byte"
    m.expect(r"^\[%s\] closed: idle for 2 s$" % re.escape(name),
             "after 2 s without a byte it is closed")
    s.close()


def test_sixteen_connections_are_taken_and_a_17th_refused(listening_monitor):
    m, port = listening_monitor()
    held = [send(port, b"", close=False) for _ in range(16)]
    wait_connected(m, 16)
    connected = count_lines(m, lambda l: l.endswith("] connected"))
    refusals = count_lines(m, lambda l: "refused" in l)
    assert (connected, refusals) == (16, 0), "16 connections are taken, none refused"
    extra = send(port, b"", close=False)
    m.expect(r"\] refused: 16 connections open already$",
             "the 17th connection is refused with a line")
    extra.settimeout(WAIT)
    try:
        assert extra.recv(1) == b"", "the 17th connection is closed at once"
    except OSError:
        pass  # a reset is a close too
    for s in held + [extra]:
        s.close()


def test_a_slot_freed_is_free_in_the_same_round(listening_monitor):
    """With 16 senders connected, one leaves as another arrives: the new one
    is served, every time."""
    m, port = listening_monitor()
    held = [send(port, b"", close=False) for _ in range(16)]
    wait_connected(m, 16)
    failed = 0
    for i in range(20):
        held[i % 16].close()
        try:
            held[i % 16] = send(port, b"", close=False)
        except OSError:
            failed += 1
        # The next round once this one's connect is announced, taken or
        # refused.
        wait_until(lambda: count_lines(m, lambda l: l.endswith("] connected") or "refused" in l)
                   >= 16 + i + 1 - failed)
    # Every connect above is announced, taken or refused.
    wait_until(lambda: count_lines(m, lambda l: l.endswith("] connected") or "refused" in l)
               >= 16 + 20 - failed)
    refusals = failed + count_lines(m, lambda l: "refused" in l)
    assert refusals == 0, "a sender that arrives as another leaves is served"
    for s in held:
        s.close()


def test_many_connects_in_a_row(listening_monitor):
    """A thousand short connections one after another, each with a frame
    and each next one as soon as the last one's frame is shown: no stalls
    (a full listen queue drops connects, which try again after a second)."""
    m, port = listening_monitor()
    image = random_positions(random.Random(11), 1)[0][0]
    start = time.monotonic()
    for i in range(1000):
        send(port, kiss(image))
        shown = wait_until(lambda: count_lines(m, lambda l: " position " in l) > i, WAIT, 0.001)
        assert shown, "frame %d of 1000 connects in a row is decoded: %s" % (i + 1, m.describe())
    took = time.monotonic() - start
    assert took < 30, "1000 connects in a row took %.1f s: some stalled" % took


def test_a_reset_in_a_frame_is_a_cut_frame(listening_monitor):
    m, port = listening_monitor()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\xc0\x00\x82\xa0")
    assert wait_until(lambda: read_by_peer(s)), "the monitor reads the frame's beginning"
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()  # RST
    m.expect(r"\] bad frame: cut off by the end of the stream$",
             "a reset in the middle of a frame reports it cut")
    m.expect(r"\] closed: Connection reset by peer$", "the reset is named")


def test_accept_failures_do_not_spin(monitor_program):
    """Out of descriptors: said once, tried again every second, no busy loop."""
    process = subprocess.Popen(
        [monitor_program, "--listen", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (6, 6)))
    try:
        first = process.stdout.readline()
        found = re.match(r"^listening on 127\.0\.0\.1:(\d+)$", first)
        assert found, "the first line names the port: %r" % first
        port = int(found.group(1))
        clients = []
        for _ in range(6):
            try:
                clients.append(socket.create_connection(("127.0.0.1", port), timeout=2))
            except OSError:
                break
        time.sleep(3)  # the time over which its CPU use is measured: it is to pass
        fields = open("/proc/%d/stat" % process.pid).read().rsplit(")", 1)[1].split()
        cpu_seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        for c in clients:
            c.close()
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=WAIT)
    errors = process.stderr.read()
    # Said once while it lasts: again only after it worked in between (a
    # sanitizer's runtime may hold a descriptor for a moment).
    failures = errors.count("accept: Too many open files")
    assert failures >= 1 and failures == errors.count("accept works again") + 1, \
        "an accept failure is reported once while it lasts: %r" % errors
    assert cpu_seconds < 0.5, "no busy loop while accept fails: %.2f s of CPU in 3 s" % cpu_seconds


# ---------------------------------------------------------------- options and output

@pytest.mark.parametrize("args, text", [
    (["--count", "0", "-"], "--count"), (["--count", "-1", "-"], "--count"),
    (["--count", "abc", "-"], "--count"), (["--count", "1x", "-"], "--count"),
    (["--idle", "0", "--listen", "8001"], "--idle"),
    (["--baud", "9600x", "--device", "/dev/null"], "--baud"),
    (["--listen", "127.0.0.1:99999"], "--listen: port must be 0-65535"),
    (["--listen", "65536"], "--listen: port must be 0-65535"),
    (["--listen", "abc"], "--listen: port must be 0-65535"),
    (["--connect", "127.0.0.1:0"], "--connect: port must be 1-65535"),
    (["--frobnicate"], "unknown option"),
    (["--count"], "needs a value"),
    (["--pty=x"], "--pty: takes no value"),
    (["--pty", "--listen", "18604"], "--listen: one source only"),
    (["--pty", "capture.kiss"], "capture.kiss: one source only"),
    (["-", "--count", "3"], "--count: options come before the source"),
    ([], "Usage"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_options_are_strict(monitor_program, args, text):
    r = subprocess.run([monitor_program] + args, capture_output=True, text=True, timeout=WAIT,
                       stdin=subprocess.DEVNULL)
    assert (r.returncode, text in r.stderr) == (2, True), \
        "status 2 naming %r: got %d, %r" % (text, r.returncode, r.stderr)


def test_count_counts_good_frames(monitor_program):
    good = random_positions(random.Random(9), 3)
    stream = kiss(good[0][0]) + b"\xc0\x00\xdb\x01\xc0" + kiss(good[1][0]) + kiss(good[2][0])
    r = subprocess.run([monitor_program, "--count", "2", "-"], input=stream,
                       capture_output=True, timeout=WAIT)
    lines = r.stdout.decode().splitlines()
    assert r.returncode == 0 and len(lines) == 3 and lines[1].startswith("bad frame"), \
        "--count 2 stops after two good frames, the bad one not counted: %r" % lines


@pytest.mark.parametrize("how", ["full", "closed"])
def test_an_output_that_fails_is_status_1_with_a_message(monitor_program, how):
    stream = b"".join(kiss(f[0]) for f in random_positions(random.Random(3), 3))
    if how == "full":
        with open("/dev/full", "w") as full:
            r = subprocess.run([monitor_program, "-"], input=stream, stdout=full,
                               stderr=subprocess.PIPE, timeout=WAIT)
    else:
        r = subprocess.run("exec %s - >&-" % monitor_program, shell=True, input=stream,
                           stderr=subprocess.PIPE, timeout=WAIT)
    assert r.returncode == 1 and b"cannot write to standard output" in r.stderr, \
        "standard output %s: status 1 with a message (%d %r)" % (how, r.returncode, r.stderr)


def opened(pid, path):
    """Whether process `pid` has `path` open."""
    folder = "/proc/%d/fd" % pid
    try:
        return any(os.readlink(os.path.join(folder, fd)) == path for fd in os.listdir(folder))
    except OSError:
        return False


def test_a_stop_while_waiting_for_a_fifos_writer_ends_with_0(monitor_program, tmp_path):
    """The FIFO is opened without waiting for its writer: the loop waits
    for it, and a stop ends that wait as any other."""
    fifo = str(tmp_path / "input.fifo")
    os.mkfifo(fifo)
    process = subprocess.Popen([monitor_program, fifo], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        assert wait_until(lambda: opened(process.pid, fifo)), \
            "the monitor opens a FIFO that has no writer yet"
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=WAIT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (process.returncode, out, err) == (0, b"", b""), "a stop's status, and nothing said"


def test_a_stop_while_nobody_reads_the_output_ends_with_0(monitor_program, tmp_path):
    """Standard output a pipe whose reader takes nothing: the stop ends the
    monitor within a second more, with a stop's status, and what was not
    taken is said."""
    frames = tmp_path / "frames.kiss"
    frames.write_bytes(b"".join(kiss(f[0]) for f in random_positions(random.Random(5), 200)) * 50)
    reader, writer = os.pipe()
    try:
        process = subprocess.Popen([monitor_program, str(frames)], stdout=writer,
                                   stderr=subprocess.PIPE)
        os.close(writer)
        size = fcntl.fcntl(reader, 1032)  # F_GETPIPE_SZ
        waiting = array.array("i", [0])
        assert wait_until(lambda: fcntl.ioctl(reader, termios.FIONREAD, waiting) == 0 and
                          waiting[0] >= size), "the monitor fills its output"
        stopped = time.monotonic()
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=WAIT)
        took = time.monotonic() - stopped
    finally:
        os.close(reader)
    assert process.returncode == 0 and err == \
        b"posbeam-monitor: cannot write to standard output: not taken within 1 s of the stop\n", \
        "%d %r" % (process.returncode, err)
    assert 0.9 < took < 5, "the reader has a second to take it, no more: %.2f s" % took


def test_a_reader_that_goes_away_ends_the_monitor(monitor_program):
    """As after `posbeam-monitor --listen 0 | head -n 2`: the reader takes
    two lines and goes away; the monitor ends at its next line."""
    process = subprocess.Popen([monitor_program, "--listen", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        first = process.stdout.readline()
        found = re.match(r"^listening on 127\.0\.0\.1:(\d+)$", first)
        assert found, "the first line names the port: %r" % first
        port = int(found.group(1))
        s = socket.create_connection(("127.0.0.1", port))
        second = process.stdout.readline()
        assert second.endswith("] connected\n"), "the second line: %r" % second
        process.stdout.close()  # the reader goes away
        try:
            for f in random_positions(random.Random(4), 4):
                s.sendall(kiss(f[0]))
                # The next frame once this one is read: each is a line to
                # write, until the monitor finds its reader gone and ends.
                wait_until(lambda: read_by_peer(s) or process.poll() is not None)
            s.close()
        except OSError:
            pass  # the monitor has gone already, as it should
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            pytest.fail("after its reader went away, the monitor does not end")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert refused(port), "the monitor still accepts after its reader went away"


# ---------------------------------------------------------------- files

@pytest.fixture(scope="module")
def station_files(monitor_program, tmp_path_factory):
    """One run with --pcap, --geojson and --gpx on positions and a frame
    that is none: the frames, that frame, the printed positions and the
    three files."""
    work = tmp_path_factory.mktemp("files")
    frames = random_positions(random.Random(20261222), 12)
    other = frame(("N0CALL", 0), ("APZ001", 0), [], b"plain text")  # not a position
    stream = b"noise" + b"".join(kiss(f[0]) for f in frames[:6]) + kiss(other) + b"".join(
        kiss(f[0]) for f in frames[6:])
    paths = {kind: str(work / name) for kind, name in
             (("pcap", "capture.pcap"), ("geojson", "today.geojson"), ("gpx", "today.gpx"))}
    r = subprocess.run([monitor_program, "--pcap", paths["pcap"], "--geojson", paths["geojson"],
                        "--gpx", paths["gpx"], "-"], input=stream, capture_output=True,
                       timeout=WAIT)
    assert r.returncode == 0, "the monitor with its files: status %d %r" % (r.returncode, r.stderr)
    printed = [l for l in r.stdout.decode().splitlines() if " position " in l]
    return frames, other, printed, paths


def test_pcap_holds_every_frame_as_decoded(station_files):
    frames, other, _, paths = station_files
    data = open(paths["pcap"], "rb").read()
    # The global header, then one record per frame, bytes as decoded.
    magic, major, minor, _, _, _, link = struct.unpack("<IHHiIII", data[:24])
    assert (magic, major, minor, link) == (0xA1B2C3D4, 2, 4, 202), "the pcap header"
    records = []
    at = 24
    while at < len(data):
        seconds, micros, incl, orig = struct.unpack("<IIII", data[at:at + 16])
        records.append(data[at + 16:at + 16 + incl])
        assert incl == orig and micros < 1000000 and abs(seconds - time.time()) < 600, \
            "pcap record header %d: %d s %d us, %d of %d bytes" % (
                len(records), seconds, micros, incl, orig)
        at += 16 + incl
    assert at == len(data), "pcap records end with the file"
    want = [f[0] for f in frames[:6]] + [other] + [f[0] for f in frames[6:]]
    assert records == want, "pcap holds every frame as decoded"


def test_tshark_dissects_the_capture(station_files):
    frames, _, _, paths = station_files
    needed_program("tshark", "station")
    t = subprocess.run(["tshark", "-r", paths["pcap"], "-T", "fields", "-e", "_ws.col.Source",
                        "-e", "_ws.col.Destination", "-e", "_ws.col.Protocol"],
                       capture_output=True, text=True, timeout=WAIT)
    shown = [l.split("\t") for l in t.stdout.splitlines()]
    wanted = [[f[1].split(">")[0], "APZ001", "AX.25"] for f in frames[:6]]
    wanted += [["N0CALL", "APZ001", "AX.25"]]
    wanted += [[f[1].split(">")[0], "APZ001", "AX.25"] for f in frames[6:]]
    assert shown == wanted, "tshark dissects the AX.25 addresses (%r)" % t.stderr[-300:]


def test_geojson_has_a_point_per_position_as_printed(station_files):
    frames, _, printed, paths = station_files
    doc = json.load(open(paths["geojson"]))
    assert doc["type"] == "FeatureCollection" and len(doc["features"]) == len(frames), \
        "GeoJSON has one feature per position"
    for feature, (_, header, lat, lon), line in zip(doc["features"], frames, printed):
        props = feature["properties"]
        source, rest = header.split(">", 1)
        destination, _, path = rest.partition(",")
        lon_text, lat_text = ("%.6f" % c for c in feature["geometry"]["coordinates"])
        assert feature["geometry"]["type"] == "Point" and lat_text == degrees(lat) and \
            lon_text == degrees(lon) and " %s %s " % (lat_text, lon_text) in line, \
            "GeoJSON coordinates equal the printed ones: %s" % line
        assert (props["source"], props["destination"], props["path"]) == \
            (source, destination, path), "GeoJSON properties of %s" % header
        assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", props["received"]), \
            "received is UTC ISO 8601: %r" % props["received"]


def test_gpx_has_a_waypoint_per_position(station_files):
    frames, _, _, paths = station_files
    root = ET.parse(paths["gpx"]).getroot()
    points = root.findall("g:wpt", GPX)
    assert root.get("version") == "1.1" and len(points) == len(frames), "GPX 1.1 waypoints"
    for point, (_, header, lat, lon) in zip(points, frames):
        assert (point.get("lat"), point.get("lon"), point.find("g:name", GPX).text) == \
            (degrees(lat), degrees(lon), header.split(">")[0]), "GPX waypoint of %s" % header


ODD = [('A"\\&<', 0), ('<b>X', 3), ('Q&A\\', 15)]


@pytest.fixture
def odd_files(monitor_program, tmp_path):
    """Callsigns and paths are whatever bytes a sender puts in them."""
    images = [frame(call, ("AP\"Z", 0), [("W&<>", 1, True)], element(1 << 28, -(1 << 29)))
              for call in ODD]
    geojson, gpx = str(tmp_path / "odd.geojson"), str(tmp_path / "odd.gpx")
    r = subprocess.run([monitor_program, "--geojson", geojson, "--gpx", gpx, "-"],
                       input=b"".join(kiss(i) for i in images), capture_output=True,
                       timeout=WAIT)
    assert r.returncode == 0, "odd callsigns: status %d %r" % (r.returncode, r.stderr)
    return geojson, gpx


# The files keep each callsign as it is printed, its bytes that TNC2 text
# uses escaped, so that it reads back as the bytes it came from.
def test_geojson_keeps_the_bytes_of_odd_callsigns(odd_files):
    try:
        features = json.load(open(odd_files[0]))["features"]
    except ValueError as e:
        pytest.fail("the GeoJSON file is not valid JSON: %s" % e)
    got = [(f["properties"]["source"], f["properties"]["destination"],
            f["properties"]["path"]) for f in features]
    assert got == [(printed_call(*c), 'AP"Z', printed_call("W&<>", 1) + "*") for c in ODD]


def test_gpx_keeps_the_bytes_of_odd_callsigns(odd_files):
    try:
        points = ET.parse(odd_files[1]).getroot().findall("g:wpt", GPX)
    except ET.ParseError as e:
        pytest.fail("the GPX file is not valid XML: %s" % e)
    got = [(p.find("g:name", GPX).text, p.find("g:desc", GPX).text) for p in points]
    assert got == [(printed_call(*c), printed_call(*c) + '>AP"Z,' + printed_call("W&<>", 1) + "*")
                   for c in ODD]


def test_a_capture_is_added_to(monitor_program, tmp_path):
    """A restarted monitor adds to its pcap file."""
    capture = str(tmp_path / "again.pcap")
    frames = random_positions(random.Random(31), 4)
    for part in (frames[:2], frames[2:]):
        r = subprocess.run([monitor_program, "--pcap", capture, "-"], capture_output=True,
                           timeout=WAIT, input=b"".join(kiss(f[0]) for f in part))
        assert r.returncode == 0, "monitor with --pcap: %d %r" % (r.returncode, r.stderr)
    data = open(capture, "rb").read()
    records, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack("<I", data[at + 8:at + 12])[0]
        records.append(data[at + 16:at + 16 + length])
        at += 16 + length
    assert records == [f[0] for f in frames], "two runs, one capture"


def test_a_file_of_another_kind_is_not_taken_as_a_capture(monitor_program, tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("not a capture\n")
    r = subprocess.run([monitor_program, "--pcap", str(notes), "-"], capture_output=True,
                       timeout=WAIT, input=b"")
    assert r.returncode == 1 and b"not a pcap file" in r.stderr, \
        "a file of another kind is refused: %d %r" % (r.returncode, r.stderr)
    assert notes.read_text() == "not a capture\n", "and left alone"


def test_files_are_valid_after_every_frame(start_monitor, tmp_path):
    geojson, gpx = str(tmp_path / "live.geojson"), str(tmp_path / "live.gpx")
    m = start_monitor(["--geojson", geojson, "--gpx", gpx, "--listen", "0"])
    port = int(m.expect(r"^listening on 127\.0\.0\.1:(\d+)$", "listening").group(1))
    s = socket.create_connection(("127.0.0.1", port))
    for i, f in enumerate(random_positions(random.Random(8), 3)):
        s.sendall(kiss(f[0]))
        m.expect(re.escape(degrees(f[2])), "frame %d is printed" % (i + 1))
        assert len(json.load(open(geojson))["features"]) == i + 1, \
            "GeoJSON valid after frame %d" % (i + 1)
        assert len(ET.parse(gpx).getroot()) == i + 1, "GPX valid after frame %d" % (i + 1)
    s.close()
    m.kill()  # a killed monitor leaves valid files
    assert len(json.load(open(geojson))["features"]) == 3, "GeoJSON valid after a kill"
