#!/usr/bin/env python3
"""The panel window under a Wayland compositor: what weston knows of it, what the page and the
window service see, closing, the local page, the session bus going away, a start-up failure's
window, start-up without any display, and the compositor going away."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "instance"))
from instance_e2e import Bus  # noqa: E402

PANEL = "https://app.talvo.test/app/water?standalone=1"
LOCAL_PAGE = "talvo://localhost/index.html"
TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"

# Reports what the page and the built-in window service see, once at load and again after
# every resize; a "toggle" in the query asks the shell to leave the maximised state first.
PAGE = """<!doctype html><script src="/__harness.js"></script><script>
const shell = window.__TALVO_SHELL__;
async function call(name) {
  try { return {ok: true, value: await shell.invoke(name, {})}; }
  catch (e) { return {ok: false, error: String(e)}; }
}
async function report(kind) {
  await e2eReport({kind, href: location.href, shell: typeof shell,
                   inner: [innerWidth, innerHeight], visibility: document.visibilityState,
                   maximized: await call("window.is_maximized"),
                   inner_size: await call("window.inner_size"),
                   title: await call("window.title")});
}
addEventListener("resize", () => report("resize"));
report("load").then(async () => {
  if (new URLSearchParams(location.search).has("toggle"))
    await e2eReport({kind: "toggled", result: await call("window.internal_toggle_maximize")});
});
</script>"""


def endings(app):
    """The log's lines that say why the program ended, without GLib's prefix (a message's or a
    warning's)."""
    return [line[line.index("ending:"):] for line in app.stderr.splitlines() if "ending:" in line]


def environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)


class WaylandWindowTest(e2e.TestCase):
    display_kind = "wayland"

    def setUp(self):
        super().setUp()
        self.serve("app.talvo.test", {"/app/water": PAGE})

    def test_maximised_panel_window_on_wayland(self):
        app = self.launch(inspect=True)
        win = app.window()
        # Nothing told it which backend: it found the compositor by itself.
        env = environ(app.pid)
        self.assertNotIn(b"DISPLAY", env)
        self.assertNotIn(b"GDK_BACKEND", env)
        self.assertEqual(env[b"WAYLAND_DISPLAY"], self.session.display.name.encode())

        self.assertEqual(win.title(), TITLE)
        # No per-window icon on Wayland: the compositor finds the icon through the desktop
        # entry named after the app id, which the shell makes the application's identifier.
        self.assertEqual(win.app_id(), "io.talvo.desktop.water")
        e2e.until(win.maximized, 10, "the window to be maximised")
        output = win.output()
        self.assertEqual(e2e.until(lambda: win.size() == (output["width"], output["height"])
                                   and win.size(), 10, "the window to fill the output"),
                         (output["width"], output["height"]))
        self.assertEqual((win.geometry()["x"], win.geometry()["y"]), (output["x"], output["y"]))

        report = self.wait_report(lambda r: r["kind"] == "load")
        self.assertEqual((report["href"], report["shell"]), (PANEL, "object"))
        self.assertEqual(report["visibility"], "visible")
        self.assertEqual(report["maximized"], {"ok": True, "value": True})
        self.assertEqual(report["title"], {"ok": True, "value": TITLE})
        # The web view fills the window's width; the title bar GTK draws itself takes some height.
        width, height = report["inner"]
        self.assertEqual(width, output["width"])
        self.assertTrue(300 < height < output["height"], report)
        inner = report["inner_size"]["value"]
        self.assertEqual(inner["width"], output["width"], report)
        self.assertTrue(height <= inner["height"] < output["height"], report)
        self.assertEqual(e2e.until(app.page_urls, 20, "the web view list"), [PANEL])

    def test_unmaximised_size_and_the_minimum_a_resize_stops_at(self):
        # The page asks to leave the maximised state through the allowed window command.
        toggling = PAGE.replace('new URLSearchParams(location.search).has("toggle")', "true")
        self.serve("app.talvo.test", {"/app/water": toggling})
        app = self.launch()
        win = app.window()
        self.assertEqual(self.wait_report(lambda r: r["kind"] == "toggled")["result"],
                         {"ok": True, "value": None})
        e2e.until(lambda: not win.maximized(), 10, "the window to leave the maximised state")
        self.wait_report(lambda r: r["kind"] == "resize" and r["inner"] == [1280, 800])
        # The title bar GTK draws itself is the part of the window above the web view.
        _, height = e2e.until(lambda: win.size()[0] == 1280 and win.size(), 10,
                                  "the unmaximised window size")
        titlebar = height - 800
        self.assertTrue(0 <= titlebar < 100, win.size())
        # A resize below the minimum (a user's drag sends the same) stops at the minimum inner
        # size, for the page, the window service and the compositor alike.
        before = len(self.session.server.report_bodies())
        self.assertTrue(win.resize(200, 150))
        report = e2e.until(lambda: next((r for r in self.session.server.report_bodies()[before:]
                                         if r["kind"] == "resize"), None),
                           10, "the page's report of the resize")
        self.assertEqual(report["inner"], [480, 360], report)
        self.assertEqual(report["inner_size"]["value"], {"width": 480, "height": 360}, report)
        self.assertEqual(e2e.until(lambda: win.size() == (480, 360 + titlebar) and win.size(),
                                   10, "the minimum window size"), (480, 360 + titlebar))
        self.assertTrue(app.alive(), app.stderr)

    def test_the_compositors_close_ends_the_program_with_status_0(self):
        app = self.launch()
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "load")
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)
        self.assertFalse(win.exists())
        # Not taken for a lost compositor.
        self.assertEqual(endings(app), ["ending: the window was closed"], app.stderr)

    def test_empty_panel_url_shows_the_local_page(self):
        app = self.launch(e2e.flavour("talvo-water-test-url-empty"), inspect=True)
        win = app.window()
        self.assertEqual(app.wait_page_url(lambda u: u.startswith("talvo:")), LOCAL_PAGE)
        self.assertEqual(win.title(), TITLE)

        # Below the title bar, the empty page is one colour.
        def blank():
            w, h, rgb = win.screenshot()
            rows = rgb[(h // 4) * w * 3:]
            return len({rows[i:i + 3] for i in range(0, len(rows), 3 * 97)}) == 1
        e2e.until(blank, 20, "the empty local page to be drawn", interval=0.5)
        self.assertEqual(self.session.server.requested(lambda q: True), [])
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_two_launches_are_two_toplevels(self):
        # Without a session bus each launch runs on its own.
        first, second = (self.launch(env={"DBUS_SESSION_BUS_ADDRESS": None}) for _ in range(2))
        first_win, second_win = first.window(), second.window()
        self.assertNotEqual(first_win, second_win)
        self.assertEqual({w.pid() for w in (first_win, second_win)}, {first.pid, second.pid})
        first_win.close()
        self.assertEqual(first.wait(), 0, first.stderr)
        self.assertTrue(second.alive())
        self.assertTrue(second_win.exists())
        second_win.close()
        self.assertEqual(second.wait(), 0, second.stderr)

    def test_the_window_outlives_its_session_bus(self):
        bus = Bus(self.session)  # of the test's own, which it ends as a crashed daemon would
        self.addCleanup(bus.stop)
        app = self.launch(env=bus.env())
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "load")
        bus.proc.kill()
        gone = ("the session bus went away: the window stays, and a later launch opens a "
                "window of its own")
        e2e.until(lambda: gone in app.stderr or not app.alive(), 10,
                  "the log to say that the session bus went away")
        # Here the page's web process may end with the bus (a connection of its own to it ends
        # the engine's process); the window stays, and its crash recovery shows the page again.
        time.sleep(2)
        self.assertTrue(app.alive() and win.exists(), app.stderr)
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)
        self.assertEqual(endings(app), ["ending: the window was closed"], app.stderr)

    def test_a_start_up_failures_window_has_the_panels_app_id(self):
        # A data home that is a file: the data directory cannot be made.
        home = os.path.join(self.session.dir, "home-failing")
        os.makedirs(home)
        blocked = os.path.join(home, "not-a-directory")
        with open(blocked, "w") as f:
            f.write("a file where the data home should be")
        app = self.launch(env={"HOME": home, "XDG_DATA_HOME": blocked})
        win = app.window()
        self.assertEqual(win.title(), "Talvo-water")
        # The compositor finds the desktop entry, and its icon, by this.
        self.assertEqual(win.app_id(), "io.talvo.desktop.water")
        win.close()
        self.assertEqual(app.wait(), 1, app.stderr)
        self.assertIn("cannot make the data directory", app.stderr)


class NoDisplayTest(e2e.TestCase):
    display_kind = "wayland"

    def test_no_reachable_display_names_what_was_tried(self):
        cases = [
            # environment, what the cause must name
            ({"WAYLAND_DISPLAY": "wayland-none", "DISPLAY": None}, "wayland-none"),
            ({"WAYLAND_DISPLAY": None, "DISPLAY": None}, "wayland-0"),
            ({"WAYLAND_DISPLAY": "wayland-none", "DISPLAY": ":99"}, ":99"),
        ]
        prefix = "Failed to initialize gtk backend!: "
        for env, named in cases:
            with self.subTest(env=env):
                app = self.launch(env=env)
                self.assertNotEqual(app.wait(), 0)
                lines = [ln for ln in app.stderr.splitlines() if ln.startswith(prefix)]
                self.assertEqual(len(lines), 1, app.stderr)
                self.assertIn(named, lines[0][len(prefix):])
        self.assertEqual(self.session.server.requested(lambda q: True), [])


class CompositorLostTest(e2e.TestCase):
    """A class of its own: the compositor it ends is its session's."""
    display_kind = "wayland"

    def test_the_compositor_going_away_is_said_in_one_line(self):
        # A crashed or restarted session; the log's words stay English in a Persian locale.
        self.serve("app.talvo.test", {"/app/water": PAGE})
        app = self.launch(env={"LANG": "fa_IR.UTF-8", "LANGUAGE": "fa"})
        app.window()
        self.wait_report(lambda r: r["kind"] == "load")
        self.session.display.weston.kill()
        self.assertEqual(app.wait(), 1, app.stderr)
        name = self.session.display.name
        self.assertEqual(endings(app), [f"ending: lost the connection to the display {name} "
                                        "(the compositor went away)"], app.stderr)


if __name__ == "__main__":
    e2e.main()
