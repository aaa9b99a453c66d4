"""What the instance scripts share: a private session bus for a test class, and the X11 state
a window manager keeps (which window is active, which are minimised)."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PAGE = """<!doctype html><script src="/__harness.js"></script>
<script>e2eReport({kind: "panel", href: location.href})</script>"""


class Bus:
    """A session bus of a test class's own, as a desktop session has one; the program gets it
    through DBUS_SESSION_BUS_ADDRESS."""

    def __init__(self, session):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             f"--address=unix:dir={session.dir}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=session.env())
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise e2e.HarnessError("dbus-daemon gave no address")

    def env(self, **more):
        return dict(more, DBUS_SESSION_BUS_ADDRESS=self.address)

    def stop(self):
        e2e.end_process(self.proc)
        self.proc.stdout.close()


class InstanceCase(e2e.TestCase):
    """A test class with a private session bus, and the panel page served."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = Bus(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.serve(PANEL_HOST, {"/app/water": PANEL_PAGE})

    def x(self, *cmd):
        return self.session.display.x(*cmd)

    def active_window(self):
        out = self.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
        return int(out.split("#")[-1].strip().split(",")[0], 16) if "#" in out else None

    def program_windows(self, *apps):
        """The visible windows of these runs of the program, the window manager's own left out."""
        return [w for app in apps for w in app.windows()]

    def minimise(self, win):
        self.x("xdotool", "windowminimize", "--sync", str(win.id))
        e2e.until(lambda: "_NET_WM_STATE_HIDDEN" in win.state(), 10, "the window minimised")
