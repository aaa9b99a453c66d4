"""A private D-Bus session bus for each test, started and stopped by the harness.

The program must never meet the host's session bus, nor one that a library started on its own
(with dbus-x11 installed, GLib starts a bus tied to the X display when it has none, which then
outlives the test, and the next program finds its stale accessibility bus). And since a second
launch on one bus raises the first window, two tests must never share a bus either."""

import os
import shutil
import signal
import subprocess

from e2e_common import HarnessError, end_process, give_to_user, processes, until, user_popen

MARK = "TALVO_E2E_BUS"  # in the environment of the bus and of all it starts

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={directory}</listen>
  <auth>EXTERNAL</auth>
  {services}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def no_bus_address(directory):
    """A D-Bus address where no bus listens: a program given it has no session bus, and starts
    none of its own."""
    return f"unix:path={os.path.join(directory, 'no-session-bus')}"


class SessionBus:
    """dbus-daemon on a socket in `directory`, run as the test user. With `services` it starts
    the desktop's session services on demand (the accessibility bus among them), as a desktop's
    bus does; without, nothing but what a test puts on it. The environment given to the bus
    has no display: services it starts (the accessibility bus launcher) then leave the display
    alone, where they would put their address on the root window for the next test to find."""

    def __init__(self, directory, env, services=True):
        self.dir = directory
        self.env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env[MARK] = directory
        self.services = services
        self.proc = None
        self.address = None
        self.companions = []  # processes of the test's that talk on this bus: they end with it

    def start(self):
        if shutil.which("dbus-daemon") is None:
            raise HarnessError("dbus-daemon is not installed")
        os.makedirs(self.dir, exist_ok=True)
        give_to_user(self.dir)  # the bus makes its socket there
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(directory=self.dir, services="<standard_session_servicedirs/>"
                                  if self.services else ""))
        with open(os.path.join(self.dir, "bus.log"), "wb") as log:
            self.proc = user_popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                                    "--nopidfile", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=log, env=self.env,
                                   text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise HarnessError("dbus-daemon gave no address")
        return self

    def started(self):
        """The pids of the processes the bus started (services, and what they started), while
        it runs: they carry its mark in their environment, since the bus hands its own to what
        it starts (and they are not its children: the bus's spawning leaves them to init)."""
        if self.proc is None:
            return []
        mark = f"{MARK}={self.dir}".encode()
        found = []
        for pid, state, _ in processes():
            if pid == self.proc.pid or state == "Z":
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(pid)
            except OSError:
                continue  # ended meanwhile, or not ours
        return found

    def stop(self):
        """Ends the bus and everything it started (services, the accessibility bus)."""
        if self.proc is None:
            return
        for proc in self.companions:
            end_process(proc)
            for stream in (proc.stdin, proc.stdout):
                if stream is not None:
                    stream.close()
        self.companions.clear()
        started = self.started()
        end_process(self.proc)
        self.proc.stdout.close()
        self.proc = None
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # Gone once they are: a kill is delivered at the process's next turn on a busy machine.
        until(lambda: not {p for p, state, _ in processes() if state != "Z"} & set(started), 10,
              "the bus's services to end")
