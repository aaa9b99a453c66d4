#!/usr/bin/env python3
"""The demo command (examples/panel/demo) run as a user runs it, on the harness's display: its
own namespaces and server inside the test's, the program reaching the X server through the
socket file, the page pressing its buttons by itself."""

import json
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PANEL_DIR = os.path.join(HERE, "..", "..", "..", "examples", "panel")
sys.path.insert(0, PANEL_DIR)
import panel_site as demo  # noqa: E402

e2e = demo.e2e
DEMO = os.path.abspath(os.path.join(PANEL_DIR, "demo"))
TEST_KEY = os.path.abspath(os.path.join(HERE, "..", "keys", "test.key"))


class Output:
    """The demo's standard output, collected line by line as it comes."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def page(self, kind):
        return [json.loads(line[6:]) for line in self.snapshot()
                if line.startswith("page: ") and json.loads(line[6:]).get("kind") == kind]


class DemoRun(e2e.TestCase):
    """Runs the demo command with the session's display and fakes, as a user's shell would."""

    def start(self, *args, env=None):
        cmd = [sys.executable, DEMO, "--program", e2e.binary(), "--secret-key", TEST_KEY, *args]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.session.env(env),
                                cwd=self.session.home)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdout, proc.stderr):
            stream.close()

    def finish(self, proc, out, err, timeout):
        """Waits for the demo's end; returns its whole output, which must end with status 0."""
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the demo did not end:\n" + "\n".join(out.snapshot() + err.snapshot()))
        out.thread.join(5)
        err.thread.join(5)
        lines = out.snapshot()
        self.assertEqual(status, 0, "\n".join(lines + err.snapshot()))
        return lines

    def check_autorun(self, out, lines):
        """What every unattended speak,update run shows."""
        self.assertEqual(out.page("app-info"), [{"kind": "app-info", "name": "Talvo-water", "version": "1.0.0"}])
        self.assertEqual(out.page("engine")[-1]["engine"], "native")
        self.assertEqual([r["engine"] for r in out.page("speak")], ["native"])
        installed = out.page("installed")
        self.assertEqual(len(installed), 1, lines)
        staged = installed[0]["path"]
        self.assertTrue(staged.endswith("/tmp/talvo-update/" + demo.INSTALLER_NAME), staged)
        self.assertEqual(out.page("progress")[-1]["percent"], 100)
        self.assertIn("demo: the program ended with status 0", lines)
        self.assertIn(f"demo: installer started: {staged}", lines)
        self.assertEqual(lines[-1], "demo: installer finished")
        # The speech went to spd-say (the harness's fake, on the caller's PATH), and the program
        # ran with the demo's own temporary directory.
        speak = [r for r in self.session.fake_runs("spd-say") if r["args"] != ["-C"]]
        self.assertEqual([r["args"] for r in speak], [["-r", "0", "-l", "fa", "--", demo.SAMPLES["fa-IR"]]])
        self.assertEqual(os.path.join(speak[0]["tmpdir"], "talvo-update", demo.INSTALLER_NAME), staged)
        # The demo cleans up after itself.
        self.assertFalse(os.path.exists(os.path.dirname(os.path.dirname(os.path.dirname(staged)))))


class DemoCommand(DemoRun):
    def test_autorun_speaks_updates_and_waits_for_the_installer(self):
        proc = self.start("--autorun", "speak,update")
        out, err = Output(proc.stdout), Output(proc.stderr)

        def dialogs():
            if proc.poll() is not None:
                self.fail(f"the demo ended ({proc.returncode}) before the installer's dialog:\n"
                          + "\n".join(out.snapshot() + err.snapshot()))
            return self.session.display.visible_windows(name="Talvo demo installer")
        # The installer's dialog keeps the demo waiting until it is closed.
        dialog = e2e.until(dialogs, 120, "the installer's dialog")[0]
        e2e.until(lambda: "demo: the demo installer is running; close its dialog to end the demo"
                  in out.snapshot(), 20, "the demo to wait for the installer")
        dialog.close()
        self.check_autorun(out, self.finish(proc, out, err, 30))


    def test_displays_it_cannot_reach_are_refused_before_anything_starts(self):
        cases = [
            ({"DISPLAY": None}, "demo: no display"),
            ({"DISPLAY": "otherhost:0"}, "is not a local X server"),
            ({"DISPLAY": ":987"}, "/tmp/.X11-unix/X987 does not exist"),
        ]
        for env, text in cases:
            with self.subTest(env=env):
                proc = self.start(env=env)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 2, err)
                self.assertIn(text, err.decode())
                self.assertEqual(out, b"")
        self.assertEqual(self.session.fake_runs(), [])


class DemoCommandWayland(DemoRun):
    display_kind = "wayland"

    def test_autorun_on_a_wayland_desktop(self):
        # No X server at all: the program takes WAYLAND_DISPLAY, the installer finds no display
        # for its dialog and only writes its log, so the demo ends by itself.
        proc = self.start("--autorun", "speak,update")
        out, err = Output(proc.stdout), Output(proc.stderr)
        self.check_autorun(out, self.finish(proc, out, err, 120))


if __name__ == "__main__":
    e2e.main()
