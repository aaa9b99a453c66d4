#!/usr/bin/env python3
"""Where the panel window goes: the main frame stays on the panel's own origins and the allowed
pages; every other destination goes to the desktop's handler (http, https, mailto, tel) or
nowhere, and never reaches the network from the window. New-window requests make no window.
Frames inside the page go where their page sends them."""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_URL = f"https://{PANEL_HOST}/app/water?standalone=1"
FOREIGN = "https://other.example/elsewhere?q=1#part"
HANDLERS = ("xdg-open", "url-handler")

# The flavour's TALVO_NAVIGATION_ALLOW is "https://app.other.example/signin/*".
SIGNIN = "https://app.other.example/signin/start?from=panel"

# Every page the panel reaches reports where it landed and what the access check says of it.
LANDING = e2e.page("""
await e2eReport({landed: location.href, probe: await call("tts_available", {})});
""")

# A link or button over the whole viewport, so that a click anywhere on the window hits it.
COVER = "position:fixed;inset:0;display:block;font-size:40px"


def panel(script, body=""):
    """The panel page: `script` runs once it has loaded; a second later it reports that it is
    still the page in the main frame."""
    return e2e.page(script + """
await sleep(1500);
await e2eReport({stayed: location.href});
""").replace("<body>", "<body>" + body)


class LinksTest(e2e.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.install_url_handler(cls.session)

    @staticmethod
    def install_url_handler(session):
        # Should the shell hand URLs to GIO rather than xdg-open, GIO's choice is this entry.
        apps = os.path.join(session.home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        schemes = ["http", "https", "mailto", "tel"]
        with open(os.path.join(apps, "talvo-e2e-url-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=e2e URL handler\n"
                    f"Exec={os.path.join(e2e.FAKES_DIR, 'url-handler')} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        config = os.path.join(session.home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=talvo-e2e-url-handler.desktop\n" for s in schemes))

    def setUp(self):
        super().setUp()
        for host in ("other.talvo.test", "app.other.example"):
            self.serve(host, {"/next": LANDING})
        self.serve("app.other.example", {"/signin/start": LANDING, "/signin/back": LANDING})
        self.serve(PANEL_HOST, {
            "/app/next": LANDING,
            "/go/foreign": e2e.Response(status=302, headers={"Location": FOREIGN}),
            "/go/signin": e2e.Response(status=302, headers={"Location": SIGNIN}),
        })

    # -- helpers

    def launch_panel(self, page, **kwargs):
        self.serve(PANEL_HOST, {"/app/water": page})
        return self.launch(e2e.flavour("talvo-water-test-nav"), **kwargs)

    def handed(self):
        """The URLs given to the desktop so far, by either way the shell may hand them on."""
        return [run["args"] for run in self.session.fake_runs() if run["prog"] in HANDLERS]

    def wait_handed(self, url, timeout=20):
        e2e.until(lambda: self.handed(), timeout, f"{url} handed to the desktop")
        self.assertEqual(self.handed(), [[url]])
        runs = [r for r in self.session.fake_runs() if r["prog"] in HANDLERS]
        self.assertFalse(runs[0]["sigpipe_ignored"], "the handler got the shell's ignored SIGPIPE")

    def assert_stayed(self):
        report = self.wait_report(lambda r: "stayed" in r)
        self.assertEqual(report["stayed"], PANEL_URL, "the panel left the main frame")

    def assert_never_requested(self, host):
        self.assertEqual(self.session.server.requested(lambda r: r.host == host), [],
                         f"the window reached {host}")

    def click(self, win, button=1):
        """A real click in the middle of the window, which the page sees as a user gesture."""
        win.activate()
        x, y = (n // 2 for n in win.size())
        self.session.display.x("xdotool", "mousemove", "--window", str(win.id), str(x), str(y),
                               "click", str(button))

    # -- the main frame

    def test_main_frame_destinations(self):
        # (case, URL the panel goes to, where it must end up)
        cases = [
            ("same host", "/app/next", ("lands", f"https://{PANEL_HOST}/app/next")),
            ("panel subdomain", "https://other.talvo.test/next",
             ("lands", "https://other.talvo.test/next")),
            ("allowed pattern", SIGNIN, ("lands", SIGNIN)),
            ("allowed host outside its pattern", "https://app.other.example/next",
             ("handed", "https://app.other.example/next")),
            ("foreign https", FOREIGN, ("handed", FOREIGN)),
            ("plain http on the panel host", f"http://{PANEL_HOST}/app/next",
             ("handed", f"http://{PANEL_HOST}/app/next")),
            ("mailto", "mailto:care@talvo.test?subject=water",
             ("handed", "mailto:care@talvo.test?subject=water")),
            ("mailto asking to attach a file", "mailto:care@talvo.test?attach=/etc/passwd&subject=water",
             ("handed", "mailto:care@talvo.test?subject=water")),
            ("tel", "tel:+982100000000", ("handed", "tel:+982100000000")),
            ("redirect to a foreign host", "/go/foreign", ("handed", FOREIGN)),
            ("redirect to the allowed pattern", "/go/signin", ("lands", SIGNIN)),
        ]
        for name, target, (outcome, url) in cases:
            with self.subTest(name):
                self.setUp()
                app = self.launch_panel(panel(f"location.href = {json.dumps(target)};"))
                if outcome == "lands":
                    report = self.wait_report(lambda r: "landed" in r)
                    self.assertEqual(report["landed"], url)
                    self.assertEqual(self.handed(), [])
                else:
                    self.wait_handed(url)
                    self.assert_stayed()
                    self.assert_never_requested("other.example")
                    self.assert_never_requested("app.other.example")
                    if url.startswith("http:"):
                        self.assertEqual(
                            self.session.server.requested(lambda r: r.scheme == "http"), [])
                app.kill()

    def test_redirects_reach_only_the_panel_server(self):
        app = self.launch_panel(panel("location.href = '/go/foreign';"))
        self.wait_handed(FOREIGN)
        self.assertEqual([r.path for r in self.session.server.requested(
            lambda r: r.path.startswith("/go/"))], ["/go/foreign"])
        self.assert_never_requested("other.example")
        self.assert_stayed()
        app.kill()

    def test_allowed_pages_get_no_command_access(self):
        app = self.launch_panel(panel(f"location.href = {json.dumps(SIGNIN)};"))
        report = self.wait_report(lambda r: "landed" in r)
        self.assertEqual(report["landed"], SIGNIN)
        self.assertEqual(report["probe"], {"ok": False,
                                           "error": "Command tts_available not allowed by ACL"})
        app.kill()

    def test_allowed_pages_leave_no_rule_lists_behind(self):
        # Each page that only the allow list trusts gets its own pass in a new rule list of the
        # process's own: the list it replaces leaves the cache, and a list left by an instance
        # that ended goes at the next start. The cache then holds the panel's list and one more.
        page = e2e.page("""
const n = Number(new URLSearchParams(location.search).get("n"));
await e2eReport({landed: location.href});
if (n < 3) { await sleep(300); location.href = "/signin/start?n=" + (n + 1); }
""")
        self.serve("app.other.example", {"/signin/start": page})
        store = os.path.join(self.session.home, ".cache", "io.talvo.desktop.water",
                             "navigation-rules")
        for run in (1, 2):
            with self.subTest(run=run):
                self.session.server.reset()
                self.serve("app.other.example", {"/signin/start": page})
                start = "https://app.other.example/signin/start?n=" + ("3" if run == 1 else "1")
                app = self.launch_panel(e2e.page(f"location.href = {json.dumps(start)};"))
                self.wait_report(lambda r: r.get("landed") ==
                                 "https://app.other.example/signin/start?n=3")
                e2e.until(lambda: len(os.listdir(store)) == 2, 10, "two rule lists in the cache")
                app.kill()  # its own list stays behind

    def test_two_instances_started_at_once_both_keep_to_the_panel(self):
        # Both compile the same rule list into the same cache on their first start.
        self.serve("other.example", {"/frame": e2e.page("await e2eReport({frame: 1});")})
        script = """
const f = document.createElement("iframe");
f.src = "https://other.example/frame";
document.body.appendChild(f);
await sleep(1500);
location.href = %s;
""" % json.dumps(FOREIGN)
        self.serve(PANEL_HOST, {"/app/water": panel(script)})
        # One instance per session: the second runs with no bus to find the first on, as in
        # a second login.
        apps = [self.launch(e2e.flavour("talvo-water-test-nav"), env=env)
                for env in (None, {"DBUS_SESSION_BUS_ADDRESS": self.session.no_bus})]
        e2e.until(lambda: len(self.handed()) == 2, 30, "both instances' hand-offs")
        self.assertEqual(self.handed(), [[FOREIGN], [FOREIGN]])
        self.assertEqual(len([r for r in self.session.server.report_bodies() if "frame" in r]), 2)
        e2e.until(lambda: [r["stayed"] for r in self.session.server.report_bodies()
                           if "stayed" in r] == [PANEL_URL] * 2, 10, "both panels in place")
        for app in apps:
            app.kill()

    def test_other_schemes_go_nowhere(self):
        # Each goes nowhere, then a foreign link goes out: the desktop has seen only that one,
        # and the panel is still in place.
        script = """
for (const url of ["talvo-unknown:thing", "file:///etc/hostname", "ftp://other.example/f",
                   "intent://other.example#Intent;end"]) {
  location.href = url;
  await sleep(200);
}
location.href = %s;
""" % json.dumps(FOREIGN)
        app = self.launch_panel(panel(script))
        self.wait_handed(FOREIGN)
        self.assert_stayed()
        app.kill()

    def test_a_blank_main_frame_goes_back_to_the_panel(self):
        # about:blank loads nothing the rules could stop; once it is in, the panel comes back:
        # by going back, or, when the blank page took the panel's place in the history (a
        # navigation while the page loads does), by loading it again.
        cases = [("during the panel's load", ""),
                 ("after the panel's load",
                  "await new Promise((r) => addEventListener('load', r)); await sleep(300);")]
        for name, wait in cases:
            with self.subTest(name):
                self.setUp()
                script = """
const first = !sessionStorage.getItem("blanked");
sessionStorage.setItem("blanked", "1");
if (first) { %s location.href = "about:blank"; }
await sleep(500);
await e2eReport({back: location.href, first});
""" % wait
                app = self.launch_panel(e2e.page(script), inspect=True)
                # Back from the page cache, its script goes on; loaded anew, it runs again.
                self.assertEqual(self.wait_report(lambda r: "back" in r)["back"], PANEL_URL)
                e2e.until(lambda: app.page_urls() == [PANEL_URL], 10, "the panel back in place")
                self.assertEqual(self.handed(), [])
                app.kill()

    def test_without_xdg_open_gio_chooses_the_handler(self):
        if any(os.path.exists(os.path.join(d, "xdg-open")) for d in ("/usr/local/bin", "/usr/bin", "/bin")):
            self.skipTest("a real xdg-open is installed; it would run instead of the recording one")
        app = self.launch_panel(panel(f"location.href = {json.dumps(FOREIGN)};"),
                                env={"PATH": "/usr/local/bin:/usr/bin:/bin"})
        run = self.session.wait_fake(lambda r: r["prog"] == "url-handler")
        self.assertEqual(run["args"], [FOREIGN])
        self.assertFalse(run["sigpipe_ignored"], "the handler got the shell's ignored SIGPIPE")
        self.assert_stayed()
        self.assert_never_requested("other.example")
        app.kill()

    # -- new windows

    def test_new_window_requests_make_no_window(self):
        cases = [
            ("target=_blank, foreign", f"<a target=_blank href='{FOREIGN}' style='{COVER}'>go</a>",
             ("handed", FOREIGN)),
            ("target=_blank, same host",
             f"<a target=_blank href='/app/next' style='{COVER}'>go</a>",
             ("lands", f"https://{PANEL_HOST}/app/next")),
            ("window.open, foreign",
             f"<button style='{COVER}' onclick='report(window.open({json.dumps(FOREIGN)}))'>go</button>",
             ("handed", FOREIGN)),
            ("window.open, panel subdomain",
             f"<button style='{COVER}' onclick='report(window.open(\"https://other.talvo.test/next\"))'>"
             "go</button>", ("lands", "https://other.talvo.test/next")),
        ]
        script = """
window.report = (w) => e2eReport({opened: w === null ? "null" : typeof w});
await e2eReport({ready: true});
"""
        for name, body, (outcome, url) in cases:
            with self.subTest(name):
                self.setUp()
                app = self.launch_panel(panel(script, body))
                win = app.window()
                self.wait_report(lambda r: "ready" in r)
                self.click(win)
                if outcome == "lands":
                    self.assertEqual(self.wait_report(lambda r: "landed" in r)["landed"], url)
                    self.assertEqual(self.handed(), [])
                else:
                    self.wait_handed(url)
                    self.assert_never_requested("other.example")
                if "window.open" in name:
                    self.assertEqual(self.wait_report(lambda r: "opened" in r)["opened"], "null")
                time.sleep(0.5)
                self.assertEqual(app.windows(), [win], "a second window appeared")
                app.kill()

    def test_new_window_requests_never_load_the_local_page(self):
        # A load the shell starts itself skips the engine's check that keeps remote pages off
        # the local origin, which holds every command: a request for a new window at the local
        # scheme, from a foreign frame or from the panel itself, on a click or through "Open
        # Link", must leave the panel where it is.
        local = "talvo://localhost/index.html"
        opener = ("<button style='%s' onclick='window.open(%s); parent.postMessage(\"opened\", \"*\")'>"
                  "go</button>" % (COVER, json.dumps(local)))
        link = ("<a target=_blank href='%s' style='%s' onclick='parent.postMessage(\"opened\", \"*\")'>"
                "go</a>" % (local, COVER))
        frame_page = lambda body: e2e.page("await e2eReport({ready: location.href});").replace(
            "<body>", "<body>" + body)
        # The panel waits a moment after the request, which is when a load the shell started
        # would have taken the main frame, and reports where it is.
        script = """
const frame = %s;
if (frame) {
  const f = document.createElement("iframe");
  f.src = frame;
  f.style.cssText = "position:fixed;inset:0;width:100%%;height:100%%;border:0";
  document.body.appendChild(f);
} else {
  await e2eReport({ready: location.href});
}
addEventListener("message", async (e) => {
  if (e.data !== "opened") return;
  await sleep(1000);
  await e2eReport({after: location.href});
});
"""
        cases = [
            ("window.open in a foreign frame", "https://other.example/opener", False),
            ("target=_blank in a foreign frame", "https://other.example/link", False),
            ("Open Link, then a click, in a foreign frame", "https://other.example/link", True),
            ("window.open in the panel", None, False),
        ]
        for name, frame, menu in cases:
            with self.subTest(name):
                self.setUp()
                self.serve("other.example", {"/opener": frame_page(opener),
                                             "/link": frame_page(link)})
                body = "" if frame else opener.replace("parent.postMessage", "postMessage")
                page = e2e.page(script % json.dumps(frame)).replace("<body>", "<body>" + body)
                app = self.launch_panel(page, inspect=True)
                win = app.window()
                self.wait_report(lambda r: "ready" in r)
                if menu:
                    # The menu's first item is "Open Link"; it tells the page nothing, so the
                    # click after it is what the panel waits from.
                    self.click(win, button=3)
                    time.sleep(0.5)
                    self.session.display.x("xdotool", "key", "Down", "Return")
                self.click(win)
                after = self.wait_report(lambda r: "after" in r)["after"]
                self.assertEqual(after, PANEL_URL, "the local page took the main frame")
                self.assertEqual(app.page_urls(), [PANEL_URL])
                self.assertEqual(self.handed(), [])
                app.kill()

    def test_open_link_from_the_context_menu_follows_the_same_rule(self):
        body = f"<a href='{FOREIGN}' style='{COVER}'>foreign</a>"
        app = self.launch_panel(panel("await e2eReport({ready: true});", body))
        win = app.window()
        self.wait_report(lambda r: "ready" in r)
        self.click(win, button=3)
        time.sleep(0.5)
        # The menu's first item is "Open Link".
        self.session.display.x("xdotool", "key", "Down", "Return")
        self.wait_handed(FOREIGN)
        self.assert_never_requested("other.example")
        app.kill()

    # -- frames

    def test_frames_go_where_their_page_sends_them(self):
        # A foreign frame loads, navigates itself to another foreign page and to mailto:, and a
        # frame is made with a foreign redirect: none of that leaves the window. Then the panel
        # itself goes to a foreign page, which is the one URL the desktop gets.
        frame = e2e.page("""
const step = new URLSearchParams(location.search).get("step");
await e2eReport({frame: location.href});
if (step === "1") location.href = "https://app.other.example/next?step=2";
else if (step === "2") location.href = "mailto:frame@other.example";
""")
        self.serve("other.example", {"/frame": frame})
        self.serve("app.other.example", {"/next": frame})
        script = """
const f = document.createElement("iframe");
f.src = "https://other.example/frame?step=1";
document.body.appendChild(f);
const r = document.createElement("iframe");
r.src = "/go/foreign";
document.body.appendChild(r);
await sleep(2000);
location.href = %s;
""" % json.dumps("https://other.example/last")
        app = self.launch_panel(panel(script))
        self.wait_report(lambda r: r.get("frame") == "https://other.example/frame?step=1")
        self.wait_report(lambda r: r.get("frame") == "https://app.other.example/next?step=2")
        self.wait_handed("https://other.example/last")
        self.assertTrue(self.session.server.requested(
            lambda r: r.host == "other.example" and r.path == "/elsewhere"),
            "the frame's redirect was not followed")
        self.assertEqual(self.session.server.requested(lambda r: r.path == "/last"), [])
        app.kill()


if __name__ == "__main__":
    e2e.main()
