#!/usr/bin/env python3
"""scripts/deps on hosts other than this one: stand-ins for dpkg, dpkg-query,
apt-cache, apt-get and id on PATH play an arm64 Raspberry Pi whose archive
lacks Wine and the arm64 cross compiler, and an amd64 machine of a normal
user, with nothing installed.

usage: deps_test.py SOURCE_DIR
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import check, finish  # noqa: E402

SOURCE = os.path.abspath(sys.argv[1])
DEPS = os.path.join(SOURCE, "scripts", "deps")


STUBS = {
    "dpkg": 'case "$1" in --print-architecture) echo "$HOST_ARCH" ;; *) exit 1 ;; esac\n',
    # Nothing is installed but what INSTALLED names.
    "dpkg-query": 'for p in "$@"; do :; done\n'
                  'case " $INSTALLED " in *" $p "*) printf "install ok installed" ;; *) exit 1 ;; esac\n',
    # Every package is in the archive but those MISSING names.
    "apt-cache": 'p=$2\n'
                 'case " $MISSING " in *" $p "*) echo "$p:"; echo "  Candidate: (none)" ;;\n'
                 '  *) echo "$p:"; echo "  Candidate: 1.0" ;; esac\n',
    "apt-get": 'echo "apt-get $*" >>"$APT_LOG"\n',
    "id": 'echo "$USER_ID"\n',
}


def run(work, args, host_arch, user_id, missing="", sudo=False):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    stubs = dict(STUBS, sudo="exit 1\n") if sudo else STUBS
    if not sudo and os.path.exists(os.path.join(bin_dir, "sudo")):
        os.remove(os.path.join(bin_dir, "sudo"))
    for name, body in stubs.items():
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    apt_log = os.path.join(work, "apt.log")
    if os.path.exists(apt_log):
        os.remove(apt_log)
    env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin", HOST_ARCH=host_arch,
               USER_ID=str(user_id), MISSING=missing, INSTALLED="", APT_LOG=apt_log)
    r = subprocess.run([DEPS] + args, env=env, capture_output=True, text=True, timeout=60)
    apt = open(apt_log).read() if os.path.exists(apt_log) else ""
    return r.returncode, r.stdout + r.stderr, apt


def main():
    with tempfile.TemporaryDirectory(prefix="posbeam-deps-") as work:
        pi_missing = "wine64 g++-aarch64-linux-gnu"
        status, out, apt = run(work, ["ci"], "arm64", 0, pi_missing)
        check(status == 0, "an arm64 host installs what its archive has: %d %r" % (status, out))
        check("windows left out: Wine runs the x86-64 Windows build only on an amd64 host, "
              "not on arm64" in out, "the Windows stage is left out with its reason: %r" % out)
        check("cross-arm64 left out: package g++-aarch64-linux-gnu is not in this host's "
              "(arm64) archive" in out, "the arm64 cross stage is left out: %r" % out)
        install = [l for l in apt.splitlines() if " install " in l]
        check(len(install) == 1 and "wine64" not in install[0] and
              "g++-aarch64-linux-gnu" not in install[0] and "g++-arm-linux-gnueabihf" in install[0]
              and "direwolf" in install[0], "the rest is installed in one apt-get: %r" % install)
        check("apt-get update" in apt, "the package lists are read first")
        status, out, _ = run(work, ["check", "cross-arm64"], "arm64", 0, pi_missing)
        check(status == 1 and out.strip() == "package g++-aarch64-linux-gnu is not in this "
              "host's (arm64) archive", "check names why a stage cannot run: %d %r" % (status, out))
        status, out, _ = run(work, ["check", "windows"], "armhf", 0)
        check(status == 1 and "not on armhf" in out, "no Wine stage on armhf: %r" % out)

        # amd64: every group is needed; a normal user is told what to install.
        status, out, apt = run(work, ["ci"], "amd64", 1000, sudo=True)
        check(status == 1 and "Install them with: sudo apt-get install --no-install-recommends"
              in out and "wine64" in out and "python3" in out and apt == "",
              "a normal user on amd64 gets the whole install line: %d %r" % (status, out))
        line = [l for l in out.splitlines() if "apt-get install" in l]
        check(len(line) == 1 and line[0].split().count("qemu-user") == 1 and
              line[0].split().count("groff-base") == 1,
              "each package is named once, however many groups need it: %r" % line)
        # A minimal Debian has no sudo: the line is to be run as root.
        status, out, apt = run(work, ["ci"], "amd64", 1000, sudo=False)
        if shutil.which("sudo", path="/usr/bin:/bin") is None:
            check(status == 1 and "as root with: apt-get install --no-install-recommends" in out
                  and "sudo" not in out, "without sudo the line is to be run as root: %r" % out)
        status, out, apt = run(work, ["build"], "amd64", 1000)
        check(status == 1 and "cmake g++ make libgtest-dev python3" in out,
              "the build packages include Python for the tests' configuration: %r" % out)
        status, out, apt = run(work, ["ci"], "amd64", 0, "wine64")
        check("left out" not in out and "wine64" in apt,
              "on amd64 nothing is left out; apt-get decides: %r %r" % (out, apt))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
