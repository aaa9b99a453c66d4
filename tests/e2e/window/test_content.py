#!/usr/bin/env python3
"""What the window shows for each kind of panel URL, and the refusal of invalid ones."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

LOCAL_PAGE = "talvo://localhost/index.html"
REPORTING_PAGE = """<!doctype html><script src="/__harness.js"></script>
<script>e2eReport({kind: "loaded", href: location.href})</script>"""


class LocalPageTest(e2e.TestCase):
    # Panel URLs that do not begin with the four bytes "http" select the local page.
    FLAVOURS = ["talvo-water-test-url-empty", "talvo-water-test-url-caps",
                "talvo-water-test-url-file"]

    def test_local_page_is_shown_without_a_message(self):
        self.serve("app.talvo.test", {"/app/water": REPORTING_PAGE})
        for name in self.FLAVOURS:
            with self.subTest(name):
                self.session.reset()
                app = self.launch(e2e.flavour(name), inspect=True)
                win = app.window()
                self.assertEqual(app.wait_page_url(lambda u: u.startswith("talvo:")), LOCAL_PAGE)
                # An empty page: nothing drawn but the blank background.
                def blank():
                    w, h, rgb = win.screenshot()
                    return len(set(rgb[i:i + 3] for i in range(0, len(rgb), 3 * 101))) == 1
                e2e.until(blank, 10, "the empty local page to be drawn")
                self.assertTrue(app.alive())
                self.assertNotIn("TALVO_PANEL_URL", app.stderr)
                self.assertNotIn("error", app.stderr.lower())
                # The capitalised URL names the panel page, but nothing goes to the network.
                self.assertEqual(self.session.server.requested(lambda q: True), [])
                win.close()
                self.assertEqual(app.wait(), 0, app.stderr)


class InvalidUrlTest(e2e.TestCase):
    CASES = [
        # flavour, the message on standard error
        ("talvo-water-test-url-nohost", "invalid TALVO_PANEL_URL: host-missing"),
        ("talvo-water-test-url-word", "invalid TALVO_PANEL_URL: "),
    ]

    def test_invalid_panel_url_ends_start_up_before_any_window(self):
        for name, message in self.CASES:
            with self.subTest(name):
                app = self.launch(e2e.flavour(name))
                # No panel window: only the small one that shows the reason, until closed.
                shown = app.window()
                self.assertEqual(shown.title(), "Talvo-water")
                shown.key("Escape")
                status = app.wait()
                self.assertNotEqual(status, 0)
                lines = app.stderr.splitlines()
                matching = [line for line in lines if line.startswith("invalid TALVO_PANEL_URL")]
                self.assertEqual(len(matching), 1, app.stderr)
                self.assertTrue(matching[0].startswith(message), matching[0])
                self.assertGreater(len(matching[0]), len("invalid TALVO_PANEL_URL: "))
        self.assertEqual(self.session.server.requested(lambda q: True), [])


class PlainHttpTest(e2e.TestCase):
    def test_plain_http_url_with_a_port_is_loaded_unchanged(self):
        self.session.server.listen(8080, tls=False)
        self.serve("app.talvo.test", {"/plain": REPORTING_PAGE})
        app = self.launch(e2e.flavour("talvo-water-test-url-plain"))
        report = self.wait_report(lambda r: r["kind"] == "loaded")
        self.assertEqual(report["href"], "http://app.talvo.test:8080/plain")
        [request] = self.session.server.requested(lambda q: q.path == "/plain")
        self.assertEqual((request.scheme, request.port, request.query), ("http", 8080, ""))
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)


if __name__ == "__main__":
    e2e.main()
