"""scripts/deps on hosts other than this one: stand-ins for dpkg, dpkg-query,
apt-cache, apt-get and id on PATH play an arm64 Raspberry Pi whose archive
lacks Wine and the arm64 cross compiler, and an amd64 machine of a normal
user, with nothing installed.

    python3 -B -m pytest tests/scripts/deps_test.py [--source SOURCE_DIR]
"""
import os
import shutil
import stat
import subprocess

import pytest

from support import WAIT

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


PI_MISSING = "wine64 g++-aarch64-linux-gnu"


@pytest.fixture
def deps(source, tmp_path):
    """Runs scripts/deps ARGS on a host of that architecture, as that user,
    with the archive lacking MISSING: its status, its output and the
    apt-get commands it ran."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    apt_log = tmp_path / "apt.log"

    def run(args, host_arch, user_id, missing="", sudo=False):
        """With `sudo`, a sudo on PATH (one that does nothing)."""
        stubs = dict(STUBS, sudo="exit 1\n") if sudo else STUBS
        if not sudo and (bin_dir / "sudo").exists():
            (bin_dir / "sudo").unlink()
        for name, body in stubs.items():
            path = bin_dir / name
            path.write_text("#!/bin/sh\n" + body)
            os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH |
                     stat.S_IXOTH)
        if apt_log.exists():
            apt_log.unlink()
        env = dict(os.environ, PATH=str(bin_dir) + ":/usr/bin:/bin", HOST_ARCH=host_arch,
                   USER_ID=str(user_id), MISSING=missing, INSTALLED="", APT_LOG=str(apt_log))
        r = subprocess.run([os.path.join(source, "scripts", "deps")] + args, env=env,
                           capture_output=True, text=True, timeout=WAIT)
        apt = apt_log.read_text() if apt_log.exists() else ""
        return r.returncode, r.stdout + r.stderr, apt
    return run


def test_an_arm64_host_installs_what_its_archive_has(deps):
    status, out, apt = deps(["ci"], "arm64", 0, PI_MISSING)
    assert status == 0, out
    assert "windows left out: Wine runs the x86-64 Windows build only on an amd64 host, " \
        "not on arm64" in out, "the Windows stage is left out with its reason"
    assert "cross-arm64 left out: package g++-aarch64-linux-gnu is not in this host's " \
        "(arm64) archive" in out, "the arm64 cross stage is left out"
    install = [l for l in apt.splitlines() if " install " in l]
    assert len(install) == 1 and "wine64" not in install[0] and \
        "g++-aarch64-linux-gnu" not in install[0] and "g++-arm-linux-gnueabihf" in install[0] \
        and "direwolf" in install[0], "the rest is installed in one apt-get: %r" % install
    assert "apt-get update" in apt, "the package lists are read first"


def test_check_names_why_a_stage_cannot_run(deps):
    status, out, _ = deps(["check", "cross-arm64"], "arm64", 0, PI_MISSING)
    assert (status, out.strip()) == (
        1, "package g++-aarch64-linux-gnu is not in this host's (arm64) archive")


def test_no_wine_stage_on_armhf(deps):
    status, out, _ = deps(["check", "windows"], "armhf", 0)
    assert status == 1 and "not on armhf" in out, out


def test_a_normal_user_on_amd64_gets_the_whole_install_line(deps):
    status, out, apt = deps(["ci"], "amd64", 1000, sudo=True)
    # The line runs unattended: no confirmation, no question of debconf's.
    assert status == 1 and "Install them with: sudo env DEBIAN_FRONTEND=noninteractive " \
        "apt-get install -y --no-install-recommends" in out and "wine64" in out and \
        "python3" in out and apt == "", out
    line = [l for l in out.splitlines() if "apt-get install" in l]
    assert len(line) == 1 and line[0].split().count("qemu-user") == 1 and \
        line[0].split().count("groff-base") == 1 and \
        line[0].split().count("python3-pytest") == 1, \
        "each package is named once, however many groups need it: %r" % line


@pytest.mark.skipif(shutil.which("sudo", path="/usr/bin:/bin") is not None,
                    reason="this machine has a sudo, which the stand-ins cannot hide")
def test_without_sudo_the_line_is_to_be_run_as_root(deps):
    # A minimal Debian has no sudo.
    status, out, _ = deps(["ci"], "amd64", 1000, sudo=False)
    assert status == 1 and "as root with: DEBIAN_FRONTEND=noninteractive apt-get install -y " \
        "--no-install-recommends" in out and "sudo" not in out, out


def test_the_build_packages_include_python_and_pytest_for_the_tests(deps):
    status, out, _ = deps(["build"], "amd64", 1000)
    assert status == 1 and "cmake g++ make libgtest-dev python3" in out and \
        "python3-pytest" in out, out


def test_on_amd64_nothing_is_left_out(deps):
    status, out, apt = deps(["ci"], "amd64", 0, "wine64")
    assert "left out" not in out and "wine64" in apt, "apt-get decides: %r %r" % (out, apt)
