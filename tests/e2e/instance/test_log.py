#!/usr/bin/env python3
"""What a start and an end leave in the log (standard error at a terminal): the name, the
versions and the panel's origin, and why the program ended; nothing else on a quiet run."""

import os
import re
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from instance_e2e import InstanceCase, e2e  # noqa: E402

START = re.compile(r"starting talvo-water 1\.0\.0 \(WebKitGTK \d+\.\d+\.\d+\), "
                   r"panel https://app\.talvo\.test$")


def messages(stderr):
    """The text of each log line GLib wrote (after its "…: HH:MM:SS.mmm: " prefix)."""
    return [re.sub(r"^.*?\d\d:\d\d:\d\d\.\d{3}: ", "", line) for line in stderr.splitlines()
            if re.search(r"\d\d:\d\d:\d\d\.\d{3}: ", line)]


class Log(InstanceCase):
    def test_a_start_and_a_closed_window_say_so_and_nothing_more(self):
        app = self.launch()
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)
        lines = messages(app.stderr)
        # Where the machine has no render node, which way the view draws is said once, after
        # the start.
        drawing = [] if e2e.has_render_node() else [
            "rendering: no GPU render node (/dev/dri/renderD*): the web view draws without GL"]
        self.assertEqual(len(lines), 2 + len(drawing), app.stderr)
        # The log's domain, as the journal's identifier, is the command's name.
        self.assertTrue(all(line.startswith("talvo-water-Message: ")
                            for line in app.stderr.splitlines() if line), app.stderr)
        self.assertRegex(lines[0], START)
        self.assertEqual(lines[1:], drawing + ["ending: the window was closed"])
        # The panel URL's path and query (tokens may ride there) stay out.
        self.assertNotIn("standalone", app.stderr)
        self.assertNotIn("/app/water", app.stderr)

    def test_a_signal_is_named_and_still_ends_the_program_as_that_signal(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                app = self.launch()
                app.window()
                os.kill(app.pid, number)
                self.assertEqual(app.wait(), -number)
                self.assertEqual(messages(app.stderr)[-1], f"ending: signal {number.name}")


if __name__ == "__main__":
    e2e.main()
