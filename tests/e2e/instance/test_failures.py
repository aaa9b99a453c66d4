#!/usr/bin/env python3
"""Failures a user should see: a start-up failure is shown in a small window, which docks know
as the program's, before the program ends with 1 (standard error only without a display), or by
a signal sent meanwhile; the display going away is said in one line, and the status stays 1."""

import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from instance_e2e import InstanceCase, e2e  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
import a11y  # noqa: E402

sys.path.insert(0, os.path.join(e2e.SOURCE_DIR, "icons"))
import png_rgba  # noqa: E402

IDENTIFIER = "io.talvo.desktop.water"
HEADLINE = "The program could not start."


def assert_named_as_the_program(case, dialog):
    """Docks group the window with the program's launcher (the desktop entry's StartupWMClass)
    and show its icon, as they do the panel window."""
    case.assertEqual(dialog.wm_class(), (IDENTIFIER, "Io.talvo.desktop.water"))
    with open(os.path.join(e2e.SOURCE_DIR, "icons", "32x32.png"), "rb") as f:
        _, _, expected = png_rgba.decode(f.read())
    icons = {(w, h): rgba for w, h, rgba in dialog.icons()}
    case.assertEqual(icons.get((32, 32)), expected, f"icons offered: {sorted(icons)}")


def blocked_data_home(case, name):
    """A data home that is a file, so that the data directory cannot be made."""
    home = os.path.join(case.session.dir, name)
    os.makedirs(home)
    blocked = os.path.join(home, "not-a-directory")
    with open(blocked, "w") as f:
        f.write("a file where the data home should be")
    return {"HOME": home, "XDG_DATA_HOME": blocked, "XDG_CACHE_HOME": f"{home}/.cache",
            "XDG_CONFIG_HOME": f"{home}/.config"}, blocked


class StartFailure(InstanceCase):

    def test_the_reason_is_shown_until_the_user_closes_it(self):
        bus = a11y.session_bus(self.session)
        env, blocked = blocked_data_home(self, "home-shown")
        reason = ("error while running talvo desktop shell: cannot make the data directory "
                  f"{blocked}/{IDENTIFIER}: Not a directory (os error 20)")
        app = self.launch(env=dict(env, DBUS_SESSION_BUS_ADDRESS=bus.address))
        dialog = app.window()
        self.assertEqual(dialog.title(), "Talvo-water")
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", dialog.prop_text("_NET_WM_WINDOW_TYPE"))
        assert_named_as_the_program(self, dialog)
        tree = a11y.Tree(app.pid)
        tree.wait_label(lambda t: t == reason)
        self.assertIn(HEADLINE, tree.labels())
        self.assertTrue(app.alive(), "the program ended before the user closed the window")
        # Standard error has it as before, once.
        self.assertEqual(app.stderr.splitlines().count(reason), 1, app.stderr)

        # While it is shown, a new launch is not handed to it: that launch fails by itself.
        again = self.launch(env=dict(env, DBUS_SESSION_BUS_ADDRESS=bus.address))
        second = e2e.until(lambda: again.windows(), 30, "the second launch's own window")
        self.assertEqual(len(second), 1)
        second[0].key("Escape")
        self.assertEqual(again.wait(), 1, again.stderr)

        tree.press(dict(tree.buttons())["Close"])
        self.assertEqual(app.wait(), 1, app.stderr)
        self.assertEqual(self.session.server.requested(lambda q: True), [])

    def test_without_a_display_standard_error_alone_says_why(self):
        env, blocked = blocked_data_home(self, "home-no-display")
        app = self.launch(env=dict(env, DISPLAY=None, WAYLAND_DISPLAY=None))
        self.assertEqual(app.wait(), 1)
        self.assertTrue(app.stderr.startswith("Failed to initialize gtk backend!: "), app.stderr)


class PanelUrlFailure(InstanceCase):
    def test_an_invalid_panel_url_is_shown_too(self):
        app = self.launch(e2e.flavour("talvo-water-test-url-nohost"))
        dialog = app.window()
        self.assertEqual(dialog.title(), "Talvo-water")
        assert_named_as_the_program(self, dialog)
        self.assertIn("invalid TALVO_PANEL_URL: host-missing", app.stderr)
        dialog.key("Escape")
        self.assertEqual(app.wait(), 1, app.stderr)
        self.assertEqual(self.session.server.requested(lambda q: True), [])

    def test_a_signal_ends_the_window_that_says_why(self):
        # The start fails after the application is made (the data directory), or inside its
        # setup (the panel URL): a log-out ends either window at once, by its signal.
        env, _ = blocked_data_home(self, "home-signalled")
        for failing in ({"env": env}, {"program": e2e.flavour("talvo-water-test-url-nohost")}):
            with self.subTest(failing=sorted(failing)):
                app = self.launch(**failing)
                app.window()
                os.kill(app.pid, signal.SIGTERM)
                self.assertEqual(app.wait(), -signal.SIGTERM, app.stderr)
                self.assertTrue(app.stderr.splitlines()[-1].endswith("ending: signal SIGTERM"),
                                app.stderr)


class DisplayLost(InstanceCase):
    def test_the_display_going_away_is_said_in_one_line(self):
        app = self.launch()
        app.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        display = self.session.display
        name = display.name
        display.server.xvfb.kill()
        self.assertEqual(app.wait(), 1)
        lines = [line for line in app.stderr.splitlines() if "ending:" in line]
        self.assertEqual(len(lines), 1, app.stderr)
        self.assertTrue(lines[0].endswith(
            f"ending: lost the connection to the display {name} (the X server went away)"),
            lines[0])


if __name__ == "__main__":
    e2e.main()
