#!/usr/bin/env python3
"""The bridge script: in every document of the top-level frame, from document start, and in no
iframe."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

MARK = "__TALVO_DESKTOP_BRIDGE_INSTALLED__"

# The first script of each document reads the mark before anything else of the page runs.
HEAD = f"""<!doctype html><html><head><script>var seen = window.{MARK};</script>
<script src="/__harness.js"></script>"""

PANEL = HEAD + """<script>
var load = Number(sessionStorage.getItem("loads") || 0) + 1;
sessionStorage.setItem("loads", String(load));
var pending = 3;  // this report and one from each iframe
function next() {
  if (--pending > 0) return;
  if (load === 1) location.reload();
  else if (load === 2) location.href = "/app/other";
}
addEventListener("message", function (e) { if (e.data === "e2e-frame-reported") next(); });
e2eReport({kind: "top", page: "panel", load: load, bridge: seen === true}).then(next);
</script></head><body>
<iframe src="/frame?same"></iframe><iframe src="https://other.example/frame?cross"></iframe>
</body></html>"""

OTHER = HEAD + """<script>e2eReport({kind: "top", page: "other", bridge: seen === true});</script>
</head><body></body></html>"""

FRAME = HEAD + """<script>e2eReport({kind: "frame", origin: location.origin,
                                     bridge: seen !== undefined})
  .then(function () { parent.postMessage("e2e-frame-reported", "*"); });</script></head></html>"""


class BridgeTest(e2e.TestCase):
    def test_bridge_in_each_top_document_and_never_in_an_iframe(self):
        self.serve("app.talvo.test", {"/app/water": PANEL, "/app/other": OTHER, "/frame": FRAME})
        self.serve("other.example", {"/frame": FRAME})
        app = self.launch()
        for load in (1, 2):
            report = self.wait_report(lambda r, n=load: r["page"] == "panel" and r["load"] == n)
            self.assertTrue(report["bridge"], f"bridge missing in panel load {load}")
        self.assertTrue(self.wait_report(lambda r: r["page"] == "other")["bridge"],
                        "bridge missing after navigating the top frame")
        frames = [r for r in self.session.server.report_bodies() if r["kind"] == "frame"]
        self.assertEqual(len(frames), 4, "both iframes of both panel loads")
        self.assertEqual({r["origin"] for r in frames},
                         {"https://app.talvo.test", "https://other.example"})
        self.assertEqual([r for r in frames if r["bridge"]], [], "an iframe got the bridge")
        app.kill()


if __name__ == "__main__":
    e2e.main()
