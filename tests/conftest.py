"""The Python tests' command-line options and the fixtures they share: the
programs of a build, a started posbeam-monitor, the test's own KISS TCP TNC,
a pty TNC, Dire Wolf
and the air between two of them.

    python3 -B -m pytest --basetemp=BUILD/pytest/NAME FILE --build BUILD ...

--build names the build folder, --source the source tree (this one unless
given); service_run.py takes --root (an unpacked package) and --emulator,
whole_run.py --cross BUILD=EMULATOR for each cross-build, systemd_test.py
--deb (the package) and --machine-cache (where its booted root is kept).
"""
import os
import re
import socket
import subprocess
import time

import pytest

import support

SOURCE = support.SOURCE


def pytest_addoption(parser):
    group = parser.getgroup("posbeam")
    group.addoption("--build", metavar="DIR",
                    help="the build folder whose programs are tested")
    group.addoption("--source", metavar="DIR", default=SOURCE,
                    help="the source tree (default: the one these tests are in)")
    group.addoption("--root", metavar="DIR",
                    help="service_run.py: an unpacked Debian package")
    group.addoption("--emulator", metavar="PROGRAM", default="",
                    help="service_run.py: qemu-user, for a cross-built package's programs")
    group.addoption("--cross", metavar="BUILD=EMULATOR", action="append", default=[],
                    help="whole_run.py: a cross-build and its emulator (repeatable)")
    group.addoption("--deb", metavar="PACKAGE",
                    help="systemd_test.py: the Debian package to install in the container")
    group.addoption("--machine-cache", metavar="DIR", default="/var/cache/posbeam-test",
                    help="systemd_test.py: where the debootstrapped root is kept and copied "
                         "(default /var/cache/posbeam-test)")


def pytest_configure(config):
    # --basetemp names a folder in the build folder, one per test file; its
    # parent need not be there yet.
    basetemp = config.getoption("basetemp")
    if basetemp:
        os.makedirs(os.path.dirname(os.path.abspath(basetemp)), exist_ok=True)


def required_option(config, name):
    value = config.getoption(name)
    if not value:
        raise pytest.UsageError("this test needs --%s" % name)
    return os.path.abspath(value)


@pytest.fixture(scope="session")
def build(pytestconfig):
    return required_option(pytestconfig, "build")


@pytest.fixture(scope="session")
def source(pytestconfig):
    return os.path.abspath(pytestconfig.getoption("source"))


@pytest.fixture(scope="session")
def posbeam(build):
    return os.path.join(build, "posbeam")


@pytest.fixture(scope="session")
def monitor_program(build):
    return os.path.join(build, "posbeam-monitor")


# ---------------------------------------------------------------- programs

@pytest.fixture
def start_monitor(monitor_program):
    """Starts posbeam-monitor with the given arguments in the background
    (support.Background); whatever is still running at the test's end is
    stopped."""
    started = []

    def start(args, **popen):
        m = support.Background([monitor_program] + list(args), **popen)
        started.append(m)
        return m
    yield start
    for m in started:
        try:
            m.stop()
        except AssertionError:
            pass


@pytest.fixture
def listening_monitor(start_monitor):
    """Starts posbeam-monitor --listen 0 (after the given options) and waits
    for its first line: the monitor and the port the system gave it."""
    def start(options=()):
        m = start_monitor(list(options) + ["--listen", "0"])
        found = m.expect(r"^listening on 127\.0\.0\.1:(\d+)$",
                         "--listen 0 binds a free port and names it")
        return m, int(found.group(1))
    return start


@pytest.fixture
def tnc():
    """A KISS TCP TNC of the test's own (support.Tnc); tnc.again(port)
    starts another, on that port (a TNC that comes back)."""
    made = []

    def start(port=0):
        t = support.Tnc(port)
        made.append(t)
        return t
    first = start()
    first.again = start
    yield first
    for t in made:
        t.stop()


@pytest.fixture
def pty_tnc():
    """A pty whose slave a program opens as its serial port (support.PtyTnc)."""
    t = support.PtyTnc()
    yield t
    t.close()


# ---------------------------------------------------------------- Dire Wolf

DIREWOLF_PORT_LIMIT = 32768  # Dire Wolf refuses KISS ports above 32767
DIREWOLF_TRIES = 20


def direwolf_port_candidates(count):
    """Ports under Dire Wolf's limit that are free now, each a different one.
    Dire Wolf takes no port 0 for its KISS port, so a port is picked here;
    another program may take it before Dire Wolf binds it, which the start
    sees and answers with the next one."""
    ports = []
    start = 20000 + os.getpid() % 5000
    for port in list(range(start, DIREWOLF_PORT_LIMIT)) + list(range(1024, start)):
        with socket.socket() as s:
            try:
                s.bind(("", port))  # Dire Wolf binds every interface
            except OSError:
                continue
        ports.append(port)
        if len(ports) == count:
            break
    return ports


@pytest.fixture(scope="module")
def direwolf(tmp_path_factory):
    """Starts Dire Wolf for the tests of a module: start(name, adevice,
    extra configuration, env, stdin) gives the process, its KISS TCP port
    and the path of its log, once it says it is ready for KISS clients. A
    port it cannot bind is tried again with another one. Each is stopped
    after the module's tests."""
    support.needed_program("direwolf", "air")
    tmp_path = tmp_path_factory.mktemp("direwolf")
    started = []

    def start(name, adevice, extra, env, stdin):
        config = tmp_path / (name + ".conf")
        log_path = tmp_path / (name + ".log")
        tried = []
        for kiss_port in direwolf_port_candidates(DIREWOLF_TRIES):
            with open(config, "w") as f:
                f.write("ADEVICE %s\nARATE %d\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\n"
                        "MODEM 1200\n%sKISSPORT %d\nAGWPORT 0\n" %
                        (adevice, support.AUDIO_RATE, extra, kiss_port))
            with open(log_path, "w") as log:
                process = subprocess.Popen(["direwolf", "-c", str(config), "-t", "0", "-q", "hd"],
                                           env=env, stdin=stdin, stdout=log,
                                           stderr=subprocess.STDOUT)
            started.append(process)

            def outcome():
                text = log_path.read_text(errors="replace")
                ready = re.search(r"Ready to accept KISS TCP client application \d+ on port "
                                  r"(\d+)", text)
                if ready:
                    if int(ready.group(1)) != kiss_port:
                        return "another port"
                    # It says so a moment before it listens.
                    return "ready" if accepts(kiss_port) else None
                if "Bind failed" in text or "Address already in use" in text:
                    return "in use"
                if process.poll() is not None:
                    return "ended"
                return None
            state = support.wait_until(outcome)
            if state == "ready":
                return process, kiss_port, str(log_path)
            tried.append(kiss_port)
            process.terminate()
            process.wait(timeout=support.WAIT)
            if state != "in use":
                break
        pytest.fail("Dire Wolf %s did not become ready for KISS clients (ports %r): %s" %
                    (name, tried, log_path.read_text(errors="replace")[-1500:]))
    yield start
    for process in started:
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=support.WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def accepts(port):
    """Whether a connect to 127.0.0.1:`port` is taken (the connection is
    closed at once)."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=support.WAIT).close()
        return True
    except OSError:
        return False


# ---------------------------------------------------------------- on the air

def transmitted(log_path):
    """How many frames Dire Wolf's log says it has transmitted: one line
    "[0L] SOURCE>..." each."""
    return len(re.findall(r"^\[0L\] ", open(log_path, errors="replace").read(), re.M))


def size_settles(path, quiet_s=1.0):
    """True once `path` has not grown for `quiet_s` seconds."""
    size = os.path.getsize(path)
    time.sleep(quiet_s)
    return os.path.getsize(path) == size


class Air:
    """1200 baud AFSK with no sound card, by Dire Wolf: a transmitter whose
    audio goes into a private ALSA "file" PCM (its slave the null device),
    and receivers that demodulate that audio from a pipe for their KISS TCP
    clients."""

    def __init__(self, direwolf):
        self.direwolf = direwolf

    def transmit(self, name, work, send):
        """Starts a Dire Wolf whose audio goes to WORK/NAME.raw (raw 16-bit
        samples at AUDIO_RATE) and calls send(kiss_port), which sends it
        frames and gives them as a list; once Dire Wolf has transmitted
        every one and its audio has ended, stops it. What send gave, and
        the path of the audio."""
        home = work / "home"
        os.makedirs(home / ".config" / "alsa")
        audio = str(work / (name + ".raw"))
        asoundrc = ('pcm.posbeamtx {\n type file\n slave.pcm "null"\n file "%s"\n'
                    ' format "raw"\n}\n' % audio)
        for path in (home / ".asoundrc", home / ".config" / "alsa" / "asoundrc"):
            path.write_text(asoundrc)
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
        # Standard input is a pipe that never delivers: no audio comes in.
        silence_read, silence_write = os.pipe()
        try:
            transmitter, kiss_port, log_path = self.direwolf(
                name, "stdin posbeamtx", "TXDELAY 10\nTXTAIL 5\n", env, silence_read)
        finally:
            os.close(silence_read)
        try:
            sent = send(kiss_port)
            assert support.wait_until(lambda: transmitted(log_path) >= len(sent)), \
                "%s: Dire Wolf transmitted %d frames: %s" % (
                    name, len(sent), open(log_path).read()[-1000:])
            assert support.wait_until(lambda: os.path.exists(audio) and size_settles(audio)), \
                "%s: Dire Wolf's audio keeps growing" % name
        finally:
            transmitter.terminate()
            transmitter.wait(timeout=support.WAIT)
            os.close(silence_write)
        return sent, audio

    def receiver(self, name, work):
        """A Dire Wolf that demodulates the audio written to its standard
        input (Air.play): the process, its KISS TCP port and its log."""
        home = work / "rx-home"
        os.makedirs(home)
        return self.direwolf(name + "-rx", "stdin null", "", dict(os.environ, HOME=str(home)),
                             subprocess.PIPE)

    @staticmethod
    def play(receiver, log_path, audio, clients=1):
        """Once `clients` KISS clients are attached to a receiver, writes it
        the audio, with a second of silence before and after, as a
        receiver hears the channel before a transmission begins and after
        it ends. Its input stays open: Dire Wolf ends at its end, whether
        or not it has passed the last frames to its clients (Air.end)."""
        attached = support.wait_until(lambda: open(log_path, errors="replace").read().count(
            "Attached to KISS TCP client") >= clients)
        assert attached, "Dire Wolf's KISS clients attach: %s" % open(log_path).read()[-1000:]
        with open(audio, "rb") as f:
            receiver.stdin.write(b"\0" * (support.AUDIO_RATE * 2) + f.read() +
                                 b"\0" * (support.AUDIO_RATE * 2))
        receiver.stdin.flush()

    @staticmethod
    def end(receiver):
        """Ends a receiver's input, once its clients have what they wait
        for, and waits for it to end."""
        receiver.stdin.close()
        receiver.wait(timeout=support.WAIT)


@pytest.fixture(scope="module")
def air(direwolf):
    """Dire Wolf on the air for the tests of a module (Air)."""
    return Air(direwolf)
