"""Proof on the air: posbeam's frames as 1200 baud AFSK audio, decoded back,
and received by a second Dire Wolf whose KISS client is posbeam-monitor.

posbeam sends to Dire Wolf's KISS TCP port through a recording relay (what
posbeam sent, byte for byte). Dire Wolf modulates each frame to audio, which
goes, with no sound card, into a private ALSA "file" PCM whose slave is the
null device. Two independent demodulators turn the audio back into frames:
multimon-ng (AFSK1200; it prints bytes that are not printable as ".") and
Dire Wolf's own atest (-h: the exact bytes). Every frame posbeam sent must
come back exactly, in order, nothing extra: for the bundled examples and for
random positions whose elements hold the KISS escape bytes.

The receiving path: a second Dire Wolf reads the same audio from a pipe and
sends each frame it demodulates to its KISS TCP clients, among them
posbeam-monitor --connect --http, which must print every frame exactly as
it prints the bytes posbeam sent, and show every station on its map.

    python3 -B -m pytest tests/air/afsk_test.py --build BUILD_DIR
"""
import json
import os
import random
import re
import socket
import subprocess
import threading
import time
import urllib.request
import wave

import pytest

from support import AUDIO_RATE as RATE
from support import WAIT, heard, map_port, needed_program, read_by_peer, wait_until


def unkiss(stream):
    """The frames of a KISS stream, each without its command byte."""
    frames = []
    for chunk in stream.split(b"\xc0"):
        if chunk:
            data = chunk.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
            assert data[0] == 0, "a data frame for TNC port 0: %r" % data[:8]
            frames.append(data[1:])
    return frames


def escape_positions(rng, count):
    """TNC2 lines whose elements hold 0xC0 or 0xDB in a coordinate's second
    byte, where the rounding of the text cannot move it."""
    lines = []
    for i in range(count):
        def coordinate(high_limit, degree_digits, letters):
            # The element's own (signed) value, then the text that gives it.
            high = rng.randrange(1, high_limit) * rng.choice([1, -1])
            value = (high << 24) | (rng.choice([0xC0, 0xDB]) << 16) | rng.randrange(8000, 57000)
            degrees = abs(value) * 180.0 / 2 ** 31
            whole = int(degrees)
            return "%0*d%05.2f%s" % (degree_digits, whole, (degrees - whole) * 60,
                                     letters[0] if value > 0 else letters[1])
        lines.append("N%dXYZ-%d>APZ001,WIDE2-1:!%s/%s-" % (
            i % 10, rng.randrange(16), coordinate(0x3F, 2, "NS"), coordinate(0x7F, 3, "EW")))
    return "\n".join(lines) + "\n"


class Relay:
    """A KISS TCP port in front of Dire Wolf's that records what comes in."""

    def __init__(self, target):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.target = target
        self.received = b""
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            self.listener.close()
            return
        upstream = socket.create_connection(("127.0.0.1", self.target))
        while True:
            data = client.recv(4096)
            if not data:
                break
            self.received += data
            upstream.sendall(data)
        # Closed once Dire Wolf has read everything passed on.
        wait_until(lambda: read_by_peer(upstream))
        upstream.close()
        client.close()
        self.listener.close()


INPUTS = ["examples", "escapes"]


def input_lines(source, name):
    if name == "examples":
        return open(os.path.join(source, "examples", "positions.txt")).read()
    return escape_positions(random.Random(20261222), 8)


@pytest.fixture(scope="module", params=INPUTS)
def aired(request, posbeam, source, air, tmp_path_factory):
    """Sends an input through Dire Wolf to audio: its name, the frames
    posbeam sent and the audio file (raw 16-bit samples at 22050 Hz)."""
    for program in ("atest", "multimon-ng"):
        needed_program(program, "air")
    name = request.param
    work = tmp_path_factory.mktemp(name)

    def send(kiss_port):
        relay = Relay(kiss_port)
        input_path = work / (name + ".txt")
        input_path.write_text(input_lines(source, name))
        run = subprocess.run([posbeam, str(input_path), "1", "9600", "1"], capture_output=True,
                             env=dict(os.environ, POSBEAM_COM1="tcp:127.0.0.1:%d" % relay.port),
                             timeout=300)
        assert run.returncode == 0, "%s: posbeam status %d %r" % (name, run.returncode,
                                                                   run.stderr[-300:])
        relay.thread.join()
        return unkiss(relay.received)
    sent, audio = air.transmit(name, work, send)
    print("%s: %d frames sent, %.1f s of audio" % (name, len(sent),
                                                    os.path.getsize(audio) / 2 / RATE))
    return name, sent, audio, work


def test_frames_are_sent(aired):
    name, sent, _, _ = aired
    assert len(sent) > 0, "%s: frames were sent" % name
    if name == "escapes":
        escaped = sum(b"\xc0" in f or b"\xdb" in f for f in sent)
        assert escaped == len(sent), "every random element holds an escape byte"


def multimon_lines(frame):
    """What multimon-ng prints for one frame: its header line, its information."""
    def address(at):
        call = "".join(chr(b >> 1) for b in frame[at:at + 6]).rstrip()
        return "%s-%d" % (call, (frame[at + 6] >> 1) & 0x0F)
    addresses = []
    at = 0
    while True:
        addresses.append(address(at))
        last = frame[at + 6] & 1
        at += 7
        if last:
            break
    header = "fm %s to %s" % (addresses[1], addresses[0])
    if len(addresses) > 2:
        header += " via " + ",".join(addresses[2:])
    info = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in frame[at + 2:])
    return header, info


def test_multimon_decodes_every_frame_in_order_nothing_extra(aired):
    name, sent, audio, _ = aired
    out = subprocess.run(["multimon-ng", "-q", "-t", "raw", "-a", "AFSK1200", audio],
                         capture_output=True, timeout=120).stdout.decode("latin-1")
    lines = [l for l in out.splitlines() if l.strip()]
    decoded = []
    for i, line in enumerate(lines):
        m = re.match(r"^AFSK1200: (fm .*?) UI\S* +pid=77$", line)
        if m:
            decoded.append((m.group(1), lines[i + 1] if i + 1 < len(lines) else ""))
    assert decoded == [multimon_lines(f) for f in sent], \
        "%s: multimon-ng decodes every frame, in order, nothing extra" % name


def test_atest_decodes_the_exact_bytes_of_every_frame(aired):
    name, sent, audio, work = aired
    wav_path = str(work / (name + ".wav"))
    with open(audio, "rb") as raw, wave.open(wav_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(raw.read())
    out = subprocess.run(["atest", "-h", wav_path], capture_output=True,
                         timeout=120).stdout.decode("latin-1")
    out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
    frames = []
    current = None
    for line in out.splitlines():
        if line.startswith("DECODED["):
            current = bytearray()
            frames.append(current)
        m = re.match(r"^  [0-9a-f]{3}:  ((?:[0-9a-f]{2} )+)", line)
        if m and current is not None:
            current.extend(bytes.fromhex(m.group(1)))
    got = [bytes(f) for f in frames]
    assert got == sent, "%s: atest decodes the exact bytes of every frame, in order " \
        "(%d of %d)" % (name, sum(a == b for a, b in zip(got, sent)), len(sent))


def printed_lines(monitor_program, work, name, sent):
    """What posbeam-monitor prints for the frames posbeam sent, read from a
    capture of their KISS bytes."""
    path = str(work / (name + ".kiss"))
    with open(path, "wb") as f:
        for image in sent:
            data = b"\x00" + image
            f.write(b"\xc0" + data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") +
                    b"\xc0")
    out = subprocess.run([monitor_program, path], capture_output=True, text=True, timeout=WAIT)
    assert out.returncode == 0, "%s: the monitor reads the capture: %r" % (name, out.stderr)
    return out.stdout.splitlines()


def test_a_second_direwolf_hears_every_frame_for_the_monitor(aired, monitor_program, air,
                                                             start_monitor):
    """Dire Wolf B demodulates the audio for posbeam-monitor --connect."""
    name, sent, audio, work = aired
    want = printed_lines(monitor_program, work, name, sent)
    receiver, kiss_port, log_path = air.receiver(name, work)
    monitor = start_monitor(["--http", "0", "--connect", "127.0.0.1:%d" % kiss_port])
    http_port = map_port(monitor)
    monitor.expect(r"^connected to 127\.0\.0\.1:%d$" % kiss_port,
                   "%s: the monitor connects to Dire Wolf B" % name)
    air.play(receiver, log_path, audio)
    wait_until(lambda: len(heard(monitor)) >= len(want), 2 * WAIT, 0.1)
    time.sleep(0.5)  # for anything extra: that nothing more comes is checked
    got = heard(monitor)
    assert got == want, "%s: posbeam-monitor prints every frame Dire Wolf B heard exactly " \
        "(%d of %d):\n  missing %r\n  extra   %r" % (
            name, sum(a == b for a, b in zip(got, want)), len(want),
            [l for l in want if l not in got], [l for l in got if l not in want])
    with urllib.request.urlopen("http://127.0.0.1:%d/positions.geojson" % http_port,
                                timeout=WAIT) as r:
        doc = json.load(r)
    last = {}
    for line in want:
        m = re.match(r"^([^>]+)>.*: position (\S+) (\S+) altitude", line)
        if m:
            last[m.group(1)] = [float(m.group(3)), float(m.group(2))]
    points = {f["properties"]["source"]: f["geometry"]["coordinates"]
              for f in doc["features"] if f["geometry"]["type"] == "Point"}
    assert points == last, "%s: every station is on the map at its last position" % name
    status, stderr = monitor.stop()
    assert status == 0, "%s: the monitor ends cleanly (%d %r)" % (name, status, stderr)
    air.end(receiver)
