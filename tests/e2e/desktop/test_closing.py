#!/usr/bin/env python3
"""Closing the window as its user does (close button, Ctrl+W, Ctrl+Q): the page's beforeunload
runs first and may keep it open; a staged update that is not installed yet, and a download still
running, are asked about, in one question."""

import contextlib
import os
import signal
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import a11y  # noqa: E402
import driven  # noqa: E402
from downloads_e2e import SlowServer, attachment, download_folder, iso  # noqa: E402

# The question in the English locale the harness runs the program in (test_language.py has it
# in Persian).
QUESTION = "An update has been received and is not installed yet. Close the window anyway?"
DOWNLOADING = "A download has not finished. Close the window anyway? It will be cancelled."
TWO_DOWNLOADING_TOO = "2 downloads have not finished either; they will be cancelled."
SLOW_PORT = 8443

# Reports that it was asked, then refuses: the page's own question comes up.
REFUSE = """
addEventListener("beforeunload", (e) => {
  e2eReport({kind: "asked"});
  e.preventDefault();
  e.returnValue = "stay";
});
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

    def answer_stay(self, app, win):
        """Escape on the page's question, which the window puts as a dialog of its own while it
        closes: the page stays, and runs again."""
        dialog = e2e.until(lambda: next((w for w in app.windows() if w != win), None), 60,
                           "the page's question")
        dialog.key("Escape")
        e2e.until(lambda: app.windows() == [win], 30, "the question to go")
        seen = len(self.session.server.report_bodies())
        self.page.send(report="still here")
        self.wait_report(lambda r: r["kind"] == "still here", 60, after=seen)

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
                seen = len(self.session.server.report_bodies())
                CLOSERS[how](win)
                self.wait_report(lambda r: r["kind"] == "asked", 60, after=seen)
                # The page's own question is up; Escape answers "stay", and the page, still
                # there, runs again.
                self.answer_stay(app, win)
                self.assertTrue(win.exists())
        app.kill()

    def test_leaving_at_the_pages_question_closes_the_window(self):
        bus = a11y.session_bus(self.session)
        app, win = self.start(REFUSE, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        tree = a11y.Tree(app.pid)
        self.click_page(win)
        seen = len(self.session.server.report_bodies())
        win.key("ctrl+w")
        self.wait_report(lambda r: r["kind"] == "asked", 60, after=seen)
        self.question_window(app, win)
        buttons = e2e.until(lambda: (lambda b: "Leave" in b and b)(dict(tree.buttons())),
                            60, "the page's question on the accessibility bus")
        self.assertEqual(sorted(buttons), ["Leave", "Stay"])
        tree.press(buttons["Leave"])
        self.assertEqual(app.wait(30), 0, app.stderr)

    @contextlib.contextmanager
    def closing_a_busy_page(self, script=""):
        """The user closes while the page is busy (a synchronous request the test holds), long
        enough for the engine to call it unresponsive, as on a loaded machine: the window waits
        for the page. Yields (app, window) while the request is held; the page answers after."""
        held, release = threading.Event(), threading.Event()

        def busy(_request):
            held.set()
            release.wait(120)
            return e2e.Response(b"done", "text/plain")
        self.session.server.route("app.talvo.test", "/busy", busy)
        app, win = self.start(script)
        self.click_page(win)
        try:
            self.page.send(script='const x = new XMLHttpRequest(); x.open("GET", "/busy", false); '
                                  'x.send();')
            if not held.wait(60):
                raise e2e.HarnessError("the page never became busy")
            win.key("ctrl+w")
            e2e.until(lambda: "the page is not answering" in app.stderr or not app.alive(), 60,
                      "the window to wait for the busy page")
            self.assertTrue(app.alive(), app.stderr)
            yield app, win
        finally:
            release.set()

    def test_a_busy_page_still_gets_its_beforeunload(self):
        # The window waits for it rather than closing without its beforeunload.
        with self.closing_a_busy_page(REFUSE) as (app, win):
            seen = len(self.session.server.report_bodies())
        self.wait_report(lambda r: r["kind"] == "asked", 60, after=seen)
        self.answer_stay(app, win)
        self.assertTrue(win.exists())
        app.kill()

    def test_a_launch_while_the_window_waits_to_close_keeps_the_window(self):
        # The user, seeing the window stay, starts the program again from the menu: the launch
        # is handed to this window, so it must not go.
        with self.closing_a_busy_page() as (app, win):
            again = self.launch()
            self.assertEqual(again.wait(30), 0, again.stderr)
            self.assertIn("already running: handed this launch to the open window", again.stderr)
            self.assertIn("closing: taken back by a new launch", app.stderr)
        # The page answers and lets go of the close it was asked for; the window stays.
        seen = len(self.session.server.report_bodies())
        self.page.send(report="still here")
        self.wait_report(lambda r: r["kind"] == "still here", 60, after=seen)
        self.assertEqual(app.windows(), [win])
        # And closes when asked again.
        win.key("ctrl+w")
        self.assertEqual(app.wait(30), 0, app.stderr)

    def test_a_page_that_hangs_in_beforeunload_cannot_keep_the_window(self):
        app, win = self.start(HANG)
        self.click_page(win)
        win.key("ctrl+w")
        # The engine calls it unresponsive after a few seconds; the window waits 15 s more.
        self.assertEqual(app.wait(120), 0, app.stderr)
        # It went once the page had stayed without an answer (the recovery may end the page's
        # process first, at the same bound).
        self.assertIn("closing: the page is not answering", app.stderr)

    def question_window(self, app, win):
        return e2e.until(lambda: next((w for w in app.windows() if w != win), None), 60,
                         "the question's window")

    def test_a_staged_update_is_asked_about_and_cancel_keeps_the_window(self):
        a11y.session_bus(self.session)  # the program is given it, as every test's own
        app, win = self.start(STAGE)
        staged = self.wait_report(lambda r: r["kind"] == "staged")
        self.assertTrue(staged["result"]["ok"], staged)
        tree = a11y.Tree(app.pid)

        win.key("ctrl+w")
        # The question's window first, then what the accessibility bus makes of it: on a loaded
        # machine the bus can be slow to show a new window's labels.
        self.question_window(app, win)
        text = tree.wait_label(lambda t: QUESTION in t)
        self.assertEqual(text, QUESTION)
        buttons = dict(tree.buttons())
        tree.press(buttons["Cancel"])
        e2e.until(lambda: app.windows() == [win], 30, "the question to go")
        # The page runs on: the window stayed.
        seen = len(self.session.server.report_bodies())
        self.page.send(report="still here")
        self.wait_report(lambda r: r["kind"] == "still here", 60, after=seen)

        # Escape is Cancel too; the close button asks the same question.
        win.close()
        dialog = self.question_window(app, win)
        tree.wait_label(lambda t: QUESTION in t)
        dialog.key("Escape")
        e2e.until(lambda: app.windows() == [win], 30, "the question to go")
        self.assertTrue(app.alive())

        win.key("ctrl+q")
        self.question_window(app, win)
        tree.wait_label(lambda t: QUESTION in t)
        tree.press(dict(tree.buttons())["Close anyway"])
        self.assertEqual(app.wait(10), 0, app.stderr)


class ClosingWhileDownloadingTest(e2e.TestCase):
    """Downloads the server keeps running (SlowServer) into a download folder of the test's own."""

    def setUp(self):
        super().setUp()
        self.bus = a11y.session_bus(self.session)
        self.folder = download_folder(self)
        self.server = SlowServer(self.session.server.default_context, SLOW_PORT, "backup.zip")
        self.addCleanup(self.server.stop)

    def start(self, script=""):
        self.page = driven.Driver(self, script=script)
        app = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "loaded")
        return app, win, a11y.Tree(app.pid)

    def files(self):
        return sorted(os.listdir(self.folder))

    def start_slow_downloads(self, count):
        """`count` downloads that stay running, each with what has arrived of it on disk."""
        self.page.send(script=f"""
for (let i = 0; i < {count}; i++) {{
  const f = document.createElement("iframe");
  f.src = "https://app.talvo.test:{SLOW_PORT}/slow?" + i;
  document.body.append(f);
}}
""")
        e2e.until(lambda: len([n for n in self.files() if n.endswith(".wkdownload")]) == count,
                  30, f"{count} partial files")

    def question(self, app, win, tree, text):
        """The one question that closing puts, once its text is up: its own labels and buttons
        (the download bars have a Cancel too)."""
        e2e.until(lambda: len(app.windows()) > 1, 60, "the question's window")
        tree.wait_label(lambda t: t == text)
        self.assertEqual(len(app.windows()), 2, "one question, not more")
        nodes = tree.nodes()
        window = next(path[0] for role, _, t, path in nodes if role == "label" and t == text)
        mine = [(role, name, t, path) for role, name, t, path in nodes if path[:1] == [window]]
        return ([t for role, _, t, _ in mine if role == "label"],
                {name: path for role, name, _, path in mine if role == "push button"})

    def assert_ended_cancelling(self, app, names):
        """The program ended with status 0 after cancelling the downloads `names`, which left
        nothing in the folder."""
        self.assertEqual(app.wait(30), 0, app.stderr)
        self.assertEqual(self.files(), [])
        ending = app.stderr.index("ending: the window was closed")
        for name in names:
            self.assertIn(f"download cancelled: {name}\n", app.stderr[:ending])

    def test_a_running_download_is_asked_about_and_cancelled_as_the_window_goes(self):
        app, win, tree = self.start()
        self.start_slow_downloads(1)

        # Cancel keeps the window and the download.
        win.key("ctrl+w")
        _, buttons = self.question(app, win, tree, DOWNLOADING)
        self.assertEqual(sorted(buttons), ["Cancel", "Close anyway"])
        tree.press(buttons["Cancel"])
        e2e.until(lambda: app.windows() == [win], 30, "the question to go")
        seen = len(self.session.server.report_bodies())
        self.page.send(report="still here")
        self.wait_report(lambda r: r["kind"] == "still here", 60, after=seen)
        # Still running: its bar, and what it wrote so far.
        self.assertIn("backup.zip.wkdownload", self.files())
        self.assertTrue(any(t.startswith("Downloading " + iso("backup.zip"))
                            for t in tree.labels()), tree.labels())
        self.assertNotIn("download cancelled", app.stderr)

        # Closing anyway (the close button asks the same) cancels it, and the window goes.
        win.close()
        _, buttons = self.question(app, win, tree, DOWNLOADING)
        tree.press(buttons["Close anyway"])
        self.assert_ended_cancelling(app, ["backup.zip"])

    def test_downloads_that_have_ended_ask_nothing(self):
        # One saved, one cancelled at its bar: nothing is left to lose.
        self.serve("app.talvo.test", {"/files/report": attachment(b"report", "report.pdf")})
        app, win, tree = self.start()
        self.page.send(nav="/files/report")
        e2e.until(lambda: "download finished: " in app.stderr, 30, "the saved download")
        self.start_slow_downloads(1)
        tree.press(next(path for name, path in tree.buttons()
                        if name == "Cancel" and tree.showing(path)))
        e2e.until(lambda: "download cancelled: backup.zip" in app.stderr, 30, "the cancelled one")
        win.key("ctrl+w")
        self.assertEqual(app.wait(10), 0, app.stderr)
        self.assertEqual(self.files(), ["report.pdf"])

    def test_an_update_and_downloads_are_asked_about_in_one_question(self):
        app, win, tree = self.start(STAGE)
        self.assertTrue(self.wait_report(lambda r: r["kind"] == "staged")["result"]["ok"])
        self.start_slow_downloads(2)
        win.key("ctrl+q")
        # The program's question, and under it what else the window would lose.
        labels, buttons = self.question(app, win, tree, QUESTION)
        self.assertIn(TWO_DOWNLOADING_TOO, labels)
        self.assertEqual(sorted(buttons), ["Cancel", "Close anyway"])
        tree.press(buttons["Close anyway"])
        self.assert_ended_cancelling(app, ["backup.zip", "backup (1).zip"])

    def test_a_signal_ends_it_without_asking(self):
        # A log-out's SIGTERM, with a download running, and while the question about it is up.
        for window in ("open", "asking"):
            with self.subTest(window=window):
                self.session.reset()
                self.bus = a11y.session_bus(self.session)
                app, win, tree = self.start()
                self.start_slow_downloads(1)
                if window == "asking":
                    win.key("ctrl+w")
                    self.question(app, win, tree, DOWNLOADING)
                os.kill(app.pid, signal.SIGTERM)
                self.assertEqual(app.wait(10), -signal.SIGTERM, app.stderr)
                self.assertTrue(app.stderr.splitlines()[-1].endswith("ending: signal SIGTERM"),
                                app.stderr)
                # Ending at once, it leaves nothing of the download: the engine's network
                # process, which writes it, removes it as the program's end cancels it.
                e2e.until(lambda: self.files() == [], 10, f"an empty folder, not {self.files()}")


if __name__ == "__main__":
    e2e.main()
