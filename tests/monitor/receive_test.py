#!/usr/bin/env python3
"""posbeam-monitor as a receiving station: the client of a TNC's KISS TCP
port (a TNC of the test's own, which goes away and comes back), the live
map's HTTP server (its paths, its limits, its escaping, its state against
the printed lines), and map files that go on across runs.

usage: receive_test.py BUILD_DIR
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import Background, check, degrees, element, finish, frame, free_port, kiss  # noqa

BUILD = os.path.abspath(sys.argv[1])
MONITOR = os.path.join(BUILD, "posbeam-monitor")


def Monitor(args):
    return Background([MONITOR] + args)


def units(deg):
    return int(round(deg * 2147483648.0 / 180.0))


def position_frame(source, lat, lon, digis=()):
    return frame(source, ("APZ001", 0), list(digis), element(units(lat), units(lon)))


class Tnc:
    """A KISS TCP port of the test's own: it accepts the monitor, sends what
    it is given, records what the monitor sends (nothing, ever), and can be
    stopped and started again on the same port."""

    def __init__(self, port=None):
        self.port = port or free_port()
        self.clients = []
        self.from_monitor = b""
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(4)
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.clients.append(client)
            threading.Thread(target=self._read, args=(client,), daemon=True).start()

    def _read(self, client):
        while True:
            try:
                data = client.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.from_monitor += data

    def wait_client(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if self.clients:
                    return self.clients[-1]
            time.sleep(0.02)
        return None

    def send(self, data):
        client = self.wait_client()
        client.sendall(data)

    def stop(self):
        # A shutdown wakes the accept of the other thread and stops the
        # listening at once; a close alone would not while accept waits.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join()
        with self.lock:
            for c in self.clients:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()
            self.clients = []


def http_get(port, path, method="GET", timeout=5):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request(method, path)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


def raw_request(port, data, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    out = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
    s.close()
    return out


def frame_lines(m):
    with m.lock:
        return [l for l in m.lines if ": position " in l]


def wait_lines(m, count, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline and len(frame_lines(m)) < count:
        time.sleep(0.02)
    return frame_lines(m)


# ---------------------------------------------------------------- --connect

def test_connect_decodes_and_connects_again():
    tnc = Tnc()
    http_port = free_port()
    m = Monitor(["--http", str(http_port), "--connect", "127.0.0.1:%d" % tnc.port])
    where = "127.0.0.1:%d" % tnc.port
    check(m.wait_for(r"^map at http://127\.0\.0\.1:%d/$" % http_port) is not None,
          "--http says where the map is")
    check(m.wait_for(r"^connected to %s$" % re.escape(where)) is not None,
          "--connect says it is connected")
    sent = [(("N0CALL", 0), 49.05, -72.02, [("WIDE1", 1, True)]),
            (("N1ABC", 7), -33.5, 151.25, []),
            (("N0CALL", 0), 49.1, -72.1, [])]
    # One frame split across two sends, two in one: the decoder sees a stream.
    stream = b"".join(kiss(position_frame(s, la, lo, d)) for s, la, lo, d in sent)
    tnc.send(stream[:9])
    time.sleep(0.05)
    tnc.send(stream[9:])
    got = wait_lines(m, 3)
    want = ["N0CALL>APZ001,WIDE1-1*: position 49.050000 -72.020000 altitude 1000000",
            "N1ABC-7>APZ001: position -33.500000 151.250000 altitude 1000000",
            "N0CALL>APZ001: position 49.100000 -72.100000 altitude 1000000"]
    check(got == want, "--connect prints every frame exactly: %r" % got)

    # The map's state is the printed lines' state.
    status, headers, body = http_get(http_port, "/positions.geojson")
    check(status == 200 and headers.get("content-type") == "application/geo+json",
          "/positions.geojson: %d %s" % (status, headers.get("content-type")))
    doc = json.loads(body)
    points = {f["properties"]["source"]: f for f in doc["features"]
              if f["geometry"]["type"] == "Point"}
    tracks = {f["properties"]["source"]: f for f in doc["features"]
              if f["geometry"]["type"] == "LineString"}
    check(sorted(points) == ["N0CALL", "N1ABC-7"], "one Point per station: %r" % sorted(points))
    n0 = points.get("N0CALL", {"geometry": {}, "properties": {}})
    check(n0["geometry"].get("coordinates") == [-72.1, 49.1],
          "a station's Point is its last position: %r" % n0["geometry"].get("coordinates"))
    check(n0["properties"].get("frames") == 2 and n0["properties"].get("header") == "N0CALL>APZ001",
          "frames and header of the last frame: %r" % n0["properties"])
    check(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", n0["properties"].get("received", ""))
          is not None, "received is ISO 8601 UTC: %r" % n0["properties"].get("received"))
    check(sorted(tracks) == ["N0CALL"] and tracks["N0CALL"]["properties"].get("track") is True and
          tracks["N0CALL"]["geometry"]["coordinates"] == [[-72.02, 49.05], [-72.1, 49.1]],
          "a LineString only for a station with two positions, oldest first")

    # The TNC goes away, and comes back on the same port.
    tnc.stop()
    check(m.wait_for(r"^lost %s \(closed by the TNC\); trying again in 1 s$" % re.escape(where))
          is not None, "a lost TNC is said, with the first delay")
    check(m.wait_for(r"^cannot connect to %s \(connect: Connection refused\); trying again in 2 s$"
                     % re.escape(where), timeout=5) is not None,
          "a refused connect is said, and the delay grows")
    # The map is served while it waits.
    status, _, _ = http_get(http_port, "/positions.geojson")
    check(status == 200, "the map is served while the TNC is away")
    tnc = Tnc(tnc.port)
    deadline = time.time() + 10
    connects = 0
    while time.time() < deadline and connects < 2:
        with m.lock:
            connects = sum(1 for l in m.lines if l == "connected to " + where)
        time.sleep(0.05)
    check(connects == 2, "connected again when the TNC is back")
    tnc.send(kiss(position_frame(("N2XYZ", 0), 10.0, 20.0)))
    check(m.wait_for(r"^N2XYZ>APZ001: position 10\.000000 20\.000000 ") is not None,
          "frames after the reconnect are decoded")
    status, stderr = m.stop()
    check(status == 0 and stderr == "", "a stop ends it cleanly: %d %r" % (status, stderr))
    check(tnc.from_monitor == b"", "the monitor never sends to the TNC")
    tnc.stop()


def test_a_tnc_that_never_answers_and_bad_addresses():
    # Connected, but never a byte: the monitor waits, and a signal ends it.
    tnc = Tnc()
    m = Monitor(["--connect", "127.0.0.1:%d" % tnc.port])
    check(m.wait_for(r"^connected to ") is not None, "connects to a silent TNC")
    time.sleep(0.5)
    check(m.process.poll() is None, "a silent TNC does not end the monitor")
    started = time.time()
    status, _ = m.stop()
    check(status == 0 and time.time() - started < 2,
          "SIGTERM ends the wait at once (status %d)" % status)
    tnc.stop()

    # A TNC whose queue is full answers no connect: the try is bounded, the
    # map is served meanwhile, and a signal ends the wait at once.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    queued = []
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(full.getsockname())
        except BlockingIOError:
            pass
        queued.append(c)
    time.sleep(0.2)
    http_port = free_port()
    where = "127.0.0.1:%d" % full.getsockname()[1]
    m = Monitor(["--http", str(http_port), "--connect", where])
    check(m.wait_for(r"^map at ") is not None, "the map is up")
    time.sleep(1)
    started = time.time()
    status, _, _ = http_get(http_port, "/positions.geojson")
    check(status == 200 and time.time() - started < 1,
          "the map is served while a connect waits (%.2f s)" % (time.time() - started))
    check(m.wait_for(r"^cannot connect to %s \(connect: timed out after 5 s\); trying again in "
                     r"1 s$" % re.escape(where), timeout=8) is not None,
          "a connect that is not answered gives up after 5 s and is tried again")
    check(m.wait_for(r"^cannot connect to %s \(connect: timed out after 5 s\); trying again in "
                     r"2 s$" % re.escape(where), timeout=10) is not None,
          "... again, and the delay grows")
    time.sleep(2.5)  # into the third connect
    started = time.time()
    status, _ = m.stop()
    check(status == 0 and time.time() - started < 1.5,
          "SIGTERM ends a connect under way at once (%.2f s)" % (time.time() - started))
    for c in queued:
        c.close()
    full.close()

    # A port where nobody listens at the first try: tried again, not fatal.
    nobody = free_port()
    m = Monitor(["--connect", "127.0.0.1:%d" % nobody])
    check(m.wait_for(r"^cannot connect to 127\.0\.0\.1:%d \(connect: Connection refused\); "
                     r"trying again in 1 s$" % nobody) is not None,
          "a TNC not up yet is waited for")
    m.stop()

    for args, status, message in [
        (["--connect", "127.0.0.1:0"], 2, "--connect: port must be 1-65535"),
        (["--connect", "127.0.0.1:65536"], 2, "--connect: port must be 1-65535"),
        (["--connect", "8001"], 2, "--connect: expected HOST:PORT"),
        (["--connect", ":8001"], 2, "--connect: expected HOST:PORT"),
        (["--device", "tcp:127.0.0.1:x"], 2, "--device: port must be 1-65535"),
        (["--connect", "127.0.0.1:1", "--listen", "8001"], 2, "--listen: one source only"),
        (["--tiles", "http://127.0.0.1/{z}/{x}/{y}.png", "-"], 2, "--tiles: only with --http"),
        (["--http", "1", "--tiles", "file:///etc/{z}/{x}/{y}", "-"], 2,
         "--tiles: expected an http:// or https:// URL"),
        (["--http", "1", "--tiles", "http://127.0.0.1/tile.png", "-"], 2,
         "--tiles: the URL needs {z}, {x} and {y}"),
        (["--http", "70000", "-"], 2, "--http: port must be 0-65535"),
        # A name the resolver refuses at once (no lookup leaves the machine).
        (["--connect", "no_such_host!:8001"], 1,
         "--connect no_such_host!:8001: getaddrinfo: Name or service not known"),
    ]:
        run = subprocess.run([MONITOR] + args, capture_output=True, text=True, timeout=10,
                             stdin=subprocess.DEVNULL)
        check(run.returncode == status and run.stderr.startswith("posbeam-monitor: " + message),
              "%r: status %d, %r" % (args, run.returncode, run.stderr[:120]))

    # --device tcp:HOST:PORT is --connect.
    tnc = Tnc()
    m = Monitor(["--device", "tcp:127.0.0.1:%d" % tnc.port])
    check(m.wait_for(r"^connected to 127\.0\.0\.1:%d$" % tnc.port) is not None,
          "--device tcp:HOST:PORT connects as --connect does")
    tnc.stop()
    check(m.wait_for(r"^lost 127\.0\.0\.1:%d " % tnc.port) is not None,
          "and connects again when the TNC goes away")
    m.stop()


def test_connect_with_every_output(work):
    tnc = Tnc()
    pcap, geojson, gpx = (os.path.join(work, "c." + e) for e in ("pcap", "geojson", "gpx"))
    m = Monitor(["--count", "2", "--pcap", pcap, "--geojson", geojson, "--gpx", gpx,
                 "--connect", "127.0.0.1:%d" % tnc.port])
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)) + b"\xc0\x00\x01\xc0" +
             kiss(position_frame(("N1ABC", 0), 3.0, 4.0)))
    status = m.process.wait(timeout=10)
    check(status == 0, "--count ends a --connect run (status %d)" % status)
    m.stop()
    check(os.path.getsize(pcap) > 24, "--pcap records the frames")
    check(len(json.load(open(geojson))["features"]) == 2, "--geojson has both positions")
    check(len(ET.parse(gpx).getroot()) == 2, "--gpx has both positions")
    tnc.stop()


# ---------------------------------------------------------------- --http

def test_http_paths_methods_and_escaping(work):
    capture = os.path.join(work, "air.kiss")
    with open(capture, "wb") as f:
        f.write(kiss(position_frame(("<b>X", 0), 48.0, -71.0, [("W&\"1", 1, True)])))
        f.write(kiss(position_frame(("N0CALL", 0), 49.0, -72.0)))
    http_port = free_port()
    m = Monitor(["--http", "127.0.0.1:%d" % http_port, capture])
    check(m.wait_for(r"^end of input; the map is served until the monitor is stopped$")
          is not None, "a file source that ends leaves the map up")
    time.sleep(0.3)
    check(m.process.poll() is None, "the monitor keeps serving after the file's end")

    status, headers, page = http_get(http_port, "/")
    check(status == 200 and headers.get("content-type", "").startswith("text/html"),
          "/ is the page")
    check("script-src 'self'" in headers.get("content-security-policy", ""),
          "the page may run only its own scripts")
    check(b"<b>" not in page and b"X" not in page.replace(b"X-", b""),
          "no text from the air is in the page itself")
    check(b"https://tile.openstreetmap.org/{z}/{x}/{y}.png" in page and b"OpenStreetMap" in page,
          "the default tiles are OpenStreetMap's, with their attribution")
    for path, kind in [("/map.js", "application/javascript"),
                       ("/leaflet/leaflet.js", "application/javascript"),
                       ("/leaflet/leaflet.css", "text/css"),
                       ("/leaflet/images/marker-icon.png", "image/png"),
                       ("/leaflet/images/marker-shadow.png", "image/png")]:
        status, headers, body = http_get(http_port, path)
        check(status == 200 and headers.get("content-type", "").startswith(kind) and body,
              "%s: %d %s" % (path, status, headers.get("content-type")))
        check(headers.get("x-content-type-options") == "nosniff", "%s: nosniff" % path)
    leaflet = open("/usr/share/javascript/leaflet/leaflet.js", "rb").read()
    check(http_get(http_port, "/leaflet/leaflet.js")[2] == leaflet,
          "/leaflet/leaflet.js is Debian's file, byte for byte")
    for path in ["/nope", "/leaflet/", "/leaflet/../leaflet.js", "/leaflet/leaflet.js.map",
                 "/leaflet/leaflet.min.js", "/leaflet//etc/passwd", "/%2e%2e/etc/passwd",
                 "/positions.geojson/x", "/" + "a" * 200, "/events.x", "/index.html"]:
        status, _, _ = http_get(http_port, path)
        check(status == 404, "%s: 404 (got %d)" % (path[:40], status))
    status, headers, body = http_get(http_port, "/?x=1")
    check(status == 200, "a query is not part of the path")
    for method in ["POST", "PUT", "DELETE", "OPTIONS"]:
        status, headers, _ = http_get(http_port, "/", method=method)
        check(status == 405 and headers.get("allow") == "GET, HEAD", "%s: 405" % method)
    status, headers, body = http_get(http_port, "/positions.geojson", method="HEAD")
    check(status == 200 and body == b"" and int(headers.get("content-length", 0)) > 100,
          "HEAD: the head only, with the body's length")
    for request, code in [(b"GET / HTTP/2.0\r\n\r\n", b"400"), (b"GET nope HTTP/1.1\r\n\r\n", b"400"),
                          (b"GET / HTTP/1.1\r\nBad\x01: x\r\n\r\n", b"400"),
                          (b"GET / HTTP/1.1\r\nX: " + b"y" * 5000 + b"\r\n\r\n", b"431"),
                          (b"GET / HTTP/1.0\n\n", b"200")]:
        out = raw_request(http_port, request)
        check(out.startswith(b"HTTP/1.1 " + code), "%r: %r" % (request[:30], out[:20]))

    status, _, body = http_get(http_port, "/positions.geojson")
    doc = json.loads(body)
    sources = [f["properties"]["source"] for f in doc["features"]]
    check(sources == ["<b>X", "N0CALL"], "the air's bytes arrive as they were: %r" % sources)
    check(doc["features"][0]["properties"]["header"] == "<b>X>APZ001,W&\"1-1*",
          "the header too: %r" % doc["features"][0]["properties"]["header"])
    check(b"<" not in body and b">" not in body and b"&" not in body,
          "'<', '>' and '&' are escaped in the JSON")
    with m.lock:
        printed = [l for l in m.lines if ": position " in l]
    for f in doc["features"]:
        lon, lat = f["geometry"]["coordinates"]
        p = f["properties"]
        want = "%s: position %.6f %.6f altitude 1000000" % (p["header"], lat, lon)
        check(want in printed, "the geojson station is a printed line: %r" % want)

    status, stderr = m.stop()
    check(status == 0 and stderr == "", "a stop while serving is a clean end: %d %r" %
          (status, stderr))


def test_events_are_live_and_clients_are_limited():
    tnc = Tnc()
    http_port = free_port()
    m = Monitor(["--http", str(http_port), "--connect", "127.0.0.1:%d" % tnc.port])
    check(m.wait_for(r"^connected to ") is not None, "connected")
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)))
    check(m.wait_for(r"^N0CALL>") is not None, "the first frame")

    events = socket.create_connection(("127.0.0.1", http_port), timeout=5)
    events.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    deadline = time.time() + 5
    while time.time() < deadline and b"\n\n" not in got.partition(b"\r\n\r\n")[2]:
        got += events.recv(65536)
    head, _, stream = got.partition(b"\r\n\r\n")
    check(b"Content-Type: text/event-stream" in head, "/events is an event stream")
    check(stream.startswith(b"event: station\ndata: {\"source\":\"N0CALL\""),
          "a new stream is sent each station as it is: %r" % stream[:60])
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.5, 2.5)))
    more = b""
    deadline = time.time() + 5
    while time.time() < deadline and b"\n\n" not in more:
        more += events.recv(65536)
    data = json.loads(more.split(b"data: ", 1)[1].split(b"\n", 1)[0])
    check(data["frames"] == 2 and data["track"] == [[1.0, 2.0], [1.5, 2.5]],
          "one event per position, as it comes: %r" % data)

    # 16 clients at once; the 17th is answered 503; one that goes away
    # frees its place and ends nothing.
    clients = [events]
    for _ in range(15):
        c = socket.create_connection(("127.0.0.1", http_port), timeout=5)
        c.sendall(b"GET /events HTTP/1.1\r\n\r\n")
        c.recv(100)
        clients.append(c)
    out = raw_request(http_port, b"GET / HTTP/1.1\r\n\r\n")
    check(out.startswith(b"HTTP/1.1 503 "), "the 17th client is refused: %r" % out[:30])
    gone = clients.pop()
    gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    gone.close()  # a reset, not a close
    time.sleep(0.3)
    out = raw_request(http_port, b"GET /positions.geojson HTTP/1.1\r\n\r\n")
    check(out.startswith(b"HTTP/1.1 200 "), "a place freed is taken: %r" % out[:30])
    # A client that asks and leaves before its reply is sent.
    for _ in range(20):
        c = socket.create_connection(("127.0.0.1", http_port))
        c.sendall(b"GET /leaflet/leaflet.js HTTP/1.1\r\n\r\n")
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.close()
    tnc.send(kiss(position_frame(("N9Q", 0), 5.0, 6.0)))
    check(m.wait_for(r"^N9Q>") is not None and m.process.poll() is None,
          "clients that vanish end nothing")
    for c in clients:
        c.close()
    status, stderr = m.stop()
    check(status == 0 and stderr == "", "clean end: %d %r" % (status, stderr))
    tnc.stop()


# ---------------------------------------------------------------- files

def test_map_files_go_on_across_runs(work):
    capture = os.path.join(work, "two.kiss")
    with open(capture, "wb") as f:
        f.write(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)))
        f.write(kiss(position_frame(("N1ABC", 0), 3.0, 4.0)))
    geojson, gpx = os.path.join(work, "m.geojson"), os.path.join(work, "m.gpx")
    for run in range(3):
        r = subprocess.run([MONITOR, "--geojson", geojson, "--gpx", gpx, capture],
                           capture_output=True, timeout=10)
        check(r.returncode == 0, "run %d: status %d %r" % (run, r.returncode, r.stderr))
    features = json.load(open(geojson))["features"]
    check(len(features) == 6, "--geojson keeps the entries of earlier runs: %d" % len(features))
    check(len(ET.parse(gpx).getroot()) == 6, "--gpx too")
    # Of another kind: refused, and left as it is.
    for option, text in [("--geojson", '{"type":"FeatureCollection","features":[]}\n'),
                         ("--geojson", "<?xml version=\"1.0\"?>\n<gpx></gpx>\n"),
                         ("--gpx", '{"type":"FeatureCollection","features":[\n]}\n')]:
        path = os.path.join(work, "other")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([MONITOR, option, path, capture], capture_output=True, text=True,
                           timeout=10)
        check(r.returncode == 1 and "not a " in r.stderr and open(path).read() == text,
              "%s on a file of another kind: %d %r" % (option, r.returncode, r.stderr))
    # A GPX file given to --geojson (each continues only its own kind).
    r = subprocess.run([MONITOR, "--geojson", gpx, capture], capture_output=True, text=True)
    check(r.returncode == 1 and len(ET.parse(gpx).getroot()) == 6,
          "a GPX file is not taken as GeoJSON")


def main():
    work = tempfile.mkdtemp(prefix="posbeam-receive-")
    try:
        test_connect_decodes_and_connects_again()
        test_a_tnc_that_never_answers_and_bad_addresses()
        test_connect_with_every_output(work)
        test_http_paths_methods_and_escaping(work)
        test_events_are_live_and_clients_are_limited()
        test_map_files_go_on_across_runs(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
