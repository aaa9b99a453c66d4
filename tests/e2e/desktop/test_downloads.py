#!/usr/bin/env python3
"""Downloads: saved in the user's download folder under a name that replaces nothing, nothing
left behind when one fails, and a bar above the page that says so and hands the file on."""

import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, HERE)
import a11y  # noqa: E402
import driven  # noqa: E402
from downloads_e2e import (OCTETS, attachment, cut_short, download_folder,  # noqa: E402
                           encoded_attachment, iso, set_download_dir)

HOST = "app.talvo.test"
# A 1x1 image, for a type the window shows.
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
       b"\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
# A link over the whole page, for a user's click at the window's middle.
COVERING_LINK = """
document.body.insertAdjacentHTML("afterbegin",
  "<a href='%s' style='position:fixed;inset:0;display:block'>link</a>");
"""


class DownloadTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.bus = a11y.session_bus(self.session)
        self.folder = download_folder(self)
        self.page = driven.Driver(self)

    def start(self):
        self.bus = a11y.session_bus(self.session)  # the test's bus (a reset starts another)
        app = self.launch()
        app.window()
        loaded = self.wait_report(lambda r: r["kind"] == "loaded")
        return app, a11y.Tree(app.pid), loaded

    def files(self, folder=None):
        folder = folder or self.folder
        out = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
        return out

    def click_middle(self, win):
        win.activate()
        x, y = (n // 2 for n in win.size())
        self.session.display.x("xdotool", "mousemove", "--window", str(win.id), str(x), str(y),
                               "click", "1")

    def user_file(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, ns=(1_000_000_000, 1_000_000_000))
        st = os.stat(path)
        return path, (st.st_ino, st.st_mtime_ns, st.st_size)

    def test_a_taken_name_gets_the_next_free_number_and_the_users_file_stays(self):
        path, identity = self.user_file("report.pdf", b"the user's own report")
        copies = itertools.count(1)
        self.serve(HOST, {"/files/report.pdf": lambda req: attachment(
            b"served copy %d" % next(copies), "report.pdf", "application/pdf")})
        app, tree, loaded = self.start()

        self.page.send(nav="/files/report.pdf")
        tree.wait_label(lambda t: t == "Downloaded " + iso("report (1).pdf"))
        self.page.send(nav="/files/report.pdf")
        tree.wait_label(lambda t: t == "Downloaded " + iso("report (2).pdf"))

        self.assertEqual(self.files(), {"report.pdf": b"the user's own report",
                                        "report (1).pdf": b"served copy 1",
                                        "report (2).pdf": b"served copy 2"})
        st = os.stat(path)
        self.assertEqual((st.st_ino, st.st_mtime_ns, st.st_size), identity)
        # The bars sit above the page, which gets less height, not below or over it.
        self.assertEqual([t for t in tree.labels() if t.startswith("Downloaded")],
                         ["Downloaded " + iso("report (1).pdf"), "Downloaded " + iso("report (2).pdf")])
        report = self.wait_report(lambda r: r["kind"] == "resize" and r["height"] < loaded["height"])
        self.assertEqual(report["width"], loaded["width"])
        app.kill()

    def test_a_file_the_window_cannot_show_is_saved_though_the_server_names_no_attachment(self):
        # As most static file servers answer: a type and no Content-Disposition.
        unshowable = {  # path: content type; reached by a click, then the panel's script in the
            # main frame, then its script in a frame
            "/files/archive.zip": "application/zip",
            "/files/sheet.xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "/files/data.bin": OCTETS,
        }
        self.serve(HOST, {
            **{path: e2e.Response(b"the file " + path.encode(), ctype)
               for path, ctype in unshowable.items()},
            # An error answer is the server's page, whatever its type, never a file.
            "/files/missing.zip": e2e.Response(b"not found", "application/zip", status=404),
            "/files/failed.bin": e2e.Response(b"server error", OCTETS, status=500),
            # What the window can show it shows.
            "/files/shown.html": e2e.Response(b"<p>shown</p>", "text/html"),
            "/files/shown.gif": e2e.Response(GIF, "image/gif"),
        })
        self.page = driven.Driver(self, script=COVERING_LINK % "/files/archive.zip")
        app, tree, _ = self.start()
        win = app.window()

        def in_frame(path):
            self.page.send(script=f"""
const f = document.createElement("iframe");
f.onload = () => e2eReport({{kind: "frame", src: {path!r},
                            type: f.contentDocument && f.contentDocument.contentType}});
f.src = {path!r};
document.body.append(f);
""")

        for path in ("/files/missing.zip", "/files/failed.bin"):
            self.page.send(nav=path)
            in_frame(path)
            e2e.until(lambda p=path: len(self.session.server.requested(
                lambda q: q.path == p)) >= 2, 10, f"{path} asked for in both frames")
        for path, shown_as in (("/files/shown.html", "text/html"),
                               ("/files/shown.gif", "image/gif")):
            with self.subTest(shown=path):
                in_frame(path)
                self.assertEqual(self.wait_report(
                    lambda r, p=path: r["kind"] == "frame" and r["src"] == p)["type"], shown_as)

        self.click_middle(win)
        tree.wait_label(lambda t: t == "Downloaded " + iso("archive.zip"))
        self.page.send(nav="/files/sheet.xlsx")
        tree.wait_label(lambda t: t == "Downloaded " + iso("sheet.xlsx"))
        in_frame("/files/data.bin")
        tree.wait_label(lambda t: t == "Downloaded " + iso("data.bin"))
        self.assertEqual(self.files(), {path.rsplit("/", 1)[1]: b"the file " + path.encode()
                                        for path in unshowable}, app.stderr)
        for path in unshowable:
            self.assertIn(f"download started: https://{HOST}{path}\n", app.stderr)
        # The error answers were not taken for files: no download, so no bar that one failed.
        for path in ("/files/missing.zip", "/files/failed.bin"):
            self.assertNotIn(f"download started: https://{HOST}{path}\n", app.stderr)
        self.assertEqual([t for t in tree.labels() if t.startswith("Downloaded")],
                         ["Downloaded " + iso(path.rsplit("/", 1)[1]) for path in unshowable])
        self.assertEqual([t for t in tree.labels() if "download" in t.lower()
                          and not t.startswith("Downloaded")], [])
        app.kill()

    def test_a_frame_from_elsewhere_saves_such_a_file_only_on_a_click(self):
        frame = e2e.page('location.href = "/files/forced.zip";').replace(
            "<body>", "<body><a href='/files/clicked.zip' style='position:fixed;inset:0;"
            "display:block'>go</a>")
        self.serve("other.example", {
            "/frame": frame,
            "/files/forced.zip": e2e.Response(b"forced", "application/zip"),
            "/files/clicked.zip": e2e.Response(b"clicked", "application/zip"),
        })
        self.page = driven.Driver(self, script="""
document.body.insertAdjacentHTML("afterbegin",
  "<iframe src='https://other.example/frame' style='position:fixed;inset:0;width:100vw;" +
  "height:100vh;border:0'></iframe>");
""")
        app, tree, _ = self.start()
        win = app.window()
        e2e.until(lambda: "download refused: no user gesture, from https://other.example/frame: "
                  "https://other.example/files/forced.zip\n" in app.stderr, 20,
                  "the frame's own navigation to a file refused")
        self.click_middle(win)
        tree.wait_label(lambda t: t == "Downloaded " + iso("clicked.zip"))
        self.assertEqual(self.files(), {"clicked.zip": b"clicked"}, app.stderr)
        app.kill()

    def test_a_download_cut_short_leaves_no_file_and_says_so(self):
        self.user_file("data.bin", b"the user's data")
        self.serve(HOST, {"/files/broken": cut_short("data.bin"),
                          "/files/whole": attachment(b"whole", "data.bin")})
        app, tree, _ = self.start()

        self.page.send(nav="/files/broken?token=secret#part")
        failed = tree.wait_label(lambda t: t.startswith("Could not download " + iso("data (1).bin")))
        self.assertEqual(self.files(), {"data.bin": b"the user's data"}, failed)
        # The log names the source without its query, and the reason.
        e2e.until(lambda: "download failed: data (1).bin: the transfer ended after 65536 of "
                  "1000000 bytes\n" in app.stderr, 10, f"the failure in the log: {app.stderr}")
        self.assertIn(f"download started: https://{HOST}/files/broken\n", app.stderr)
        self.assertNotIn("secret", app.stderr)
        # The partial file is gone, not kept under some other name: the same name is free again.
        self.page.send(nav="/files/whole")
        tree.wait_label(lambda t: t == "Downloaded " + iso("data (1).bin"))
        self.assertEqual(self.files(), {"data.bin": b"the user's data", "data (1).bin": b"whole"})
        e2e.until(lambda: "download finished: " + os.path.join(self.folder, "data (1).bin") + "\n"
                  in app.stderr, 10, "the saved path in the log")
        app.kill()

    def test_a_download_folder_that_is_a_file_fails_the_download_with_the_reason(self):
        blocker = os.path.join(self.session.home, "blocker")
        with open(blocker, "w") as f:
            f.write("a file, not a folder")
        set_download_dir(self.session, '"$HOME/blocker"')
        self.serve(HOST, {"/files/x": attachment(b"x", "x.txt", "text/plain")})
        app, tree, _ = self.start()
        self.page.send(nav="/files/x")
        text = tree.wait_label(lambda t: t.startswith("Could not download"))
        self.assertEqual(text, f"Could not download {iso('x.txt')}: cannot save it in {iso(blocker)}: "
                               "Not a directory (os error 20)")
        with open(blocker) as f:
            self.assertEqual(f.read(), "a file, not a folder")
        self.assertEqual(os.listdir(self.folder), [])
        app.kill()

    def test_the_bar_opens_the_file_shows_its_folder_and_goes_when_dismissed(self):
        self.serve(HOST, {"/files/notes": attachment(b"notes", "notes.txt", "text/plain")})
        app, tree, loaded = self.start()
        self.page.send(nav="/files/notes")
        tree.wait_label(lambda t: t == "Downloaded " + iso("notes.txt"))
        self.wait_report(lambda r: r["kind"] == "resize" and r["height"] < loaded["height"])

        buttons = dict(tree.buttons())
        for button, expected in (("Open", os.path.join(self.folder, "notes.txt")),
                                 ("Show in folder", self.folder)):
            with self.subTest(button=button):
                before = len(self.session.fake_runs("xdg-open"))
                tree.press(buttons[button])
                run = e2e.until(lambda: self.session.fake_runs("xdg-open")[before:], 10,
                                f"xdg-open after {button}")[0]
                self.assertEqual(run["args"], [expected])

        tree.press(buttons["Dismiss"])
        e2e.until(lambda: "Downloaded " + iso("notes.txt") not in tree.labels(), 10, "the bar to go")
        self.wait_report(lambda r: r["kind"] == "resize" and r["height"] == loaded["height"])
        self.assertEqual(self.files(), {"notes.txt": b"notes"})
        app.kill()

    def test_names_the_server_suggests_stay_visible_inside_the_folder(self):
        cases = {  # path: (suggested name, saved name)
            "/files/up": ("../../outside.txt", "outside.txt"),
            "/files/nested": ("a/b.txt", "b.txt"),
            "/files/hidden": (".profile", "profile"),
            "/files/control": ("tab\there.txt", "tab_here.txt"),
            "/files/dots": ("...", "download"),
            # Persian joins and parts letters inside a word with zero width (non-)joiners, which
            # stay; a control that would turn the name around does not.
            "/files/plural": ("\u06af\u0632\u0627\u0631\u0634\u200c\u0647\u0627.pdf",
                              "\u06af\u0632\u0627\u0631\u0634\u200c\u0647\u0627.pdf"),
            "/files/turned": ("\u06af\u200c\u0647\u202efdp.exe", "\u06af\u200c\u0647_fdp.exe"),
            # Beside Latin, at an end, a joiner would hide where a name ends: it stays out.
            "/files/hidden-end": ("report.pdf\u200c", "report.pdf_"),
        }
        # A header carries a name beyond Latin-1 in its encoded form.
        self.serve(HOST, {path: (attachment if suggested.isascii() else encoded_attachment)(
                              path.encode(), suggested)
                          for path, (suggested, _) in cases.items()})
        app, tree, _ = self.start()
        for path, (_, saved) in cases.items():
            self.page.send(nav=path)
            tree.wait_label(lambda t: t == "Downloaded " + iso(saved))
        self.assertEqual(self.files(), {saved: path.encode() for path, (_, saved) in cases.items()})
        # Eight downloads, three bars: the newest, so the page keeps its room.
        self.assertEqual([t for t in tree.labels() if t.startswith("Downloaded")],
                         ["Downloaded " + iso(saved) for _, saved in list(cases.values())[-3:]])
        # Nothing was written beside the folder or above it.
        self.assertNotIn("outside.txt", os.listdir(self.session.home))
        self.assertNotIn("outside.txt", os.listdir(self.session.dir))
        app.kill()

    def test_the_download_folder_is_made_when_missing_and_is_home_when_unset(self):
        fresh = os.path.join(self.session.home, "not-yet", "Downloads")
        for setting, folder in (('"$HOME/not-yet/Downloads"', fresh),
                                (None, self.session.home)):
            with self.subTest(setting=setting):
                self.session.reset()
                self.page = driven.Driver(self)
                name = f"where-{setting is None}.txt"
                self.serve(HOST, {"/files/x": attachment(b"here", name, "text/plain")})
                set_download_dir(self.session, setting)
                app, tree, _ = self.start()
                self.page.send(nav="/files/x")
                tree.wait_label(lambda t: t == "Downloaded " + iso(name))
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), b"here")
                app.kill()


if __name__ == "__main__":
    e2e.main()
