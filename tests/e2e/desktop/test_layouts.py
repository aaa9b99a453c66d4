#!/usr/bin/env python3
"""The window's Ctrl shortcuts on a Persian keyboard: the physical keys of Ctrl+R, Ctrl+W, Ctrl+P,
Ctrl+0 and the keypad's zoom keys do what they do on a US keyboard, whether Persian is the first
layout of the keymap, the only one, or the second one and active, and with the Persian keypad.
Keys are pressed by keycode, as the keyboard sends them: by key name, xdotool would find (or
make) a key that gives the Latin letter in the active layout."""

import contextlib
import ctypes
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import driven  # noqa: E402

PANEL = "/app/water"

# XKB keycodes of the US keys (the same in the evdev and xfree86 sets).
KEY = {"r": "27", "w": "25", "q": "24", "p": "33", "0": "19", "minus": "20",
       "KP_Add": "86", "KP_Subtract": "82", "KP_0": "90"}

# (keymap, group made active, Num Lock on). The Persian keypad gives a minus sign (U+2212) and,
# with Num Lock, Persian digits: with no Latin layout beside it, nothing in the keymap names the
# US key.
LAYOUTS = (("ir,us", 0, False), ("ir", 0, False), ("us,ir", 1, False),
           ("ir(pes_keypad)", 0, True))


def setxkbmap_args(keymap):
    """"ir(pes_keypad),us" as setxkbmap's layout and variant lists."""
    parts = [re.fullmatch(r"(\w+)(?:\((\w+)\))?", part).groups("") for part in keymap.split(",")]
    args = ["-layout", ",".join(layout for layout, _ in parts)]
    if any(variant for _, variant in parts):
        args += ["-variant", ",".join(variant for _, variant in parts)]
    return args


def lock(display_name, group, num_lock=False):
    """Makes `group` the active group of the keymap, as a layout switch does, and locks Num Lock
    on or off, as its key does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
    x11.XkbLockModifiers.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    x11.XkbKeysymToModifiers.restype = ctypes.c_uint
    x11.XkbKeysymToModifiers.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise e2e.HarnessError(f"cannot open display {display_name}")
    try:
        use_core_keyboard = 0x100
        if not x11.XkbLockGroup(dpy, use_core_keyboard, group):
            raise e2e.HarnessError("XkbLockGroup refused")
        num_lock_mask = x11.XkbKeysymToModifiers(dpy, 0xFF7F)  # XK_Num_Lock
        if not num_lock_mask:
            raise e2e.HarnessError("the keymap has no Num Lock modifier")
        if not x11.XkbLockModifiers(dpy, use_core_keyboard, num_lock_mask,
                                    num_lock_mask if num_lock else 0):
            raise e2e.HarnessError("XkbLockModifiers refused")
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


class PersianLayoutTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.page = driven.Driver(self, paths=(PANEL,))
        self.addCleanup(self.session.display.x, "setxkbmap", "-layout", "us")
        self.addCleanup(lock, self.session.display.env["DISPLAY"], 0, False)

    def use_layout(self, keymap, group, num_lock=False):
        self.session.display.x("setxkbmap", *setxkbmap_args(keymap))
        lock(self.session.display.env["DISPLAY"], group, num_lock)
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
        for keymap, group, num_lock in LAYOUTS:
            with self.subTest(keymap=keymap, group=group, num_lock=num_lock):
                self.session.reset()
                self.page = driven.Driver(self, paths=(PANEL,))
                self.use_layout(keymap, group, num_lock)
                # Each keymap starts at the default level: the last one's level was kept.
                with contextlib.suppress(FileNotFoundError):
                    os.remove(os.path.join(self.session.home,
                                           ".config/io.talvo.desktop.water/window.ini"))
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

                # Ctrl+minus is "-" on the Persian layout too; Ctrl+0 is a Persian digit there,
                # and so is the keypad's 0 with the Persian keypad and Num Lock.
                full = loaded["width"]
                for keys, level in ((("ctrl", "minus"), 0.9), (("ctrl", "0"), 1.0),
                                    (("ctrl", "KP_Add"), 1.1), (("ctrl", "KP_0"), 1.0),
                                    (("ctrl", "KP_Subtract"), 0.9)):
                    seen = len(self.session.server.report_bodies())
                    self.press(win, *keys)
                    want = full / level
                    try:
                        self.wait_report(lambda r: r["kind"] == "resize"
                                         and abs(r["width"] - want) <= 1, 20, after=seen)
                    except e2e.HarnessError:
                        self.fail(f"{'+'.join(keys)} did not zoom to {level}")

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
