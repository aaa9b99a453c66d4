#!/usr/bin/env python3
"""Closing the window as its user does (close button, Ctrl+W, Ctrl+Q): the page's beforeunload
runs first and may keep it open; a staged update that is not installed yet is asked about."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import a11y  # noqa: E402
import driven  # noqa: E402

# The question in the English locale the harness runs the program in (test_language.py has it
# in Persian).
QUESTION = "An update has been received and is not installed yet. Close the window anyway?"

REFUSE = """
addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "stay"; });
"""
HANG = """
addEventListener("beforeunload", () => { for (;;) {} });
"""
# The page stages an update and does not install it.
STAGE = """
e2eReport({kind: "staged", result: await call("talvo_update_begin",
                                              {filename: "Tool.AppImage", total: 10})});
"""

CLOSERS = {
    "close button": lambda win: win.close(),
    "ctrl+w": lambda win: win.key("ctrl+w"),
    "ctrl+q": lambda win: win.key("ctrl+q"),
}


class ClosingTest(e2e.TestCase):
    def start(self, script="", env=None):
        self.page = driven.Driver(self, script=script)
        app = self.launch(env=env)
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "loaded")
        return app, win

    def click_page(self, win):
        """A click in the page: the user's gesture a beforeunload prompt needs."""
        g = win.geometry()
        self.session.display.x("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
                               str(g["y"] + g["height"] // 2), "click", "1")

    def test_each_way_of_closing_ends_the_program_with_status_0(self):
        for how, close in CLOSERS.items():
            with self.subTest(how=how):
                self.session.reset()
                app, win = self.start()
                close(win)
                self.assertEqual(app.wait(10), 0, app.stderr)
                self.assertFalse(win.exists())

    def test_a_page_whose_beforeunload_refuses_keeps_the_window(self):
        app, win = self.start(REFUSE)
        self.click_page(win)
        for how in ("close button", "ctrl+w"):
            with self.subTest(how=how):
                CLOSERS[how](win)
                time.sleep(2)
                self.assertTrue(app.alive(), app.stderr)
                self.assertTrue(win.exists())
                # The page's question is up, a dialog of its own; Escape answers "stay".
                dialog = e2e.until(lambda: next((w for w in app.windows() if w != win), None),
                                   10, "the page's question")
                dialog.key("Escape")
                e2e.until(lambda: app.windows() == [win], 10, "the question to go")
        # The page is still there, past its question, and runs again.
        self.page.send(report="still here")
        self.wait_report(lambda r: r["kind"] == "still here")
        app.kill()

    def test_a_page_that_hangs_in_beforeunload_cannot_keep_the_window(self):
        app, win = self.start(HANG)
        self.click_page(win)
        win.key("ctrl+w")
        self.assertEqual(app.wait(30), 0, app.stderr)

    def test_a_staged_update_is_asked_about_and_cancel_keeps_the_window(self):
        bus = a11y.session_bus(self.session)
        app, win = self.start(STAGE, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        staged = self.wait_report(lambda r: r["kind"] == "staged")
        self.assertTrue(staged["result"]["ok"], staged)
        tree = a11y.Tree(app.pid)

        win.key("ctrl+w")
        text = tree.wait_label(lambda t: QUESTION in t)
        self.assertEqual(text, QUESTION)
        buttons = dict(tree.buttons())
        tree.press(buttons["Cancel"])
        e2e.until(lambda: app.windows() == [win], 10, "the question to go")
        time.sleep(1)
        self.assertTrue(app.alive())

        # Escape is Cancel too; the close button asks the same question.
        win.close()
        tree.wait_label(lambda t: QUESTION in t)
        dialog = e2e.until(lambda: next((w for w in app.windows() if w != win), None), 10,
                           "the question's window")
        dialog.key("Escape")
        e2e.until(lambda: app.windows() == [win], 10, "the question to go")
        self.assertTrue(app.alive())

        win.key("ctrl+q")
        tree.wait_label(lambda t: QUESTION in t)
        tree.press(dict(tree.buttons())["Close anyway"])
        self.assertEqual(app.wait(10), 0, app.stderr)


if __name__ == "__main__":
    e2e.main()
