#!/usr/bin/env python3
"""The web developer tools are there only in a build with TALVO_DEVTOOLS=ON."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

TOGGLE = e2e.page("""
await e2eReport({toggle: await call("webview.internal_toggle_devtools", {})});
""")


class DevtoolsTest(e2e.TestCase):
    def test_the_toggle_answers_by_the_build_setting(self):
        cases = [
            ("default build", None,
             {"ok": False, "error": "the developer tools are not enabled in this window"}),
            ("TALVO_DEVTOOLS=ON", "talvo-water-test-devtools", {"ok": True, "value": None}),
        ]
        for name, flavour, answer in cases:
            with self.subTest(name):
                self.setUp()
                self.serve("app.talvo.test", {"/app/water": TOGGLE})
                app = self.launch(e2e.flavour(flavour) if flavour else None)
                self.assertEqual(self.wait_report(lambda r: "toggle" in r)["toggle"], answer)
                app.kill()


if __name__ == "__main__":
    e2e.main()
