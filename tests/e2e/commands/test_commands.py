#!/usr/bin/env python3
"""Page calls through __TALVO_SHELL__ in the real program: who may call what, the exact answers
and refusals, frames judged by their own URL, forged calls, and events back to the page."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"
PANEL_URL = f"https://{PANEL_HOST}{PANEL_PATH}?standalone=1"

# `calls` runs a list of [name, args] in order, after the harness's page helpers.
HELPERS = """
async function calls(list) {
  const out = [];
  for (const [name, args] of list) out.push(await call(name, args));
  return out;
}
"""


def page(script):
    return e2e.page(HELPERS + script)


def refused(name):
    return {"ok": False, "error": f"Command {name} not allowed by ACL"}


def ok(value):
    return {"ok": True, "value": value}


# What each probing page calls, and what an allowed page gets back.
PROBE_CALLS = [["tts_available", {}], ["tts_speak", {"text": "probe"}], ["app.version", {}]]
PROBE_ALLOWED = [ok(True), ok(None), ok("1.0.0")]
PROBE_REFUSED = [refused("tts_available"), refused("tts_speak"), refused("app.version")]


def probe_page(then=""):
    return page("const results = await calls(" + json.dumps(PROBE_CALLS) + ");\n"
                "await e2eReport({probe: location.href, results});\n" + then)


def speak_runs(session):
    return [r for r in session.fake_runs("spd-say") if "probe" in r["args"]]


class Commands(e2e.TestCase):
    def test_panel_page_native_and_builtin_commands(self):
        bytes_cause = ("invalid args `text` for command `tts_speak`: command tts_speak expected a "
                       "value for key text but the IPC call used a bytes payload")
        cases = [
            # Native commands reach the dispatcher: its own answers and failure texts.
            (["tts_available", {}], ok(True)),
            (["tts_speak", {}], {"ok": False, "error": "invalid args `text` for command "
                                 "`tts_speak`: command tts_speak missing required key text"}),
            (["talvo_update_begin", {}], {"ok": False, "error": "invalid args `filename` for "
                                          "command `talvo_update_begin`: command "
                                          "talvo_update_begin missing required key filename"}),
            (["talvo_update_install", {}], {"ok": False, "error": "no download in progress"}),
            (["tts_speak", "bytes"], {"ok": False, "error": bytes_cause}),
            # Built-in services answer from the configuration.
            (["app.version", {}], ok("1.0.0")),
            (["app.name", {}], ok("Talvo-water")),
            (["app.identifier", {}], ok("io.talvo.desktop.water")),
            # Outside every granted set, and names no manifest knows: the same refusal.
            (["window.close", {}], refused("window.close")),
            (["window.start_dragging", {}], refused("window.start_dragging")),
            (["window.set_title", {"value": "x"}], refused("window.set_title")),
            (["webview.create_webview_window", {}], refused("webview.create_webview_window")),
            (["no_such_command", {}], refused("no_such_command")),
            (["TTS_AVAILABLE", {}], refused("TTS_AVAILABLE")),
            (["tts_available ", {}], refused("tts_available ")),
            (["", {}], refused("")),
        ]
        script = ("const list = " + json.dumps([c for c, _ in cases]) + ";\n"
                  "const results = [];\n"
                  "for (const [name, args] of list)\n"
                  "  results.push(await call(name, args === 'bytes' ? new Uint8Array([104, 105]) "
                  ": args));\n"
                  "await e2eReport({results});\n")
        self.serve(PANEL_HOST, {PANEL_PATH: page(script)})
        app = self.launch()
        win = app.window()
        results = self.wait_report(lambda r: "results" in r)["results"]
        for (command, expected), got in zip(cases, results):
            self.assertEqual(got, expected, command)
        self.assertEqual(len(results), len(cases))
        # The refused ones changed nothing: same title, still open, nothing spoken.
        self.assertEqual(win.title(), "آب و نمک\u200cزدایی")
        self.assertTrue(app.alive(), app.stderr)
        self.assertEqual([r for r in self.session.fake_runs("spd-say")
                          if "--" in r["args"]], [])

    def test_maximise_toggle_is_allowed_and_acts(self):
        script = """
const before = await call("window.is_maximized", {});
const toggle = await call("window.internal_toggle_maximize", {});
await e2eReport({before, toggle});
"""
        self.serve(PANEL_HOST, {PANEL_PATH: page(script)})
        app = self.launch()
        win = app.window()
        report = self.wait_report(lambda r: "toggle" in r)
        self.assertEqual(report["before"], ok(True))
        self.assertEqual(report["toggle"], ok(None))
        e2e.until(lambda: not win.maximized(), 10, "the window to leave the maximised state")
        self.assertTrue(app.alive(), app.stderr)

    def test_pages_are_judged_by_their_own_origin(self):
        # The panel page walks the window through pages on other origins, each of which calls
        # the same commands and reports; then the next page loads.
        chain = [
            ("https://other.talvo.test/probe", True),
            ("https://a.x.talvo.test/probe", True),
            ("https://talvo.test/probe", False),
            (f"http://{PANEL_HOST}/probe", False),
            ("https://xtalvo.test/probe", False),
            ("https://app.xtalvo.test/probe", False),
            ("https://talvo.test.other.example/probe", False),
            ("https://other.example/probe", False),
        ]
        urls = [PANEL_URL] + [u for u, _ in chain]
        for i, url in enumerate(urls):
            host = url.split("/")[2]
            path = PANEL_PATH if i == 0 else "/probe"
            then = f"location.href = {json.dumps(urls[i + 1])};" if i + 1 < len(urls) else ""
            self.session.server.route(host, path, probe_page(then))
        app = self.launch()
        for url, allowed in [(PANEL_URL, True)] + chain:
            report = self.wait_report(lambda r, url=url: r["probe"] == url, timeout=30)
            self.assertEqual(report["results"], PROBE_ALLOWED if allowed else PROBE_REFUSED, url)
        # Only the allowed pages' speech reached the engine.
        e2e.until(lambda: len(speak_runs(self.session)) >= 3, 10, "the allowed pages' speech")
        self.assertEqual(len(speak_runs(self.session)), 3)
        self.assertTrue(app.alive(), app.stderr)

    def test_frames_are_judged_by_their_own_url_not_the_panels(self):
        frames = ["https://other.example/frame", "https://www.talvo.test/frame",
                  "https://talvo.test/frame"]
        for url in frames:
            self.session.server.route(url.split("/")[2], "/frame", probe_page())
        iframes = "".join(f"<iframe src='{u}'></iframe>" for u in frames)
        panel = probe_page().replace("<body>", "<body>" + iframes)
        self.serve(PANEL_HOST, {PANEL_PATH: panel})
        app = self.launch()
        expected = {PANEL_URL: PROBE_ALLOWED, frames[0]: PROBE_REFUSED,
                    frames[1]: PROBE_ALLOWED, frames[2]: PROBE_REFUSED}
        for url, results in expected.items():
            report = self.wait_report(lambda r, url=url: r["probe"] == url)
            self.assertEqual(report["results"], results, url)
        self.assertTrue(app.alive(), app.stderr)

    def test_forged_calls_are_judged_by_the_frame_that_made_them(self):
        # A foreign frame inside the panel page tries to reach the handler itself, to forge a
        # relay call (with and without a smuggled URL) and to replace the interface.
        forge = page("""
const out = {};
out.webkit = typeof window.webkit;
try { window.webkit.messageHandlers.talvo.postMessage("x"); out.post = "posted"; }
catch (e) { out.post = e.constructor.name; }
const forged = (detail) => new Promise((resolve) => {
  const on = (e) => { if (String(e.detail).startsWith("900")) { removeEventListener("talvo-shell:reply", on); resolve(e.detail); } };
  addEventListener("talvo-shell:reply", on);
  dispatchEvent(new CustomEvent("talvo-shell:call", {detail}));
});
out.plain = await forged('900\\nj\\n"tts_available"\\n{}');
out.smuggled = await forged('900\\n%s\\n900\\nj\\n"tts_available"\\n{}');
try { window.__TALVO_SHELL__ = {invoke: () => Promise.resolve(true)}; } catch (e) {}
try { Object.defineProperty(window, "__TALVO_SHELL__", {value: 1}); } catch (e) {}
out.still = await call("tts_available", {});
await e2eReport({forge: location.href, out});
""" % PANEL_URL)
        self.session.server.route("other.example", "/forge", forge)
        panel = page("await e2eReport({panel: await call('tts_available', {})});").replace(
            "<body>", "<body><iframe src='https://other.example/forge'></iframe>")
        self.serve(PANEL_HOST, {PANEL_PATH: panel})
        app = self.launch()
        out = self.wait_report(lambda r: "forge" in r)["out"]
        self.assertEqual(out["webkit"], "undefined")
        self.assertEqual(out["post"], "TypeError")
        self.assertEqual(out["plain"], '900\n0\n"Command tts_available not allowed by ACL"')
        # The relay's own URL line comes first, so a smuggled one lands where no URL belongs.
        self.assertEqual(out["smuggled"],
                         '900\n0\n"malformed command message: the command name is not a string"')
        self.assertEqual(out["still"], refused("tts_available"))
        self.assertEqual(self.wait_report(lambda r: "panel" in r)["panel"], ok(True))
        self.assertTrue(app.alive(), app.stderr)

    def test_events_reach_the_pages_listeners(self):
        script = """
const got = [];
const off = await shell.listen("talvo://update-progress", (e) => got.push(e));
await shell.listen("e2e-other", (e) => got.push(e));
const begin = await call("talvo_update_begin", {filename: "talvo-setup.deb", total: 4});
const chunk = await call("talvo_update_chunk", {data: "AAEC"});
const emitted = await call("event.emit", {event: "e2e-other", payload: {n: [1, "two"]}});
for (let i = 0; i < 100 && got.length < 2; ++i) await sleep(20);
await off();
await call("talvo_update_chunk", {data: "Aw=="});
await sleep(300);
await e2eReport({got, begin: begin.ok, chunk, emitted});
"""
        self.serve(PANEL_HOST, {PANEL_PATH: page(script)})
        app = self.launch()
        report = self.wait_report(lambda r: "got" in r)
        self.assertTrue(report["begin"])
        self.assertEqual(report["chunk"], ok(3))
        self.assertEqual(report["emitted"], ok(None))
        self.assertEqual(report["got"], [
            {"event": "talvo://update-progress",
             "payload": {"received": 3, "total": 4, "percent": 75}},
            {"event": "e2e-other", "payload": {"n": [1, "two"]}},
        ])
        self.assertTrue(app.alive(), app.stderr)

    def test_listening_is_refused_where_calls_are(self):
        self.serve("other.example", {"/listen": page("""
const r = await shell.listen("talvo://update-progress", () => {}).then(
    () => "listening", (e) => e);
await e2eReport({listen: r});
""")})
        self.serve(PANEL_HOST, {PANEL_PATH: page("location.href = 'https://other.example/listen';")})
        self.launch()
        self.assertEqual(self.wait_report(lambda r: "listen" in r)["listen"],
                         "Command event.listen not allowed by ACL")


if __name__ == "__main__":
    e2e.main()
