#!/usr/bin/env python3
"""Every text the window draws itself, read as a screen reader reads it: in a Persian locale
Persian, in an English one English. The download bar; the page's alert, confirm and prompt and
its "leave this page?" are ours, titled with the window's title; the close question too; the
context menu names the engine's items in the user's language; our error page speaks the user's
language first and the other after."""

import io
import os
import re
import sys
import time
import urllib.parse
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "recovery"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "po"))
import talvo_e2e as e2e  # noqa: E402
import catalogue  # noqa: E402
from recovery_e2e import PANEL, read_page  # noqa: E402

sys.path.insert(0, HERE)
import a11y  # noqa: E402
import driven  # noqa: E402
from downloads_e2e import FIRST_BYTES, SlowServer, cut_short, encoded_attachment, iso  # noqa: E402

TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
SLOW_PORT = 8443
ENTRIES = catalogue.read_po(os.path.join(catalogue.PO_DIR, "fa.po"))
PERSIAN = {e.msgid: e.msgstr[0] for e in ENTRIES}
PERSIAN_FORMS = {e.msgid: e.msgstr for e in ENTRIES if e.plural is not None}

STAGE = """
e2eReport({kind: "staged", result: await call("talvo_update_begin",
                                              {filename: "Tool.AppImage", total: 10})});
"""
REFUSE = """
addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "stay"; });
"""

# Whatever the engine puts in its context menu, over each kind of element, by the engine's own
# English labels (the catalogue's texts): (kind, the page's body, the items in order, the check
# items and whether each is checked). The page itself comes first, as it loads.
FULL = "position:fixed;left:0;top:0;width:100vw;height:100vh;display:block"
MEDIA = ["_Play", "_Mute", "_Toggle Media Controls", "Toggle Media _Loop Playback",
         "Switch Video to _Fullscreen"]
EDITING = ["Cu_t", "_Copy", "_Paste", "_Delete", "Select _All", "Insert _Emoji"]
MENU_CASES = [
    ("page", None, ["_Back", "_Forward", "_Stop", "_Reload"], {}),
    ("link", f'<a href="https://app.talvo.test/x" style="{FULL}">x</a>',
     ["_Open Link", "_Download Linked File", "Copy Link Loc_ation"], {}),
    ("audio", f'<audio controls loop src="/tone.wav" style="{FULL}"></audio>',
     MEDIA + ["Copy Audio Link Location", "Download _Audio"],
     {"_Toggle Media Controls": True, "Toggle Media _Loop Playback": True}),
    ("video", f'<video controls src="/tone.wav" style="{FULL}"></video>',
     MEDIA + ["Copy Video Link Location", "Download _Video"],
     {"_Toggle Media Controls": True, "Toggle Media _Loop Playback": False}),
    ("text field", f'<textarea data-focus style="{FULL}">\u0646\u0645</textarea>',
     EDITING + ["_Insert Unicode Control Character"], {}),
    ("rich text", f'<div contenteditable data-focus style="{FULL}">\u0646\u0645</div>',
     EDITING[:3] + ["Paste As Plain _Text"] + EDITING[3:] +
     ["_Font", "_Insert Unicode Control Character"], {}),
]
SUBMENUS = {
    "_Insert Unicode Control Character": [
        "LRM _Left-to-right mark", "RLM _Right-to-left mark", "LRE Left-to-right _embedding",
        "RLE Right-to-left e_mbedding", "LRO Left-to-right _override",
        "RLO Right-to-left o_verride", "PDF _Pop directional formatting",
        "ZWS _Zero width space", "ZWJ Zero width _joiner", "ZWNJ Zero width _non-joiner"],
    "_Font": ["_Bold", "_Italic", "_Underline", "_Outline"],
}
MENU_ROLES = ("menu item", "check menu item", "menu")


def silence():
    """A second of a silent WAV: media the engine can play."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 8000)
    return out.getvalue()


def shown(label):
    """A label as it is drawn and named: the mnemonic's underscore gone."""
    return label.replace("_", "")


class Language:
    """The tests, for a locale (LANG) and the texts it should show (words)."""

    LANG = None
    DIGITS = None  # zero to nine as the user reads them

    def words(self, english):
        raise NotImplementedError

    def bar(self, english, name):
        """A bar's sentence naming `name`: one that begins with the name starts with the mark of
        the user's direction, which the name's own letters would otherwise decide."""
        text = self.words(english).replace("%s", iso(name))
        return (self.MARK + text) if text.startswith("\u2068") else text

    def frame_the_slow_server(self):
        """The panel frames the SlowServer's answer: the frame's load becomes a download."""
        self.page.send(script=f"""
const f = document.createElement("iframe");
f.src = "https://app.talvo.test:{SLOW_PORT}/slow";
document.body.append(f);
""")

    def number(self, n):
        return str(n).translate(str.maketrans("0123456789", self.DIGITS))

    def counted(self, singular, plural, n):
        """The text of ngettext(singular, plural, n) printed with `n`, in the user's digits."""
        return re.sub("%I?d", self.number(n), self.form(singular, plural, n))

    def start(self, script="", env=None):
        self.bus = a11y.session_bus(self.session)
        self.page = driven.Driver(self, script=script)
        app = self.launch(env={"LANG": self.LANG, "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                               **(env or {})})
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "loaded")
        return app, win, a11y.Tree(app.pid)

    def dialog(self, tree, message):
        """The dialog showing `message`: (its accessible name, its labels, its buttons)."""
        tree.wait_label(lambda t: t == message)
        nodes = tree.nodes()
        names = [name for role, name, _, _ in nodes if role in ("alert", "dialog")]
        return names, tree.labels(), dict(tree.buttons())

    def test_the_pages_alert_confirm_and_prompt(self):
        app, win, tree = self.start()
        source = self.words("From the page at %s").replace("%s", iso("app.talvo.test"))
        ok, cancel = shown(self.words("_OK")), shown(self.words("_Cancel"))
        cases = [
            ("alert", "alert('گزارش آماده است')", "گزارش آماده است", ok, None, [ok]),
            ("confirm yes", "confirm('Delete the report?')", "Delete the report?", ok, True,
             [ok, cancel]),
            ("confirm no", "confirm('Delete the report?')", "Delete the report?", cancel, False,
             [ok, cancel]),
            ("prompt", "prompt('نام پرونده؟', 'report.pdf')", "نام پرونده؟", ok, "گزارش.pdf",
             [ok, cancel]),
            ("prompt cancelled", "prompt('Name?', 'x')", "Name?", cancel, None, [ok, cancel]),
        ]
        for name, call, message, press, answer, buttons in cases:
            with self.subTest(name):
                self.page.send(script=f"setTimeout(() => e2eReport({{kind: {name!r}, "
                                      f"answer: {call}}}))")
                names, labels, found = self.dialog(tree, message)
                self.assertEqual(names, [TITLE], "the dialog's name is the window's title")
                self.assertIn(source, labels)
                self.assertEqual(sorted(found), sorted(buttons))
                if name == "prompt":
                    entry = next(node for role, _, _, node in tree.nodes() if role == "text")
                    self.assertEqual(tree.text(entry), "report.pdf")
                    self.assertTrue(tree.set_text(entry, "گزارش.pdf"))
                tree.press(found[press])
                report = self.wait_report(lambda r: r["kind"] == name)
                self.assertEqual(report.get("answer"), answer)
                e2e.until(lambda: app.windows() == [win], 10, "the dialog to go")
        app.kill()

    def test_leaving_the_page_is_asked_in_the_users_language(self):
        app, win, tree = self.start(REFUSE)
        g = win.geometry()
        # A click in the page: the user's gesture a beforeunload prompt needs.
        self.session.display.x("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
                               str(g["y"] + g["height"] // 2), "click", "1")
        time.sleep(0.5)
        win.key("ctrl+w")
        names, labels, buttons = self.dialog(tree, self.words("Leave this page?"))
        self.assertEqual(names, [TITLE])
        self.assertIn(self.words("Changes you made may not be saved."), labels)
        self.assertEqual(sorted(buttons), sorted([shown(self.words("_Stay")),
                                                  shown(self.words("_Leave"))]))
        tree.press(buttons[shown(self.words("_Stay"))])
        e2e.until(lambda: app.windows() == [win], 10, "the question to go")
        time.sleep(1)
        self.assertTrue(app.alive())
        win.key("ctrl+w")
        _, _, buttons = self.dialog(tree, self.words("Leave this page?"))
        tree.press(buttons[shown(self.words("_Leave"))])
        self.assertEqual(app.wait(10), 0, app.stderr)

    def test_the_close_question(self):
        update = self.words(
            "An update has been received and is not installed yet. Close the window anyway?")

        def downloading(n):
            return self.counted("A download has not finished. Close the window anyway? It will "
                                "be cancelled.", "%d downloads have not finished. Close the "
                                "window anyway? They will be cancelled.", n)

        def downloading_too(n):
            return self.counted("A download has not finished either; it will be cancelled.",
                                "%d downloads have not finished either; they will be cancelled.",
                                n)
        # (case, an update staged, downloads running, the question, what it says under it)
        cases = [("update", True, 0, update, None),
                 ("a download", False, 1, downloading(1), None),
                 ("downloads", False, 2, downloading(2), None),
                 ("update and downloads", True, 2, update, downloading_too(2))]
        server = SlowServer(self.session.server.default_context, SLOW_PORT, "backup.zip")
        self.addCleanup(server.stop)
        for case, staged, downloads, question, under in cases:
            with self.subTest(case):
                self.session.reset()
                app, win, tree = self.start(STAGE if staged else "")
                if staged:
                    self.assertTrue(
                        self.wait_report(lambda r: r["kind"] == "staged")["result"]["ok"])
                self.page.send(script=f"""
for (let i = 0; i < {downloads}; i++) {{
  const f = document.createElement("iframe");
  f.src = "https://app.talvo.test:{SLOW_PORT}/slow?" + i;
  document.body.append(f);
}}
""")
                e2e.until(lambda: app.stderr.count("download started: ") == downloads, 30,
                          f"{downloads} downloads")
                win.key("ctrl+w")
                names, labels, buttons = self.dialog(tree, question)
                self.assertEqual(names, [TITLE])
                if under is not None:
                    self.assertIn(under, labels)
                close = shown(self.words("Close _anyway"))
                self.assertIn(close, buttons)
                self.assertIn(shown(self.words("_Cancel")), buttons)
                tree.press(buttons[close])
                self.assertEqual(app.wait(10), 0, app.stderr)

    def test_the_download_bar(self):
        # A Persian name, with its number, kept whole and in its own direction in either language.
        name = "گزارش ماهانه (1).pdf"
        app, win, tree = self.start()
        self.serve("app.talvo.test", {"/files/report": encoded_attachment(b"report", name)})
        self.page.send(nav="/files/report")
        done = self.bar("Downloaded %s", name)
        tree.wait_label(lambda t: t == done)
        buttons = [name for name, node in tree.buttons() if tree.showing(node)]
        self.assertEqual(sorted(buttons), sorted([shown(self.words("_Open")),
                                                  shown(self.words("Show in _folder")),
                                                  self.words("Dismiss")]))
        # The sentence reads in the user's direction whichever script the name it begins or ends
        # with is in.
        self.serve("app.talvo.test", {"/files/latin": encoded_attachment(b"r", "report.pdf")})
        self.page.send(nav="/files/latin")
        latin = self.bar("Downloaded %s", "report.pdf")
        tree.wait_label(lambda t: t == latin)
        for text in (done, latin):
            with self.subTest(text=text):
                self.assertEqual(tree.reading_start(text), self.READING_START)
        app.kill()

    def test_a_running_download_counts_in_the_users_digits(self):
        # Half of the announced length arrives, then the transfer waits: the bar says how far
        # it is, in Persian digits where the user reads Persian.
        server = SlowServer(self.session.server.default_context, SLOW_PORT, "half.bin",
                            length=2 * FIRST_BYTES)
        self.addCleanup(server.stop)
        app, win, tree = self.start()
        self.frame_the_slow_server()
        pattern = re.escape(self.words("Downloading %s (%d%%)")).replace(
            "%s", re.escape(iso("half.bin")))
        # Whatever the engine estimates (49 or 50), in the digits the user reads.
        digit = f"[{self.DIGITS[0]}-{self.DIGITS[9]}]"
        wanted = re.compile(re.sub("%I?d", digit + "{1,2}", pattern).replace("%%", "%"))
        tree.wait_label(lambda t: wanted.fullmatch(t) is not None)
        app.kill()

    def test_a_download_cut_short_is_told_in_the_users_language_and_logged_in_english(self):
        app, win, tree = self.start()
        self.serve("app.talvo.test", {"/files/broken": cut_short("part.bin", announced=1000000)})
        self.page.send(nav="/files/broken")
        counts = iter([self.number(FIRST_BYTES), self.number(1000000)])
        reason = re.sub("%I?llu", lambda _: next(counts),
                        self.words("the transfer ended after %llu of %llu bytes"))
        tree.wait_label(lambda t: t == self.bar("Could not download %s", "part.bin") + ": " + reason)
        # The log is for whoever helps the user: English, Latin digits, no isolates.
        e2e.until(lambda: "download failed: part.bin: the transfer ended after 65536 of 1000000 "
                  "bytes\n" in app.stderr, 10, f"the failure in the log: {app.stderr}")
        app.kill()

    def test_a_failed_transfer_says_what_failed_in_the_users_language(self):
        # The connection ends inside the answer: the bar says so in the user's words, before
        # the system's own text (which it gives as it stands).
        server = SlowServer(self.session.server.default_context, SLOW_PORT, "lost.bin", drop=True)
        self.addCleanup(server.stop)
        app, win, tree = self.start()
        self.frame_the_slow_server()
        failed = self.bar("Could not download %s", "lost.bin") + ": " + \
            self.words("the transfer failed") + ": "
        tree.wait_label(lambda t: t.startswith(failed) and len(t) > len(failed))
        e2e.until(lambda: "download failed: lost.bin: the transfer failed: " in app.stderr, 10,
                  f"the failure in the log, in English: {app.stderr}")
        app.kill()

    def test_a_link_the_desktop_could_not_open_is_named_as_it_reads(self):
        # A Persian path in its letters, its non-joiner kept; an override and an encoded slash
        # stay encoded, so the name reads as the link it is. The log names the origin alone.
        word = "\u06af\u0632\u0627\u0631\u0634\u200c\u0645\u0627\u0647\u0627\u0646\u0647"
        app, win, tree = self.start(env={"TALVO_FAKE_XDG_STATUS": "4"})
        self.page.send(nav=f"https://other.example/{word}/%E2%80%AEfdp.exe%2F?token=secret")
        shown = f"https://other.example/{word}/%E2%80%AEfdp.exe%2F"
        text = tree.wait_label(lambda t: "other.example" in t)
        self.assertEqual(text, self.bar("The desktop could not open the link %s", shown))
        self.assertIn("handing a link to the desktop: https://other.example\n", app.stderr)
        app.kill()

    def test_our_error_page_shows_the_address_as_it_reads(self):
        path = "/app/" + urllib.parse.quote("\u0646\u0645\u0627")
        self.serve("app.talvo.test", {
            "/app/water": e2e.page(f"location.href = {path!r};"),
            path: e2e.Response(b"bad gateway", status=502)})
        app = self.launch(env={"LANG": self.LANG}, inspect=True)
        title = " \u2014 ".join(self.translate(lang, "The server is unavailable for now")
                                for lang in self.ORDER)
        page = read_page(app, title)
        self.assertEqual(page["url"], "https://app.talvo.test/app/\u0646\u0645\u0627")
        self.assertEqual(page["href"], "https://app.talvo.test" + path)
        app.kill()

    def test_the_context_menu(self):
        """Over the page, a link, media and text fields, every item the engine shows is named
        in the user's language, mnemonics apart within each menu, and keeps whether it can be
        chosen and its check mark; so do the items of its submenus, the Unicode control
        characters among them, which still insert their character."""
        app, win, tree = self.start()
        self.serve("app.talvo.test", {"/tone.wav": e2e.Response(silence(), "audio/wav")})
        g = win.geometry()

        def menu_showing():
            return [name for role, name, _, node in tree.nodes()
                    if role in MENU_ROLES and name and tree.showing(node)]

        for kind, html, labels, checked in MENU_CASES:
            with self.subTest(kind):
                if html is not None:
                    self.page.send(script=f"document.body.innerHTML = {html!r};"
                                          "document.querySelector('[data-focus]')?.focus();"
                                          f"e2eReport({{kind: 'ready', which: {kind!r}}})")
                    self.wait_report(lambda r: r.get("which") == kind)
                    time.sleep(1)  # the media's source, the field's focus
                self.session.display.x("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
                                       str(g["y"] + g["height"] // 2), "click", "3")
                try:
                    found = e2e.until(lambda: menu_showing() or None, 20, "the context menu")
                    self.check_menu(tree, kind, found, labels, checked)
                finally:
                    if menu_showing():
                        win.key("Escape")
                    e2e.until(lambda: not menu_showing(), 10, "the menu to close")
        app.kill()

    def check_menu(self, tree, kind, found, labels, checked):
        """The open menu over `kind`, whose showing items are `found`."""
        # Every item and submenu by name: (role, states, path); a submenu's own items too.
        items = {name: (role, tree.states(node), node) for role, name, _, node in tree.nodes()
                 if role in MENU_ROLES and name}
        words = [self.words(label) for label in labels]
        self.assertEqual(found, [shown(w) for w in words])
        keys = [w[w.index("_") + 1] for w in words if "_" in w]
        self.assertEqual(len(set(keys)), len(keys), f"mnemonics shared in {words}")
        for label, state in checked.items():
            role, states, _ = items[shown(self.words(label))]
            self.assertEqual((role, "checked" in states), ("check menu item", state), label)
        if kind == "page":
            # Relabelled, an item keeps whether it can be chosen: no page behind or ahead.
            self.assertEqual([("sensitive" in items[shown(self.words(label))][1])
                              for label in ("_Back", "_Forward", "_Reload")],
                             [False, False, True])
        for submenu, inside in SUBMENUS.items():
            if shown(self.words(submenu)) not in found:
                continue
            self.assertEqual(items[shown(self.words(submenu))][0], "menu")
            words = [self.words(label) for label in inside]
            self.assertEqual([n for n in items if n in {shown(w) for w in words}],
                             [shown(w) for w in words])
            keys = [w[w.index("_") + 1] for w in words]
            self.assertEqual(len(set(keys)), len(keys), f"mnemonics shared in {words}")
        if kind == "text field":
            # The non-joiner a Persian writer picks here goes in where the caret is.
            seen = len(self.session.server.report_bodies())
            tree.press(items[shown(self.words("_Insert Unicode Control Character"))][2])
            zwnj = items[shown(self.words("ZWNJ Zero width _non-joiner"))][2]
            e2e.until(lambda: tree.showing(zwnj), 10, "the submenu")
            tree.press(zwnj)
            self.page.send(script="(async () => { for (;;) {"
                                  " const value = document.querySelector('textarea').value;"
                                  " if (value.includes('\\u200c'))"
                                  "  return e2eReport({kind: 'typed', value});"
                                  " await sleep(100); } })()")
            typed = self.wait_report(lambda r: r["kind"] == "typed", 10, after=seen)
            self.assertEqual(sorted(typed["value"]), sorted("\u0646\u0645\u200c"))

    def test_our_error_page_speaks_the_users_language_first(self):
        self.session.server.close(443)
        self.addCleanup(lambda: (self.session.server.close(443),
                                 self.session.server.listen(443, tls=True)))
        app = self.launch(env={"LANG": self.LANG}, inspect=True)
        first, second = self.ORDER
        title = " \u2014 ".join(self.translate(lang, "Cannot connect to the server")
                                for lang in self.ORDER)
        page = read_page(app, title)
        self.assertEqual(page["href"], PANEL)
        self.assertEqual([s["lang"] for s in page["sections"]], [first, second])
        self.assertEqual((page["lang"], page["dir"]), (first, "rtl" if first == "fa" else "ltr"))
        for section in page["sections"]:
            self.assertIn(self.translate(section["lang"],
                                         "The server may be down, or the network may be out of "
                                         "reach."), section["text"])
        self.assertEqual(page["retry"], " \u00b7 ".join(self.translate(lang, "Retry")
                                                         for lang in self.ORDER))
        app.kill()

    @staticmethod
    def translate(lang, english):
        return PERSIAN[english] if lang == "fa" else english


class PersianDesktop(Language, e2e.TestCase):
    LANG = "fa_IR.UTF-8"
    DIGITS = "\u06f0\u06f1\u06f2\u06f3\u06f4\u06f5\u06f6\u06f7\u06f8\u06f9"
    ORDER = ("fa", "en")
    READING_START = "right"
    MARK = "\u200f"

    def words(self, english):
        text = PERSIAN[english]
        self.assertNotEqual(text, english)
        return text

    def form(self, singular, plural, n):
        return PERSIAN_FORMS[singular][1 if n > 1 else 0]  # the catalogue's plural=(n > 1)


class EnglishDesktop(Language, e2e.TestCase):
    LANG = "C.UTF-8"
    DIGITS = "0123456789"
    ORDER = ("en", "fa")
    READING_START = "left"
    MARK = "\u200e"

    def words(self, english):
        return english

    def form(self, singular, plural, n):
        return singular if n == 1 else plural


if __name__ == "__main__":
    e2e.main()
