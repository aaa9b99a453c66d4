"""What the window shows outside the page, read as assistive technologies read it: a private
session bus, the accessibility bus it starts on demand, and the program's widget tree through
AT-SPI (Debian's python3-gi with the Atspi typelib)."""

import atexit
import os
import subprocess

from e2e_common import HarnessError, end_process, until


_bus = None


def session_bus(session):
    """The one private session bus of this test process (Atspi keeps the first bus it talks
    to), started on first use with the environment `session` gives the program."""
    global _bus
    if _bus is None:
        _bus = Bus(session.dir, session.env()).start()
        atexit.register(_bus.stop)
    return _bus


class Bus:
    """A private D-Bus session bus; the accessibility bus launcher starts on it on demand. It
    runs with the session's own XDG_RUNTIME_DIR, where the launcher puts its socket: test
    scripts run side by side must not share one."""

    def __init__(self, session_dir, env):
        self.dir = session_dir
        self.env = env
        self.proc = None
        self.address = None

    def start(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             f"--address=unix:dir={self.dir}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise HarnessError("dbus-daemon gave no address")
        # Atspi reads these when it is first used, in this process.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        os.environ["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
        os.environ.pop("DISPLAY", None)  # the bus's address, not an X property, names the bus
        return self

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self.proc.stdout.close()


def _atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


class Tree:
    """The accessible objects of one process's windows, outside its web content."""

    def __init__(self, pid):
        self.Atspi = _atspi()
        self.pid = pid

    def application(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:  # an application that went away while we looked
                continue
        return None

    def nodes(self):
        """(role name, name, text, object) of every object, the web view's content left out."""
        app = self.application()
        if app is None:
            return []
        out, stack = [], [app]
        while stack:
            node = stack.pop()
            try:
                role = node.get_role_name()
                name = node.get_name() or ""
                count = node.get_child_count()
            except Exception:
                continue
            text = ""
            if role == "label":
                try:
                    text = self.Atspi.Text.get_text(node, 0, self.Atspi.Text.get_character_count(node))
                except Exception:
                    text = name
            out.append((role, name, text or name, node))
            if role in ("document web", "embedded", "scroll pane"):
                continue  # the page: WebKit's own tree, not the window's
            for i in range(count - 1, -1, -1):
                try:
                    child = node.get_child_at_index(i)
                except Exception:
                    continue
                if child is not None:
                    stack.append(child)
        return out

    def labels(self):
        return [text for role, _, text, _ in self.nodes() if role == "label"]

    def buttons(self):
        return [(name, node) for role, name, _, node in self.nodes()
                if role in ("push button", "toggle button")]

    def showing(self, node):
        states = node.get_state_set()
        return states.contains(self.Atspi.StateType.SHOWING)

    def press(self, node):
        if not self.Atspi.Action.do_action(node, 0):
            raise HarnessError("the button did not take the press")

    def wait_label(self, predicate, timeout=60):
        try:
            return until(lambda: next((t for t in self.labels() if predicate(t)), None),
                         timeout, "a matching label in the window", interval=0.1)
        except HarnessError as e:
            raise HarnessError(f"{e}; the labels are {self.labels()!r}") from None
