#!/usr/bin/env python3
"""Self-update from the panel page: staging with progress, verification, launch, delayed exit,
and a staging never started that goes with the program however it ends."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_e2e import PANEL_HOST, PANEL_PATH, e2e, expected_events, sign, staging_page  # noqa: E402

# An AppImage that is a shell script: it waits until the shell that started it has gone, then
# writes what it saw. The comment pads it to several pieces.
APPIMAGE = (b"#!/bin/sh\n"
            b"# " + b"p" * 150000 + b"\n"
            b"shell=$PPID\n"
            b"n=0\n"
            b"while kill -0 \"$shell\" 2>/dev/null && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
            b"if kill -0 \"$shell\" 2>/dev/null; then state=alive; else state=gone; fi\n"
            b"printf '%s %s|' \"$state\" \"$0\" \"$@\" > \"$TALVO_E2E_MARKER.tmp\"\n"
            b"mv \"$TALVO_E2E_MARKER.tmp\" \"$TALVO_E2E_MARKER\"\n")
PIECE = 65536
# Stages part of an update and never installs it.
STAGE_ONLY = """
const begun = await call("talvo_update_begin", {filename: "Tool.AppImage", total: 300000});
const chunk = await call("talvo_update_chunk", {data: "A".repeat(200000)});
await e2eReport({kind: "staged", begun, chunk});
"""


class UpdateInstall(e2e.TestCase):
    def staging_path(self, name):
        return os.path.join(self.session.tmp, "talvo-update", name)

    def serve_installers(self, jobs, files):
        pages = {PANEL_PATH: staging_page(jobs)}
        for path, content in files.items():
            pages[path] = e2e.Response(content, "application/octet-stream")
        self.serve(PANEL_HOST, pages)

    def assert_logged(self, app, lines):
        """`lines` appear in the program's log (its stderr here), in this order."""
        logged = [line[line.index(" update: ") + 1:] for line in app.stderr.splitlines() if " update: " in line]
        found = [line for line in logged if line in lines]
        self.assertEqual(found, lines, app.stderr)

    def test_signed_appimage_starts_and_shell_exits_after_the_answer(self):
        marker = os.path.join(self.session.dir, "appimage-marker")
        signature = sign(APPIMAGE)
        self.serve_installers(
            [{"name": "downloads/Tool.AppImage", "url": "/dl/Tool.AppImage", "sig": "/dl/Tool.AppImage.minisig",
              "piece": PIECE}],
            {"/dl/Tool.AppImage": APPIMAGE, "/dl/Tool.AppImage.minisig": signature.encode()})
        app = self.launch(env={"TALVO_E2E_MARKER": marker})
        path = self.staging_path("Tool.AppImage")

        staged = self.wait_report(lambda r: r["kind"] == "staged", timeout=60)
        self.assertEqual(staged["results"][0], {"ok": True, "value": path})
        sizes = list(range(PIECE, len(APPIMAGE), PIECE)) + [len(APPIMAGE)]
        self.assertEqual(staged["results"][1:], [{"ok": True, "value": n} for n in sizes])
        self.assertEqual(staged["events"], expected_events(len(APPIMAGE), PIECE))

        installed = self.wait_report(lambda r: r["kind"] == "installed", timeout=30)
        self.assertEqual(installed["install"], {"ok": True, "value": path}, app.stderr)
        self.assertEqual(app.wait(timeout=15), 0, app.stderr)
        exited = time.time()
        # The exit comes at least 900 ms after install was called (the page's clock is ours).
        self.assertGreaterEqual(exited - staged["at"] / 1000, 0.9)
        self.assertLess(exited - staged["at"] / 1000, 10)

        e2e.until(lambda: os.path.exists(marker), 20, "the installer's marker")
        with open(marker) as f:
            self.assertEqual(f.read(), f"gone {path}|")
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o555)  # runnable, and no longer writable
        with open(path, "rb") as f:
            self.assertEqual(f.read(), APPIMAGE)
        # Each step in the log, by the staged name; neither the signature nor the page's name.
        self.assert_logged(app, [f"update: staging Tool.AppImage, {len(APPIMAGE)} bytes announced",
                                 "update: Tool.AppImage verified",
                                 f"update: installer started: {path}"])
        for line in signature.splitlines()[1:]:
            self.assertNotIn(line, app.stderr)
        self.assertNotIn("downloads/", app.stderr)

    def test_deb_goes_to_xdg_open(self):
        deb = b"!<arch>\ndebian-binary   " + bytes(range(256)) * 40
        self.serve_installers(
            [{"name": "talvo_1.1_amd64.deb", "url": "/dl/t.deb", "sig": "/dl/t.deb.minisig", "piece": 4096}],
            {"/dl/t.deb": deb, "/dl/t.deb.minisig": sign(deb).encode()})
        app = self.launch()
        path = self.staging_path("talvo_1.1_amd64.deb")
        installed = self.wait_report(lambda r: r["kind"] == "installed", timeout=60)
        self.assertEqual(installed["install"], {"ok": True, "value": path}, app.stderr)
        self.assertEqual(app.wait(timeout=15), 0, app.stderr)
        self.session.wait_fake(lambda r: r["prog"] == "xdg-open", timeout=10)
        runs = [r for r in self.session.fake_runs() if r["prog"] == "xdg-open"]
        self.assertEqual(len(runs), 1, runs)
        self.assertEqual(runs[0]["args"], [path])
        self.assertEqual(runs[0]["ppid"], app.pid)
        self.assertFalse(runs[0]["sigpipe_ignored"])

    def test_failed_installs_keep_the_shell_running(self):
        exe = b"MZ" + b"\0" * 5000
        tampered = APPIMAGE.replace(b"sleep 0.05", b"sleep 0.06")
        self.serve_installers(
            [{"name": "Setup.exe", "url": "/dl/Setup.exe", "sig": "/dl/Setup.exe.minisig", "piece": 1000},
             {"name": "Tool.AppImage", "url": "/dl/bad", "sig": "/dl/Tool.AppImage.minisig", "piece": PIECE},
             {"name": "Tool.AppImage", "url": "/dl/Tool.AppImage", "sig": None, "piece": PIECE},
             # Genuine signatures of ours, but made before this build: an older release, and one
             # whose trusted comment carries no signing time.
             {"name": "Tool.AppImage", "url": "/dl/Tool.AppImage", "sig": "/dl/old.minisig", "piece": PIECE},
             {"name": "Tool.AppImage", "url": "/dl/Tool.AppImage", "sig": "/dl/untimed.minisig", "piece": PIECE}],
            {"/dl/Setup.exe": exe, "/dl/Setup.exe.minisig": sign(exe).encode(), "/dl/bad": tampered,
             "/dl/Tool.AppImage": APPIMAGE, "/dl/Tool.AppImage.minisig": sign(APPIMAGE).encode(),
             "/dl/old.minisig": sign(APPIMAGE, trusted="timestamp:1600000000\tfile:Tool.AppImage\thashed").encode(),
             "/dl/untimed.minisig": sign(APPIMAGE, trusted="e2e build").encode()})
        marker = os.path.join(self.session.dir, "never")
        app = self.launch(env={"TALVO_E2E_MARKER": marker})
        e2e.until(lambda: len([r for r in self.session.server.report_bodies() if r["kind"] == "installed"]) == 5,
                  90, "five installs")
        installs = [r["install"] for r in self.session.server.report_bodies() if r["kind"] == "installed"]
        self.assertEqual(installs, [
            {"ok": False, "error": "Permission denied (os error 13)"},
            {"ok": False, "error": "update signature does not verify"},
            {"ok": False, "error": "missing update signature"},
            {"ok": False, "error": "update is older than this version"},
            {"ok": False, "error": "update signature has no timestamp"},
        ])
        time.sleep(2)
        self.assertTrue(app.alive(), "the shell ended after a failed install")
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(os.stat(self.staging_path("Tool.AppImage")).st_mode & 0o111, 0)
        # The staged update was not installed: closing asks first, and the user closes anyway.
        self.assertEqual(app.close_past_update_question(), 0, app.stderr)
        self.assert_logged(app, ["update: install refused: " + i["error"] for i in installs])
        # Each begin removed the staging it replaced, and the end removed the last one.
        self.assertFalse(os.path.exists(self.staging_path("Setup.exe")))
        self.assertFalse(os.path.exists(self.staging_path("Tool.AppImage")))

    def test_a_signal_ends_it_as_a_close_does_and_the_staging_goes(self):
        # A log-out's SIGTERM or SIGHUP, a terminal's Ctrl+C: with the window as it stands, or
        # while it asks whether to close with the update not installed, which must not hold
        # the end.
        cases = [(signal.SIGTERM, "open"), (signal.SIGTERM, "asking"),
                 (signal.SIGINT, "open"), (signal.SIGHUP, "open")]
        for number, window in cases:
            with self.subTest(signal=number.name, window=window):
                self.session.reset()
                self.serve(PANEL_HOST, {PANEL_PATH: e2e.page(STAGE_ONLY)})
                app = self.launch()
                win = app.window()
                staged = self.wait_report(lambda r: r["kind"] == "staged", timeout=60)
                path = self.staging_path("Tool.AppImage")
                self.assertEqual((staged["begun"], staged["chunk"]),
                                 ({"ok": True, "value": path}, {"ok": True, "value": 150000}))
                self.assertTrue(os.path.exists(path))
                if window == "asking":
                    win.close()
                    e2e.until(lambda: len(app.windows()) == 2, 30, "the question before closing")
                os.kill(app.pid, number)
                self.assertEqual(app.wait(timeout=10), -number, app.stderr)
                self.assertEqual(os.listdir(os.path.dirname(path)), [], app.stderr)
                self.assertTrue(app.stderr.splitlines()[-1].endswith(f"ending: signal {number.name}"),
                                app.stderr)


if __name__ == "__main__":
    e2e.main()
