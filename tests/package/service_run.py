"""The services' commands as systemd runs them, without systemd: the
unit's ExecStart, its variables filled from a configuration the way
systemd fills them ("$VAR" split into words at blanks outside quotes, its
backslashes taken away; "${VAR}" one word, as written; "%i" the instance,
"%S" /var/lib), run as a user in dialout, as the unit runs them, against a
pty TNC whose device belongs to dialout as a USB serial TNC's does. With a
callsign the INIT text and then the first frame arrive, from that
callsign; the example as shipped (no callsign), a placeholder callsign, a
list with a malformed line, a list its user cannot read and a typo in a
key each end the start with status 3 before the port opens, naming the
key to mend; an older configuration (its callsign in OPTIONS, its list in
/usr/share/doc) still sends. The tracker's unit refuses the same way,
before gpsd or the port is connected to, an older SOURCE key among them.
The monitor's unit, as its user, connects to a KISS TCP TNC of the test's
own and writes its files into its state directory, its map served; an
older configuration naming its TNC SOURCE still runs, and a typo ends it
with 2, naming the key. tests/package/systemd_test.py
runs the same units in a booted systemd.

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

from support import WAIT, Background, Tnc, element, frame, kiss, kiss_source, wait_until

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


def environment_text(text):
    """environment_file, of a configuration's text."""
    return environment_lines(text.splitlines())


def environment_file(path):
    return environment_lines(open(path))


def environment_lines(lines):
    """KEY=value lines as systemd reads an EnvironmentFile: comments and
    blank lines skipped; single quotes keep everything, double quotes
    take backslash escapes, a backslash outside quotes keeps the next
    character."""
    values = {}
    for line in lines:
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
        m = re.match(r"^(ExecStartPre|ExecStartPost|ExecStart)=(.*)$", line.rstrip("\n"))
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
            # systemd splits it as a shell would: quotes group, a
            # backslash is taken away.
            words.extend(shlex.split(values.get(whole.group(1), "")))
            continue
        words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                            lambda m: values.get(m.group(1), ""), word))
    return words


def in_root(root, emulator, words):
    """The unit's programs and the package's files, from the unpacked root."""
    out = []
    for w in words:
        if w.startswith(("/usr/", "/etc/posbeam/")) and os.path.exists(root + w):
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
    assert (monitor_values.get("TNC"), monitor_values.get("OPTIONS")) == \
        ("--connect localhost:8001", "--http 8080")


def monitor_start(root, emulator, values, instance):
    """The monitor unit's state directory, as systemd makes it for the
    unit's user, and its start for the instance with these values."""
    unit = os.path.join(root, "lib/systemd/system/posbeam-monitor@.service")
    state = os.path.join(root, "var/lib/posbeam-monitor")
    os.makedirs(state, exist_ok=True)
    if os.geteuid() == 0:
        os.chown(state, NOBODY, NOBODY)
    values = dict(values, **{"%S": os.path.dirname(state)})
    return state, as_service_user(in_root(root, emulator,
                                          expand(unit_commands(unit)["ExecStart"], values,
                                                 instance)))


@pytest.fixture(scope="module")
def monitor_unit_run(root, emulator, monitor_values):
    """The monitor's unit, as its user, on a TNC of the test's own that sends
    one position, its map on a port the system picks: the state directory,
    the monitor and its map's port, once the GeoJSON file holds the position."""
    tnc = Tnc()
    values = dict(monitor_values, TNC="--connect 127.0.0.1:%d" % tnc.port, OPTIONS="--http 0")
    state, start = monitor_start(root, emulator, values, "rx")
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


def test_an_older_monitor_configuration_still_names_its_tnc_as_source(root, emulator):
    # A configuration made from an older example names its TNC SOURCE.
    tnc = Tnc()
    values = environment_text("SOURCE=--connect 127.0.0.1:%d\nOPTIONS=--http 0\n" % tnc.port)
    _, start = monitor_start(root, emulator, values, "older")
    monitor = Background(start)
    try:
        monitor.expect(r"^map at http://127\.0\.0\.1:\d+/$", "the older configuration starts")
        tnc.send(kiss(frame(("N0OLD", 0), ("APZ001", 0), [], element(1 << 28, -(1 << 29)))))
        monitor.expect(r"N0OLD", "the frames of the TNC named SOURCE are heard")
    finally:
        status, stderr = monitor.stop()
        tnc.stop()
    assert status == 0, "and it ends cleanly: %d %r" % (status, stderr[-200:])


@pytest.mark.parametrize("conf, said", [
    ("TNC=--connect localhost:8001\nOPTIONS=--htpp 8080",
     "mend OPTIONS in /etc/posbeam/monitor-rx.conf (--htpp: unknown option)"),
    ("TNC=--conect localhost:8001\nOPTIONS=--http 8080",
     "mend TNC in /etc/posbeam/monitor-rx.conf (--conect: unknown option)"),
    ("TNC=--connect localhost:8001\nSOURCE=--connect localhost:8002",
     "mend SOURCE in /etc/posbeam/monitor-rx.conf"),
], ids=["a typo in OPTIONS", "a typo in TNC", "both TNC and SOURCE"])
def test_an_unfit_monitor_configuration_names_its_key_and_ends_with_2(root, emulator, conf,
                                                                       said):
    _, start = monitor_start(root, emulator, environment_text(conf), "rx")
    run = subprocess.run(start, capture_output=True, text=True, timeout=WAIT)
    last = run.stderr.splitlines()[-1:] or [""]
    assert run.returncode == 2 and \
        last[0].startswith("posbeam-monitor: not started: " + said), \
        "status 2, its last line naming the file and the key (%d): %r" % (run.returncode,
                                                                         run.stderr[-300:])


# ---------------------------------------------------------------- posbeam@

CALLSIGN = "N0OPR-9"


@pytest.fixture
def service_tnc(pty_tnc):
    """The pty TNC, as a USB serial TNC is: root's, group dialout, 0660."""
    if os.geteuid() == 0:
        os.chown(pty_tnc.device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(pty_tnc.device, 0o660)
    return pty_tnc


@pytest.fixture(scope="module")
def beacon_unit(root):
    unit = os.path.join(root, "lib/systemd/system/posbeam@.service")
    text = open(unit).read()
    example = environment_file(os.path.join(root, "etc/posbeam/example.conf"))
    return unit_commands(unit), example, text


def test_the_example_is_a_software_tnc_a_list_in_etc_and_no_callsign(root, beacon_unit):
    commands, example, text = beacon_unit
    assert example.get("DEVICE") == "tcp:localhost:8001"
    assert example.get("CALLSIGN") == "" and example.get("INIT") == "", \
        "the callsign and the INIT text are the operator's to fill in"
    assert example.get("INPUT") == "/etc/posbeam/beacons.txt" and \
        os.path.isfile(root + example["INPUT"]), "the example's list is in /etc/posbeam"
    assert list(commands) == ["ExecStart"], \
        "no ExecStartPre: the main process checks, so that its 3 is not retried"
    prevent = re.search(r"^RestartPreventExitStatus=(.*)$", text, re.M).group(1).split()
    assert "3" in prevent, "an unfit start (3) is not tried again"


def start_words(root, emulator, beacon_unit, values, instance="example"):
    commands = beacon_unit[0]
    return as_service_user(in_root(root, emulator, expand(commands["ExecStart"], values,
                                                          instance)))


def configuration(example, text):
    """The example's values with those of a configuration's text over them."""
    values = dict(example)
    values.update(environment_text(text))
    return values


def soon(values):
    """A cycle of a minute whose pass begins in a few seconds (the first
    pass waits for the next start of a cycle); should the start be slower
    than that, the next cycle's start is within the wait's bound."""
    values = dict(values, CYCLE=str(CYCLE))
    values["OPTIONS"] = (values.get("OPTIONS", "") + " --offset %d" %
                         ((int(time.time()) + 3) % CYCLE)).strip()
    return values


def first_frame(start, tnc):
    """Runs the start until its first frame reaches the TNC, then stops it:
    everything the TNC received, the status and the console."""
    beacon = subprocess.Popen(start, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + CYCLE + WAIT
        while time.monotonic() < deadline and tnc.received.count(b"\xc0") < 2 and \
                beacon.poll() is None:
            tnc.collect(0.2)
    finally:
        beacon.send_signal(signal.SIGTERM)
        out, err = beacon.communicate(timeout=WAIT)
    return tnc.received, beacon.returncode, out + err


def test_with_a_callsign_the_init_text_and_the_first_frame_arrive(root, emulator, beacon_unit,
                                                                 service_tnc):
    values = soon(configuration(beacon_unit[1], "CALLSIGN=%s\nINIT='KISS ON\\r'\n" % CALLSIGN))
    values["DEVICE"] = service_tnc.device
    start = start_words(root, emulator, beacon_unit, values)
    assert "--reconnect" in start and "--timestamps" in start and "--check-first" in start, \
        "ExecStart: %r" % start
    wire, status, console = first_frame(start, service_tnc)
    assert wire.startswith(b"KISS ON\r\xc0"), \
        "the INIT text arrives as written, before the first KISS byte: %r (%d %r)" % (
            wire[:40], status, console[-300:])
    assert kiss_source(wire) == CALLSIGN, "every frame is sent from CALLSIGN"
    success = re.search(r"^SuccessExitStatus=(.*)$", beacon_unit[2], re.M).group(1).split()
    assert str(status) in success, \
        "a stop ends it with a status the unit calls success: %d %r" % (status, console[-200:])
    assert re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ", console, re.M), \
        "its console lines carry their times: %r" % console[:200]


def test_an_older_configuration_still_sends_from_its_callsign_in_options(root, emulator,
                                                                        beacon_unit,
                                                                        service_tnc):
    # As a configuration made from an older example reads: no CALLSIGN nor
    # INIT, the callsign in OPTIONS, the list where the documentation is.
    old = ("DEVICE=%s\nINPUT=/usr/share/doc/posbeam/examples/beacons.txt\nRATE=9600\n"
           "PAUSE=5\nCYCLE=600\nOPTIONS=--source N0OPR-7 --path WIDE1-1\n" % service_tnc.device)
    values = soon(environment_text(old))
    wire, status, console = first_frame(start_words(root, emulator, beacon_unit, values),
                                        service_tnc)
    assert kiss_source(wire) == "N0OPR-7", \
        "the callsign in OPTIONS wins over the empty CALLSIGN: %r" % console[-300:]


def bad_list(root):
    """The example's list with a malformed line after its own, in the root,
    which the service's user can read: its path and the line's number."""
    bad = os.path.join(root, "bad-list.txt")
    lines = open(os.path.join(root, "etc/posbeam/beacons.txt")).read().splitlines()
    with open(bad, "w") as f:
        f.write("\n".join(lines + ["N0OPR>APZ001:!4975.00N/07201.75W-"]) + "\n")
    os.chmod(bad, 0o644)
    return bad, len(lines) + 1


def shut_list(root):
    """The example's list, which the service's user cannot read: root's
    own under root, and closed to its owner as anyone else."""
    shut = os.path.join(root, "shut-list.txt")
    with open(shut, "w") as f:
        f.write(open(os.path.join(root, "etc/posbeam/beacons.txt")).read())
    os.chmod(shut, 0o600 if os.geteuid() == 0 else 0)
    return shut


@pytest.mark.parametrize("conf, said", [
    ("", "No callsign: fill in CALLSIGN in /etc/posbeam/example.conf with your own."),
    ("CALLSIGN=N0CALL-9", "No callsign: fill in CALLSIGN in /etc/posbeam/example.conf with "
                          "your own (N0CALL is a placeholder, not a callsign: give your own)."),
    ("CALLSIGN=N0OPR-9\nINPUT=BAD",
     "BAD:LINE: malformed: latitude minutes 75 are not below 60"),
    ("CALLSIGN=N0OPR-9\nOPTIONS=--max-rat 6/60",
     "Not started: mend OPTIONS in /etc/posbeam/example.conf "
     "(Invalid option --max-rat: unknown option)."),
    ("CALLSIGN=N0OPR-9\nINPUT=SHUT",
     "Not started: mend INPUT in /etc/posbeam/example.conf "
     "(Unable to open input file SHUT: Permission denied)."),
    ("CALLSIGN=N0OPR-9\nRATE=96OO",
     "Not started: mend RATE in /etc/posbeam/example.conf (Invalid baud rate specified)."),
], ids=["the example as shipped", "a placeholder callsign", "a malformed line",
        "a typo in OPTIONS", "a list its user cannot read", "a typo in RATE"])
def test_an_unfit_start_ends_with_3_before_the_port_opens(root, emulator, beacon_unit,
                                                          service_tnc, conf, said):
    bad, line = bad_list(root)
    shut = shut_list(root)
    said = said.replace("BAD", bad).replace("LINE", str(line)).replace("SHUT", shut)
    try:
        values = configuration(beacon_unit[1], conf.replace("BAD", bad).replace("SHUT", shut))
        values["DEVICE"] = service_tnc.device
        start = start_words(root, emulator, beacon_unit, values)
        run = subprocess.run(start, capture_output=True, text=True, timeout=WAIT)
    finally:
        os.unlink(bad)
        os.unlink(shut)
    service_tnc.collect(0.2)
    lines = run.stdout.splitlines() or [""]
    assert run.returncode == 3 and any(line.endswith(said) for line in lines), \
        "status 3, saying what to mend (%d): %r" % (run.returncode, run.stdout[-300:])
    assert re.search(r"(Not started: mend .* in /etc/posbeam/example\.conf|No callsign: fill in "
                     r"CALLSIGN in /etc/posbeam/example\.conf)", lines[-1]), \
        "its last line names the file and the key: %r" % lines[-1]
    assert service_tnc.received == b"", "nothing reaches the TNC: %r" % service_tnc.received


# ---------------------------------------------------------------- posbeam-tracker@

@pytest.fixture(scope="module")
def tracker_unit(root):
    unit = os.path.join(root, "lib/systemd/system/posbeam-tracker@.service")
    example = environment_file(os.path.join(root, "etc/posbeam/tracker-example.conf"))
    return unit_commands(unit), example


@pytest.mark.parametrize("conf, said", [
    ("", "No callsign: fill in CALLSIGN in /etc/posbeam/tracker-car.conf with your own."),
    ("CALLSIGN=N0CALL", "No callsign: fill in CALLSIGN in /etc/posbeam/tracker-car.conf with "
                        "your own (N0CALL is a placeholder, not a callsign: give your own)."),
    ("SOURCE=N0OPR-7", "Not started: rename SOURCE to CALLSIGN in "
                       "/etc/posbeam/tracker-car.conf."),
    ("CALLSIGN=N0OPR-9\nOPTIONS=--pth WIDE1-1",
     "Not started: mend OPTIONS in /etc/posbeam/tracker-car.conf "
     "(Invalid option --pth: unknown option)."),
], ids=["the example as shipped", "a placeholder callsign", "an older SOURCE key",
        "a typo in OPTIONS"])
def test_an_unfit_tracker_ends_with_3_before_gpsd_or_the_port(root, emulator, tracker_unit,
                                                              conf, said):
    # GPSD and DEVICE name listeners of the test's own: nothing may reach
    # either.
    gpsd, tnc = Tnc(), Tnc()
    try:
        values = configuration(tracker_unit[1], conf)
        values["GPSD"] = "127.0.0.1:%d" % gpsd.port
        values["DEVICE"] = "tcp:127.0.0.1:%d" % tnc.port
        start = as_service_user(in_root(root, emulator,
                                        expand(tracker_unit[0]["ExecStart"], values, "car")))
        run = subprocess.run(start, capture_output=True, text=True, timeout=WAIT)
    finally:
        gpsd.stop()
        tnc.stop()
    assert run.returncode == 3 and any(line.endswith(said) for line in run.stdout.splitlines()), \
        "status 3, saying what to mend (%d): %r" % (run.returncode, run.stdout[-300:])
    assert not gpsd.clients and not tnc.clients, "neither gpsd nor the TNC is connected to"
