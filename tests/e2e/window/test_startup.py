#!/usr/bin/env python3
"""Start-up under unusual conditions: no display, closed standard descriptors."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PAGE = """<!doctype html><script src="/__harness.js"></script>
<script>e2eReport({kind: "panel", href: location.href})</script>"""


class StartupTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.serve("app.talvo.test", {"/app/water": PAGE})

    def test_no_display_reports_the_gtk_failure(self):
        app = self.launch(env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        status = app.wait()
        self.assertNotEqual(status, 0)
        prefix = "Failed to initialize gtk backend!: "
        lines = [line for line in app.stderr.splitlines() if line.startswith(prefix)]
        self.assertEqual(len(lines), 1, app.stderr)
        self.assertGreater(len(lines[0]), len(prefix), "the cause follows the colon")
        self.assertEqual(self.session.server.requested(lambda q: True), [])

    def test_closed_standard_descriptors_are_reopened_on_dev_null(self):
        app = self.launch(closed_std=True)
        win = app.window()
        self.assertEqual(self.wait_report(lambda r: r["kind"] == "panel")["href"],
                         "https://app.talvo.test/app/water?standalone=1")
        self.assertEqual([os.readlink(f"/proc/{app.pid}/fd/{fd}") for fd in (0, 1, 2)],
                         ["/dev/null"] * 3)
        win.close()
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    e2e.main()
