#!/usr/bin/env python3
"""The demo panel page (examples/panel/) in the real program: speech with and without the shell's
engine, application information, and the update button from download to the shell's exit."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "examples", "panel"))
import panel_site as demo  # noqa: E402

e2e = demo.e2e
TEST_KEY = os.path.join(HERE, "..", "keys", "test.key")
PIECE = 256 * 1024
INSTALLER = demo.installer_bytes()
SIGNATURE = demo.sign(INSTALLER, TEST_KEY)
DIALOG_TITLE = "Talvo demo installer"


class DemoPage(e2e.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session.add_hosts(demo.DOMAIN, demo.HOST)

    def open(self, autorun=None, signature=SIGNATURE, env=None):
        self.serve(demo.HOST, demo.pages(INSTALLER, signature, autorun=autorun, report="/__report"))
        return self.launch(env=env)

    def reports(self, kind):
        return [r for r in self.session.server.report_bodies() if r.get("kind") == kind]

    def staged(self):
        return os.path.join(self.session.tmp, "talvo-update", demo.INSTALLER_NAME)

    def speak_runs(self):
        return [r["args"] for r in self.session.fake_runs("spd-say") if r["args"] != ["-C"]]

    def test_native_speech_and_app_information(self):
        app = self.open(autorun="speak,stop")
        self.assertEqual(self.wait_report(lambda r: r["kind"] == "app-info"),
                         {"kind": "app-info", "name": "Talvo-water", "version": "1.0.0"})
        self.wait_report(lambda r: r["kind"] == "autorun-done", timeout=60)
        # The pong may come after the page's wait for it; the page then switches to native.
        self.assertEqual(self.reports("engine")[-1]["engine"], "native")
        text = demo.SAMPLES["fa-IR"]
        self.assertEqual(self.reports("speak"),
                         [{"kind": "speak", "engine": "native", "text": text, "lang": "fa-IR", "rate": 1}])
        self.assertEqual(self.reports("stop"), [{"kind": "stop", "engine": "native"}])
        e2e.until(lambda: self.speak_runs(), 10, "the speak run")
        self.assertEqual(self.speak_runs(), [["-r", "0", "-l", "fa", "--", text]])
        # One cancel before the speech, one for the stop button.
        e2e.until(lambda: len(self.session.fake_runs("spd-say")) == 3, 10, "two cancel runs")
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_the_page_follows_the_desktops_language(self):
        for lang, face in [("fa_IR.UTF-8", {"lang": "fa", "dir": "rtl",
                                           "title": "\u067e\u0646\u0644 \u0646\u0645\u0627\u06cc\u0634\u06cc Talvo"}),
                           ("C.UTF-8", {"lang": "en", "dir": "ltr", "title": "Talvo demo panel"})]:
            with self.subTest(lang=lang):
                self.session.reset()
                app = self.open(env={"LANG": lang})
                self.assertEqual(self.wait_report(lambda r: r["kind"] == "face"),
                                 {"kind": "face", **face})
                app.kill()

    def test_without_native_speech_the_page_keeps_its_own(self):
        app = self.open(autorun="speak,stop", env={"TALVO_FAKE_SPD": "absent"})
        self.wait_report(lambda r: r["kind"] == "autorun-done", timeout=60)
        engines = [r["engine"] for r in self.reports("engine")]
        self.assertEqual(len(engines), 1, engines)
        self.assertIn(engines[0], ("web", "none"))
        spoken = self.reports("speak") + self.reports("speak-skipped")
        self.assertEqual(len(spoken), 1, spoken)
        self.assertNotEqual(spoken[0].get("engine"), "native")
        self.assertEqual(self.reports("stop"), [{"kind": "stop", "engine": "web"}])
        time.sleep(1)  # a wrongly forwarded speak or stop would have run by now
        self.assertEqual(self.session.fake_runs("spd-say"), [])
        self.assertEqual([r["args"] for r in self.session.fake_runs("which")], [["spd-say"]])
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_keyboard_user_types_and_presses_speak(self):
        # No autorun: a user's key presses through the X server, in the page's focus order
        # (text, language, rate, Speak).
        app = self.open()
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "engine" and r["engine"] == "native", timeout=30)
        win.activate()
        x = self.session.display.x
        x("xdotool", "key", "--delay", "50", "Tab", "ctrl+a")
        x("xdotool", "type", "--delay", "30", "Hello from the keyboard")
        x("xdotool", "key", "--delay", "50", "Tab", "Down", "Tab", "Tab", "Return")
        report = self.wait_report(lambda r: r["kind"] == "speak", timeout=30)
        self.assertEqual(report, {"kind": "speak", "engine": "native", "text": "Hello from the keyboard",
                                  "lang": "en-US", "rate": 1})
        e2e.until(lambda: self.speak_runs(), 10, "the speak run")
        self.assertEqual(self.speak_runs(), [["-r", "0", "-l", "en", "--", "Hello from the keyboard"]])
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_update_button_installs_the_signed_installer_and_the_shell_exits(self):
        log = os.path.join(self.session.dir, "installer.log")
        app = self.open(autorun="update", env={"TALVO_DEMO_LOG": log})
        path = self.staged()
        installed = self.wait_report(lambda r: r["kind"] in ("installed", "update-failed"), timeout=90)
        self.assertEqual(installed, {"kind": "installed", "path": path}, app.stderr)
        self.assertEqual(app.wait(timeout=15), 0, app.stderr)

        total = len(INSTALLER)
        self.assertEqual(self.reports("downloaded"), [{"kind": "downloaded", "bytes": total}])
        self.assertEqual(self.reports("begin"), [{"kind": "begin", "path": path}])
        sizes = list(range(PIECE, total, PIECE)) + [total]
        self.assertGreater(len(sizes), 2)
        self.assertEqual([(p["received"], p["total"]) for p in self.reports("progress")],
                         [(n, total) for n in sizes])
        self.assertEqual([p["percent"] for p in self.reports("progress")],
                         [min(int(n / total * 100 + 0.5), 100) for n in sizes])
        self.assertEqual(self.reports("sent"), [{"kind": "sent", "received": total}])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), INSTALLER)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o555)  # runnable, and no longer writable

        # The installer outlives the shell: its dialog is up until someone closes it.
        e2e.until(lambda: os.path.exists(log), 20, "the installer's log")
        dialog = e2e.until(lambda: self.session.display.visible_windows(name=DIALOG_TITLE), 20,
                           "the installer's dialog")[0]
        dialog.close()
        def log_text():
            with open(log) as f:
                return f.read()
        e2e.until(lambda: "installer finished" in log_text(), 20, "the installer to finish")
        self.assertEqual(log_text(), f"installer started: {path}\ninstaller finished\n")

    def test_a_failed_install_shows_the_shells_failure_text(self):
        log = os.path.join(self.session.dir, "installer.log")
        wrong = demo.sign(INSTALLER + b"\n", TEST_KEY)  # a good signature of other bytes
        app = self.open(autorun="update", signature=wrong, env={"TALVO_DEMO_LOG": log})
        failed = self.wait_report(lambda r: r["kind"] in ("installed", "update-failed"), timeout=90)
        self.assertEqual(failed, {"kind": "update-failed", "error": "update signature does not verify"})
        self.assertEqual(self.reports("progress")[-1]["percent"], 100)
        time.sleep(2)
        self.assertTrue(app.alive(), "the shell ended after a failed install")
        self.assertFalse(os.path.exists(log))
        # The staged update was not installed: closing asks first, and the user closes anyway.
        self.assertEqual(app.close_past_update_question(), 0, app.stderr)


if __name__ == "__main__":
    e2e.main()
