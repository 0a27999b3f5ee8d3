#!/usr/bin/env python3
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

usage: afsk_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import Background, check, finish, free_port  # noqa: E402

BUILD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
POSBEAM = os.path.join(BUILD, "posbeam")
MONITOR = os.path.join(BUILD, "posbeam-monitor")
RATE = 22050
DIREWOLF_PORT_LIMIT = 32768  # Dire Wolf refuses KISS ports above 32767


def unkiss(stream):
    """The frames of a KISS stream, each without its command byte."""
    frames = []
    for chunk in stream.split(b"\xc0"):
        if chunk:
            data = chunk.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
            check(data[0] == 0, "a data frame for TNC port 0")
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
        self.port = self.listener.getsockname()[1]
        self.target = target
        self.received = b""
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        client, _ = self.listener.accept()
        upstream = socket.create_connection(("127.0.0.1", self.target))
        while True:
            data = client.recv(4096)
            if not data:
                break
            self.received += data
            upstream.sendall(data)
        time.sleep(0.5)
        upstream.close()
        client.close()
        self.listener.close()


def start_direwolf(work, name, adevice, extra, env, stdin):
    """Dire Wolf on `adevice`, with its KISS TCP port, once it is ready: the
    process, the port and its open log."""
    kiss_port = free_port(below=DIREWOLF_PORT_LIMIT)
    config = os.path.join(work, name + ".conf")
    with open(config, "w") as f:
        f.write("ADEVICE %s\nARATE %d\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\n"
                "%sKISSPORT %d\nAGWPORT 0\n" % (adevice, RATE, extra, kiss_port))
    log = open(os.path.join(work, name + ".log"), "w")
    direwolf = subprocess.Popen(["direwolf", "-c", config, "-t", "0", "-q", "hd"], env=env,
                                stdin=stdin, stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        if "Ready to accept KISS TCP" in open(log.name).read():
            break
        time.sleep(0.05)
    return direwolf, kiss_port, log


def on_the_air(work, name, lines):
    """Sends `lines` through Dire Wolf to audio; the frames posbeam sent and
    the audio file (raw 16-bit samples at 22050 Hz)."""
    home = os.path.join(work, name + "-home")
    os.makedirs(os.path.join(home, ".config", "alsa"))
    audio = os.path.join(work, name + ".raw")
    asoundrc = ('pcm.posbeamtx {\n type file\n slave.pcm "null"\n file "%s"\n'
                ' format "raw"\n}\n' % audio)
    for path in (os.path.join(home, ".asoundrc"), os.path.join(home, ".config", "alsa", "asoundrc")):
        with open(path, "w") as f:
            f.write(asoundrc)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # Standard input is a pipe that never delivers: no audio comes in.
    silence_read, silence_write = os.pipe()
    direwolf, kiss_port, log = start_direwolf(work, name, "stdin posbeamtx",
                                              "TXDELAY 10\nTXTAIL 5\n", env, silence_read)
    os.close(silence_read)
    log_path = log.name
    time.sleep(0.3)
    relay = Relay(kiss_port)
    input_path = os.path.join(work, name + ".txt")
    with open(input_path, "w") as f:
        f.write(lines)
    run = subprocess.run([POSBEAM, input_path, "1", "9600", "1"], capture_output=True,
                         env=dict(os.environ, POSBEAM_COM1="tcp:127.0.0.1:%d" % relay.port),
                         timeout=300)
    check(run.returncode == 0, "%s: posbeam status %d" % (name, run.returncode))
    relay.thread.join()
    sent = unkiss(relay.received)
    for _ in range(100):  # Dire Wolf logs each frame as it transmits it
        if open(log_path).read().count("(UI cmd") >= len(sent):
            break
        time.sleep(0.1)
    time.sleep(1.0)
    direwolf.terminate()
    direwolf.wait(timeout=10)
    os.close(silence_write)
    log.close()
    return sent, audio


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


def check_multimon(name, sent, audio):
    out = subprocess.run(["multimon-ng", "-q", "-t", "raw", "-a", "AFSK1200", audio],
                         capture_output=True, timeout=120).stdout.decode("latin-1")
    lines = [l for l in out.splitlines() if l.strip()]
    decoded = []
    for i, line in enumerate(lines):
        m = re.match(r"^AFSK1200: (fm .*?) UI\S* +pid=77$", line)
        if m:
            decoded.append((m.group(1), lines[i + 1] if i + 1 < len(lines) else ""))
    wanted = [multimon_lines(f) for f in sent]
    check(decoded == wanted, "%s: multimon-ng decodes every frame, in order, nothing extra:\n"
          "  got    %r\n  wanted %r" % (name, decoded[:3], wanted[:3]))
    return len(decoded)


def check_atest(name, sent, audio, work):
    wav_path = os.path.join(work, name + ".wav")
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
    check(got == sent, "%s: atest decodes the exact bytes of every frame, in order "
          "(%d of %d)" % (name, sum(a == b for a, b in zip(got, sent)), len(sent)))
    return len(got)


def printed_lines(work, name, sent):
    """What posbeam-monitor prints for the frames posbeam sent, read from a
    capture of their KISS bytes."""
    path = os.path.join(work, name + ".kiss")
    with open(path, "wb") as f:
        for image in sent:
            data = b"\x00" + image
            f.write(b"\xc0" + data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") +
                    b"\xc0")
    out = subprocess.run([MONITOR, path], capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, "%s: the monitor reads the capture" % name)
    return out.stdout.splitlines()


def check_received(work, name, sent, audio):
    """Dire Wolf B demodulates `audio` for posbeam-monitor --connect."""
    want = printed_lines(work, name, sent)
    home = os.path.join(work, name + "-rx-home")
    os.makedirs(home)
    receiver, kiss_port, log = start_direwolf(work, name + "-rx", "stdin null", "",
                                              dict(os.environ, HOME=home), subprocess.PIPE)
    http_port = free_port()
    monitor = Background([MONITOR, "--http", str(http_port), "--connect",
                          "127.0.0.1:%d" % kiss_port])
    check(monitor.wait_for(r"^connected to 127\.0\.0\.1:%d$" % kiss_port) is not None,
          "%s: the monitor connects to Dire Wolf B" % name)
    time.sleep(0.3)
    with open(audio, "rb") as f:
        # A second of silence before and after, as a receiver hears the
        # channel before a transmission begins and after it ends.
        receiver.stdin.write(b"\0" * (RATE * 2) + f.read() + b"\0" * (RATE * 2))
    receiver.stdin.close()
    deadline = time.time() + 120
    got = []
    while time.time() < deadline:
        with monitor.lock:
            got = [l for l in monitor.lines if ": " in l and not l.startswith(("connected", "lost",
                                                                             "map at"))]
        if len(got) >= len(want):
            break
        time.sleep(0.1)
    time.sleep(0.5)
    with monitor.lock:
        got = [l for l in monitor.lines if ": " in l and not l.startswith(("connected", "lost",
                                                                         "map at",
                                                                         "cannot connect"))]
    check(got == want, "%s: posbeam-monitor prints every frame Dire Wolf B heard exactly "
          "(%d of %d):\n  missing %r\n  extra   %r" % (
              name, sum(a == b for a, b in zip(got, want)), len(want),
              [l for l in want if l not in got], [l for l in got if l not in want]))
    with urllib.request.urlopen("http://127.0.0.1:%d/positions.geojson" % http_port,
                                timeout=10) as r:
        doc = json.load(r)
    last = {}
    for line in want:
        m = re.match(r"^([^>]+)>.*: position (\S+) (\S+) altitude", line)
        if m:
            last[m.group(1)] = [float(m.group(3)), float(m.group(2))]
    points = {f["properties"]["source"]: f["geometry"]["coordinates"]
              for f in doc["features"] if f["geometry"]["type"] == "Point"}
    check(points == last, "%s: every station is on the map at its last position (%d stations)"
          % (name, len(last)))
    status, stderr = monitor.stop()
    check(status == 0, "%s: the monitor ends cleanly (%d %r)" % (name, status, stderr))
    receiver.wait(timeout=30)
    log.close()
    return len(got)


def main():
    for program in ("direwolf", "atest", "multimon-ng"):
        if shutil.which(program) is None:
            if os.environ.get("POSBEAM_QUICK") == "1":
                print("SKIP: %s is not installed" % program)
                return 0
            print("FAIL: %s is not installed" % program)
            return 1
    work = tempfile.mkdtemp(prefix="posbeam-air-")
    try:
        inputs = [
            ("examples", open(os.path.join(SOURCE, "examples", "positions.txt")).read()),
            ("escapes", escape_positions(random.Random(20261222), 8)),
        ]
        for name, lines in inputs:
            sent, audio = on_the_air(work, name, lines)
            escaped = sum(b"\xc0" in f or b"\xdb" in f for f in sent)
            print("%s: %d frames sent, %d with escape bytes, %.1f s of audio" %
                  (name, len(sent), escaped, os.path.getsize(audio) / 2 / RATE))
            check(len(sent) > 0, "%s: frames were sent" % name)
            if name == "escapes":
                check(escaped == len(sent), "every random element holds an escape byte")
            n = check_multimon(name, sent, audio)
            m = check_atest(name, sent, audio, work)
            print("%s: multimon-ng %d frames, atest %d frames" % (name, n, m))
            r = check_received(work, name, sent, audio)
            print("%s: Dire Wolf B and posbeam-monitor --connect %d frames" % (name, r))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
