#!/usr/bin/env python3
"""Which documents events reach: the listeners of every document that listened through the
interface, frames included, and nothing in a document that did not, however it listens."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"

# Listens on the relay's own event, as any script can; and tries the interface, which refuses.
SNOOP = """
const seen = [];
addEventListener("talvo-shell:event", (e) => seen.push(String(e.detail)), true);
const refused = await shell.listen("talvo://update-progress", () => seen.push("listener")).then(
    () => "listening", (e) => e);
"""

# An allowed document that listens, starts an update, sends a piece and emits an event of its
# own, then tells its parent it is done.
LISTENER = """
const got = [];
await shell.listen("talvo://update-progress", (e) => got.push(e));
await shell.listen("e2e-secret", (e) => got.push(e));
const begin = await call("talvo_update_begin", {filename: "talvo-setup.deb", total: 4});
const chunk = await call("talvo_update_chunk", {data: "AAEC"});
const emitted = await call("event.emit", {event: "e2e-secret", payload: {s: "for listeners"}});
for (let i = 0; i < 100 && got.length < 2; ++i) await sleep(20);
await e2eReport({listener: location.href, got, begin: begin.ok, chunk, emitted});
parent.postMessage("done", "*");
"""

EXPECTED_GOT = [
    {"event": "talvo://update-progress", "payload": {"received": 3, "total": 4, "percent": 75}},
    {"event": "e2e-secret", "payload": {"s": "for listeners"}},
]


class EventDocuments(e2e.TestCase):
    def assert_listener_got_its_events(self, url):
        report = self.wait_report(lambda r: r["listener"] == url)
        self.assertTrue(report["begin"])
        self.assertEqual(report["chunk"], {"ok": True, "value": 3})
        self.assertEqual(report["emitted"], {"ok": True, "value": None})
        self.assertEqual(report["got"], EXPECTED_GOT)

    def test_a_foreign_page_framing_the_panel_gets_none_of_its_events(self):
        # The panel listens, then the window goes to a foreign page, which frames the panel's
        # server: the frame's listeners get its events, the page around it nothing.
        frame_url = f"https://{PANEL_HOST}/app/frame"
        self.serve(PANEL_HOST, {
            PANEL_PATH: e2e.page("""
await shell.listen("talvo://update-progress", () => {});
location.href = "https://other.example/host";
"""),
            "/app/frame": e2e.page(LISTENER),
        })
        self.serve("other.example", {"/host": e2e.page(SNOOP + """
const frame = document.createElement("iframe");
const done = new Promise((resolve) => addEventListener("message", resolve));
frame.src = %r;
document.body.appendChild(frame);
await done;
await sleep(300);
await e2eReport({host: location.href, seen, refused});
""" % frame_url)})
        app = self.launch()
        host = self.wait_report(lambda r: "host" in r)
        self.assertEqual(host["refused"], "Command event.listen not allowed by ACL")
        self.assertEqual(host["seen"], [])
        self.assert_listener_got_its_events(frame_url)
        self.assertTrue(app.alive(), app.stderr)

    def test_listening_frames_get_events_and_a_frame_that_replaced_one_gets_none(self):
        # Two allowed frames: one listens; the other listened, then went to a foreign page in
        # the same frame, which listens on the relay's event. The panel listens itself.
        listener = "https://www.talvo.test/listener"
        replaced = "https://other.talvo.test/replaced"
        foreign = "https://other.example/after"
        self.serve("www.talvo.test", {"/listener": e2e.page(LISTENER)})
        self.serve("other.talvo.test", {"/replaced": e2e.page("""
await shell.listen("talvo://update-progress", () => {});
location.href = %r;
""" % foreign)})
        self.serve("other.example", {"/after": e2e.page(SNOOP + """
parent.postMessage("ready", "*");
addEventListener("message", async (e) => {
  if (e.data !== "report") return;
  await e2eReport({foreign: location.href, seen, refused});
});
""")})
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page("""
const got = [];
await shell.listen("talvo://update-progress", (e) => got.push(e));
await shell.listen("e2e-secret", (e) => got.push(e));
const message = (what) => new Promise((resolve) => {
  const on = (e) => { if (e.data === what) { removeEventListener("message", on); resolve(); } };
  addEventListener("message", on);
});
const ready = message("ready");
const replaced = document.createElement("iframe");
replaced.src = %r;
document.body.appendChild(replaced);
await ready;
const done = message("done");
const listener = document.createElement("iframe");
listener.src = %r;
document.body.appendChild(listener);
await done;
await sleep(300);
replaced.contentWindow.postMessage("report", "*");
await e2eReport({panel: location.href, got});
""" % (replaced, listener))})
        app = self.launch()
        self.assert_listener_got_its_events(listener)
        self.assertEqual(self.wait_report(lambda r: "panel" in r)["got"], EXPECTED_GOT)
        report = self.wait_report(lambda r: "foreign" in r)
        self.assertEqual(report["refused"], "Command event.listen not allowed by ACL")
        self.assertEqual(report["seen"], [])
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
