"""What the Python tests share: waits for an event, the master side of a
pseudo-terminal that collects what a program under test sends to it, AX.25
and KISS frames of the tests' own, a program run in the background with its
lines collected, a KISS TCP TNC of the tests' own, and PNG images read.

The fixtures that start these for a test are in conftest.py; pytest puts
this folder on sys.path, so a test does `import support`.
"""
import http.client
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import zlib

import pytest

# The source tree these tests are in.
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The bound of every wait for an event (a line printed, a file appearing, a
# port answering). A correct program meets it long before, even under
# qemu-user on a loaded two-core machine; only a fault reaches it.
WAIT = 60

AUDIO_RATE = 22050  # the air test's audio: 16-bit mono samples at this rate


def wait_until(condition, timeout=WAIT, interval=0.05):
    """Calls `condition` until it gives something true or `timeout` s have
    passed; what it gave last."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# What the tests learn of the machine's TCP sockets, from /proc/net/tcp:
# that a program has read what was sent to it, or that a connect waits
# for an answer, rather than sleeping for a time in which it may happen.

TCP_SYN_SENT = 0x02


def _proc_address(host, port):
    """An IPv4 address and port as /proc/net/tcp writes them: the address's
    32 bits as this machine's byte order reads them, in hexadecimal."""
    return "%08X:%04X" % (struct.unpack("=I", socket.inet_aton(host))[0], port)


def tcp_sockets():
    """The machine's IPv4 TCP sockets: (local, remote, state, bytes sent and
    not yet acknowledged, bytes received and not yet read), the addresses
    as _proc_address writes them."""
    sockets = []
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            sent, unread = (int(n, 16) for n in fields[4].split(":"))
            sockets.append((fields[1], fields[2], int(fields[3], 16), sent, unread))
    return sockets


def read_by_peer(sock):
    """True once every byte sent on `sock`, a TCP socket whose peer is a
    program on this machine, has arrived and that program has read it."""
    here = _proc_address(*sock.getsockname())
    there = _proc_address(*sock.getpeername())
    sent = unread = None
    for local, remote, _, not_acknowledged, not_read in tcp_sockets():
        if (local, remote) == (here, there):
            sent = not_acknowledged
        elif (local, remote) == (there, here):
            unread = not_read
    return sent == 0 and unread == 0


def connecting_to(port):
    """How many sockets on this machine wait for an answer to their connect
    to 127.0.0.1:`port`."""
    target = _proc_address("127.0.0.1", port)
    return sum(1 for _, remote, state, _, _ in tcp_sockets()
               if remote == target and state == TCP_SYN_SENT)


def unused_port():
    """A loopback port bound by a socket that does not listen: a connect to
    it is refused, and no other program can take the port while the socket
    is held (close it when done)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def needed_program(program, group):
    """Fails unless `program` is installed, or skips where it cannot be: in
    the quick run, which does not install the group, and on a host whose
    archive lacks it (scripts/deps check says why)."""
    needed(program, shutil.which(program) is not None, group)


def needed_file(path, group):
    """needed_program for a file a package of `group` installs."""
    needed(path, os.path.exists(path), group)


def needed(program, there, group):
    if there:
        return
    if os.environ.get("POSBEAM_QUICK") == "1":
        pytest.skip("%s is not installed (the quick run does not install it)" % program)
    why = subprocess.run([os.path.join(SOURCE, "scripts", "deps"), "check", group],
                         capture_output=True, text=True).stdout.strip()
    # "package P is not installed" is a fault here; any other reason is
    # this host's archive or architecture.
    if why and not why.endswith(" is not installed"):
        pytest.skip("%s cannot be used on this host: %s" % (program, why))
    pytest.fail("%s is not installed (scripts/deps install %s)" % (program, group))


class PtyTnc:
    """A pseudo-terminal whose slave a program under test opens as its
    serial port; everything it writes is collected from the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        self.received = b""

    def collect(self, timeout=0.05):
        """Takes what arrives until nothing more comes for `timeout` s."""
        while select.select([self.master], [], [], timeout)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.02)  # no side open yet
                return
            if not data:
                return
            self.received += data

    def collect_while(self, running, deadline):
        """Collects while `running()` is true, until `deadline` (of
        time.time()), then what is still on its way."""
        while time.time() < deadline and running():
            self.collect()
        self.collect(0.2)
        return self.received

    def close(self):
        os.close(self.master)


class Tnc:
    """A KISS TCP port of the tests' own on the loopback address, on a port
    the system picks (or `port`, to come back where it was): it accepts
    clients, sends them what it is given, records what they send, and can be
    stopped and started again on the same port."""

    def __init__(self, port=0):
        self.clients = []
        self.from_clients = b""
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.stopped = False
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
                self.from_clients += data

    def wait_client(self, timeout=WAIT):
        """The client that connected last, once there is one."""
        def last():
            with self.lock:
                return self.clients[-1] if self.clients else None
        client = wait_until(last, timeout, 0.02)
        assert client is not None, "no client connected to the TNC on port %d" % self.port
        return client

    def send(self, data):
        self.wait_client().sendall(data)

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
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


# AX.25 frames built here, with an encoder of the tests' own, so that
# what a program decodes is checked against something it did not make.

def address(call, ssid=0, last=False, high=False):
    body = bytes((ord(c) & 0x7F) << 1 for c in call.ljust(6))
    return body + bytes([0x60 | (ssid << 1) | (0x80 if high else 0) | (1 if last else 0)])


def element(lat_units, lon_units):
    return (bytes([0x0C, 0x10]) + lat_units.to_bytes(4, "big", signed=True) +
            lon_units.to_bytes(4, "big", signed=True) + (1000000).to_bytes(3, "big"))


# The PIDs of the frames the tests make: a position element's, and no
# layer 3 (what APRS travels under).
PID_VELMORA = 0x77
PID_NO_LAYER3 = 0xF0


def frame(source, destination, digis, info, port=0, pid=PID_VELMORA):
    """The KISS command byte and the AX.25 UI frame, unescaped."""
    image = bytes([port << 4]) + address(destination[0], destination[1], high=True)
    image += address(source[0], source[1], last=not digis)
    for i, (call, ssid, repeated) in enumerate(digis):
        image += address(call, ssid, last=i == len(digis) - 1, high=repeated)
    return image + bytes([0x03, pid]) + info


def kiss(image):
    return (b"\xc0" + image.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") +
            b"\xc0")


def degrees(units):
    return "%.6f" % (units * (180.0 / 2147483648.0))


def units(deg):
    return int(round(deg * 2147483648.0 / 180.0))


def kiss_source(wire):
    """The source address of the first KISS data frame in `wire`, as text
    (N0OPR-9)."""
    frames = [f for f in wire.split(b"\xc0") if f and f[0] == 0]
    assert frames, "no data frame in %r" % wire[:60]
    image = frames[0][1:]
    call = bytes(b >> 1 for b in image[7:13]).decode().strip()
    return call_text(call, (image[13] >> 1) & 0x0F)


def call_text(call, ssid):
    return call + ("-%d" % ssid if ssid else "")


def printed_call(call, ssid=0):
    """A callsign as posbeam-monitor prints it: the bytes that TNC2 text
    separates its fields by, or begins an escape with, as \\xHH."""
    return call_text("".join("\\x%02X" % ord(c) if c in ">,:*-\\" else c for c in call), ssid)


class Background:
    """A program under test in the background, its output lines collected."""

    def __init__(self, command, stdout=subprocess.PIPE, **popen):
        self.command = command
        self.process = subprocess.Popen(command, stdout=stdout,
                                        stderr=subprocess.PIPE, text=True, **popen)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = None
        self.result = None
        if stdout == subprocess.PIPE:
            self.reader = threading.Thread(target=self._read)
            self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def _ended(self):
        """The program has ended and every line it printed is collected."""
        return self.process.poll() is not None and (self.reader is None or
                                                    not self.reader.is_alive())

    def wait_for(self, pattern, timeout=WAIT):
        """The first line that `pattern` matches (a re.Match), once there
        is one; None when the program ends without one or `timeout` s
        pass."""
        deadline = time.monotonic() + timeout
        while True:
            ended = self._ended()
            for line in self.output():
                found = re.search(pattern, line)
                if found:
                    return found
            if ended or time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def expect(self, pattern, what, timeout=WAIT):
        """wait_for, as an assertion: its failure says what was expected,
        the pattern, and what the program printed."""
        found = self.wait_for(pattern, timeout)
        assert found is not None, "%s: no line matches %r; %s" % (what, pattern, self.describe())
        return found

    def describe(self):
        lines = self.output()
        status = self.process.poll()
        return "%s %s, its last lines %r" % (
            os.path.basename(self.command[0]),
            "still running" if status is None else "ended with status %d" % status, lines[-8:])

    def stop(self):
        """SIGTERM unless it has ended; its status and standard error."""
        if self.result is not None:
            return self.result
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("%s did not end within %d s of SIGTERM" % (self.command[0], WAIT))
        finally:
            if self.reader is not None:
                self.reader.join()
        self.result = (status, self.process.stderr.read())
        return self.result

    def kill(self):
        """SIGKILL, for a test of what a killed program leaves."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        if self.reader is not None:
            self.reader.join()
        self.result = (self.process.returncode, self.process.stderr.read())


def heard(monitor):
    """The lines a monitor printed for frames, not those of its link or
    its map."""
    return [l for l in monitor.output() if ": " in l and not l.startswith((
        "connected", "lost", "map at", "cannot connect"))]


def map_port(m):
    """The port of a monitor's map, from its line "map at http://HOST:PORT/"."""
    return int(m.expect(r"^map at http://127\.0\.0\.1:(\d+)/$", "--http says where the map is")
               .group(1))


def read_until(sock, done):
    """What a socket sends until done(what it sent so far), its end or WAIT."""
    got = b""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not done(got):
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def http_get(port, path, method="GET", timeout=WAIT):
    """One request to a server of the tests' own on loopback: the status,
    the headers (names in lower case) and the body."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request(method, path)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


# ---------------------------------------------------------------- APRS, as printed and as Dire Wolf reads it

# A report as posbeam-monitor prints a position after the header and ": "
# (frame.h's format_monitor_line).
MONITOR_POSITION = re.compile(
    r'^(?:mic-e (?P<mic_e>.+?) |(?P<named>object|item) "(?P<name>[^"]*)" (?P<killed>killed )?)?'
    r"position (?P<lat>\S+) (?P<lon>\S+)(?: symbol (?P<symbol>\S+))?"
    r"(?: course (?P<course>\d+) speed (?P<speed>\d+) kn)?"
    r'(?: comment "(?P<comment>.*)")?$')

# The Mic-E messages as the monitor and decode_aprs name them.
DECODE_APRS_MIC_E = {"Emergency!": "Emergency", "unknown": "Unknown MIC-E Message Type"}

# What the monitor prints for a report without a position, and how
# decode_aprs begins its description of one.
DECODE_APRS_KINDS = {"status": ("Status Report",), "message": ("APRS Message", "ACK message"),
                     "telemetry": ("Telemetry",), "weather": ("Positionless Weather Report",)}

# The monitor prints degrees to 6 decimals and decode_aprs minutes to 4;
# each rounds to half its last digit, and the record to its unit.
DEGREES_TOLERANCE = 0.5e-6 + 0.5e-4 / 60 + 180 / 2 ** 31
KNOTS_TO_MPH = 1.15078


def decode_aprs(text):
    """What Dire Wolf's decode_aprs says of one frame, given as a monitor
    line (SOURCE>DESTINATION:INFORMATION) or as the hexadecimal bytes of
    its KISS command byte and AX.25 frame: its description line and the
    lines after it."""
    out = subprocess.run(["decode_aprs"], input=text + "\n", capture_output=True, text=True,
                         errors="replace", timeout=WAIT).stdout
    lines = [l for l in re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out).splitlines() if l.strip()]
    # After the dump of the bytes (when given some), the monitor line it
    # read, its description, then what it decoded.
    dashes = [i for i, l in enumerate(lines) if l.startswith("---")]
    lines = lines[dashes[-1] + 1:] if dashes else lines
    assert len(lines) >= 2, "decode_aprs decodes %r: %r" % (text, out[-500:])
    return lines[1], lines[2:]


def decode_aprs_degrees(hemisphere, whole, minutes):
    value = int(whole) + float(minutes) / 60
    return -value if hemisphere in "SW" else value


def decode_aprs_disagrees(report, description, decoded):
    """Why decode_aprs's reading (its description and the lines after it)
    is not the monitor's `report`, or None when it is the same: the
    position, course and speed, the Mic-E message, an object's or item's
    name and whether it is killed; a refusal; or a report's kind."""
    rest = " ".join(decoded)
    at = re.search(r"([NS]) (\d+) (\d+\.\d+), ([EW]) (\d+) (\d+\.\d+)", rest)
    if report.startswith("bad position ("):
        said = re.search(r"[Ii]nvalid|error|too long", " ".join([description] + decoded))
        return None if at is None or said else "decode_aprs reads a position: %s" % at.group(0)
    found = MONITOR_POSITION.match(report)
    if not found:
        kind = report.split(" ", 1)[0]
        if description.startswith(DECODE_APRS_KINDS.get(kind, ("?",))):
            return None
        return "decode_aprs reads a report of another kind: %s" % description
    p = found.groupdict()
    if at is None:
        return "decode_aprs reads no position: %r" % ([description] + decoded)
    lat, lon = decode_aprs_degrees(*at.groups()[:3]), decode_aprs_degrees(*at.groups()[3:])
    if abs(float(p["lat"]) - lat) > DEGREES_TOLERANCE or \
            abs(float(p["lon"]) - lon) > DEGREES_TOLERANCE:
        return "decode_aprs reads %s (%.6f %.6f)" % (at.group(0), lat, lon)
    course = re.search(r", course (\d+)", rest)
    if p["course"] != (course.group(1) if course else None):
        return "decode_aprs reads the course as %r" % (course and course.group(1))
    speed = re.search(r", (\d+) MPH", rest)
    if (p["speed"] is None) != (speed is None) or (speed is not None and abs(
            round(int(p["speed"]) * KNOTS_TO_MPH) - int(speed.group(1))) > 1):
        return "decode_aprs reads the speed as %r MPH" % (speed and speed.group(1))
    if p["mic_e"] is not None and not (description.startswith("MIC-E") and description.endswith(
            ", " + DECODE_APRS_MIC_E.get(p["mic_e"], p["mic_e"]))):
        return "decode_aprs reads the Mic-E message otherwise: %s" % description
    named = re.match(r'^(Killed )?(Object|Item), "([^"]*)"', description)
    if (p["named"] is None) != (named is None) or (named is not None and (
            p["named"] != named.group(2).lower() or p["name"] != named.group(3) or
            (p["killed"] is not None) != (named.group(1) is not None))):
        return "decode_aprs names it otherwise: %s" % description
    return None


# PNG images read here with zlib and PNG's five filters, so that what a
# program draws (the map's symbol sheet, Chromium's screenshots) is checked
# by a reader it did not make.

def png_rows(data):
    """An 8-bit PNG's rows, unfiltered: (width, height, bytes a pixel, the
    rows as bytearrays, the palette as (red, green, blue, alpha) tuples).
    RGB, RGBA (Chromium's screenshots) and palette (the symbol sheet)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: %r" % data[:8]
    at = 8
    width = height = kind = 0
    idat = b""
    rgb = alpha = b""
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        name = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == \
            zlib.crc32(name + body), "the CRC of %r" % name
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 3, 6), (depth, kind)
        elif name == b"PLTE":
            rgb = body
        elif name == b"tRNS":
            alpha = body
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    step = {2: 3, 3: 1, 6: 4}[kind]
    raw = zlib.decompress(idat)
    stride = width * step
    assert len(raw) == height * (stride + 1), "the image's data is its size"
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    palette = [(rgb[i], rgb[i + 1], rgb[i + 2], alpha[i // 3] if i // 3 < len(alpha) else 255)
               for i in range(0, len(rgb), 3)]
    return width, height, step, rows, palette


def png_pixels(data):
    """An 8-bit PNG's pixels: (width, height, rows of (red, green, blue,
    alpha) tuples)."""
    width, height, step, rows, palette = png_rows(data)
    if step == 1:
        return width, height, [[palette[i] for i in row] for row in rows]
    return width, height, [[tuple(row[x:x + 3]) + ((row[x + 3],) if step == 4 else (255,))
                            for x in range(0, len(row), step)] for row in rows]
