"""posbeam --gps against a real gpsd, fed by gpsfake from NMEA logs this
test writes: a drive (the interval follows the speed, a corner beacon, the
slow rate when stopped), a lost fix and its return, gpsd not up yet, and
the frames read back by posbeam-monitor as the TNC.

Each frame's element is checked against the NMEA position it came from;
a frame's place in the log (found by its position) says which part of the
drive it belongs to, so that intervals are checked on posbeam's own
timing and never on how fast gpsfake plays the log.

    python3 -B -m pytest tests/gps/tracker_test.py --build BUILD_DIR
"""
import datetime
import math
import os
import re
import signal
import subprocess

import pytest

from gps_support import (STAMP, Lines, as_logged, element_units, free_port, nmea, nmea_angle,
                         stop)
from support import WAIT, degrees, needed_program, units, wait_until

SOURCE_CALL = "N0OPR-9"
# Small rates, the pause 1 s: fast 60 km/h every 2 s, slow 10 km/h every
# 6 s, a corner past 28 + 255 / mph degrees, 1 s after the last frame.
RATES = ["--smart-fast", "60,2", "--smart-slow", "10,6", "--smart-turn", "28,255,1"]
# gpsfake's delay between sentences, in seconds: with five sentences a
# fix, about ten fixes a second. posbeam times its frames by its own clock,
# so a fix stands for a second of driving whatever the pace.
PACE = "0.02"
FIXES_PER_SECOND = 10

START = datetime.datetime(2026, 12, 24, 17, 0, 0)


class Drive:
    """An NMEA log, one cycle (one fix) after another: GSA, GSV, GGA, RMC.
    Each cycle's position is kept, as gpsd will read it from the text."""

    def __init__(self, lat, lon):
        self.lat, self.lon = lat, lon
        self.t = START
        self.text = []
        self.cycles = []  # (part, lat, lon) of each fixed cycle, as logged

    def go(self, part, count, kmh, heading, fix=True):
        for _ in range(count):
            stamp = self.t.strftime("%H%M%S") + ".00"
            date = self.t.strftime("%d%m%y")
            if fix:
                la, lo = nmea_angle(self.lat, 2), nmea_angle(self.lon, 3)
                ns, ew = ("N" if self.lat >= 0 else "S"), ("E" if self.lon >= 0 else "W")
                self.text.append(nmea("GPGSA,A,3,01,02,03,04,05,06,07,,,,,,1.8,1.0,1.5"))
                self.text.append(nmea("GPGSV,2,1,07,01,40,083,46,02,17,308,41,03,07,344,39,"
                                      "04,22,228,45"))
                self.text.append(nmea("GPGSV,2,2,07,05,50,100,40,06,30,200,35,07,10,300,30"))
                self.text.append(nmea("GPGGA,%s,%s,%s,%s,%s,1,07,1.0,100.0,M,0.0,M,," %
                                      (stamp, la, ns, lo, ew)))
                self.text.append(nmea("GPRMC,%s,A,%s,%s,%s,%s,%.1f,%.1f,%s,,,A" %
                                      (stamp, la, ns, lo, ew, kmh / 1.852, heading, date)))
                self.cycles.append((part, as_logged(self.lat, 2), as_logged(self.lon, 3)))
            else:
                # A receiver that lost the sky: no position, status void.
                self.text.append(nmea("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9"))
                self.text.append(nmea("GPGGA,%s,,,,,0,00,99.9,,,,,," % stamp))
                self.text.append(nmea("GPRMC,%s,V,,,,,,,%s,,,N" % (stamp, date)))
            # One second of driving: 1 s at kmh along the heading.
            metres = kmh / 3.6
            self.lat += metres * math.cos(math.radians(heading)) / 111320.0
            self.lon += metres * math.sin(math.radians(heading)) / (
                111320.0 * math.cos(math.radians(self.lat)))
            self.t += datetime.timedelta(seconds=1)

    def write(self, path):
        path.write_text("".join(self.text))
        return str(path)

    def part_of(self, lat_units, lon_units):
        """The part of the drive a frame's element comes from, or None when
        it is no cycle's position to within one unit."""
        for part, lat, lon in self.cycles:
            if abs(units(lat) - lat_units) <= 1 and abs(units(lon) - lon_units) <= 1:
                return part
        return None


@pytest.fixture
def gps_tools():
    needed_program("gpsfake", "gps")
    needed_program("gpsd", "gps")


@pytest.fixture
def run_gpsfake(tmp_path, gps_tools):
    """Starts gpsfake on a log and port; its control socket and pty links
    stay in the test's own folder. Stopped at the end."""
    started = []

    def start(log, port):
        env = dict(os.environ, TMPDIR=str(tmp_path))
        # A session of its own: gpsfake and the gpsd it starts end together.
        p = subprocess.Popen(["gpsfake", "-1", "-q", "-c", PACE, "-P", str(port), log],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                             cwd=str(tmp_path), start_new_session=True)
        started.append(p)
        return p
    yield start
    # Once its log is played gpsfake lingers until its own time-out, deaf
    # to SIGTERM meanwhile: its session is ended, the gpsd in it too.
    for p in started:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                break
            try:
                p.wait(timeout=1)
                break
            except subprocess.TimeoutExpired:
                continue
        p.wait()


def check_intervals(frames, drive, part, rate, least):
    """Frames in `part` come `rate` s apart (at least `least` gaps seen), by
    posbeam's own clock as seen here, a little late under load."""
    times = [when for when, _, _, element in frames
             if drive.part_of(*element_units(element)) == part]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert len(gaps) >= least, "too few frames in part %s to see its rate: %r" % (part, gaps)
    for gap in gaps:
        assert rate - 0.3 <= gap <= rate + 0.9, "part %s: gaps %r, rate %d s" % (part, gaps, rate)


def test_a_drive_beacons_on_speed_corner_and_stop(tmp_path, run_gpsfake, run_posbeam,
                                                  start_monitor):
    drive = Drive(49.0, -72.0)
    # gpsd drops the first fixes while it probes the device.
    second = FIXES_PER_SECOND
    drive.go("probe", second, 100, 90)
    drive.go("fast", 6 * second, 100, 90)     # at or above 60 km/h: every 2 s
    drive.go("between", 8 * second, 40, 90)   # 40 km/h: 2 x 60 / 40 = every 3 s
    drive.go("before corner", 2 * second, 100, 90)
    drive.go("corner", 3 * second, 100, 180)  # a right turn: 90 degrees > 28 + 255 / 62 mph
    drive.go("stopped", 13 * second, 0, 180)  # at or below 10 km/h: every 6 s
    log = drive.write(tmp_path / "drive.nmea")
    gpsd_port = free_port()
    monitor = start_monitor(["--listen", "0"])
    tnc_port = int(monitor.expect(r"^listening on 127\.0\.0\.1:(\d+)$", "the TNC listens")
                   .group(1))
    # gpsfake plays the log once posbeam, its first client, watches; until
    # gpsd is up posbeam tries again.
    run_gpsfake(log, gpsd_port)
    sent_pcap = tmp_path / "sent.pcap"
    p, out = run_posbeam(["--gps=localhost:%d" % gpsd_port, "--source", SOURCE_CALL,
                          "--path", "WIDE1-1", "--timestamps", "--explain",
                          "--pcap", str(sent_pcap), *RATES,
                          "--device", "tcp:localhost:%d" % tnc_port, "1", "9600", "1"])
    # The drive is over, and the fix with it, when the log has been played.
    assert out.wait_for(r"no GPS fix; waiting$", timeout=3 * WAIT, after=r"at 0 km/h"), (
        out.texts())
    status = stop(p, 10)[0]
    assert status == 143, (status, p.stderr.read(), out.texts()[-10:])
    texts = out.texts()

    # Every line that has text is stamped.
    assert all(re.match(STAMP, t) for t in texts if t), [t for t in texts if t][:5]
    plain = [re.sub(STAMP, "", t) for t in texts]
    assert "Connected to gpsd at localhost:%d." % gpsd_port in plain
    assert any(re.fullmatch(r"GPS fix: [23]D(, 7 satellites)?", t) for t in plain), [
        t for t in plain if "GPS" in t]
    assert "Stopped by signal." in plain

    frames = out.frames()
    assert len(frames) >= 10, plain
    for _, _, header, element in frames:
        lat, lon = element_units(element)
        # Each element is a position the log gave, to one unit.
        assert drive.part_of(lat, lon) is not None, (header, lat, lon)
        # The announcement is the header and the degrees as --check shows them.
        assert re.sub(STAMP, "", header) == "%s>APZ001,WIDE1-1 at %s %s" % (
            SOURCE_CALL, degrees(lat), degrees(lon))

    # The first fix went at once; then the interval follows the speed.
    assert "Sent: the first fix." in plain
    check_intervals(frames, drive, "fast", 2, 2)
    check_intervals(frames, drive, "between", 3, 2)
    check_intervals(frames, drive, "stopped", 6, 1)
    assert "Sent: 6 s since the last frame; at 0 km/h the rate is 6 s." in plain

    # A corner beacon went within the first few fixes after the turn,
    # sooner than the fast rate would have sent one.
    corner = [i for i, t in enumerate(plain) if t.startswith("Sent: a corner")]
    assert corner, plain
    corner_frames = [f for f in frames if drive.part_of(*element_units(f[3])) == "corner"]
    first_turned = next(i for i, c in enumerate(drive.cycles) if c[0] == "corner")
    lat, lon = element_units(corner_frames[0][3])
    index = next(i for i, c in enumerate(drive.cycles)
                 if abs(units(c[1]) - lat) <= 1 and abs(units(c[2]) - lon) <= 1)
    # At most the turn time (1 s) after the last frame: sooner than the
    # 2 s the fast rate would have waited.
    assert index - first_turned <= 15 * FIXES_PER_SECOND // 10, (
        "the corner frame came %d fixes after the turn" % (index - first_turned))

    # The TNC heard every frame, as posbeam-monitor prints it, and --pcap
    # recorded each.
    assert wait_until(lambda: len([l for l in monitor.output() if "position" in l])
                      >= len(frames)), monitor.describe()
    heard = [l for l in monitor.output() if "position" in l]
    for (_, _, header, element), line in zip(frames, heard):
        lat, lon = element_units(element)
        assert line.endswith("%s>APZ001,WIDE1-1: position %s %s altitude 1000000" % (
            SOURCE_CALL, degrees(lat), degrees(lon))), line
    assert sent_pcap.stat().st_size == 24 + len(frames) * (16 + 1 + 7 * 3 + 2 + 13)


def test_a_lost_fix_is_said_once_and_its_return_too(tmp_path, run_gpsfake, run_posbeam,
                                                    monitor_program):
    drive = Drive(-33.9375, 151.2083)
    second = FIXES_PER_SECOND
    # Long enough stretches that gpsd, which drops reports while it probes
    # the device, has a fix before the loss on a loaded machine too.
    drive.go("probe", 2 * second, 40, 45)
    drive.go("fix", 3 * second, 40, 45)
    drive.go("lost", 4 * second, 40, 45, fix=False)
    drive.go("back", 3 * second, 40, 45)
    log = drive.write(tmp_path / "lost.nmea")
    gpsd_port = free_port()
    # The TNC is posbeam-monitor on a pty of its own.
    monitor = subprocess.Popen([monitor_program, "--pty"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        heard = Lines(monitor)
        assert heard.wait_for(r"^/dev/pts/\d+$"), heard.texts()
        device = heard.texts()[0]
        # gpsd is not up yet: waited for with the back-off.
        p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                              "--every", "1", "--device", device, "1", "9600", "1"])
        assert out.wait_for(r"^Unable to reach gpsd at 127\.0\.0\.1:%d \(connect: Connection "
                            r"refused\); trying again in 1 s\.$" % gpsd_port), out.texts()
        run_gpsfake(log, gpsd_port)
        assert out.wait_for(r"^Connected to gpsd at 127\.0\.0\.1:%d\.$" % gpsd_port), out.texts()
        # The return, and the end of the log: a frame of the "back" part,
        # and the fix lost once more after it. (The line that says the
        # fix is back is no mark of the return: the first fix says the
        # same when gpsd's SKY report comes before it.)
        def back_and_lost_again():
            texts = out.texts()
            back_frames = [i for i, t in enumerate(texts[:-4]) if t == "Attempting frame:" and
                           drive.part_of(*element_units(texts[i + 4])) == "back"]
            return back_frames and "no GPS fix; waiting" in texts[back_frames[0]:]
        assert wait_until(back_and_lost_again, 3 * WAIT), "\n".join(out.texts())
        assert stop(p, 10)[0] == 143
        texts = out.texts()
        said = [(i, t.startswith("GPS fix")) for i, t in enumerate(texts)
                if t.startswith("GPS fix") or t == "no GPS fix; waiting"]
        # Each change is said once: never the same twice in a row. (gpsd's
        # first reports, while it probes the device, may hold no fix yet,
        # and on a loaded machine it may drop the first stretch of fixes.)
        assert all(a[1] != b[1] for a, b in zip(said, said[1:])), texts
        # The return: the last fix said, after a loss, and the end of the
        # log's loss after it.
        back = max(i for i, fix in said if fix)
        lost = max(i for i, fix in said if not fix and i < back)
        assert any(i > back for i, fix in said if not fix), texts
        # The return is said with the satellites gpsd counts: in its line,
        # or, when gpsd's count comes after the fix, once it comes (the
        # count from before the loss is not the return's).
        returned = texts[back:min(i for i, fix in said if not fix and i > back)]
        assert returned[0] == "GPS fix: 3D, 7 satellites" or (
            returned[0] == "GPS fix: 3D" and "Satellites in the fix: 7" in returned), returned
        # Frames after the return, none while the fix was lost.
        starts = [i for i, t in enumerate(texts) if t == "Attempting frame:"]
        assert any(i > back for i in starts), texts
        assert not any(lost < i < back for i in starts), texts
        parts = [drive.part_of(*element_units(texts[i + 4])) for i in starts]
        assert set(parts) <= {"probe", "fix", "back"} and "back" in parts, parts
        # The monitor, as the TNC, prints each of them.
        assert heard.wait_for(r"position", count=len(starts)), heard.texts()
        printed = [t for t in heard.texts() if "position" in t]
        for i, line in zip(starts, printed):
            lat, lon = element_units(texts[i + 4])
            assert line == "%s>APZ001: position %s %s altitude 1000000" % (
                SOURCE_CALL, degrees(lat), degrees(lon)), line
    finally:
        monitor.terminate()
        monitor.wait(timeout=WAIT)


def read_pcap_records(path):
    """The frames of a pcap file of posbeam's (this machine's byte order)."""
    data = path.read_bytes()
    assert data[:4] == b"\xd4\xc3\xb2\xa1" and data[20:24] == (202).to_bytes(4, "little"), data[:24]
    records, at = [], 24
    while at < len(data):
        length = int.from_bytes(data[at + 8:at + 12], "little")
        records.append(data[at + 16:at + 16 + length])
        at += 16 + length
    assert at == len(data), "a cut record"
    return records


def announced_frames(texts):
    """(header, what followed: "sent" or the reason it was passed over) of
    each frame the tracker announced."""
    out = []
    for i, t in enumerate(texts):
        if t == "Attempting frame:" and i + 4 < len(texts):
            after = texts[i + 3]
            out.append((texts[i + 1], "sent" if after == "Velmora element:" else after))
    return out


# The tracker's frames go down the one send path: a list's limits judge
# them as live input (passed over, said, never held), and its capture is
# the day's file, as a list's is. (gpsfake plays ten fixes a second; with
# --every 1 a frame is due every second by posbeam's clock.)
@pytest.mark.parametrize("limits, kmh, sent, passed_over", [
    (["--dedupe", "600"], 0, 1, r"Passed over: sent [1-9] s ago\."),
    (["--max-rate", "2/60"], 40, 2,
     r"Passed over: over the rate limit of 2 frames in 60 s\."),
])
def test_the_channel_judges_the_trackers_frames_and_the_capture_is_dated(
        tmp_path, run_gpsfake, run_posbeam, tnc, limits, kmh, sent, passed_over):
    drive = Drive(52.52, 13.405)
    second = FIXES_PER_SECOND
    drive.go("probe", 2 * second, kmh, 90)
    drive.go("on", 8 * second, kmh, 90)
    log = drive.write(tmp_path / "still.nmea")
    gpsd_port = free_port()
    run_gpsfake(log, gpsd_port)
    captures = tmp_path / "captures"
    captures.mkdir()
    days = {datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")}
    p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                          "--every", "1", *limits,
                          "--pcap", str(captures / "track-%Y-%m-%d.pcap"),
                          "--device", "tcp:localhost:%d" % tnc.port, "1", "9600", "1"])
    assert out.wait_for(r"^Attempting frame:$", count=sent + 3, timeout=3 * WAIT), out.texts()
    assert stop(p, 10)[0] == 143
    days.add(datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"))
    texts = out.texts()
    frames = announced_frames(texts)
    assert [verdict for _, verdict in frames[:sent]] == ["sent"] * sent, frames
    assert len(frames) > sent and all(re.fullmatch(passed_over, verdict)
                                      for _, verdict in frames[sent:]), frames
    # The summary counts the frames that went.
    assert any(t.startswith("Sent %d frame%s in the last " % (sent, "" if sent == 1 else "s"))
               for t in texts), texts
    # One file, of the day's name, with the frames that went and nothing
    # else; no file named by the pattern itself.
    names = sorted(f.name for f in captures.iterdir())
    assert len(names) == 1 and names[0] in {"track-%s.pcap" % d for d in days}, names
    records = read_pcap_records(captures / names[0])
    assert len(records) == sent
    assert wait_until(lambda: tnc.from_clients.count(b"\xc0\x00") == sent), tnc.from_clients
    assert b"".join(b"\xc0" + r + b"\xc0" for r in records) == tnc.from_clients


# A capture whose last record was cut off goes on after its last whole
# one, said as a list's run says it.
def test_a_cut_capture_goes_on_and_says_so(tmp_path, run_gpsfake, run_posbeam, tnc):
    drive = Drive(52.52, 13.405)
    drive.go("probe", 2 * FIXES_PER_SECOND, 0, 0)
    drive.go("on", 3 * FIXES_PER_SECOND, 0, 0)
    log = drive.write(tmp_path / "cut.nmea")
    header = (b"\xd4\xc3\xb2\xa1" + (2).to_bytes(2, "little") + (4).to_bytes(2, "little") +
              bytes(8) + (65535).to_bytes(4, "little") + (202).to_bytes(4, "little"))
    capture = tmp_path / "sent.pcap"
    capture.write_bytes(header + bytes(16)[:10])  # a record's header cut short
    gpsd_port = free_port()
    run_gpsfake(log, gpsd_port)
    p, out = run_posbeam(["--gps=127.0.0.1:%d" % gpsd_port, "--source", SOURCE_CALL,
                          "--pcap", str(capture),
                          "--device", "tcp:localhost:%d" % tnc.port, "1", "9600", "1"])
    assert out.wait_for(r"^Velmora element:$", timeout=3 * WAIT), out.texts()
    assert stop(p, 10)[0] == 143
    assert ("Capture file %s: its last record was cut off; it goes on after the last whole "
            "one." % capture) in out.texts()
    assert len(read_pcap_records(capture)) == 1


@pytest.mark.parametrize("args, said", [
    (["--gps", "--check", "--source", SOURCE_CALL, "1", "9600", "1"],
     "Invalid option --check: not with --gps."),
    (["--gps", "1", "9600", "1"],
     "Invalid option --gps: needs --source CALL, your own callsign."),
    (["--gps", "--source", "N0CALL", "1", "9600", "1"],
     "Invalid option --source: N0CALL is a placeholder, not a callsign: give your own."),
    (["--gps", "--source", SOURCE_CALL, "list.txt", "1", "9600", "1"],
     "Invalid arguments: --gps takes com_port baud_rate pause_time."),
    (["--gps=localhost", "--source", SOURCE_CALL, "1", "9600", "1"],
     'Invalid option --gps: after "=", gpsd\'s HOST:PORT (port must be 1-65535).'),
    (["--gps", "--source", SOURCE_CALL, "--every", "5", "1", "9600", "10"],
     "Invalid option --every: 10 to 3600 (not below the pause)."),
    (["--gps", "--source", SOURCE_CALL, "--smart-fast", "60,5", "1", "9600", "10"],
     "Invalid option --smart-fast: a rate of 10 to 3600 s (not below the pause)."),
    (["--gps", "--source", SOURCE_CALL, "--every", "60", "--smart-slow", "5,600",
      "1", "9600", "10"],
     "Invalid option --smart-slow: not with --every."),
    (["--smart-turn", "30,100,10", "list.txt", "1", "9600", "1"],
     "Invalid option --smart-turn: only with --gps."),
    (["--gps", "--source", SOURCE_CALL, "--cycle", "600", "1", "9600", "1"],
     "Invalid option --cycle: not with --gps."),
    (["--gps", "--source", SOURCE_CALL, "--check-first", "1", "9600", "1"],
     "Invalid option --check-first: not with --gps."),
])
def test_what_does_not_go_with_a_tracker_is_refused(posbeam, args, said):
    r = subprocess.run([posbeam] + args, capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 1, r.stdout
    assert said in r.stdout.splitlines(), r.stdout
