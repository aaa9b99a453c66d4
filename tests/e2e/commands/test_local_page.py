#!/usr/bin/env python3
"""The local page (the flavour with an empty panel URL) calls commands: allowed under the local
grant, refused outside the granted sets. The page has no script of its own, so the calls are
made through WebKit's remote inspector, in the page's own world like any page script."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import talvo_e2e as e2e  # noqa: E402
from inspector import Inspector  # noqa: E402

LOCAL_PAGE = "talvo://localhost/index.html"


class LocalPage(e2e.TestCase):
    def test_local_page_calls_under_the_local_grant(self):
        app = self.launch(e2e.flavour("talvo-water-test-url-empty"), inspect=True)
        app.window()
        app.wait_page_url(lambda u: u == LOCAL_PAGE)
        cases = [
            ("tts_stop", {}, {"ok": True, "value": None}),
            ("tts_available", {}, {"ok": True, "value": True}),
            ("app.version", {}, {"ok": True, "value": "1.0.0"}),
            ("window.is_maximized", {}, {"ok": True, "value": True}),
            ("tts_speak", {}, {"ok": False, "error": "invalid args `text` for command "
                               "`tts_speak`: command tts_speak missing required key text"}),
            ("window.close", {}, {"ok": False, "error": "Command window.close not allowed by ACL"}),
            ("no_such_command", {}, {"ok": False,
                                     "error": "Command no_such_command not allowed by ACL"}),
        ]
        with Inspector(app.inspector_port) as page:
            self.assertEqual(page.evaluate("[location.href, typeof __TALVO_SHELL__.invoke, "
                                           "typeof window.webkit]"),
                             [LOCAL_PAGE, "function", "undefined"])
            page.evaluate("window.e2eResults = null; (async () => { const out = [];"
                          " for (const [name, args] of " + json.dumps([c[:2] for c in cases]) +
                          ") { try { out.push({ok: true, value: await __TALVO_SHELL__.invoke("
                          "name, args)}); } catch (e) { out.push({ok: false, error: e}); } }"
                          " window.e2eResults = out; })(); null")
            results = e2e.until(lambda: page.evaluate("window.e2eResults"), 20,
                                "the local page's calls to settle")
        for (name, _, expected), got in zip(cases, results):
            self.assertEqual(got, expected, name)
        self.assertEqual(len(results), len(cases))
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
