#!/usr/bin/env python3
"""The window's keys, pressed through xdotool: reload (with and without the cache), zoom kept
across launches, full screen, back and forward, print."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import driven  # noqa: E402

HOST = "app.talvo.test"
PANEL = "/app/water"
SETTINGS = os.path.join(".config", "io.talvo.desktop.water", "window.ini")


class KeysTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.page = driven.Driver(self, paths=(PANEL, "/second"))

    def start(self):
        app = self.launch()
        win = app.window()
        loaded = self.wait_report(lambda r: r["kind"] == "loaded")
        return app, win, loaded

    def panel_requests(self):
        return self.session.server.requested(lambda q: q.path == PANEL)

    def test_reload_keys_load_the_page_again_through_or_past_the_cache(self):
        app, win, _ = self.start()
        # Past the cache, WebKit asks every cache on the way for a fresh copy.
        for keys, cache_control in (("F5", None), ("ctrl+r", None), ("shift+F5", "no-cache"),
                                    ("ctrl+F5", "no-cache"), ("ctrl+shift+r", "no-cache")):
            with self.subTest(keys=keys):
                before = len(self.panel_requests())
                seen = len(self.session.server.report_bodies())
                win.key(keys)
                self.wait_report(lambda r: r["kind"] == "loaded", 20, after=seen)
                requests = self.panel_requests()[before:]
                self.assertEqual(len(requests), 1, [q.headers for q in requests])
                self.assertEqual(requests[0].headers.get("cache-control"), cache_control,
                                 requests[0].headers)
        app.kill()

    def test_zoom_keys_and_ctrl_wheel_step_the_zoom_and_the_level_survives_a_relaunch(self):
        settings = os.path.join(self.session.home, SETTINGS)
        if os.path.exists(settings):
            os.remove(settings)
        app, win, loaded = self.start()
        full = loaded["width"]
        g = win.geometry()
        centre = (str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] // 2))

        def ctrl_wheel(button):
            # Buttons 4 and 5 are the wheel's notches up and down.
            self.session.display.x("xdotool", "mousemove", *centre, "keydown", "ctrl",
                                   "click", button, "keyup", "ctrl")

        steps = (("ctrl+plus", 1.1), ("ctrl+plus", 1.2), ("ctrl+minus", 1.1), ("ctrl+0", 1.0),
                 ("ctrl+equal", 1.1), ("ctrl+KP_Add", 1.2), ("ctrl+KP_Subtract", 1.1),
                 ("wheel up", 1.2), ("wheel down", 1.1))
        for action, level in steps:
            with self.subTest(action=action):
                seen = len(self.session.server.report_bodies())
                if action.startswith("wheel"):
                    ctrl_wheel("4" if action == "wheel up" else "5")
                else:
                    win.key(action)
                want = full / level
                self.wait_report(lambda r: r["kind"] == "resize" and abs(r["width"] - want) <= 1,
                                 20, after=seen)
        with open(settings) as f:
            self.assertIn("zoom-level=1.1\n", f.read())
        app.kill()

        # The next launch opens at the level the last one left.
        self.session.server.reset()
        self.page = driven.Driver(self, paths=(PANEL, "/second"))
        again, _, loaded = self.start()
        self.assertLessEqual(abs(loaded["width"] - full / 1.1), 1, (loaded, full))
        again.kill()

    def test_a_settings_file_that_is_no_small_regular_file_gives_a_window_at_the_defaults(self):
        settings = os.path.join(self.session.home, SETTINGS)
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        if os.path.lexists(settings):
            os.remove(settings)
        # A FIFO held start-up for good: nothing ever writes to it.
        os.mkfifo(settings)
        app, win, loaded = self.start()
        self.assertTrue(win.maximized())
        e2e.until(lambda: "is not a regular file; the window opens with the defaults" in app.stderr,
                  20, "the log line")
        win.key("ctrl+plus")
        def kept():
            if not os.path.isfile(settings):  # the FIFO is still there
                return False
            with open(settings) as f:
                return "zoom-level=1.1\n" in f.read()
        e2e.until(kept, 20, "the level to be kept in a regular file")
        app.kill()
        os.remove(settings)

    def test_f11_toggles_full_screen(self):
        app, win, _ = self.start()
        fullscreen = "_NET_WM_STATE_FULLSCREEN"
        win.key("F11")
        e2e.until(lambda: fullscreen in win.state(), 10, "full screen")
        win.key("F11")
        e2e.until(lambda: fullscreen not in win.state(), 10, "the end of full screen")
        # Leaving full screen returns to the maximised window it started as.
        e2e.until(win.maximized, 10, "the window maximised again")
        app.kill()

    def test_alt_arrows_go_back_and_forward(self):
        app, win, _ = self.start()
        panel = f"https://{HOST}{PANEL}?standalone=1"
        second = f"https://{HOST}/second"
        seen = len(self.session.server.report_bodies())
        self.page.send(nav="/second")
        self.wait_report(lambda r: r["kind"] == "loaded" and r["href"] == second, 20,
                         after=seen)
        for keys, href in (("alt+Left", panel), ("alt+Right", second), ("alt+KP_Left", panel)):
            with self.subTest(keys=keys):
                seen = len(self.session.server.report_bodies())
                win.key(keys)
                self.wait_report(lambda r: r["kind"] == "loaded" and r["href"] == href,
                                 20, after=seen)
        app.kill()

    def test_ctrl_p_opens_the_print_dialog_over_the_window(self):
        app, win, _ = self.start()
        win.key("ctrl+p")
        dialog = e2e.until(lambda: next((w for w in app.windows() if w != win), None), 20,
                           "a second window of the program")
        self.assertEqual(dialog.title(), "Print")
        dialog.key("Escape")
        e2e.until(lambda: app.windows() == [win], 10, "the print dialog to close")
        # The window is its own again: its keys work.
        seen = len(self.session.server.report_bodies())
        win.key("F5")
        self.wait_report(lambda r: r["kind"] == "loaded", 20, after=seen)
        app.kill()


if __name__ == "__main__":
    e2e.main()
