"""Headless Chromium for the tests of the map, driven over the DevTools
protocol on a pipe (no port): nothing leaves the machine, as every name
but 127.0.0.1 resolves to nothing and background networking is off."""
import base64
import json
import os
import select
import subprocess
import time

from support import WAIT

BROWSER = "chromium-headless-shell"


class Browser:
    """Headless Chromium, its DevTools protocol on descriptors 3 and 4."""

    def __init__(self, work):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        # The browser takes its ends as descriptors 3 and 4.
        high_read = os.dup(commands_read) if commands_read < 5 else commands_read
        high_write = os.dup(replies_write) if replies_write < 5 else replies_write
        profile = os.path.join(work, "profile")
        args = [BROWSER, "--headless", "--disable-gpu", "--remote-debugging-pipe",
                "--disable-background-networking", "--disable-component-update",
                "--disable-default-apps", "--disable-sync", "--no-first-run",
                "--disable-extensions", "--metrics-recording-only", "--mute-audio",
                "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                "--user-data-dir=" + profile, "--window-size=1000,700", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def descriptors():
            os.dup2(high_read, 3)
            os.dup2(high_write, 4)
        env = dict(os.environ, TMPDIR=work, HOME=work)
        self.log = open(os.path.join(work, "browser.log"), "w")
        self.process = subprocess.Popen(args, preexec_fn=descriptors, close_fds=False,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env)
        for fd in {commands_read, replies_write, high_read, high_write}:
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    def call(self, method, params=None, session=False, timeout=WAIT):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply["result"]
            if select.select([self.replies], [], [], 0.5)[0]:
                data = os.read(self.replies, 1 << 20)
                if not data:
                    raise RuntimeError("the browser went away")
                self.buffer += data
        raise RuntimeError("%s: no reply in %d s" % (method, timeout))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=WAIT):
        deadline = time.time() + timeout
        value = None
        while time.time() < deadline:
            try:
                value = self.evaluate(expression)
            except RuntimeError:
                value = None
            if value:
                return value
            time.sleep(0.1)
        return value

    def navigate(self, url):
        self.call("Page.navigate", {"url": url}, session=True)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        raw = base64.b64decode(data)
        with open(path, "wb") as f:
            f.write(raw)
        return raw

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)
        self.log.close()
