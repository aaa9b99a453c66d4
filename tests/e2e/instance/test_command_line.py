#!/usr/bin/env python3
"""The command line: --version and --help answer with or without a display and never reach a
running instance; anything else is refused on standard error, opening no window."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from instance_e2e import InstanceCase, e2e  # noqa: E402

NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None}
USAGE_LINE = "Usage: talvo-water [--help | --version]"


class CommandLine(InstanceCase):
    def test_version_and_help_answer_with_or_without_a_display(self):
        for args, first_line in [(["--version"], "talvo-water 1.0.0"), (["--help"], USAGE_LINE),
                                 (["-h"], USAGE_LINE)]:
            for env in ({}, NO_DISPLAY):
                with self.subTest(args=args, display=not env):
                    app = self.launch(args=args, env=env)
                    self.assertEqual(app.wait(), 0, app.stderr)
                    self.assertEqual(app.stdout.splitlines()[0], first_line)
                    self.assertEqual(app.stderr, "")
        self.assertEqual(self.session.server.requested(lambda q: True), [])

    def test_anything_else_is_refused_before_any_window(self):
        cases = [
            (["--bogus"], "talvo-water: unknown option '--bogus'"),
            (["--version", "--verbose"], "talvo-water: unknown option '--verbose'"),
            (["https://app.talvo.test/"], "talvo-water: unexpected argument 'https://app.talvo.test/'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                app = self.launch(args=args)
                self.assertEqual(app.wait(), 2)
                lines = app.stderr.splitlines()
                self.assertEqual(lines[:2], [reason, USAGE_LINE], app.stderr)
                self.assertEqual(app.stdout, "")
        self.assertEqual(self.session.server.requested(lambda q: True), [])

    def test_the_version_is_answered_by_the_launch_itself_not_the_running_window(self):
        running = self.launch(env=self.bus.env())
        win = running.window()
        self.minimise(win)
        asked = self.launch(args=["--version"], env=self.bus.env())
        self.assertEqual(asked.wait(), 0, asked.stderr)
        self.assertEqual(asked.stdout, "talvo-water 1.0.0\n")
        # Nothing reached the running instance: its window stays as it was.
        refused = self.launch(args=["--bogus"], env=self.bus.env())
        self.assertEqual(refused.wait(), 2)
        self.assertIn("_NET_WM_STATE_HIDDEN", win.state())
        self.assertTrue(running.alive())
        running.kill()


if __name__ == "__main__":
    e2e.main()
