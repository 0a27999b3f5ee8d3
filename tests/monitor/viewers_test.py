"""The live map's viewers cannot hold the station: a viewer that reads
slowly through a burst of 1,000 frames is sent the whole map again, not
closed; event streams that never read keep out no page and no viewer.
(A stream whose events wait 30 s untaken is closed, and a new viewer
takes the place of the stream furthest behind, not the oldest:
tests/map_server_test.cpp, on a fake clock.)

    python3 -B -m pytest tests/monitor/viewers_test.py --build BUILD_DIR
"""
import json
import socket
import time

import pytest

from support import (PID_NO_LAYER3, WAIT, frame, http_get, kiss, map_port, read_until,
                     wait_until)


def aprs(call, information):
    return kiss(frame((call, 0), ("APRS", 0), [], information.encode(), pid=PID_NO_LAYER3))


def burst(count, stations):
    """`count` positions of `stations` stations heard in turn."""
    return b"".join(aprs("B%03d" % (i % stations), "!%07.2fN/%08.2fW-" % (
        4000 + i % stations // 20 * 2, 7300 + i % 20 * 2)) for i in range(count))


def viewer(port, receive_buffer=0):
    """An event stream's client; a small receive buffer makes a reader
    that does not read fall behind at once."""
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(WAIT)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    return s


class Page:
    """What a page makes of an event stream: the stations it shows (each
    one's frames), the replays it was sent, whether the last has ended."""

    def __init__(self):
        self.buffer = b""
        self.frames = {}
        self.stale = None
        self.replays = 0
        self.whole = False

    def take(self, data):
        self.buffer += data
        if self.buffer.startswith(b"HTTP/"):
            head, ended, rest = self.buffer.partition(b"\r\n\r\n")
            if not ended:
                return
            assert head.startswith(b"HTTP/1.1 200 "), head
            self.buffer = rest
        while b"\n\n" in self.buffer:
            event, _, self.buffer = self.buffer.partition(b"\n\n")
            if event.startswith(b":"):
                continue
            kind = event.split(b"\n", 1)[0]
            data = json.loads(event.split(b"data: ", 1)[1])
            if kind == b"event: replay":
                self.replays += 1
                self.whole = False
                self.stale = set(self.frames)
            elif kind == b"event: replayed":
                for source in self.stale:
                    del self.frames[source]
                self.stale = None
                self.whole = True
            elif kind == b"event: station":
                self.frames[data["source"]] = data["frames"]
                if self.stale is not None:
                    self.stale.discard(data["source"])
            elif kind == b"event: gone":
                self.frames.pop(data["source"], None)


def the_map(port):
    """The map's stations and their frames, from /positions.geojson."""
    _, _, body = http_get(port, "/positions.geojson")
    return {f["properties"]["source"]: f["properties"]["frames"]
            for f in json.loads(body)["features"] if f["geometry"]["type"] == "Point"}


@pytest.fixture
def station(start_monitor, tnc):
    """A monitor --connect --http 0 that has heard 20 stations."""
    m = start_monitor(["--http", "0", "--connect", "127.0.0.1:%d" % tnc.port])
    port = map_port(m)
    m.expect(r"^connected to ", "connected")
    tnc.send(burst(20, 20))
    assert wait_until(lambda: len(the_map(port)) == 20)
    return m, port, tnc


def frames_heard(m):
    return sum(1 for line in m.output() if line.startswith("B"))


def test_a_slow_reader_through_a_burst_gets_the_whole_map_again(station):
    """A viewer that reads nothing while 1,000 positions of 300 stations
    come in one go (a TNC's buffer let go), then reads slowly: it is not
    closed, it is sent the whole map again, and it ends with the map."""
    m, port, tnc = station
    slow = viewer(port, 4096)
    page = Page()
    page.take(read_until(slow, lambda g: b"event: replayed\n" in g))
    assert page.whole and page.frames == the_map(port), "the stream's start: the whole map"
    heard = frames_heard(m)
    tnc.send(burst(1000, 300))
    assert wait_until(lambda: frames_heard(m) >= heard + 1000), "the monitor hears the burst"
    wanted = the_map(port)
    assert len(wanted) == 256
    deadline = time.monotonic() + WAIT
    while not (page.whole and page.frames == wanted) and time.monotonic() < deadline:
        data = slow.recv(4096)
        assert data, "the slow viewer is not closed"
        page.take(data)
        time.sleep(0.001)
    slow.close()
    assert page.replays >= 2, "the viewer fell behind the burst and was sent the map again"
    assert page.whole and page.frames == wanted, \
        "the viewer ends with the whole map: %d stations of %d" % (len(page.frames), len(wanted))
    assert m.process.poll() is None


def test_streams_that_never_read_keep_out_no_page_and_no_viewer(station):
    """More event streams whose clients never read than the map has places
    (72), while positions come: a new page's files are served, and its
    event stream takes the place of a stream that fell behind, and is sent
    the map."""
    m, port, tnc = station
    idle = [viewer(port, 4096) for _ in range(72)]
    try:
        tnc.send(burst(300, 40))
        assert wait_until(lambda: frames_heard(m) >= 320), "the monitor hears the positions"
        for path in ("/", "/map.js", "/map.css", "/leaflet/leaflet.js", "/positions.geojson"):
            assert http_get(port, path)[0] == 200, "%s is served beside 64 streams" % path
        page = Page()
        fresh = viewer(port)
        page.take(read_until(fresh, lambda g: b"event: replayed\n" in g))
        assert page.whole and page.frames == the_map(port), "the new viewer is sent the map"
        fresh.close()
    finally:
        for s in idle:
            s.close()
    assert m.process.poll() is None
