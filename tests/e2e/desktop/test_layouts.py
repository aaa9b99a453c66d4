#!/usr/bin/env python3
"""The window's Ctrl shortcuts on a Persian keyboard: the physical keys of Ctrl+R, Ctrl+W, Ctrl+P,
Ctrl+0 do what they do on a US keyboard, whether Persian is the first layout of the keymap, the
only one, or the second one and active. Keys are pressed by keycode, as the keyboard sends them:
by key name, xdotool would find (or make) a key that gives the Latin letter in the active layout."""

import ctypes
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import driven  # noqa: E402

PANEL = "/app/water"

# XKB keycodes of the US keys (the same in the evdev and xfree86 sets).
KEY = {"r": "27", "w": "25", "q": "24", "p": "33", "0": "19", "minus": "20"}

# (keymap, group made active)
LAYOUTS = (("ir,us", 0), ("ir", 0), ("us,ir", 1))


def lock_group(display_name, group):
    """Makes `group` the active group of the keymap, as a layout switch does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise e2e.HarnessError(f"cannot open display {display_name}")
    try:
        use_core_keyboard = 0x100
        if not x11.XkbLockGroup(dpy, use_core_keyboard, group):
            raise e2e.HarnessError("XkbLockGroup refused")
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


class PersianLayoutTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.page = driven.Driver(self, paths=(PANEL,))
        self.addCleanup(self.session.display.x, "setxkbmap", "-layout", "us")

    def use_layout(self, layouts, group):
        self.session.display.x("setxkbmap", "-layout", layouts)
        if group:
            lock_group(self.session.display.env["DISPLAY"], group)
        # The active layout must give the Persian letter on the key of R.
        out = self.session.display.x("xkbcomp", "-xkb", self.session.display.env["DISPLAY"], "-")
        self.assertIn("Arabic_qaf", out)

    def start(self):
        app = self.launch()
        win = app.window()
        loaded = self.wait_report(lambda r: r["kind"] == "loaded")
        return app, win, loaded

    def press(self, win, *keys):
        """ctrl+<key> by keycode, e.g. press(win, "ctrl", "r")."""
        *mods, key = keys
        win.key("+".join(mods + [KEY[key]]))

    def panel_requests(self):
        return self.session.server.requested(lambda q: q.path == PANEL)

    def test_reload_zoom_and_close_keys_on_every_persian_keymap(self):
        for layouts, group in LAYOUTS:
            with self.subTest(layouts=layouts, group=group):
                self.session.reset()
                self.page = driven.Driver(self, paths=(PANEL,))
                self.use_layout(layouts, group)
                app, win, loaded = self.start()
                for keys, cache_control in ((("ctrl", "r"), None),
                                            (("ctrl", "shift", "r"), "no-cache")):
                    before = len(self.panel_requests())
                    seen = len(self.session.server.report_bodies())
                    self.press(win, *keys)
                    self.wait_report(lambda r: r["kind"] == "loaded", 20, after=seen)
                    requests = self.panel_requests()[before:]
                    self.assertEqual(len(requests), 1, (keys, [q.headers for q in requests]))
                    self.assertEqual(requests[0].headers.get("cache-control"), cache_control)

                # Ctrl+minus is "-" on the Persian layout too; Ctrl+0 is a Persian digit there.
                full = loaded["width"]
                for keys, level in ((("ctrl", "minus"), 0.9), (("ctrl", "0"), 1.0)):
                    seen = len(self.session.server.report_bodies())
                    self.press(win, *keys)
                    want = full / level
                    self.wait_report(lambda r: r["kind"] == "resize"
                                     and abs(r["width"] - want) <= 1, 20, after=seen)

                self.press(win, "ctrl", "w" if group == 0 else "q")
                self.assertEqual(app.wait(), 0, app.stderr)

    def test_ctrl_p_opens_the_print_dialog_with_persian_alone(self):
        self.use_layout("ir", 0)
        app, win, _ = self.start()
        self.press(win, "ctrl", "p")
        dialog = e2e.until(lambda: next((w for w in app.windows() if w != win), None), 20,
                           "the print dialog")
        dialog.key("Escape")
        e2e.until(lambda: app.windows() == [win], 10, "the print dialog to close")
        app.kill()

    def test_a_persian_letter_without_ctrl_stays_the_pages(self):
        self.use_layout("ir,us", 0)
        self.page = driven.Driver(self, paths=(PANEL,), script="""
addEventListener("keydown", (e) => e2eReport({kind: "key", key: e.key, ctrl: e.ctrlKey}));
""")
        app, win, _ = self.start()
        before = len(self.panel_requests())
        self.press(win, "r")
        key = self.wait_report(lambda r: r["kind"] == "key")
        self.assertEqual(key, {"kind": "key", "key": "\u0642", "ctrl": False})
        self.assertEqual(len(self.panel_requests()), before)
        app.kill()


if __name__ == "__main__":
    e2e.main()
