"""The package in a booted systemd: a Debian root (debootstrap, kept in a
cache and copied fresh for each run) booted with systemd-nspawn on a
network of its own, the package installed there with apt-get, and the
services run by that systemd as they run on a station.

    python3 -B -m pytest tests/package/systemd_test.py --deb PACKAGE [--machine-cache DIR]

In order: an older-versioned build of the package (this one with a lower
version) is installed and an instance of an older configuration (its
callsign in OPTIONS, its list in /usr/share/doc) sends; this package is
installed over it and the instance, restarted, still sends, and ends with
success on `systemctl stop`; side by side, the example as shipped (no
callsign), a list with a malformed line, an older configuration without a
callsign, a typo in OPTIONS, a list the service's user cannot read and
the tracker's placeholder callsign each fail once with status 3, their
last line naming the file and the key to mend, are not restarted, and
start with `systemctl restart` once mended, their frames reaching the
receiving service, which serves its map; INIT reaches the TNC byte for
byte, and an --init in OPTIONS loses its backslashes as the README says.

The TNCs are the tests' own: a recorder of every byte each connection
sends, run from this machine's Python in the container's network
namespace (nsenter -n), so that nothing leaves that network; the
receiving station is the package's own posbeam-monitor, inside.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from support import WAIT, kiss_source, wait_until

SUITE = "bookworm"
# What the root needs besides a minimal Debian: systemd as its init, the
# bus systemctl talks over, the map's Leaflet files (the package's
# dependency) and Xastir's symbols (its recommendation, which apt-get
# installs by default): the container has no network to fetch them.
INCLUDE = "systemd-sysv,dbus,libjs-leaflet,xastir-data"
CYCLE = 60
CALLSIGN = "N0OPR-9"
OLD_VERSION = "0.1.0+git20000101000000.0000000"

# The tests' TNC: every byte of each connection to PORT goes to
# DIR/PORT.N, N counting the connections; "ready" once all listen.
RECORDER = r"""
import os, socket, sys, threading
folder, ports = sys.argv[1], [int(p) for p in sys.argv[2:]]
def serve(listener, port):
    for n in range(1000):
        client, _ = listener.accept()
        threading.Thread(target=record, args=(client, "%s/%d.%d" % (folder, port, n)),
                         daemon=True).start()
def record(client, path):
    with open(path, "wb", buffering=0) as f:
        while True:
            data = client.recv(4096)
            if not data:
                return
            f.write(data)
listeners = []
for port in ports:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    threading.Thread(target=serve, args=(s, port), daemon=True).start()
print("ready", flush=True)
sys.stdin.read()
"""

# The map, fetched in the container's network: status, body.
FETCH = r"""
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=60) as r:
    sys.stdout.buffer.write(b"%d\n" % r.status + r.read())
"""


def run(words, **kw):
    kw.setdefault("timeout", WAIT)
    return subprocess.run(words, capture_output=True, text=True, **kw)


class Machine:
    """A booted copy of the cached root."""

    def __init__(self, cache, name):
        self.name = name
        self.root = os.path.join(cache, name)
        self.log_path = self.root + ".log"
        self.nspawn = None
        self.pid = None

    def boot(self):
        with open(self.log_path, "w") as log:
            self.nspawn = subprocess.Popen(
                ["systemd-nspawn", "--quiet", "--register=no", "--keep-unit",
                 "--private-network", "--machine", self.name, "-b", "-D", self.root],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

        def init():
            if self.nspawn.poll() is not None:
                return "ended"
            try:
                children = open("/proc/%d/task/%d/children" % (self.nspawn.pid,
                                                                self.nspawn.pid)).read().split()
            except OSError:
                return None
            # The container's init, once systemd-nspawn's own child that
            # sets it up has made way for it.
            for child in children:
                try:
                    if open("/proc/%s/comm" % child).read().strip() == "systemd":
                        return child
                except OSError:
                    pass
            return None
        pid = wait_until(init)
        assert pid and pid != "ended", "systemd-nspawn did not start the container: %s" % \
            self.log()
        self.pid = pid
        state = wait_until(lambda: self.inside(["systemctl", "is-system-running", "--wait"],
                                               check=False).stdout.strip() or None)
        assert state in ("running", "degraded"), "the container's systemd did not come up: %r" \
            "\n%s" % (state, self.log())
        if state == "degraded":
            print(self.inside(["systemctl", "--failed", "--no-pager"]).stdout, file=sys.stderr)

    def log(self):
        try:
            return open(self.log_path, errors="replace").read()[-2000:]
        except OSError:
            return ""

    def inside(self, words, check=True, **kw):
        """A command run in the container: in all its namespaces, and in its
        root and working folder (-r, -w), so that even from a chroot, where
        the container's mount namespace alone would leave the command in the
        chroot's root, it never sees this machine's files."""
        r = run(["nsenter", "-t", str(self.pid), "-a", "-r", "-w", "--"] + words, **kw)
        if check:
            assert r.returncode == 0, "in the container: %s: status %d\n%s%s" % (
                " ".join(words), r.returncode, r.stdout[-1500:], r.stderr[-1500:])
        return r

    def in_network(self, words, **kw):
        """One of this machine's programs in the container's network only."""
        return ["nsenter", "-t", str(self.pid), "-n", "--"] + words

    def write(self, path, text):
        with open(self.root + path, "w") as f:
            f.write(text)
        os.chmod(self.root + path, 0o644)

    def show(self, unit, *properties):
        out = self.inside(["systemctl", "show", "-p", ",".join(properties), unit]).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def journal(self, unit):
        return self.inside(["journalctl", "-u", unit, "--no-pager", "-o", "cat"]).stdout

    def stop(self):
        if self.nspawn is not None and self.nspawn.poll() is None:
            # systemd-nspawn asks the container's systemd to halt.
            self.nspawn.send_signal(signal.SIGTERM)
            try:
                self.nspawn.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.nspawn.kill()
                self.nspawn.wait()


@pytest.fixture(scope="module")
def deb(pytestconfig):
    value = pytestconfig.getoption("deb")
    if not value:
        raise pytest.UsageError("systemd_test.py needs --deb, the package to test")
    return os.path.abspath(value)


def cached_root(cache):
    """The debootstrapped root, made once (about 40 s, from the archive)
    and kept with the list of what it includes: made again when that
    changes."""
    base = os.path.join(cache, SUITE)
    stamp = base + ".include"
    if os.path.isdir(base) and os.path.exists(stamp) and open(stamp).read() == INCLUDE:
        return base
    shutil.rmtree(base, ignore_errors=True)
    partial = base + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    made = run(["debootstrap", "--variant=minbase", "--include=" + INCLUDE, SUITE, partial],
               timeout=1200)
    assert made.returncode == 0, "debootstrap failed: %s" % (made.stdout + made.stderr)[-2000:]
    os.rename(partial, base)
    with open(stamp, "w") as f:
        f.write(INCLUDE)
    return base


@pytest.fixture(scope="module")
def machine(pytestconfig, deb, tmp_path_factory):
    cache = os.path.abspath(pytestconfig.getoption("machine_cache"))
    os.makedirs(cache, exist_ok=True)
    base = cached_root(cache)
    nspawn_state = os.path.exists("/run/systemd/nspawn")
    lock = None
    m = Machine(cache, "posbeam-test-%d" % os.getpid())
    shutil.rmtree(m.root, ignore_errors=True)
    copied = run(["cp", "-a", "--reflink=auto", base, m.root], timeout=600)
    assert copied.returncode == 0, copied.stderr
    try:
        # minbase has no /etc/hosts: localhost would go to DNS.
        m.write("/etc/hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n")
        # The older build: this package with a lower version.
        unpacked = str(tmp_path_factory.mktemp("old") / "tree")
        assert run(["dpkg-deb", "-R", deb, unpacked]).returncode == 0
        control = os.path.join(unpacked, "DEBIAN", "control")
        text = re.sub(r"^Version: .*$", "Version: " + OLD_VERSION, open(control).read(),
                      flags=re.M)
        open(control, "w").write(text)
        built = run(["dpkg-deb", "--root-owner-group", "-b", unpacked,
                     m.root + "/root/posbeam-old.deb"])
        assert built.returncode == 0, built.stderr
        shutil.copy(deb, m.root + "/root/posbeam-new.deb")
        m.records = str(tmp_path_factory.mktemp("tnc"))
        st = os.stat(m.root)
        lock = "/run/systemd/nspawn/locks/inode-%d:%d" % (st.st_dev, st.st_ino)
        m.boot()
        yield m
    finally:
        for recorder in getattr(m, "recorders", []):
            recorder.kill()
            recorder.wait()
        m.stop()
        shutil.rmtree(m.root, ignore_errors=True)
        try:
            os.unlink(m.log_path)
        except OSError:
            pass
        # What systemd-nspawn leaves behind it: the root's lock, by its
        # inode, and its folders by the machine's name.
        if lock is not None:
            try:
                os.unlink(lock)
            except OSError:
                pass
        for path in ("/run/systemd/nspawn/propagate/" + m.name,
                     "/run/systemd/nspawn/unix-export/" + m.name):
            shutil.rmtree(path, ignore_errors=True)
        if not nspawn_state:
            shutil.rmtree("/run/systemd/nspawn", ignore_errors=True)


# The TNCs, by port: the old configuration's, INIT's, the --init in
# OPTIONS. The receiving station listens on 8001, the example's DEVICE.
OLD_PORT, INIT_PORT, OPTIONS_INIT_PORT = 8011, 8012, 8013
MONITOR_PORT, MAP_PORT = 8001, 8080


@pytest.fixture(scope="module")
def tncs(machine):
    recorder = subprocess.Popen(
        machine.in_network([sys.executable, "-I", "-c", RECORDER, machine.records] +
                           [str(p) for p in (OLD_PORT, INIT_PORT, OPTIONS_INIT_PORT)]),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    machine.recorders = [recorder]
    assert recorder.stdout.readline().strip() == "ready", "the tests' TNC did not start"
    return machine.records


def received(records, port):
    """What each connection to the port sent, in order."""
    names = sorted((n for n in os.listdir(records) if n.startswith("%d." % port)),
                   key=lambda n: int(n.split(".")[1]))
    return [open(os.path.join(records, n), "rb").read() for n in names]


def data_frames(data):
    return [f for f in data.split(b"\xc0") if f and f[0] == 0]


def frame_on_connection(records, port, connection):
    """The first data frame of that connection, once it has come."""
    def first():
        sent = received(records, port)
        if len(sent) > connection and data_frames(sent[connection]):
            return sent[connection]
        return None
    return wait_until(first, CYCLE + WAIT, 0.2)


def offset_soon():
    """--offset for a pass of the CYCLE a few seconds from now (should the
    start be slower, the next cycle's pass is within every wait's bound)."""
    return (int(time.time()) + 4) % CYCLE


def wait_state(machine, unit, states):
    return wait_until(lambda: (machine.show(unit, "ActiveState")["ActiveState"] in states and
                               machine.show(unit, "ActiveState")["ActiveState"]), WAIT, 0.2)


OLD_CONF = """DEVICE=tcp:localhost:{port}
INPUT=/usr/share/doc/posbeam/examples/beacons.txt
RATE=9600
PAUSE=5
CYCLE={cycle}
OPTIONS=--source N0OPR-7 --offset {offset}
"""

# An older configuration with no callsign at all: it sent its lines'
# own sources before.
OLD_NO_CALLSIGN = """DEVICE=tcp:localhost:8001
INPUT=/usr/share/doc/posbeam/examples/beacons.txt
RATE=9600
PAUSE=5
CYCLE=600
OPTIONS=
"""


def version(machine):
    return machine.inside(["dpkg-query", "-W", "-f=${Version}", "posbeam"]).stdout


def test_0_a_command_inside_sees_the_containers_files_only(machine):
    """What the tests run inside runs on the container's root, never on
    this machine's (from a chroot too)."""
    marker = "/root/posbeam-inside-%d" % os.getpid()
    machine.write(marker, "the container's\n")
    try:
        assert machine.inside(["cat", marker]).stdout == "the container's\n"
        here = os.path.abspath(__file__)
        assert machine.inside(["test", "-e", here], check=False).returncode == 1, \
            "%s, a file of this machine's, is seen inside" % here
        assert machine.inside(["pwd"]).stdout.strip() == "/"
    finally:
        os.unlink(machine.root + marker)


def test_1_an_older_package_runs_an_older_configuration(machine, deb, tncs):
    machine.inside(["apt-get", "install", "-y", "/root/posbeam-old.deb"],
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=300)
    assert version(machine) == OLD_VERSION
    machine.write("/etc/posbeam/old.conf",
                  OLD_CONF.format(port=OLD_PORT, cycle=CYCLE, offset=offset_soon()))
    machine.write("/etc/posbeam/oldnocall.conf", OLD_NO_CALLSIGN)
    machine.inside(["systemctl", "enable", "--now", "posbeam@old"])
    sent = frame_on_connection(tncs, OLD_PORT, 0)
    assert sent, "the older package's instance sent nothing: %s" % machine.journal("posbeam@old")
    assert kiss_source(sent) == "N0OPR-7"


def test_2_this_package_installs_over_it_and_the_configuration_still_sends(machine, deb, tncs):
    machine.inside(["apt-get", "install", "-y", "/root/posbeam-new.deb"],
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=300)
    new_version = run(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()
    assert version(machine) == new_version and new_version > OLD_VERSION
    assert os.path.isfile(machine.root + "/etc/posbeam/beacons.txt"), \
        "the upgrade brings the example list into /etc/posbeam"
    machine.write("/etc/posbeam/old.conf",
                  OLD_CONF.format(port=OLD_PORT, cycle=CYCLE, offset=offset_soon()))
    machine.inside(["systemctl", "restart", "posbeam@old"])
    sent = frame_on_connection(tncs, OLD_PORT, 1)
    assert sent, "after the upgrade the older configuration sent nothing: %s" % \
        machine.journal("posbeam@old")[-1500:]
    assert kiss_source(sent) == "N0OPR-7", "its --source in OPTIONS wins over no CALLSIGN"
    journal = machine.journal("posbeam@old")
    assert re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Attempting frame:$", journal, re.M), \
        "the journal shows the stamped lines: %r" % journal[-600:]


def test_3_a_stop_is_a_success(machine):
    machine.inside(["systemctl", "stop", "posbeam@old"])
    shown = machine.show("posbeam@old", "ActiveState", "Result", "ExecMainStatus")
    assert shown["ActiveState"] == "inactive" and shown["Result"] == "success", shown


BAD_LIST = "N0OPR>APZ001:!4903.50N/07201.75W-\nN0OPR>APZ001:!4975.00N/07201.75W-\n"
GOOD_LIST = "N0OPR>APZ001:!4903.50N/07201.75W-\n"
SHUT_LIST = "/etc/posbeam/shut.txt"
BAD_LINE_SAID = "/etc/posbeam/badlist.txt:2: malformed: latitude minutes 75 are not below 60"

# The unfit starts, run side by side: unit, its configuration (None: as
# it is), the line its journal ends with, and, for those that send once
# mended, their callsign.
UNFIT = [
    ("posbeam@example", None,
     "No callsign: fill in CALLSIGN in /etc/posbeam/example.conf with your own.", CALLSIGN),
    ("posbeam@badlist", {"CALLSIGN": "N0OPR-8", "INPUT": "/etc/posbeam/badlist.txt"},
     "Not started: mend the list that INPUT in /etc/posbeam/badlist.conf names "
     "(/etc/posbeam/badlist.txt: the lines above say why).", "N0OPR-8"),
    ("posbeam@oldnocall", None,
     "No callsign: fill in CALLSIGN in /etc/posbeam/oldnocall.conf with your own.", None),
    ("posbeam@typo", {"CALLSIGN": "N0OPR-11", "OPTIONS": "--max-rat 6/60"},
     "Not started: mend OPTIONS in /etc/posbeam/typo.conf (Invalid option --max-rat: "
     "unknown option).", "N0OPR-11"),
    ("posbeam@shut", {"CALLSIGN": "N0OPR-12", "INPUT": SHUT_LIST},
     "Not started: mend INPUT in /etc/posbeam/shut.conf (Unable to open input file "
     "%s: Permission denied)." % SHUT_LIST, "N0OPR-12"),
    ("posbeam-tracker@car", {"CALLSIGN": "N0CALL-6"},
     "No callsign: fill in CALLSIGN in /etc/posbeam/tracker-car.conf with your own "
     "(N0CALL is a placeholder, not a callsign: give your own).", None),
]


def with_keys(text, keys):
    """A configuration's text with these keys' lines set to these values."""
    for key, value in keys.items():
        text = re.sub(r"^%s=.*$" % key, lambda _: "%s=%s" % (key, value), text, flags=re.M)
    return text


def conf_path(unit):
    kind, _, instance = unit.partition("@")
    return "/etc/posbeam/%s%s.conf" % ("tracker-" if kind == "posbeam-tracker" else "",
                                       instance)


def program_lines(machine, unit):
    """What the unit's program wrote, without systemd's own lines."""
    return machine.inside(["journalctl", "_SYSTEMD_UNIT=%s.service" % unit, "--no-pager",
                           "-o", "cat"]).stdout.splitlines()


@pytest.fixture(scope="module")
def receiver(machine):
    """posbeam-monitor@rx, listening on the example's TNC port, its map on
    MAP_PORT."""
    machine.write("/etc/posbeam/monitor-rx.conf",
                  "TNC=--listen %d\nOPTIONS=--http %d\n" % (MONITOR_PORT, MAP_PORT))
    machine.inside(["systemctl", "enable", "--now", "posbeam-monitor@rx"])
    assert wait_until(lambda: "map at http://127.0.0.1:%d/" % MAP_PORT in
                      machine.journal("posbeam-monitor@rx"), WAIT, 0.2), \
        machine.journal("posbeam-monitor@rx")
    return machine


def test_4_an_unfit_start_fails_once_and_is_not_restarted(receiver):
    machine = receiver
    example = open(machine.root + "/etc/posbeam/example.conf").read()
    tracker = open(machine.root + "/etc/posbeam/tracker-example.conf").read()
    machine.write("/etc/posbeam/badlist.txt", BAD_LIST)
    machine.write(SHUT_LIST, GOOD_LIST)
    os.chmod(machine.root + SHUT_LIST, 0o600)  # root's: the service's user cannot read it
    for unit, keys, _, _ in UNFIT:
        if keys is not None:
            base = tracker if unit.startswith("posbeam-tracker@") else example
            machine.write(conf_path(unit), with_keys(base, keys))
    machine.inside(["systemctl", "enable", "--now"] + [u for u, _, _, _ in UNFIT], check=False)
    for unit, _, said, _ in UNFIT:
        assert wait_state(machine, unit, ("failed",)), "%s did not fail: %s" % (
            unit, machine.journal(unit)[-800:])
        shown = machine.show(unit, "ExecMainStatus", "Result")
        assert shown == {"ExecMainStatus": "3", "Result": "exit-code"}, (unit, shown)
        lines = program_lines(machine, unit) or [""]
        assert lines[-1].endswith(said), "%s's last line says what to mend: %r" % (
            unit, lines[-6:])
    assert any(line.endswith(BAD_LINE_SAID) for line in program_lines(machine,
                                                                      "posbeam@badlist")), \
        "the check names the malformed line"
    # Not tried again: past the units' RestartSec, still failed, no restart.
    restart_s = max(parse_seconds(machine.show(u, "RestartUSec")["RestartUSec"])
                    for u, _, _, _ in UNFIT)
    deadline = time.monotonic() + restart_s + 3
    while time.monotonic() < deadline:
        for unit, _, _, _ in UNFIT:
            shown = machine.show(unit, "ActiveState", "NRestarts")
            assert shown == {"ActiveState": "failed", "NRestarts": "0"}, (unit, shown)
        time.sleep(0.5)  # looked at again and again until the time has passed


def parse_seconds(text):
    """systemctl show's time span ("10s", "1min 30s", "100ms") in seconds."""
    total = 0.0
    for number, unit in re.findall(r"([\d.]+)\s*(min|ms|us|s|h)", text):
        total += float(number) * {"h": 3600, "min": 60, "s": 1, "ms": 1e-3, "us": 1e-6}[unit]
    return total


def test_5_mended_they_start_with_a_restart(receiver):
    machine = receiver
    offset = offset_soon()
    mended = {
        "posbeam@example": {"CALLSIGN": CALLSIGN},
        "posbeam@badlist": {},
        "posbeam@typo": {"OPTIONS": "--max-rate 6/60"},
        "posbeam@shut": {},
        "posbeam-tracker@car": {"CALLSIGN": "N0OPR-6"},
    }
    machine.write("/etc/posbeam/badlist.txt", GOOD_LIST)
    os.chmod(machine.root + SHUT_LIST, 0o644)
    for unit, keys in mended.items():
        text = with_keys(open(machine.root + conf_path(unit)).read(), keys)
        if not unit.startswith("posbeam-tracker@"):
            # A pass soon after the configuration's own OPTIONS.
            text = re.sub(r"^CYCLE=.*$", "CYCLE=%d" % CYCLE, text, flags=re.M)
            text = re.sub(r"^(OPTIONS=.*)$", r"\1 --offset %d" % offset, text, flags=re.M)
        machine.write(conf_path(unit), text)
    machine.inside(["systemctl", "restart"] + list(mended))
    for unit in mended:
        assert wait_state(machine, unit, ("active",)), machine.journal(unit)[-800:]
    # The tracker runs, waiting for gpsd, which this machine does not have.
    assert wait_until(lambda: any("gpsd" in line for line in
                                  program_lines(machine, "posbeam-tracker@car")), WAIT, 0.2), \
        machine.journal("posbeam-tracker@car")[-800:]
    expected = {callsign for _, _, _, callsign in UNFIT if callsign}

    def heard():
        got = fetch(machine, "/positions.geojson")
        if got[0] != 200:
            return None
        sources = {f["properties"].get("source") for f in json.loads(got[1])["features"]}
        return sources if expected <= sources else None
    sources = wait_until(heard, CYCLE + WAIT, 0.5)
    assert sources, "the receiving station did not hear every mended station %r: %r\n%s" % (
        expected, fetch(machine, "/positions.geojson"),
        machine.journal("posbeam-monitor@rx")[-800:])
    machine.inside(["systemctl", "stop", "posbeam-tracker@car"])


def fetch(machine, path):
    r = run(machine.in_network([sys.executable, "-I", "-c", FETCH,
                                "http://127.0.0.1:%d%s" % (MAP_PORT, path)]))
    if r.returncode != 0:
        return (0, r.stderr)
    status, _, body = r.stdout.partition("\n")
    return (int(status), body)


def test_6_the_receiving_station_serves_its_map_with_debians_leaflet(receiver):
    page = fetch(receiver, "/")
    assert page[0] == 200 and "leaflet" in page[1].lower(), page
    leaflet = fetch(receiver, "/leaflet/leaflet.js")
    assert leaflet[0] == 200 and \
        leaflet[1] == open(receiver.root + "/usr/share/javascript/leaflet/leaflet.js").read()
    # The symbols drawn from the recommended package, where Debian puts it.
    sheet = subprocess.run(receiver.in_network([sys.executable, "-I", "-c", FETCH,
                                                "http://127.0.0.1:%d/symbols.png" % MAP_PORT]),
                           capture_output=True, timeout=WAIT)
    assert sheet.stdout.startswith(b"200\n\x89PNG\r\n"), (sheet.stdout[:16], sheet.stderr)


@pytest.mark.parametrize("name, port, line, arrives", [
    ("init", INIT_PORT, "INIT='KISS ON\\r'", b"KISS ON\r"),
    # The README's warning: $OPTIONS loses its backslashes.
    ("optionsinit", OPTIONS_INIT_PORT, "OPTIONS='--init=KISS\\x20ON\\r'", b"KISSx20ONr"),
], ids=["INIT", "--init in OPTIONS"])
def test_7_init_reaches_the_tnc_as_written(machine, tncs, name, port, line, arrives):
    machine.write("/etc/posbeam/%s.conf" % name,
                  "CALLSIGN=%s\nDEVICE=tcp:localhost:%d\nINPUT=/etc/posbeam/beacons.txt\n"
                  "RATE=9600\nPAUSE=5\nCYCLE=600\n%s\n" % (CALLSIGN, port, line))
    machine.inside(["systemctl", "start", "posbeam@" + name])
    def first_bytes():
        sent = received(tncs, port)
        return sent[0][:len(arrives)] if sent and len(sent[0]) >= len(arrives) else None
    got = wait_until(first_bytes, WAIT, 0.2)
    assert got == arrives, "the TNC received %r: %s" % (
        received(tncs, port), machine.journal("posbeam@" + name)[-600:])
    machine.inside(["systemctl", "stop", "posbeam@" + name])
    sent = received(tncs, port)[0]
    assert sent[len(arrives):len(arrives) + 1] in (b"", b"\xc0"), \
        "nothing but the text before the KISS bytes: %r" % sent[:40]


if __name__ == "__main__":
    # scripts/test makes the root in the background while other stages
    # run: systemd_test.py --make-root CACHE.
    if len(sys.argv) == 3 and sys.argv[1] == "--make-root":
        os.makedirs(sys.argv[2], exist_ok=True)
        cached_root(sys.argv[2])
    else:
        sys.exit("usage: systemd_test.py --make-root CACHE (or run it under pytest)")
