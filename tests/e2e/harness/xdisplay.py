#!/usr/bin/env python3
"""The one way tests get an X display: Xvfb on a display number of their own, and openbox when
they need a window manager.

    xdisplay.py [--wm] [--screen WxHxD] [--status N] [--optional] -- CMD [ARGS...]

runs CMD with DISPLAY set to a new Xvfb (without WAYLAND_DISPLAY, so that GTK takes the X
display) and ends the server after it. Xvfb's log is printed when it does not start.
  --wm          openbox manages the display before CMD starts
  --screen      the screen's size and depth (default 1280x1024x24)
  --status N    exit 0 when CMD exits with N, 1 otherwise (for a program that passes so)
  --optional    without Xvfb (or openbox), run CMD as it is: for a CMD that skips by itself
Exit status: CMD's; 77 (ctest's skip) when Xvfb or openbox is not installed.

The e2e harness's X sessions (e2e_x11.Display) start their servers with XServer below.
"""

import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # run from the build, it leaves nothing in the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bus import no_bus_address  # noqa: E402
from e2e_common import SKIP, HarnessError, end_process, tool, until, user_popen  # noqa: E402

DEFAULT_SCREEN = "1280x1024x24"


class NoXServer(HarnessError):
    """A program an X display needs is not installed here."""


# Where the claims are kept: the shared /tmp, next to the servers' own files (a test may name
# another folder).
LOCK_DIR = os.environ.get("TALVO_XDISPLAY_LOCK_DIR", "/tmp")


def claim_display_number(first=200, last=1200):
    """A display number no other session holds, and the open lock that holds it.

    Xvfb's own lock files cannot tell a live server in another PID namespace from a stale one,
    so sessions in parallel namespaces would share display numbers, and the keymap files the
    server names after them. A lock of ours on a file in the shared /tmp tells them apart.
    Other users' runs share that folder: a number whose files we cannot use or remove is
    theirs, and is passed over."""
    for number in range(first, last):
        fd = _open_claim(os.path.join(LOCK_DIR, f"talvo-e2e-display-{number}.lock"))
        if fd is None:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:  # held (BlockingIOError), or not a file flock takes
            os.close(fd)
            continue
        if _answers(number) or not _remove_stale(number):
            os.close(fd)
            continue
        return number, fd
    raise HarnessError("no free display number")


def _open_claim(path):
    """The claim file opened for flock, made where missing; None when it is not ours to use.

    Opened read-only, which is all flock needs, so that a file another user made (0644, kept
    so whatever their umask) serves everyone; and without O_CREAT where it is there, which a
    sticky folder refuses for another user's file (fs.protected_regular)."""
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC
    while True:
        try:
            return os.open(path, flags)
        except FileNotFoundError:
            pass
        except OSError:  # another user's that we may not read, or not a file
            return None
        try:
            fd = os.open(path, flags | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            continue  # made meanwhile by another run: open that one
        except OSError:
            return None
        os.fchmod(fd, 0o644)
        return fd


def _remove_stale(number):
    """Removes what Xvfb left under this number (by a session that is gone, as the claim and
    the silent socket tell); False when a file is another user's, which we may not remove."""
    for stale in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
        try:
            os.unlink(stale)
        except FileNotFoundError:
            pass
        except OSError:
            return False
    return True


def _answers(number):
    """Whether a server accepts connections on the display number without holding its lock: one
    left running by a run that was killed, or someone else's. Its files must then stay."""
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            try:
                s.connect(address)
                return True
            except OSError:
                pass
    return False


class XServer:
    """Xvfb on a claimed display number, and openbox on it when `wm`; logs (xvfb.log,
    openbox.log) in `workdir`. After start(), `name` is the display (":201") and `env` the
    environment given with DISPLAY set."""

    def __init__(self, workdir, env, screen=DEFAULT_SCREEN, wm=False):
        self.workdir = workdir
        self.env = {k: v for k, v in env.items() if k != "WAYLAND_DISPLAY"}
        self.screen = screen
        self.with_wm = wm
        self.xvfb = self.wm = None
        self.name = None
        self.claim = None

    def start(self):
        needed = ["Xvfb"] + (["openbox"] if self.with_wm else [])
        missing = [p for p in needed if shutil.which(p, path=self.env.get("PATH")) is None]
        if missing:
            raise NoXServer(f"{' and '.join(missing)} not installed")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        number, self.claim = claim_display_number()
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.xvfb = user_popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=log,
            stderr=subprocess.STDOUT, env=self.env)
        os.close(write_end)
        log.close()
        # Xvfb writes the number once it accepts connections; the pipe ends without it when
        # the server gave up.
        ready = b""
        deadline = time.monotonic() + 20
        while not ready.endswith(b"\n"):
            chunk = os.read(read_end, 16) if time.monotonic() < deadline else b""
            if not chunk:
                os.close(read_end)
                raise HarnessError("Xvfb did not start: " + self._log("xvfb.log"))
            ready += chunk
        os.close(read_end)
        self.name = f":{number}"
        self.env = dict(self.env, DISPLAY=self.name)
        if not self.with_wm:
            return
        log = open(os.path.join(self.workdir, "openbox.log"), "wb")
        self.wm = user_popen(["openbox", "--sm-disable"], stdout=log, stderr=subprocess.STDOUT,
                             env=self.env)
        log.close()
        until(self._wm_ready, 20, "openbox to manage the display")

    def _log(self, name):
        try:
            with open(os.path.join(self.workdir, name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _wm_ready(self):
        if self.wm.poll() is not None:
            xvfb = "running" if self.xvfb.poll() is None else f"exited {self.xvfb.returncode}"
            raise HarnessError(f"openbox exited: {self._log('openbox.log')}\n"
                               f"Xvfb on {self.name} ({xvfb}): {self._log('xvfb.log')}")
        out = tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env, check=False)
        return "window id #" in out

    def stop(self):
        for proc in (self.wm, self.xvfb):
            end_process(proc)
        if self.claim is not None:
            os.close(self.claim)
            self.claim = None


def _usage(problem):
    print(f"xdisplay.py: {problem}\n" + __doc__.split("\n\n")[1], file=sys.stderr)
    return 2


def main(argv):
    if "--" not in argv:
        return _usage("the command goes after --")
    split = argv.index("--")
    options, cmd = argv[:split], argv[split + 1:]
    if not cmd:
        return _usage("no command after --")
    wm = optional = False
    screen, status = DEFAULT_SCREEN, None
    while options:
        a = options.pop(0)
        if a == "--wm":
            wm = True
        elif a == "--optional":
            optional = True
        elif a in ("--screen", "--status") and options:
            value = options.pop(0)
            if a == "--screen":
                screen = value
            elif value.lstrip("-").isdigit():
                status = int(value)
            else:
                return _usage(f"--status takes a number, not {value!r}")
        else:
            return _usage(f"unknown option {a!r}")
    # A plain kill still ends the server and removes its directory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    workdir = tempfile.mkdtemp(prefix="xdisplay-")
    # Explicitly no session bus (an address where none listens): where dbus-x11 is installed, a
    # GTK program without one would start a bus tied to the display that outlives the test.
    server = XServer(workdir, dict(os.environ, DBUS_SESSION_BUS_ADDRESS=no_bus_address(workdir)),
                     screen, wm)
    try:
        env = server.start().env
    except NoXServer as e:
        if not optional:
            print(f"SKIP: no X display: {e}", file=sys.stderr)
            shutil.rmtree(workdir, ignore_errors=True)
            return SKIP
        print(f"xdisplay.py: no X display of its own ({e}); running {cmd[0]} as it is",
              file=sys.stderr)
        env = dict(os.environ)
    except HarnessError as e:
        print(f"xdisplay.py: {e}", file=sys.stderr)
        shutil.rmtree(workdir, ignore_errors=True)
        return 1
    try:
        code = subprocess.run(cmd, env=env).returncode
    except OSError as e:
        print(f"xdisplay.py: cannot run {cmd[0]}: {e}", file=sys.stderr)
        return 127
    finally:
        server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    if status is None:
        return code if code >= 0 else 128 - code
    if code == status:
        return 0
    got = f"killed by signal {-code}" if code < 0 else f"exit status {code}"
    print(f"{got}, expected exit status {status}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
