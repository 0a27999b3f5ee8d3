"""The services' commands as systemd runs them, without systemd: the
unit's ExecStartPre and ExecStart, their variables filled from the example
configuration the way systemd fills them ("$VAR" split at blanks, "${VAR}"
one word, "%i" the instance, "%S" /var/lib), run as a user in dialout, as
the unit runs them, against a pty TNC whose device belongs to dialout as a
USB serial TNC's does. The check passes and the first frame arrives; a list
with a malformed line fails the start at the check, with status 3. The
monitor's unit, as its user, connects to a KISS TCP TNC of the test's own
and writes its files into its state directory, its map served.

    python3 -B -m pytest tests/package/service_run.py --root ROOT [--emulator EMULATOR]

ROOT is an unpacked package (ROOT/lib/systemd/system, ROOT/etc/posbeam...),
EMULATOR qemu-user for a cross-built package's programs.
"""
import grp
import http.client
import json
import os
import re
import shlex
import signal
import subprocess
import time

import pytest

from support import WAIT, Background, Tnc, element, frame, kiss, wait_until

NOBODY = 65534
CYCLE = 60


@pytest.fixture(scope="module")
def root(pytestconfig):
    value = pytestconfig.getoption("root")
    if not value:
        raise pytest.UsageError("service_run.py needs --root, an unpacked package")
    return os.path.abspath(value)


@pytest.fixture(scope="module")
def emulator(pytestconfig):
    value = pytestconfig.getoption("emulator")
    return [value] if value else []


def environment_file(path):
    """KEY=value lines as systemd reads an EnvironmentFile: comments and
    blank lines skipped; single quotes keep everything, double quotes
    take backslash escapes, a backslash outside quotes keeps the next
    character."""
    values = {}
    for line in open(path):
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        key, _, raw = line.partition("=")
        value, i, quote = "", 0, None
        while i < len(raw):
            c = raw[i]
            if quote == "'":
                if c == "'":
                    quote = None
                else:
                    value += c
            elif quote == '"':
                if c == '"':
                    quote = None
                elif c == "\\" and i + 1 < len(raw):
                    i += 1
                    value += raw[i]
                else:
                    value += c
            elif c in "'\"":
                quote = c
            elif c == "\\" and i + 1 < len(raw):
                i += 1
                value += raw[i]
            else:
                value += c
            i += 1
        values[key.strip()] = value
    return values


def unit_commands(unit):
    commands = {}
    for line in open(unit):
        m = re.match(r"^(ExecStartPre|ExecStart)=(.*)$", line.rstrip("\n"))
        if m:
            commands[m.group(1)] = m.group(2)
    return commands


def expand(command, values, instance):
    """The words of a command line after systemd's substitutions."""
    words = []
    command = command.replace("%i", instance).replace("%S", values.get("%S", "/var/lib"))
    for word in shlex.split(command):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            words.extend(values.get(whole.group(1), "").split())
            continue
        words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                            lambda m: values.get(m.group(1), ""), word))
    return words


def in_root(root, emulator, words):
    """The unit's programs and the package's files, from the unpacked root."""
    out = []
    for w in words:
        if w.startswith("/usr/") and os.path.exists(root + w):
            w = root + w
        out.append(w)
    if out and out[0].startswith(root + "/usr/bin/"):
        out = emulator + out
    return out


def as_service_user(words):
    dialout = grp.getgrnam("dialout").gr_gid
    if os.geteuid() != 0:
        return words  # a normal user's own run: the device is its own anyway
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
            "--groups=%d" % dialout, "--"] + words


# ---------------------------------------------------------------- posbeam-monitor@

@pytest.fixture(scope="module")
def monitor_values(root):
    return environment_file(os.path.join(root, "etc/posbeam/monitor-example.conf"))


def test_the_monitors_example_connects_to_a_software_tnc_and_serves_the_map(monitor_values):
    assert (monitor_values.get("SOURCE"), monitor_values.get("OPTIONS")) == \
        ("--connect localhost:8001", "--http 8080")


@pytest.fixture(scope="module")
def monitor_unit_run(root, emulator, monitor_values):
    """The monitor's unit, as its user, on a TNC of the test's own that sends
    one position, its map on a port the system picks: the state directory,
    the monitor and its map's port, once the GeoJSON file holds the position."""
    unit = os.path.join(root, "lib/systemd/system/posbeam-monitor@.service")
    values = dict(monitor_values)
    tnc = Tnc()
    values["SOURCE"] = "--connect 127.0.0.1:%d" % tnc.port
    values["OPTIONS"] = "--http 0"
    # The state directory, as systemd makes it for the unit's user.
    state = os.path.join(root, "var/lib/posbeam-monitor")
    os.makedirs(state)
    if os.geteuid() == 0:
        os.chown(state, NOBODY, NOBODY)
    values["%S"] = os.path.dirname(state)
    start = as_service_user(in_root(root, emulator,
                                    expand(unit_commands(unit)["ExecStart"], values, "rx")))
    monitor = Background(start)
    try:
        port = int(monitor.expect(r"^map at http://127\.0\.0\.1:(\d+)/$",
                                  "the monitor's unit says where its map is").group(1))
        tnc.send(kiss(frame(("N0CALL", 0), ("APZ001", 0), [], element(1 << 28, -(1 << 29)))))

        def features():
            try:
                return json.load(open(os.path.join(state, "rx.geojson")))["features"]
            except (OSError, ValueError):
                return []
        wait_until(features, WAIT, 0.1)
        yield state, monitor, port
    finally:
        monitor.stop()
        tnc.stop()


def test_the_monitors_unit_writes_its_files_into_its_state_directory(monitor_unit_run):
    state, monitor, _ = monitor_unit_run
    try:
        features = json.load(open(os.path.join(state, "rx.geojson")))["features"]
    except (OSError, ValueError) as e:
        pytest.fail("no GeoJSON file of the position (%s): %s" % (e, monitor.describe()))
    assert len(features) == 1, "the GeoJSON file holds the position"
    assert os.path.getsize(os.path.join(state, "rx.pcap")) > 24, "the pcap file holds the frame"
    assert os.path.exists(os.path.join(state, "rx.gpx")), "the GPX file is there"
    if os.geteuid() == 0:
        owners = {os.stat(os.path.join(state, "rx." + e)).st_uid
                  for e in ("geojson", "pcap", "gpx")}
        assert owners == {NOBODY}, "the files are the service user's"


def test_the_monitors_unit_serves_its_map_and_ends_cleanly(monitor_unit_run):
    _, monitor, port = monitor_unit_run
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    c.request("GET", "/positions.geojson")
    reply = c.getresponse()
    body = reply.read()
    c.close()
    assert reply.status == 200 and b"N0CALL" in body, "the map shows the station"
    status, stderr = monitor.stop()
    assert status == 0, "the monitor's unit ends cleanly: %d %r" % (status, stderr[-200:])


# ---------------------------------------------------------------- posbeam@

@pytest.fixture(scope="module")
def beacon_unit(root):
    unit = os.path.join(root, "lib/systemd/system/posbeam@.service")
    values = environment_file(os.path.join(root, "etc/posbeam/example.conf"))
    return unit, unit_commands(unit), values, open(unit).read()


def test_the_example_uses_a_software_tncs_kiss_tcp_port(beacon_unit):
    assert beacon_unit[2].get("DEVICE") == "tcp:localhost:8001"


@pytest.fixture
def service_tnc(pty_tnc):
    """The pty TNC, as a USB serial TNC is: root's, group dialout, 0660."""
    if os.geteuid() == 0:
        os.chown(pty_tnc.device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(pty_tnc.device, 0o660)
    return pty_tnc


def test_the_list_passes_the_check_and_its_first_frame_arrives(root, emulator, beacon_unit,
                                                               service_tnc):
    _, commands, example, text = beacon_unit
    values = dict(example, DEVICE=service_tnc.device, CYCLE=str(CYCLE))
    pre = as_service_user(in_root(root, emulator,
                                  expand(commands["ExecStartPre"], values, "example")))
    run = subprocess.run(pre, capture_output=True, text=True, timeout=WAIT)
    assert run.returncode == 0 and "0 malformed" in run.stdout, \
        "ExecStartPre: the example list passes the check (status %d): %r" % (
            run.returncode, (run.stdout + run.stderr)[-300:])

    # A cycle that begins in a few seconds (the first pass waits for the
    # next start of a cycle); should the start be slower than that, the
    # next cycle's start is within the wait's bound.
    values["OPTIONS"] = (values.get("OPTIONS", "") + " --offset %d" %
                         ((int(time.time()) + 3) % CYCLE)).strip()
    start = as_service_user(in_root(root, emulator,
                                    expand(commands["ExecStart"], values, "example")))
    assert "--reconnect" in start and "--timestamps" in start and "--cycle" in start, \
        "ExecStart: %r" % start
    beacon = subprocess.Popen(start, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + CYCLE + WAIT
        while time.monotonic() < deadline and service_tnc.received.count(b"\xc0") < 2:
            service_tnc.collect(0.2)
    finally:
        beacon.send_signal(signal.SIGTERM)
        out, err = beacon.communicate(timeout=WAIT)
    frames = [f for f in service_tnc.received.split(b"\xc0") if f]
    first_source = bytes(ord(c) << 1 for c in "N0CALL")
    assert len(frames) >= 1 and frames[0][0] == 0 and frames[0][8:14] == first_source and \
        b"\x03\x77" in frames[0][15:17 + 7 * 2], \
        "the list's first frame arrives as the service's user: %r (%r)" % (
            service_tnc.received[:40], err[-200:])
    success = [int(s) for s in re.search(r"^SuccessExitStatus=(.*)$", text, re.M).group(1).split()]
    assert beacon.returncode in success, \
        "a stop ends it with a status the unit calls success: %d %r" % (beacon.returncode,
                                                                        err[-200:])
    assert re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ", out, re.M), \
        "its console lines carry their times: %r" % out[:200]


def test_a_malformed_line_fails_the_start_with_status_3_not_retried(root, emulator,
                                                                     beacon_unit):
    _, commands, example, text = beacon_unit
    # In the root, which the service's user can read.
    bad = os.path.join(root, "bad-list.txt")
    with open(bad, "w") as f:
        f.write(open(os.path.join(root, "usr/share/doc/posbeam/examples/beacons.txt")).read())
        f.write("N0CALLXYZ>APZ001:!4903.50N/07201.75W-\n")
    os.chmod(bad, 0o644)
    values = dict(example, INPUT=bad, CYCLE=str(CYCLE))
    pre = as_service_user(in_root(root, emulator,
                                  expand(commands["ExecStartPre"], values, "example")))
    run = subprocess.run(pre, capture_output=True, text=True, timeout=WAIT)
    prevent = re.search(r"^RestartPreventExitStatus=(.*)$", text, re.M).group(1)
    assert run.returncode == 3 and "malformed: " in run.stdout, \
        "a malformed line fails the start with status 3 (%d): %r" % (run.returncode,
                                                                     run.stdout[-200:])
    assert "3" in prevent.split(), "and the unit does not try again for it"
    os.unlink(bad)
