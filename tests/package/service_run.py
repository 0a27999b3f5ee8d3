#!/usr/bin/env python3
"""The services' commands as systemd runs them, without systemd: the
unit's ExecStartPre and ExecStart, their variables filled from the example
configuration the way systemd fills them ("$VAR" split at blanks, "${VAR}"
one word, "%i" the instance, "%S" /var/lib), run as a user in dialout, as the unit runs
them, against a pty TNC whose device belongs to dialout as a USB serial
TNC's does. The check passes and the first frame arrives; a list with a
malformed line fails the start at the check, with status 3. The monitor's
unit, as its user, connects to a KISS TCP TNC of the test's own and writes
its files into its state directory, its map served.

usage: service_run.py ROOT [EMULATOR]
  ROOT      an unpacked package: ROOT/lib/systemd/system, ROOT/etc/posbeam...
  EMULATOR  qemu-user for a cross-built package's programs
"""
import grp
import os
import re
import json
import shlex
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import PtyTnc, check, element, finish, frame, free_port, kiss  # noqa: E402

ROOT = os.path.abspath(sys.argv[1])
EMULATOR = sys.argv[2:3]
NOBODY = 65534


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


def in_root(words):
    """The unit's programs and the package's files, from the unpacked root."""
    out = []
    for w in words:
        if w.startswith("/usr/") and os.path.exists(ROOT + w):
            w = ROOT + w
        out.append(w)
    if out and out[0].startswith(ROOT + "/usr/bin/"):
        out = EMULATOR + out
    return out


def as_service_user(words):
    dialout = grp.getgrnam("dialout").gr_gid
    if os.geteuid() != 0:
        return words  # a normal user's own run: the device is its own anyway
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
            "--groups=%d" % dialout, "--"] + words


def check_monitor_unit():
    unit = os.path.join(ROOT, "lib/systemd/system/posbeam-monitor@.service")
    values = environment_file(os.path.join(ROOT, "etc/posbeam/monitor-example.conf"))
    check(values.get("SOURCE") == "--connect localhost:8001" and
          values.get("OPTIONS") == "--http 8080",
          "the monitor's example connects to a software TNC and serves the map: %r" % values)
    tnc = socket.socket()
    tnc.bind(("127.0.0.1", 0))
    tnc.listen(1)
    http_port = free_port()
    values["SOURCE"] = "--connect 127.0.0.1:%d" % tnc.getsockname()[1]
    values["OPTIONS"] = "--http %d" % http_port
    # The state directory, as systemd makes it for the unit's user.
    state = os.path.join(ROOT, "var/lib/posbeam-monitor")
    os.makedirs(state)
    if os.geteuid() == 0:
        os.chown(state, NOBODY, NOBODY)
    values["%S"] = os.path.dirname(state)
    start = as_service_user(in_root(expand(unit_commands(unit)["ExecStart"], values, "rx")))
    monitor = subprocess.Popen(start, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    tnc.settimeout(10)
    client, _ = tnc.accept()
    client.sendall(kiss(frame(("N0CALL", 0), ("APZ001", 0), [], element(1 << 28, -(1 << 29)))))
    deadline = time.time() + 10
    geojson = os.path.join(state, "rx.geojson")
    features = []
    while time.time() < deadline and not features:
        try:
            features = json.load(open(geojson))["features"]
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    check(len(features) == 1 and os.path.getsize(os.path.join(state, "rx.pcap")) > 24 and
          os.path.exists(os.path.join(state, "rx.gpx")),
          "the monitor's unit writes its files into its state directory as its user")
    monitor.send_signal(signal.SIGTERM)
    out, err = monitor.communicate(timeout=20)
    check(monitor.returncode == 0 and "map at http://127.0.0.1:%d/" % http_port in out,
          "the monitor's unit serves its map and ends cleanly: %d %r" % (monitor.returncode,
                                                                          err[-200:]))
    client.close()
    tnc.close()


def main():
    check_monitor_unit()
    unit = os.path.join(ROOT, "lib/systemd/system/posbeam@.service")
    values = environment_file(os.path.join(ROOT, "etc/posbeam/example.conf"))
    check(values.get("DEVICE") == "tcp:localhost:8001",
          "the example uses a software TNC's KISS TCP port: %r" % values.get("DEVICE"))
    commands = unit_commands(unit)
    tnc = PtyTnc()
    dialout = grp.getgrnam("dialout").gr_gid
    if os.geteuid() == 0:
        # As a USB serial TNC is: root's, group dialout, 0660.
        os.chown(tnc.device, 0, dialout)
        os.chmod(tnc.device, 0o660)
    # The example, with this test's TNC, and a cycle that begins in a few
    # seconds (the first pass waits for the next start of a cycle).
    values["DEVICE"] = tnc.device
    values["CYCLE"] = "60"
    values["OPTIONS"] = (values.get("OPTIONS", "") + " --offset %d" %
                         ((int(time.time()) + 3) % 60)).strip()

    pre = as_service_user(in_root(expand(commands["ExecStartPre"], values, "example")))
    run = subprocess.run(pre, capture_output=True, text=True, timeout=60)
    check(run.returncode == 0 and "0 malformed" in run.stdout,
          "ExecStartPre: the example list passes the check (status %d): %r" %
          (run.returncode, (run.stdout + run.stderr)[-300:]))

    start = as_service_user(in_root(expand(commands["ExecStart"], values, "example")))
    check("--reconnect" in start and "--timestamps" in start and "--cycle" in start,
          "ExecStart: %r" % start)
    beacon = subprocess.Popen(start, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 30
    while time.time() < deadline and tnc.received.count(b"\xc0") < 2:
        tnc.collect(0.2)
    first = tnc.received.split(b"\xc0")
    frames = [f for f in first if f]
    first_source = bytes(ord(c) << 1 for c in "N0CALL")
    check(len(frames) >= 1 and frames[0][0] == 0 and frames[0][8:14] == first_source and
          b"\x03\x77" in frames[0][15:17 + 7 * 2],
          "the list's first frame arrives as the service's user: %r" % tnc.received[:40])
    beacon.send_signal(signal.SIGTERM)
    out, err = beacon.communicate(timeout=20)
    success = [int(s) for s in re.search(r"^SuccessExitStatus=(.*)$", open(unit).read(),
                                         re.M).group(1).split()]
    check(beacon.returncode in success, "a stop ends it with a status the unit calls success: "
          "%d %r" % (beacon.returncode, err[-200:]))
    check(re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ", out, re.M) is not None,
          "its console lines carry their times: %r" % out[:200])

    # A malformed line: the start fails at the check, and the unit does not
    # try again for that status.
    bad = os.path.join(ROOT, "bad-list.txt")
    with open(bad, "w") as f:
        f.write(open(os.path.join(ROOT, "usr/share/doc/posbeam/examples/beacons.txt")).read())
        f.write("N0CALLXYZ>APZ001:!4903.50N/07201.75W-\n")
    os.chmod(bad, 0o644)
    values["INPUT"] = bad
    pre = as_service_user(in_root(expand(commands["ExecStartPre"], values, "example")))
    run = subprocess.run(pre, capture_output=True, text=True, timeout=60)
    prevent = re.search(r"^RestartPreventExitStatus=(.*)$", open(unit).read(), re.M).group(1)
    check(run.returncode == 3 and "3" in prevent.split() and "malformed: " in run.stdout,
          "a malformed line fails the start with status 3, not retried (%d): %r" %
          (run.returncode, run.stdout[-200:]))
    os.unlink(bad)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
