#!/usr/bin/env python3
"""The panel window as the window manager and the page see it."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, os.path.join(e2e.SOURCE_DIR, "icons"))
import png_rgba  # noqa: E402

PANEL = "https://app.talvo.test/app/water?standalone=1"
# Written as code points: the zero width non-joiner inside the last word is part of the title.
TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
PAGE = """<!doctype html><script src="/__harness.js"></script>
<script>e2eReport({kind: "panel", href: location.href,
                   shell: typeof window.__TALVO_SHELL__})</script>"""


class PanelWindowTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.serve("app.talvo.test", {"/app/water": PAGE})

    def test_window_title_state_sizes_and_icon(self):
        app = self.launch()
        win = app.window()
        self.assertEqual(win.title(), TITLE)
        self.assertEqual(len(win.title().encode("utf-8")), 27)
        self.assertTrue(e2e.until(win.maximized, 10, "the window to be maximised"))
        self.assertEqual(win.normal_hints().get("minimum size"), (480, 360))

        with open(os.path.join(e2e.SOURCE_DIR, "icons", "32x32.png"), "rb") as f:
            _, _, expected = png_rgba.decode(f.read())
        icons = {(w, h): rgba for w, h, rgba in win.icons()}
        self.assertIn((32, 32), icons, f"icons offered: {sorted(icons)}")
        self.assertEqual(icons[(32, 32)], expected)

        win.unmaximize()
        e2e.until(lambda: not win.maximized(), 10, "the window to leave the maximised state")
        self.assertEqual(e2e.until(lambda: win.size() == (1280, 800) and win.size(), 10,
                                   "an inner size of 1280 x 800"), (1280, 800))
        # A user's resize below the minimum stops at it.
        win.resize(200, 150)
        try:
            e2e.until(lambda: win.size() == (480, 360), 10, "the minimum inner size")
        except e2e.HarnessError:
            self.fail(f"inner size after a resize below the minimum: {win.size()}")

    def test_panel_page_is_loaded_with_the_command_interface(self):
        app = self.launch(inspect=True)
        report = self.wait_report(lambda r: r["kind"] == "panel")
        self.assertEqual(report["href"], PANEL)
        self.assertEqual(report["shell"], "object")
        requests = self.session.server.requested(lambda q: q.path == "/app/water")
        self.assertEqual([(q.scheme, q.host, q.port, q.query) for q in requests],
                         [("https", "app.talvo.test", 443, "standalone=1")])
        # One web view, on the panel page: the local page is never asked for. The inspector's
        # list can name the view's first document (about:blank) for a while after the page
        # reported: wait until it names the panel, then see that it names nothing else.
        urls = e2e.until(lambda: (lambda u: PANEL in u and u)(app.page_urls()), 60,
                         "the web view list to name the panel")
        self.assertEqual(urls, [PANEL])
        app.kill()

    def test_closing_the_window_ends_the_program_with_status_0(self):
        app = self.launch()
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)
        self.assertFalse(win.exists())

    def test_launches_in_two_sessions_are_two_processes_with_a_window_each(self):
        # One instance per session bus (a launch on the same bus raises the open window): the
        # second here has no bus to find the first on, as in another login.
        first = self.launch()
        first_win = first.window()
        second = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": self.session.no_bus})
        second_win = second.window()
        self.assertNotEqual(first_win, second_win)
        self.assertEqual((first_win.pid(), second_win.pid()), (first.pid, second.pid))
        self.assertEqual(second_win.title(), TITLE)
        # Both load the panel; closing one leaves the other running.
        e2e.until(lambda: len(self.session.server.requested(lambda q: q.path == "/app/water")) >= 2,
                  30, "both windows to request the panel page")
        first_win.close()
        self.assertEqual(first.wait(), 0, first.stderr)
        time.sleep(0.5)
        self.assertTrue(second.alive())
        self.assertTrue(second_win.exists())
        second_win.close()
        self.assertEqual(second.wait(), 0, second.stderr)


if __name__ == "__main__":
    e2e.main()
