#!/usr/bin/env python3
"""The bridge script in the real web view: the panel's speech messages and their answers."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_e2e import (PANEL_HOST, PANEL_ORIGIN, PANEL_PATH, e2e, speak_runs,  # noqa: E402
                        spoken_text)

# Page-side: pongs that reach this window, a ping that waits for its pong, posting to "parent"
# (the panel's own window when it is the top document) as the panel does.
BRIDGE_HELPERS = """
const pongs = [];
window.addEventListener("message", (ev) => {
  if (ev.data && ev.data.type === "talvo.tts.pong") {
    pongs.push({origin: ev.origin, fromSelf: ev.source === window});
  }
});
const post = (msg) => window.parent.postMessage(msg, "*");
async function waitPongs(n, ms) {
  for (let t = 0; t < ms && pongs.length < n; t += 50) await sleep(50);
  return pongs.length >= n;
}
// A synthetic message event, as if posted from `origin`.
const fake = (data, origin, source) =>
  window.dispatchEvent(new MessageEvent("message", {data, origin, source: source || null}));
"""


def bridge_page(script, head=""):
    return e2e.page(BRIDGE_HELPERS + script, head)


def frame_page(name, message):
    """A page for an iframe: posts `message` to the top window and reports whether a pong
    came back, from where and at which origin."""
    return ("<!doctype html><script src=\"/__harness.js\"></script><script>\n"
            "let got = null;\n"
            "window.addEventListener('message', (ev) => {\n"
            "  if (ev.data && ev.data.type === 'talvo.tts.pong')\n"
            "    got = {origin: ev.origin, fromTop: ev.source === window.top};\n"
            "});\n"
            f"window.top.postMessage({json.dumps(message)}, '*');\n"
            "setTimeout(() => e2eReport({frame: " + json.dumps(name) + ", origin: self.origin,"
            " pong: got}), 2500);\n"
            "</script>")


class Bridge(e2e.TestCase):
    def open(self, script, env=None, head="", extra=None):
        pages = {PANEL_PATH: bridge_page(script, head)}
        pages.update(extra or {})
        self.serve(PANEL_HOST, pages)
        return self.launch(env=env)

    def speak_runs_when(self, n, timeout=30):
        e2e.until(lambda: len(speak_runs(self.session)) >= n, timeout, f"{n} speak runs")
        time.sleep(0.5)  # anything wrongly forwarded would show by now
        return speak_runs(self.session)

    def test_panel_messages_to_its_own_window(self):
        self.open("""
(async () => {
  const globals = {desktop: window.__TALVO_DESKTOP__,
                   installed: window.__TALVO_DESKTOP_BRIDGE_INSTALLED__};
  // Names of the bridge that a page could see, compared with a same-origin blank frame,
  // which has the command interface but no bridge.
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  const base = new Set(Object.getOwnPropertyNames(frame.contentWindow));
  const extra = Object.getOwnPropertyNames(window)
      .filter((n) => !base.has(n) && !/^[0-9]+$/.test(n)).sort();
  post({type: "talvo.tts.ping"});
  const ponged = await waitPongs(1, 10000);
  post({type: "talvo.tts.speak", text: "  hello bridge\\n", lang: "en-GB", rate: 1.5});
  await sleep(1000);
  post({type: "talvo.tts.stop"});
  await sleep(1000);
  e2eReport({done: true, globals, extra, ponged, pongs});
})();
""")
        report = self.wait_report(lambda r: r["done"], timeout=60)
        self.assertEqual(report["globals"], {"desktop": True, "installed": True})
        # The frame may lack the command interface too; the harness adds e2eReport.
        self.assertEqual(set(report["extra"]) - {"__TALVO_SHELL__", "e2eReport"},
                         {"__TALVO_DESKTOP_BRIDGE_INSTALLED__", "__TALVO_DESKTOP__"})
        self.assertTrue(report["ponged"])
        self.assertEqual(report["pongs"], [{"origin": PANEL_ORIGIN, "fromSelf": True}])
        runs = [(r["prog"], r["args"]) for r in self.session.fake_runs()]
        # The probe (tts_available), then tts_speak: probe, cancel, speak (trimmed text), then
        # tts_stop: probe, cancel. The speak run is not waited for, so its line may come late.
        self.assertEqual(runs[:3], [("which", ["spd-say"]), ("which", ["spd-say"]),
                                    ("spd-say", ["-C"])])
        self.assertEqual(sorted(runs[3:]), sorted([
            ("spd-say", ["-r", "50", "-l", "en", "--", "hello bridge"]),
            ("which", ["spd-say"]), ("spd-say", ["-C"])]))

    def test_one_probe_per_document_and_a_fresh_one_after_reload(self):
        # Messages that come while the document's probe is outstanding see no native speech;
        # a stop before any probe calls nothing. The second document starts unprobed again.
        self.open("""
(async () => {
  const round = Number(sessionStorage.getItem("round") || "1");
  post({type: "talvo.tts.stop"});
  post({type: "talvo.tts.ping"});
  post({type: "talvo.tts.ping"});
  post({type: "talvo.tts.speak", text: "early " + round});
  await waitPongs(1, 10000);
  await sleep(1500);
  const count = pongs.length;
  post({type: "talvo.tts.speak", text: "late " + round});
  await sleep(1000);
  await e2eReport({round, pongs: count});
  if (round === 1) {
    sessionStorage.setItem("round", "2");
    location.reload();
  } else {
    post({type: "talvo.tts.stop"});
    await sleep(1000);
    e2eReport({done: true});
  }
})();
""")
        self.wait_report(lambda r: r["done"], timeout=60)
        rounds = [r for r in self.session.server.report_bodies() if "round" in r]
        self.assertEqual(rounds, [{"round": 1, "pongs": 1}, {"round": 2, "pongs": 1}])
        self.assertEqual(sorted(spoken_text(r) for r in speak_runs(self.session)),
                         ["late 1", "late 2"])
        # One tts_available (the native side caches it for the process), two speaks with their
        # probe and cancel, and the stop of the second document once it knew.
        runs = [(r["prog"], r["args"]) for r in self.session.fake_runs()]
        self.assertEqual(sum(1 for p, _ in runs if p == "which"), 4)
        self.assertEqual(sum(1 for _, a in runs if a == ["-C"]), 3)

    def test_trusted_and_untrusted_origins(self):
        trusted = ["https://talvo.test", "https://app.talvo.test", "https://a.b.c.talvo.test:8443",
                   "http://www.talvo.test", "wss://x.talvo.test", "http://localhost",
                   "https://localhost:3000", "http://127.0.0.1:9", PANEL_ORIGIN]
        untrusted = ["https://xtalvo.test", "https://talvo.test.other.example",
                     "https://app.other.example", "http://[::1]", "http://[::1]:8080",
                     "http://127.0.0.2", "http://localhost.other.example", "null", "",
                     "not a url", "https://talvo.testx"]
        self.open("const trusted = " + json.dumps(trusted) + ", untrusted = " +
                  json.dumps(untrusted) + ";\n" + """
(async () => {
  post({type: "talvo.tts.ping"});
  await waitPongs(1, 10000);
  untrusted.forEach((o, i) => fake({type: "talvo.tts.speak", text: "bad " + i}, o));
  trusted.forEach((o, i) => fake({type: "talvo.tts.speak", text: "ok " + i}, o));
  // A ping from an untrusted origin gets no pong either.
  fake({type: "talvo.tts.ping"}, "https://xtalvo.test", window);
  await sleep(1500);
  e2eReport({done: true, pongs: pongs.length});
})();
""")
        report = self.wait_report(lambda r: r["done"], timeout=60)
        self.assertEqual(report["pongs"], 1)
        runs = self.speak_runs_when(len(trusted))
        self.assertEqual(sorted(spoken_text(r) for r in runs),
                         sorted(f"ok {i}" for i in range(len(trusted))))

    def test_frames_get_their_pong_only_from_trusted_origins(self):
        ping = {"type": "talvo.tts.ping"}
        for host in ("a.x.talvo.test", "app.xtalvo.test", "talvo.test.other.example"):
            self.serve(host, {"/frame": frame_page(host, ping)})
        self.open("""
post({type: "talvo.tts.ping"});
waitPongs(1, 10000).then(() => {
  for (const host of ["a.x.talvo.test", "app.xtalvo.test", "talvo.test.other.example"]) {
    const f = document.createElement("iframe");
    f.src = "https://" + host + "/frame";
    document.body.appendChild(f);
  }
  const sandboxed = document.createElement("iframe");
  sandboxed.sandbox = "allow-scripts";
  sandboxed.src = "/sandboxed";
  document.body.appendChild(sandboxed);
});
""", extra={"/sandboxed": frame_page("sandboxed", ping)})
        got = {}
        for name in ("a.x.talvo.test", "app.xtalvo.test", "talvo.test.other.example", "sandboxed"):
            got[name] = self.wait_report(lambda r, n=name: r["frame"] == n, timeout=60)
        # Answered to that frame's window at that frame's origin.
        self.assertEqual(got["a.x.talvo.test"]["pong"], {"origin": PANEL_ORIGIN, "fromTop": True})
        self.assertIsNone(got["app.xtalvo.test"]["pong"])
        self.assertIsNone(got["talvo.test.other.example"]["pong"])
        self.assertEqual(got["sandboxed"]["origin"], "null")
        self.assertIsNone(got["sandboxed"]["pong"])

    def test_own_origin_null_is_trusted_and_answered_to_any_origin(self):
        # Served as a sandboxed document, the panel's own origin is "null"; its pong can only
        # be delivered with the target origin "*".
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.Response(
            bridge_page("""
(async () => {
  post({type: "talvo.tts.ping"});
  const ponged = await waitPongs(1, 10000);
  post({type: "talvo.tts.speak", text: "from null"});
  await sleep(1000);
  e2eReport({done: true, origin: window.origin, ponged, pongs});
})();
""").encode(), headers={"Content-Security-Policy": "sandbox allow-scripts"})})
        self.launch()
        report = self.wait_report(lambda r: r["done"], timeout=60)
        self.assertEqual(report["origin"], "null")
        self.assertEqual(report["pongs"], [{"origin": "null", "fromSelf": True}])
        self.assertEqual([spoken_text(r) for r in self.speak_runs_when(1)], ["from null"])

    def test_text_rate_and_language_sent_to_the_speech_command(self):
        cases = [
            # (message fields, the speak run's arguments before "--", the text after)
            ({"text": "rate 0", "rate": 0}, ["-r", "0", "-l", "fa"], "rate 0"),
            ({"text": "rate -1", "rate": -1}, ["-r", "0", "-l", "fa"], "rate -1"),
            ({"text": "rate 2", "rate": 2}, ["-r", "100", "-l", "fa"], "rate 2"),
            ({"text": "rate 2.5", "rate": 2.5}, ["-r", "0", "-l", "fa"], "rate 2.5"),
            ({"text": "rate string", "rate": "1"}, ["-r", "0", "-l", "fa"], "rate string"),
            ({"text": "rate 0.05", "rate": 0.05}, ["-r", "-90", "-l", "fa"], "rate 0.05"),
            ({"text": "lang empty", "lang": ""}, ["-r", "0", "-l", ""], "lang empty"),
            ({"text": "lang number", "lang": 7}, ["-r", "0", "-l", "fa"], "lang number"),
            ({"text": "lang en", "lang": "en_US"}, ["-r", "0", "-l", "en"], "lang en"),
            # Cut at 400 UTF-16 units, then trimmed: the leading blanks count towards the 400.
            ({"text": "     " + "y" * 400}, ["-r", "0", "-l", "fa"], "y" * 395),
            ({"text": "z" * 398 + "  " + "tail"}, ["-r", "0", "-l", "fa"], "z" * 398),
        ]
        # NaN and the infinities would reach the command as JSON null, so rate 1.0 cannot tell
        # whether the bridge replaced them; they must at least be spoken.
        specials = ["NaN", "Infinity", "-Infinity"]
        self.open("const cases = " + json.dumps([c for c, _, _ in cases]) +
                  ", specials = " + json.dumps(specials) + ";\n" + """
(async () => {
  post({type: "talvo.tts.ping"});
  await waitPongs(1, 10000);
  for (const c of cases) post(Object.assign({type: "talvo.tts.speak"}, c));
  for (const s of specials) post({type: "talvo.tts.speak", text: "rate " + s, rate: Number(s)});
  // Dropped: nothing to say, or no string.
  for (const t of ["", "   \\n\\t  ", 42, null, {}]) post({type: "talvo.tts.speak", text: t});
  post({type: "talvo.tts.speak"});
  e2eReport({done: true});
})();
""")
        self.wait_report(lambda r: r["done"], timeout=60)
        runs = self.speak_runs_when(len(cases) + len(specials))
        spoken = {spoken_text(r): r["args"] for r in runs}
        expected = {text: before + ["--", text] for _, before, text in cases}
        expected.update({f"rate {s}": ["-r", "0", "-l", "fa", "--", f"rate {s}"] for s in specials})
        self.assertEqual(spoken, expected)

    def test_cut_splitting_a_surrogate_pair_is_still_spoken(self):
        # The 400th UTF-16 unit is the first half of a pair: the bridge sends the text with the
        # half pair at its end, and the utterance must not be lost on the way to the engine.
        emoji = "\U0001F600"
        self.open("const split = " + json.dumps("w" * 399 + emoji + "after") + ";\n" + """
(async () => {
  post({type: "talvo.tts.ping"});
  await waitPongs(1, 10000);
  post({type: "talvo.tts.speak", text: split});
  e2eReport({done: true});
})();
""")
        self.wait_report(lambda r: r["done"], timeout=60)
        text = spoken_text(self.speak_runs_when(1, timeout=15)[0])
        # The half pair has no UTF-8 form: it arrives as U+FFFD, or not at all.
        self.assertIn(text, ["w" * 399 + "\ufffd", "w" * 399])

    def test_second_run_of_the_script_and_own_pong_change_nothing(self):
        with open(os.path.join(e2e.SOURCE_DIR, "bridge", "bridge.js"), encoding="utf-8") as f:
            bridge = f.read().replace("@TALVO_PANEL_DOMAIN@", "talvo.test")
        self.open("""
(async () => {
  post({type: "talvo.tts.ping"});
  await waitPongs(1, 10000);
  await sleep(1500);
  const afterOne = pongs.length;
  // A pong posted by the page itself is not a request either.
  post({type: "talvo.tts.pong"});
  post({type: "talvo.tts.speak", text: "once"});
  await sleep(1500);
  e2eReport({done: true, afterOne, pongs: pongs.length});
})();
""", head="<script src=\"/bridge-again.js\"></script>",
                  extra={"/bridge-again.js": e2e.Response(bridge.encode(), "text/javascript")})
        report = self.wait_report(lambda r: r["done"], timeout=60)
        # One listener: one pong for the ping; the bridge's own pong and the page's started
        # nothing; one speak run.
        self.assertEqual(report["afterOne"], 1)
        self.assertEqual(report["pongs"], 2)  # the page's own pong reaches its listener too
        self.assertEqual([spoken_text(r) for r in self.speak_runs_when(1)], ["once"])
        runs = [(r["prog"], r["args"]) for r in self.session.fake_runs()]
        self.assertEqual(sum(1 for p, _ in runs if p == "which"), 2)  # probe + the speak

    def test_refused_probe_counts_as_absent(self):
        # On the bare panel domain the command access policy refuses the probe: the origin is
        # trusted, but native speech counts as absent.
        self.serve("talvo.test", {"/bare": bridge_page("""
(async () => {
  post({type: "talvo.tts.ping"});
  await sleep(2000);
  post({type: "talvo.tts.speak", text: "refused"});
  post({type: "talvo.tts.ping"});
  await sleep(1000);
  e2eReport({done: true, href: location.href, pongs: pongs.length,
             probe: await call("tts_available", {})});
})();
""")})
        self.open('location.href = "https://talvo.test/bare";')
        report = self.wait_report(lambda r: r["done"], timeout=60)
        self.assertEqual(report["href"], "https://talvo.test/bare")
        self.assertEqual(report["pongs"], 0)
        self.assertEqual(report["probe"], {"ok": False,
                                           "error": "Command tts_available not allowed by ACL"})
        self.assertEqual(self.session.fake_runs(), [])

    def test_no_pong_and_no_command_without_the_engine(self):
        self.open("""
(async () => {
  post({type: "talvo.tts.ping"});
  await sleep(2000);
  post({type: "talvo.tts.speak", text: "unheard"});
  post({type: "talvo.tts.stop"});
  post({type: "talvo.tts.ping"});
  await sleep(1500);
  e2eReport({done: true, pongs: pongs.length});
})();
""", env={"TALVO_FAKE_SPD": "absent"})
        report = self.wait_report(lambda r: r["done"], timeout=60)
        self.assertEqual(report["pongs"], 0)
        # Only the one probe ran; speak, stop and the second ping called no command.
        self.assertEqual([(r["prog"], r["args"]) for r in self.session.fake_runs()],
                         [("which", ["spd-say"])])


if __name__ == "__main__":
    e2e.main()
