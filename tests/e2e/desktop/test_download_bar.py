#!/usr/bin/env python3
"""The download bar as a user works it: Cancel stops a running transfer and leaves nothing, a
running download is never only hidden, finished bars leave full screen to the page, Tab visits
each control once; downloads no gesture started come only from the panel's own pages; long and
Persian names are saved whole; a link the desktop could not open says so; the log tells it."""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import a11y  # noqa: E402
import driven  # noqa: E402
from downloads_e2e import (FIRST_BYTES, SlowServer, download_folder,  # noqa: E402
                           encoded_attachment, iso)

HOST = "app.talvo.test"
SLOW_PORT = 8443
SLOW = f"https://{HOST}:{SLOW_PORT}/slow"


# A file the page makes itself, saved through a link to it.
BLOB_SAVE = """
const saving = document.createElement("a");
saving.href = URL.createObjectURL(new Blob(["a,b\\n1,2\\n"], {type: "text/csv"}));
saving.download = "NAME";
document.body.append(saving);
saving.click();
"""


class DownloadBarTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.bus = a11y.session_bus(self.session)
        self.folder = download_folder(self)

    def start(self, page=None, env=None, **kwargs):
        self.page = page or driven.Driver(self)
        app = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address, **(env or {})},
                          **kwargs)
        win = app.window()
        loaded = self.wait_report(lambda r: r.get("kind") == "loaded")
        return app, win, a11y.Tree(app.pid), loaded

    def slow_server(self, filename, **answer):
        server = SlowServer(self.session.server.default_context, SLOW_PORT, filename, **answer)
        self.addCleanup(server.stop)
        return server

    def files(self):
        return sorted(os.listdir(self.folder))

    def saved_bytes(self, name):
        """What is on disk of the download `name`, whole or still arriving."""
        return sum(os.path.getsize(os.path.join(self.folder, n)) for n in self.files()
                   if n in (name, name + ".wkdownload"))

    def bar_buttons(self, tree):
        return [name for name, node in tree.buttons() if tree.showing(node)]

    def start_slow_download(self, tree, name):
        """The panel frames the slow answer: the frame's load becomes the download."""
        self.page.send(script=f"""
const f = document.createElement("iframe");
f.src = {SLOW!r};
document.body.append(f);
""")
        return tree.wait_label(lambda t: t.startswith("Downloading " + iso(name)))

    def test_cancel_stops_the_transfer_and_leaves_no_file(self):
        self.slow_server("big-report.pdf")
        app, win, tree, _ = self.start()
        self.start_slow_download(tree, "big-report.pdf")
        # While it runs: Cancel, and no dismiss button that would only hide it.
        e2e.until(lambda: "Cancel" in self.bar_buttons(tree), 10, "Cancel on the running bar")
        self.assertNotIn("Dismiss", self.bar_buttons(tree))
        self.assertNotIn("Open", self.bar_buttons(tree))
        e2e.until(lambda: self.files() != [], 10, "the partial file")
        tree.press(dict(tree.buttons())["Cancel"])
        e2e.until(lambda: not any(t.startswith("Downloading") for t in tree.labels()), 10,
                  "the bar to go")
        e2e.until(lambda: self.files() == [], 10, f"an empty download folder, not {self.files()}")
        e2e.until(lambda: "download cancelled: big-report.pdf" in app.stderr, 10,
                  "the log line")
        self.assertIn(f"download started: {SLOW}", app.stderr)
        app.kill()

    def test_a_running_bar_counts_only_what_it_can_know(self):
        # A share of the whole where the length announced is the file's; else no share at all
        # (not "0%" all along, nor "1600%" for a compressed answer that decodes to more).
        cases = (("length announced", {"length": 2 * FIRST_BYTES}, FIRST_BYTES, r" \(\d{1,2}%\)"),
                 ("no length", {"length": None}, FIRST_BYTES, ""),
                 ("compressed", {"length": 1_000_000, "gzip": True}, 256 * FIRST_BYTES, ""))
        for case, answer, arrives, share in cases:
            with self.subTest(case=case):
                self.session.reset()
                self.bus = a11y.session_bus(self.session)
                name = case.replace(" ", "-") + ".bin"
                server = self.slow_server(name, **answer)
                try:
                    app, win, tree, _ = self.start()
                    self.start_slow_download(tree, name)
                    e2e.until(lambda: self.saved_bytes(name) >= arrives, 30, "what was sent, on disk")
                    time.sleep(0.5)  # and its count in the bar
                    label = next(t for t in tree.labels() if t.startswith("Downloading"))
                    self.assertRegex(label, "^" + re.escape("Downloading " + iso(name)) +
                                     share + "$")
                    app.kill()
                finally:
                    server.stop()  # its port is the next case's

    def test_a_running_bar_stays_when_later_downloads_fill_the_bars(self):
        self.slow_server("running.bin")
        self.serve(HOST, {f"/files/{n}": encoded_attachment(b"x", f"f{n}.txt") for n in range(4)})
        app, win, tree, _ = self.start()
        self.start_slow_download(tree, "running.bin")
        for n in range(4):
            self.page.send(nav=f"/files/{n}")
            tree.wait_label(lambda t: t == "Downloaded " + iso(f"f{n}.txt"))
        labels = tree.labels()
        self.assertTrue(any(t.startswith("Downloading " + iso("running.bin")) for t in labels),
                        labels)
        self.assertEqual([t for t in labels if t.startswith("Downloaded")],
                         ["Downloaded " + iso(f"f{n}.txt") for n in (1, 2, 3)])
        app.kill()

    def test_finished_bars_leave_full_screen_to_the_page(self):
        self.serve(HOST, {"/files/a": encoded_attachment(b"a", "a.txt")})
        app, win, tree, loaded = self.start()
        self.page.send(nav="/files/a")
        tree.wait_label(lambda t: t == "Downloaded " + iso("a.txt"))
        win.key("F11")
        e2e.until(lambda: "_NET_WM_STATE_FULLSCREEN" in win.state(), 10, "full screen")
        e2e.until(lambda: not any(t.startswith("Downloaded") for t in tree.labels()), 10,
                  "the finished bar to go")
        # The page has the whole screen.
        w, h = win.size()
        self.wait_report(lambda r: r.get("kind") == "resize" and r["height"] == h)
        app.kill()

    def test_tab_visits_each_control_once_and_shift_tab_the_reverse(self):
        page = driven.Driver(self, script="""
document.body.insertAdjacentHTML("afterbegin",
  "<button id=first>first</button><button id=second>second</button>");
addEventListener("focusin", (e) => e2eReport({kind: "focus", id: e.target.id}));
""")
        self.serve(HOST, {"/files/t": encoded_attachment(b"t", "t.txt")})
        app, win, tree, _ = self.start(page)
        self.page.send(nav="/files/t")
        tree.wait_label(lambda t: t == "Downloaded " + iso("t.txt"))
        focused_button = tree.focused_button

        reports = self.session.server.report_bodies
        # The page's element that had the focus last, and the reports up to its arrival there.
        in_page = {"id": None, "settled": 0}

        def is_move(report):
            # The element that already has the focus hears it again when the view takes the
            # window's focus back (as the bar goes, say): that is no move.
            return report.get("kind") == "focus" and report["id"] != in_page["id"]

        def moves(start, end=None):
            return [r for r in reports()[start:end] if is_move(r)]

        def ask_page(script, what):
            # The page runs a command when it next asks for one, so an earlier report says
            # nothing about it: it answers for itself, under a name of its own, once it ran.
            kind = f"{what}-{len(reports())}"
            self.page.send(script=f"{script}; e2eReport({{kind: {kind!r}, "
                                  f"id: document.activeElement.id || null}})")
            self.wait_report(lambda r: r.get("kind") == kind)
            return next(i for i, r in enumerate(reports()) if r.get("kind") == kind)

        def focus_in_page(element):
            at = ask_page(f"document.getElementById({element!r}).focus()", "focused")
            self.assertEqual(reports()[at]["id"], element)
            in_page["id"] = element
            in_page["settled"] = at + 1

        def press(key, expect):
            seen = len(reports())
            self.assertEqual(moves(in_page["settled"], seen), [], f"a move before {key}")
            win.key(key)
            if expect in ("first", "second"):
                (found,) = e2e.until(lambda: next(
                    ((i,) for i, r in enumerate(reports()[seen:], seen) if is_move(r)), None), 10,
                    f"{key} to focus {expect}")
                self.assertEqual(reports()[found]["id"], expect, key)
                in_page["id"] = expect
                in_page["settled"] = found + 1
                e2e.until(lambda: focused_button() is None, 10, "no bar button focused")
            else:
                in_page["id"] = None  # the page lets go of its element as the focus comes back
                e2e.until(lambda: focused_button() == expect, 10,
                          f"{key} to focus {expect}, not {focused_button()}")
                self.assertEqual(moves(seen), [], key)
                in_page["settled"] = seen

        # Start inside the page, on its first button.
        focus_in_page("first")
        forward = ["second", "Open", "Show in folder", "Dismiss", "first", "second", "Open"]
        for expect in forward:
            press("Tab", expect)
        for expect in reversed(forward[:-1]):
            press("shift+Tab", expect)
        # Without a bar, Tab goes round the page alone.
        tree.press(dict(tree.buttons())["Dismiss"])
        e2e.until(lambda: not any(t.startswith("Downloaded") for t in tree.labels()), 10,
                  "the bar to go")
        focus_in_page("second")
        for key, expect in (("Tab", "first"), ("Tab", "second"), ("Tab", "first"),
                            ("shift+Tab", "second"), ("shift+Tab", "first")):
            press(key, expect)
        # The last press moved the focus once too: it stayed where it went.
        at = ask_page("void 0", "focus-now")
        self.assertEqual(moves(in_page["settled"], at), [], "a move after the last press")
        self.assertEqual(reports()[at]["id"], "first")
        app.kill()

    def test_frames_from_elsewhere_download_only_on_a_gesture_the_panel_always(self):
        # A foreign frame that tries 10 downloads and one of a file it made (its blob: URL names
        # the frame's origin) without a gesture, and offers one to click; a second one whose refresh leads to a download; the panel
        # itself starts one without a gesture, and saves a file it made (as an export does,
        # after waiting for its data, when the click's gesture has run out).
        frame = e2e.page(BLOB_SAVE.replace("NAME", "foreign.csv") + """
for (let i = 0; i < 10; i++) {
  const a = document.createElement("a");
  a.href = "/files/forced?n=" + i;
  a.download = "";
  document.body.append(a);
  a.click();
  await sleep(100);
}
""").replace("<body>", "<body><a id=go href='/files/clicked' download "
             "style='position:fixed;inset:0;display:block'>go</a>")
        self.serve("other.example", {
            "/frame": frame,
            "/meta": "<meta http-equiv=refresh content='0;url=/files/meta'>",
            "/files/forced": encoded_attachment(b"forced", "forced.txt"),
            "/files/meta": encoded_attachment(b"meta", "meta.txt"),
            "/files/clicked": encoded_attachment(b"clicked", "clicked.txt"),
        })
        self.serve(HOST, {"/files/own": encoded_attachment(b"own", "own.txt")})
        page = driven.Driver(self, script="""
document.body.insertAdjacentHTML("afterbegin",
  "<iframe src='https://other.example/frame' style='position:fixed;inset:0;width:100vw;" +
  "height:100vh;border:0'></iframe><iframe src='https://other.example/meta' width=1 " +
  "height=1></iframe>");
""")
        app, win, tree, _ = self.start(page)
        e2e.until(lambda: self.session.server.requested(lambda q: q.path == "/files/meta"), 20,
                  "the frame's refresh to a download")
        forced = ("download refused: no user gesture, from https://other.example/frame: "
                  "https://other.example/files/forced\n")
        e2e.until(lambda: app.stderr.count(forced) == 10, 20,
                  f"every forced download refused: {app.stderr}")
        e2e.until(lambda: "download refused: no user gesture, from https://other.example/meta: "
                  "https://other.example/files/meta\n" in app.stderr, 20,
                  "the download a refresh led to refused")
        self.page.send(nav="/files/own")
        tree.wait_label(lambda t: t == "Downloaded " + iso("own.txt"))
        self.page.send(script=BLOB_SAVE.replace("NAME", "export.csv"))
        tree.wait_label(lambda t: t == "Downloaded " + iso("export.csv"))
        # A real click inside the frame is a user's gesture.
        win.activate()
        x, y = (n // 2 for n in win.size())
        self.session.display.x("xdotool", "mousemove", "--window", str(win.id), str(x), str(y),
                               "click", "1")
        tree.wait_label(lambda t: t == "Downloaded " + iso("clicked.txt"))
        self.assertEqual(self.files(), ["clicked.txt", "export.csv", "own.txt"], app.stderr)
        app.kill()

    def test_the_context_menus_download_is_the_users_own(self):
        # A link in a foreign frame, saved through the context menu: no navigation, a user's act.
        frame = e2e.page("").replace(
            "<body>", "<body><a href='/files/menu' style='position:fixed;inset:0;"
            "display:block;font-size:40px'>save me</a>")
        self.serve("other.example", {"/frame": frame,
                                     "/files/menu": encoded_attachment(b"menu", "menu.txt")})
        page = driven.Driver(self, script="""
document.body.insertAdjacentHTML("afterbegin",
  "<iframe src='https://other.example/frame' style='position:fixed;inset:0;width:100vw;" +
  "height:100vh;border:0'></iframe>");
""")
        app, win, tree, _ = self.start(page)
        e2e.until(lambda: self.session.server.requested(lambda q: q.path == "/frame"), 10,
                  "the frame")
        win.activate()
        x, y = (n // 2 for n in win.size())

        def menu_item():
            return next((node for role, name, _, node in tree.nodes()
                         if role == "menu item" and name == "Download Linked File"), None)

        def open_menu():
            self.session.display.x("xdotool", "mousemove", "--window", str(win.id), str(x),
                                   str(y), "click", "3")
            return e2e.until(menu_item, 5, "the context menu")

        item = e2e.until(lambda: self._try(open_menu), 30, "a context menu on the link")
        tree.press(item)
        try:
            tree.wait_label(lambda t: t == "Downloaded " + iso("menu.txt"))
        except e2e.HarnessError:
            print(app.stderr)
            raise
        self.assertEqual(self.files(), ["menu.txt"], app.stderr)
        app.kill()

    @staticmethod
    def _try(action):
        try:
            return action()
        except e2e.HarnessError:
            return None

    def test_long_and_persian_names_are_saved_whole_and_logged(self):
        latin = "r" * 241 + ".pdf"                     # 245 bytes
        persian = "\u06af" * 125 + ".pdf"              # 254 bytes
        monthly = "\u06af\u0632\u0627\u0631\u0634 \u0645\u0627\u0647\u0627\u0646\u0647.pdf"
        self.serve(HOST, {"/files/latin": encoded_attachment(b"latin", latin),
                          "/files/persian": encoded_attachment(b"persian", persian),
                          "/files/monthly": encoded_attachment(b"monthly", monthly)})
        open(os.path.join(self.folder, monthly), "w").close()
        app, win, tree, _ = self.start()
        for path in ("latin", "persian", "monthly"):
            self.page.send(nav=f"/files/{path}")
            tree.wait_label(lambda t: t.startswith("Downloaded " + "\u2068" +
                                                   {"latin": "r", "persian": "\u06af",
                                                    "monthly": "\u06af\u0632"}[path]))
        saved = self.files()
        self.assertEqual(len(saved), 4, (saved, app.stderr))
        kept_latin = next(n for n in saved if n.startswith("r"))
        kept_persian = next(n for n in saved if n.startswith("\u06af\u06af"))
        for name in (kept_latin, kept_persian):
            self.assertTrue(name.endswith(".pdf"), name)
            self.assertLessEqual(len((name[:-4] + " (99999).pdf.wkdownload").encode()), 255)
        # The Persian name keeps its order inside the sentence, isolated.
        numbered = "\u06af\u0632\u0627\u0631\u0634 \u0645\u0627\u0647\u0627\u0646\u0647 (1).pdf"
        self.assertIn("Downloaded " + iso(numbered), tree.labels())
        self.assertIn(numbered, saved)
        self.assertIn(f"download finished: {os.path.join(self.folder, numbered)}", app.stderr)
        app.kill()

    def test_a_link_the_desktop_could_not_open_says_so(self):
        empty = os.path.join(self.session.dir, "nothing-here")
        os.makedirs(empty, exist_ok=True)
        cases = (
            # The bar names the link without what it carries: no query, fragment or password.
            ("handler fails", "https://user:secret@other.example/elsewhere?token=secret#part",
             "https://other.example/elsewhere", "https://other.example",
             {"TALVO_FAKE_XDG_STATUS": "4"}),
            # No xdg-open on PATH, and no program for tel: links that GIO could choose.
            ("no handler", "tel:+98-21-5555-0100?token=secret", "tel:+98-21-5555-0100", "tel:",
             {"PATH": empty}),
        )
        for case, url, shown, logged, env in cases:
            with self.subTest(case=case):
                if case == "no handler" and "tel" in self.gio_handlers():
                    self.skipTest("this machine has a program for tel: links")
                self.session.reset()
                self.bus = a11y.session_bus(self.session)  # the reset started a new one
                app, win, tree, _ = self.start(env=env)
                self.page.send(nav=url)
                text = tree.wait_label(lambda t: t.startswith("The desktop could not open"))
                self.assertEqual(text, "The desktop could not open the link " + iso(shown))
                self.assertIn("Dismiss", self.bar_buttons(tree))
                self.assertIn(f"handing a link to the desktop: {logged}\n", app.stderr)
                self.assertIn("could not open a link" if case == "handler fails"
                              else "no handler could start for a link", app.stderr)
                self.assertNotIn("secret", app.stderr)
                app.kill()

    def gio_handlers(self):
        try:
            out = e2e.tool("gio", "mime", "x-scheme-handler/tel", check=False,
                           env=self.session.env())
        except (OSError, e2e.HarnessError):
            return ""
        return "tel" if "Default application" in out else ""


if __name__ == "__main__":
    e2e.main()
