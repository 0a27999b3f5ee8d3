"""posbeam-monitor as a station that must keep going: a TNC that takes the
connection and drops it, one that closes in a frame, a device that goes
away and comes back, and the live map under clients that are slow or
many.

    python3 -B -m pytest tests/monitor/recovery_test.py --build BUILD_DIR
"""
import os
import http.client
import json
import re
import socket
import subprocess
import threading
import time

import pytest

from support import (http_get, read_until, WAIT, PtyTnc, element, frame, kiss, map_port,
                     read_by_peer, unused_port, units, wait_until)


def position_frame(source, lat, lon):
    return frame((source, 0), ("APZ001", 0), [], element(units(lat), units(lon)))


def delays(m, what):
    """The delays the monitor has said, in order, after lines that begin
    with `what` ("lost", "cannot connect to")."""
    return [int(found.group(1)) for found in
            (re.match(r"^%s .*; trying again in (\d+) s$" % what, l) for l in m.output()) if found]


# ---------------------------------------------------------------- --connect

def test_a_tnc_that_drops_each_connection_is_not_tried_every_second(start_monitor):
    """A TNC that accepts and closes at once: the waits grow as for a TNC
    that refuses, since no connection stayed up or carried a frame."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    accepted = []
    stop = threading.Event()

    def drop():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                c, _ = listener.accept()
            except OSError:
                continue
            accepted.append(time.monotonic())
            c.close()
    thread = threading.Thread(target=drop, daemon=True)
    thread.start()
    try:
        m = start_monitor(["--connect", "127.0.0.1:%d" % listener.getsockname()[1]])
        assert wait_until(lambda: len(delays(m, "lost")) >= 3), m.describe()
        assert delays(m, "lost")[:3] == [1, 2, 4], \
            "each drop waits longer: %s" % m.describe()
        took = time.monotonic() - accepted[0]
        assert len(accepted) <= 4, "%d connects in %.1f s" % (len(accepted), took)
        m.stop()
    finally:
        stop.set()
        thread.join()
        listener.close()


def test_the_waits_start_again_after_a_connection_that_carried_a_frame(start_monitor):
    """Refused once (1 s), then a connection that carries a frame and is
    closed: the next wait is 1 s again, not the 2 s that follows a
    connection that carried nothing; and one that carries nothing next
    grows on from there."""
    tnc = unused_port()  # bound, not yet listening: refused
    port = tnc.getsockname()[1]
    try:
        m = start_monitor(["--connect", "127.0.0.1:%d" % port])
        m.expect(r"^cannot connect to .*; trying again in 1 s$", "refused once")
        tnc.listen(4)
        tnc.settimeout(WAIT)
        client, _ = tnc.accept()
        client.sendall(kiss(position_frame("N0CALL", 1.0, 2.0)))
        m.expect(r"^N0CALL>APZ001: position ", "the frame is printed")
        client.close()
        m.expect(r"^lost .*; trying again in \d+ s$", "the connection is lost")
        assert delays(m, "lost") == [1], "after a frame the waits start again: %s" % m.describe()
        client, _ = tnc.accept()  # this one carries nothing
        client.close()
        assert wait_until(lambda: len(delays(m, "lost")) >= 2), m.describe()
        assert delays(m, "lost") == [1, 2], m.describe()
        m.stop()
    finally:
        tnc.close()



def test_a_tnc_that_closes_in_a_frame_leaves_no_part_of_it(start_monitor, tnc):
    """The decoder starts afresh on each connection: the first whole frame
    after the reconnect is printed, not joined to the cut one."""
    m = start_monitor(["--connect", "127.0.0.1:%d" % tnc.port])
    m.expect(r"^connected to ", "connected")
    cut = kiss(position_frame("N0CUT", 1.0, 2.0))
    tnc.send(cut[:len(cut) // 2])
    assert wait_until(lambda: read_by_peer(tnc.wait_client())), "the half frame is read"
    tnc.stop()
    m.expect(r"^lost ", "the TNC closed in a frame")
    back = tnc.again(tnc.port)
    back.send(kiss(position_frame("N2DEF", 5.0, 6.0)))
    m.expect(r"^N2DEF>APZ001: position 5\.000000 6\.000000 ", "a frame after the reconnect")
    lines = m.output()
    assert not any(l.startswith("N0CUT>") for l in lines), "the cut frame is not whole: %r" % lines
    m.stop()


# ---------------------------------------------------------------- --device

@pytest.mark.parametrize("options", [[], ["--http", "0"]], ids=["alone", "with-http"])
def test_a_device_that_goes_away_is_opened_again_at_its_path(start_monitor, tmp_path, options):
    """A USB TNC unplugged, a software TNC's pty restarted: the device
    comes back at the same path (a symlink to a new pty here), and the
    monitor, which waited for it, hears it again."""
    link = str(tmp_path / "ttyTNC")
    first = PtyTnc()
    os.symlink(first.device, link)
    m = start_monitor(options + ["--device", link])

    def heard(tnc, source):
        def sent_and_printed():
            os.write(tnc.master, kiss(position_frame(source, 1.0, 2.0)))
            return any(l.startswith(source + ">") for l in m.output())
        return wait_until(sent_and_printed, WAIT, 0.3)
    assert heard(first, "N0CALL"), m.describe()
    os.unlink(link)
    first.close()  # the device goes away
    m.expect(r"^lost %s \(the device went away\); trying again in 1 s$" % re.escape(link),
             "the loss is said, with the first wait")
    m.expect(r"^cannot open %s \(open: No such file or directory\); trying again in 2 s$"
             % re.escape(link), "a device not back yet is waited for, longer")
    second = PtyTnc()
    try:
        os.symlink(second.device, link)
        m.expect(r"^%s is back$" % re.escape(link), "the device is opened again")
        assert heard(second, "N1ABC"), "frames from the device that came back: %s" % m.describe()
        assert m.process.poll() is None
        assert not any("end of input" in l for l in m.output()), m.describe()
        status, stderr = m.stop()
        assert (status, stderr) == (0, ""), "a stop ends it cleanly"
    finally:
        second.close()


# ---------------------------------------------------------------- the map

SLOW_CLIENTS = 30
SLOW_SECONDS = 12  # past the 10 s a request may take: the slots are not freed by that


def test_clients_that_ask_slowly_do_not_keep_out_one_that_asks_at_once(start_monitor):
    """30 clients each sending its request a byte a second, and connecting
    again when closed, while a normal client asks for the stations every
    0.3 s: each of its requests is answered."""
    m = start_monitor(["--http", "0", "-"], stdin=subprocess.DEVNULL)
    port = map_port(m)
    m.expect(r"^end of input", "the map is served after the input")
    stop = threading.Event()
    connects = []

    def slow():
        request = b"GET /positions.geojson HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 40
        while not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            except OSError:
                stop.wait(0.2)
                continue
            connects.append(1)
            try:
                for byte in request:
                    s.sendall(bytes([byte]))
                    if stop.wait(1):
                        break
            except OSError:
                pass  # closed to make room: connect again
            s.close()
            stop.wait(0.2)
    threads = [threading.Thread(target=slow, daemon=True) for _ in range(SLOW_CLIENTS)]
    for t in threads:
        t.start()
    answers = []
    try:
        assert wait_until(lambda: len(connects) >= SLOW_CLIENTS), "every slow client connects"
        ends = time.monotonic() + SLOW_SECONDS
        while time.monotonic() < ends:
            try:
                status, _, _ = http_get(port, "/positions.geojson", timeout=5)
            except OSError as e:
                status = repr(e)
            answers.append(status)
            time.sleep(0.3)  # a request every 0.3 s, through the slow clients' time
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert len(connects) >= SLOW_CLIENTS
    assert answers and all(a == 200 for a in answers), \
        "%d of %d prompt requests answered: %r" % (answers.count(200), len(answers), answers[:20])
    assert m.process.poll() is None
    status, stderr = m.stop()
    assert (status, stderr) == (0, ""), stderr



def test_head_of_an_unknown_path_is_404_without_a_body(start_monitor):
    m = start_monitor(["--http", "0", "-"], stdin=subprocess.DEVNULL)
    port = map_port(m)
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.sendall(b"HEAD /no/such/path HTTP/1.1\r\nHost: x\r\n\r\n")
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    s.close()
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 404 "), reply[:60]
    assert body == b"", "HEAD has no body: %r" % body
    length = re.search(rb"\r\nContent-Length: (\d+)", head)
    assert length and int(length.group(1)) == len(b"404 Not Found\n"), \
        "its Content-Length is the GET's: %r" % head
    m.stop()


def test_the_map_holds_256_stations_and_a_new_one_replaces_the_least_recent(start_monitor, tnc):
    """Exactly 256 stations are on the map; the 257th takes the place of
    the one heard least recently (not the first heard: that one was heard
    again)."""
    m = start_monitor(["--http", "0", "--connect", "127.0.0.1:%d" % tnc.port])
    port = map_port(m)
    m.expect(r"^connected to ", "connected")

    def points():
        status, _, body = http_get(port, "/positions.geojson")
        assert status == 200
        return [f["properties"]["source"] for f in json.loads(body)["features"]
                if f["geometry"]["type"] == "Point"]

    def heard(count):
        assert wait_until(lambda: sum(1 for l in m.output() if " position " in l) >= count), \
            m.describe()
    names = ["T%03d" % i for i in range(256)]
    tnc.send(b"".join(kiss(position_frame(n, 1.0, 2.0)) for n in names))
    heard(256)
    assert sorted(points()) == names, "256 stations, every one on the map"
    # An open page has been sent every station: it is told of the one let go.
    events = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    events.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_until(events, lambda g: g.count(b"event: station\n") >= 256)
    tnc.send(kiss(position_frame("T000", 3.0, 4.0)))  # heard again: now the most recent
    tnc.send(kiss(position_frame("N257", 5.0, 6.0)))
    heard(258)
    shown = points()
    assert len(shown) == 256 and "N257" in shown and "T000" in shown, shown[:5]
    assert "T001" not in shown, "the station heard least recently made room"
    got = read_until(events, lambda g: b'"source":"N257"' in g)
    events.close()
    after = got.split(b'data: {"source":"T000"', 1)[-1]
    assert after.find(b'event: gone\ndata: {"source":"T001","kind":"element"}') != -1, \
        "the page is told that T001 has gone: %r" % after[:300]
    assert after.find(b"event: gone") < after.find(b'"source":"N257"'), \
        "before the station that took its place"
    m.stop()
