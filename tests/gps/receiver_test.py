"""posbeam --gps against gpsd reading a receiver on a pseudo-terminal, as
it reads a serial GPS: the test writes NMEA as a receiver does (GGA before
RMC, the first cycles without a fix), so gpsd's first reports of a fix
carry a position and no speed or track. And against a gpsd of the test's
own that writes reports without a pause.

    python3 -B -m pytest tests/gps/receiver_test.py --build BUILD_DIR
"""
import math
import os
import struct
import pty
import socket
import subprocess
import threading
import time
import tty

import pytest

from gps_support import as_logged, element_units, free_port, nmea, nmea_angle, stop
from support import WAIT, Tnc, needed_program, units, wait_until

SOURCE_CALL = "N0OPR-9"
# A cycle every tenth of a second: posbeam times its frames by its own
# clock, so a cycle stands for a tenth of a second of driving.
CYCLE_S = 0.1


class Receiver:
    """A GPS receiver on a pseudo-terminal: the cycles of a drive written
    one every CYCLE_S, GGA, GSA, GSV then RMC, each cycle's position and
    the time it was written kept."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.device = os.ttyname(self.slave)
        self.plan = []      # (part, kmh, heading, fix) a cycle
        self.written = []   # (part, time, lat units, lon units) of each fixed cycle
        self.lat, self.lon = 45.5, -73.5
        self.thread = None
        self.stopped = False

    def drive(self, part, cycles, kmh, heading, fix=True):
        self.plan += [(part, kmh, heading, fix)] * cycles

    def _cycle(self, n, kmh, heading, fix):
        stamp = "17%02d%02d.%02d" % (n // 600 % 60, n // 10 % 60, n % 10 * 10)
        if not fix:
            return (nmea("GPGGA,%s,,,,,0,00,99.9,,,,,," % stamp) +
                    nmea("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9") +
                    nmea("GPRMC,%s,V,,,,,,,241226,,,N" % stamp))
        la, lo = nmea_angle(self.lat, 2), nmea_angle(self.lon, 3)
        ns, ew = ("N" if self.lat >= 0 else "S"), ("E" if self.lon >= 0 else "W")
        return (nmea("GPGGA,%s,%s,%s,%s,%s,1,07,1.0,100.0,M,0.0,M,," % (stamp, la, ns, lo, ew)) +
                nmea("GPGSA,A,3,01,02,03,04,05,06,07,,,,,,1.8,1.0,1.5") +
                nmea("GPGSV,2,1,07,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45") +
                nmea("GPGSV,2,2,07,05,50,100,40,06,30,200,35,07,10,300,30") +
                nmea("GPRMC,%s,A,%s,%s,%s,%s,%.1f,%.1f,241226,,,A" %
                     (stamp, la, ns, lo, ew, kmh / 1.852, heading)))

    def _write(self):
        start = time.monotonic()
        for n, (part, kmh, heading, fix) in enumerate(self.plan):
            if self.stopped:
                return
            os.write(self.master, self._cycle(n, kmh, heading, fix).encode())
            if fix:
                self.written.append((part, time.monotonic(), units(as_logged(self.lat, 2)),
                                     units(as_logged(self.lon, 3))))
            # A tenth of a second of driving at kmh along the heading; each
            # position a different one, so that a frame names its cycle.
            metres = max(kmh, 1) / 3.6 * CYCLE_S
            self.lat += metres * math.cos(math.radians(heading)) / 111320.0
            self.lon += metres * math.sin(math.radians(heading)) / (
                111320.0 * math.cos(math.radians(self.lat)))
            delay = start + (n + 1) * CYCLE_S - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def start(self):
        self.thread = threading.Thread(target=self._write, daemon=True)
        self.thread.start()

    def cycle_of(self, lat_units, lon_units):
        """The index, part and time of the written cycle a frame's position
        is, to within one unit."""
        for i, (part, when, lat, lon) in enumerate(self.written):
            if abs(lat - lat_units) <= 1 and abs(lon - lon_units) <= 1:
                return i, part, when
        return None

    def close(self):
        self.stopped = True
        if self.thread is not None:
            self.thread.join(timeout=WAIT)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def receiver():
    r = Receiver()
    yield r
    r.close()


@pytest.fixture
def gpsd(tmp_path):
    """gpsd reading the receiver's device, on a port of its own; stopped
    at the end."""
    needed_program("gpsd", "gps")
    started = []

    def start(device):
        port = free_port()
        # -b: it only reads the device (no probe strings written to it); -n:
        # it reads at once, before a client asks.
        p = subprocess.Popen(["gpsd", "-N", "-n", "-b", "-S", str(port),
                              "-F", str(tmp_path / "gpsd.sock"), device],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(p)
        return port
    yield start
    for p in started:
        p.terminate()
        try:
            p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


# Rates long enough that only the first fix and the corners send a frame in
# the first stretch, and one interval (5 s) is passed by the loss: a corner
# is past 28 + 255 / 37 mph (35 degrees) at 60 km/h, a second after the
# last frame.
RATES = ["--smart-fast", "50,5", "--smart-slow", "5,60", "--smart-turn", "28,255,1"]


def test_corners_after_an_ordinary_start_and_after_a_lost_fix(receiver, gpsd, run_posbeam):
    r = receiver
    r.drive("no fix", 10, 0, 0, fix=False)
    r.drive("east", 30, 60, 90)
    r.drive("south", 20, 60, 180)      # a corner after the start
    r.drive("lost", 60, 0, 0, fix=False)
    # Back on another heading than before the loss: the heading of then is
    # no longer the one to measure turns from, and is no turn itself.
    r.drive("back east", 20, 60, 90)
    r.drive("north", 30, 60, 0)        # a corner after the fix's return
    gpsd_port = gpsd(r.device)
    tnc = Tnc()
    try:
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                              "--explain", *RATES, "--device", "tcp:127.0.0.1:%d" % tnc.port,
                              "1", "9600", "1"])
        assert wait_until(lambda: any(t.startswith("Connected to gpsd") for t in out.texts())), \
            out.texts()
        r.start()
        r.thread.join(timeout=WAIT)
        time.sleep(0.5)  # what gpsd still has of the last cycles
        status, _ = stop(p)
    finally:
        tnc.stop()
    assert status == 143, out.texts()[-10:]
    texts = out.texts()
    corners = []
    for when, i, header, element in out.frames():
        lat, lon = element_units(element)
        found = r.cycle_of(lat, lon)
        assert found is not None, (header, lat, lon)
        index, part, _ = found
        why = next((t for t in texts[i + 1:] if t.startswith("Sent: ")), "")
        if why.startswith("Sent: a corner"):
            corners.append((index, part))
    parts = [part for part, *_ in r.written]
    assert not any(part == "back east" for _, part in corners), \
        "a corner at the fix's return, from the heading before the loss: %r" % corners
    for turned in ("south", "north"):
        first = parts.index(turned)
        after = [index - first for index, part in corners if part == turned]
        # Within the turn time (1 s, ten cycles) and what gpsd takes to
        # report a cycle, not at the next interval.
        assert after and after[0] <= 15, "no corner frame soon after the turn %s: %r\n%s" % (
            turned, corners, "\n".join(texts))


def test_after_a_reconnect_the_frame_is_of_the_newest_fix(receiver, gpsd, run_posbeam):
    r = receiver
    r.drive("no fix", 10, 0, 0, fix=False)
    r.drive("driving", 300, 60, 45)
    gpsd_port = gpsd(r.device)
    tnc = Tnc()
    port = tnc.port
    tncs = [tnc]
    try:
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                              "--every", "1", "--reconnect",
                              "--device", "tcp:127.0.0.1:%d" % port, "1", "9600", "1"])
        assert wait_until(lambda: any(t.startswith("Connected to gpsd") for t in out.texts())), \
            out.texts()
        r.start()
        assert wait_until(lambda: len(out.frames()) >= 3), out.texts()
        # The TNC away for longer than a fix stays fresh, while the fixes
        # go on.
        tnc.stop()
        assert wait_until(lambda: any(t.startswith(("Lost port", "Unable to write"))
                                      for t in out.texts())), out.texts()
        time.sleep(8)
        tncs.append(Tnc(port))
        assert wait_until(lambda: any(t.startswith("Port Com1") and t.endswith("is back.")
                                      for t in out.texts())), out.texts()
        back = next(i for i, t in enumerate(out.texts()) if t.endswith("is back."))
        assert wait_until(lambda: any(i > back for _, i, *_ in out.frames())), out.texts()
        status, _ = stop(p)
    finally:
        for t in tncs:
            t.stop()
    assert status == 143
    back_at = out.lines[back][0]
    # The first frame the TNC got once it was back: the newest fix, not the
    # frame the failure cut (eight seconds and more before), which is not
    # sent again; at most what gpsd and the run take.
    wire = tncs[-1].from_clients
    assert wire.startswith(b"\xc0\x00"), wire[:40]
    first = wire[2:wire.index(b"\xc0", 2)]
    element = first[-13:]
    assert element[:2] == b"\x0c\x10", first.hex()
    found = r.cycle_of(int.from_bytes(element[2:6], "big", signed=True),
                       int.from_bytes(element[6:10], "big", signed=True))
    assert found is not None, first.hex()
    _, _, written = found
    assert back_at - written <= 2.0, "the first frame after the reconnect was %.1f s old" % (
        back_at - written)
    assert "The frame the failure cut is not sent again: the next takes the newest fix." in \
        out.texts()


def test_a_flood_from_gpsd_leaves_the_frames_their_time_and_a_stop_at_once(run_posbeam,
                                                                            tmp_path):
    """A gpsd of the test's own that writes reports as fast as the socket
    takes them: from a file of them, by sendfile, faster than any reader
    takes them."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    gpsd_port = listener.getsockname()[1]
    report = ('{"class":"TPV","device":"/dev/ttyUSB0","mode":3,"lat":45.500000,'
              '"lon":-73.500000,"track":90.0,"speed":16.7}\n')
    reports = tmp_path / "reports.json"
    reports.write_text(report * ((16 << 20) // len(report)))
    size = reports.stat().st_size
    flooding = threading.Event()
    done = threading.Event()

    def flood():
        client, _ = listener.accept()
        client.recv(1024)  # the watch command
        flooding.set()
        with open(reports, "rb") as f:
            try:
                while not done.is_set():
                    sent = 0
                    while sent < size and not done.is_set():
                        sent += os.sendfile(client.fileno(), f.fileno(), sent, size - sent)
            except OSError:
                pass
        client.close()
    writer = threading.Thread(target=flood, daemon=True)
    writer.start()
    tnc = Tnc()
    try:
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                              "--every", "1", "--device", "tcp:127.0.0.1:%d" % tnc.port,
                              "1", "9600", "1"])
        assert flooding.wait(WAIT)
        time.sleep(6)
        status, took = stop(p)
    finally:
        done.set()
        tnc.stop()
        listener.close()
    times = [when for when, *_ in out.frames()]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert len(times) >= 4 and max(gaps) < 1.5, "frames every 1 s under the flood: %r" % gaps
    assert status == 143 and took < 1.0, "SIGTERM took %.2f s under the flood" % took


def test_a_fix_that_goes_stale_is_said_gone_within_its_time(receiver, gpsd, run_posbeam):
    """The receiver stops: no report comes, and the fix, 5 s old, is said
    gone then, not at the next frame's time a minute later."""
    r = receiver
    r.drive("fix", 20, 0, 0)
    gpsd_port = gpsd(r.device)
    tnc = Tnc()
    try:
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                              "--every", "60", "--device", "tcp:127.0.0.1:%d" % tnc.port,
                              "1", "9600", "1"])
        assert wait_until(lambda: any(t.startswith("Connected to gpsd") for t in out.texts())), \
            out.texts()
        r.start()
        r.thread.join(timeout=WAIT)
        last = time.monotonic()
        assert wait_until(lambda: "no GPS fix; waiting" in out.texts(), 20), out.texts()
        said = next(when for when, t in out.lines if t == "no GPS fix; waiting")
        status, _ = stop(p)
    finally:
        tnc.stop()
    assert status == 143
    assert said - last <= 8, "the stale fix was said gone %.1f s after the last report" % (
        said - last)


class FakeGpsd:
    """A gpsd of the test's own on the loopback address: each connection
    is served by `serve(client)`, one after another."""

    def __init__(self, serve):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.serve = serve
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            client.recv(1024)  # the watch command
            self.serve(client)

    def close(self):
        self.listener.close()


FIX = ('{"class":"TPV","device":"/dev/ttyUSB0","mode":3,"lat":45.500000,'
       '"lon":-73.500000,"track":90.0,"speed":16.7}\n').encode()


@pytest.mark.parametrize("how, reason", [
    ("closed", "recv: connection closed by gpsd"),
    ("reset", "recv: Connection reset by peer"),
])
def test_a_gpsd_lost_after_a_fix_is_tried_again_at_once_each_time(run_posbeam, how, reason):
    """A connection that carried a fix starts the waits again from 1 s,
    however often it is lost; a reset is said as one."""
    def serve(client):
        client.sendall(FIX)
        time.sleep(0.3)
        if how == "reset":
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
    fake = FakeGpsd(serve)
    tnc = Tnc()
    try:
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % fake.port, "--source", SOURCE_CALL,
                              "--device", "tcp:127.0.0.1:%d" % tnc.port, "1", "9600", "1"])
        lost = "Lost gpsd at 127.0.0.1:%d (%s); trying again in " % (fake.port, reason)
        assert wait_until(lambda: sum(t.startswith(lost) for t in out.texts()) >= 3), \
            out.texts()
        status, _ = stop(p)
    finally:
        fake.close()
        tnc.stop()
    assert status == 143
    waits = [t[len(lost):] for t in out.texts() if t.startswith(lost)]
    assert waits[:3] == ["1 s."] * 3, waits
