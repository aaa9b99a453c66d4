#!/usr/bin/env python3
"""A web process that ends is replaced and the page reloaded; one that stops answering is ended
and replaced; three ends within a minute leave our page up instead, until the user retries."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recovery_e2e import (PANEL, PANEL_PAGE, PANEL_PATH, TITLES, PersianDesktop, e2e,  # noqa: E402
                          kill_web_process, panel_requests, read_page, wait_title, web_processes)

HOST = "app.talvo.test"


def press(win, key):
    """A key press as the keyboard makes it (XTEST, to the focused window): the engine takes no
    key events that another client sent to the window (Window.key's --window)."""
    win.activate()
    win.display.x("xdotool", "key", "--clearmodifiers", key)


class Crashes(PersianDesktop):
    def loads(self):
        """The panel loads that reported so far, each once."""
        return [r for r in self.session.server.report_bodies() if r.get("kind") == "panel"]

    def wait_loads(self, count, timeout=30):
        return e2e.until(lambda: len(self.loads()) >= count and self.loads(), timeout,
                         f"{count} loads of the panel")

    def test_a_killed_web_process_is_replaced_and_the_page_reloaded(self):
        self.serve(HOST, {PANEL_PATH: PANEL_PAGE})
        app = self.launch()
        self.wait_loads(1)
        first = kill_web_process(app)
        loads = self.wait_loads(2)
        self.assertEqual([r["href"] for r in loads], [PANEL, PANEL])
        self.assertNotEqual(loads[0]["load"], loads[1]["load"], "a new document")
        self.assertNotIn(first, web_processes(app))
        self.assertEqual(len(panel_requests(self.session)), 2)
        self.assertTrue(app.alive(), app.stderr)
        self.assertIn("web process ended: it crashed", app.stderr)
        self.assertIn("web process replaced; reloading: https://app.talvo.test/app/water\n", app.stderr)
        self.assertNotIn("standalone", app.stderr)

    def test_a_page_a_form_brought_is_not_sent_again_when_its_process_ends(self):
        # Reloading the answer to a POST sends the form again; the window never does that by
        # itself, a crash notwithstanding.
        form = e2e.page("""
if (!sessionStorage.getItem("sent")) {
  sessionStorage.setItem("sent", "1");
  document.forms[0].submit();
}
""").replace("<body>", "<body><form method=post action='/submit'><input name=reading value=42></form>")
        answer = e2e.page('e2eReport({kind: "answer", load: performance.timeOrigin});')
        self.serve(HOST, {PANEL_PATH: form, "/submit": answer})
        app = self.launch(inspect=True)
        self.wait_report(lambda r: r.get("kind") == "answer")
        kill_web_process(app)
        wait_title(app, TITLES["crashed_form"])
        self.assertEqual([q.method for q in self.session.server.requested(
            lambda q: q.path == "/submit")], ["POST"])
        self.assertTrue(app.alive(), app.stderr)

    def test_three_ends_in_a_minute_leave_our_page_until_retry(self):
        self.serve(HOST, {PANEL_PATH: PANEL_PAGE})
        app = self.launch(inspect=True)
        self.wait_loads(1)
        kill_web_process(app)
        self.wait_loads(2)
        kill_web_process(app)
        self.wait_loads(3)
        kill_web_process(app)
        shown = read_page(app, TITLES["crashed"])
        self.assertIn("load failed: https://app.talvo.test/app/water: web process ended too often "
                      "(three ends within a minute), waiting for Retry", app.stderr)
        self.assertEqual(shown["href"], PANEL)
        self.assertIn("three times in a minute", shown["sections"][1]["text"])
        self.assertNotIn("tries again by itself", shown["body"])
        # Not tried again by itself: a page that takes its process down would only do it again.
        time.sleep(3)
        self.assertEqual(len(panel_requests(self.session)), 3)
        # Retry has the focus: Return presses it, and the panel comes back.
        press(app.window(), "Return")
        loads = self.wait_loads(4)
        self.assertEqual(loads[3]["href"], PANEL)
        self.assertTrue(app.alive(), app.stderr)

    def test_a_web_process_that_stops_answering_is_replaced(self):
        # The first document hangs its process for good once it has reported; the next does not.
        served = []

        def panel(_request):
            served.append(time.monotonic())
            if len(served) == 1:
                return e2e.page('await e2eReport({kind: "panel", href: location.href,'
                                ' load: performance.timeOrigin}); while (true) {}')
            return PANEL_PAGE

        self.serve(HOST, {PANEL_PATH: panel})
        app = self.launch()
        win = app.window()
        self.wait_loads(1)
        hung = web_processes(app)
        # The engine notices a process that does not answer when it has something for it:
        # input, as a user at a frozen window gives.
        done = threading.Event()
        self.addCleanup(done.set)

        def keep_pressing():
            while not done.is_set():
                try:
                    press(win, "space")
                except e2e.HarnessError:
                    pass
                done.wait(1)

        threading.Thread(target=keep_pressing, daemon=True).start()
        self.wait_loads(2, timeout=40)
        done.set()
        self.assertEqual(len(served), 2)
        # Not before it had stopped answering for the 15 s the window gives it.
        self.assertGreaterEqual(served[1] - served[0], 15)
        self.assertTrue(set(hung).isdisjoint(web_processes(app)), "a new web process")
        self.assertTrue(app.alive(), app.stderr)
        self.assertIn("web process unresponsive for 15 s: ending it", app.stderr)
        self.assertIn("web process ended: ended by the window", app.stderr)


if __name__ == "__main__":
    e2e.main()
