#!/usr/bin/env python3
"""The X display helper: what the tests that run through it rely on."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.join(HERE, "xdisplay.py")
sys.path.insert(0, HERE)
import xdisplay  # noqa: E402

# Prints what the command sees: its DISPLAY, whether WAYLAND_DISPLAY reached it, whether the
# server answers and a window manager manages it (openbox names its check window on the root),
# and the helper's other children (the server and the window manager) as name=pid.
REPORT = ('echo "display=$DISPLAY wayland=${WAYLAND_DISPLAY-none}"; '
          'xdpyinfo >/dev/null 2>&1 && echo server=up; '
          'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id #" && echo wm=up; '
          'pgrep -l -P "$PPID" | while read -r pid name; do '
          '[ "$pid" = $$ ] || echo "$name=$pid"; done')


def helper(*args, env=None, timeout=60):
    return subprocess.run([sys.executable, HELPER, *args], capture_output=True, text=True,
                          env=env, timeout=timeout)


def seen(stdout):
    """The command's REPORT as a dict."""
    return dict(word.split("=", 1) for word in stdout.split() if "=" in word)


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class XDisplayTest(unittest.TestCase):
    def test_the_command_runs_on_a_live_server_that_ends_after_it(self):
        for options, wm in [((), None), (("--wm",), "up")]:
            with self.subTest(options=options):
                env = dict(os.environ, WAYLAND_DISPLAY="wayland-9", DISPLAY=":9999")
                run = helper(*options, "--", "sh", "-c", REPORT, env=env)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                got = seen(run.stdout)
                self.assertRegex(got["display"], r"^:\d+$")
                self.assertNotEqual(got["display"], ":9999")
                self.assertEqual((got.get("server"), got["wayland"], got.get("wm")),
                                 ("up", "none", wm))
                helpers = {name for name in got if name in ("Xvfb", "openbox")}
                self.assertEqual(helpers, {"Xvfb", "openbox"} if wm else {"Xvfb"})
                self.assertEqual([n for n in helpers if running(got[n])], [],
                                 "outlived the command")

    def test_exit_status_is_the_commands_or_measured_against_status(self):
        cases = [
            # (helper options, command's exit, helper's exit)
            ((), "exit 0", 0),
            ((), "exit 3", 3),
            ((), "kill -9 $$", 128 + 9),
            (("--status", "42"), "exit 42", 0),
            (("--status", "42"), "exit 0", 1),
            (("--status", "42"), "exit 41", 1),
            (("--status", "0"), "kill -9 $$", 1),
            (("--status", "0"), "exit 0", 0),
        ]
        for options, script, status in cases:
            with self.subTest(options=options, script=script):
                run = helper(*options, "--", "sh", "-c", script)
                self.assertEqual(run.returncode, status, run.stderr)
        run = helper("--status", "42", "--", "sh", "-c", "exit 7")
        self.assertEqual(run.stderr.strip(), "exit status 7, expected exit status 42")

    def test_parallel_runs_get_displays_of_their_own(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        go = os.path.join(work, "go")
        # Each command reports its display, then waits until all have started.
        script = ('echo "$DISPLAY" > "$0/$$"; '
                  'while [ ! -e "$0/go" ]; do sleep 0.05; done; xdpyinfo >/dev/null')
        runs = [subprocess.Popen([sys.executable, HELPER, "--", "sh", "-c", script, work],
                                 stderr=subprocess.PIPE, text=True) for _ in range(3)]
        try:
            deadline = time.monotonic() + 30
            while len(os.listdir(work)) < len(runs) and time.monotonic() < deadline:
                time.sleep(0.05)
            displays = []
            for name in os.listdir(work):
                with open(os.path.join(work, name)) as f:
                    displays.append(f.read().strip())
            open(go, "w").close()
            for run in runs:
                self.assertEqual(run.wait(30), 0, run.stderr.read())
        finally:
            open(go, "a").close()
            for run in runs:
                if run.poll() is None:
                    run.kill()
                    run.wait()
                run.stderr.close()
        self.assertEqual(len(displays), 3)
        self.assertEqual(len(set(displays)), 3, displays)

    def test_a_number_a_server_answers_on_without_its_lock_is_passed_over(self):
        # A server left running by a run that was killed (its lock went with the run).
        number, claim = xdisplay.claim_display_number()
        left = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(left.wait)
        self.addCleanup(left.kill)
        os.close(claim)
        answers = lambda: subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=f":{number}"),
                                         capture_output=True, timeout=20).returncode == 0
        deadline = time.monotonic() + 20
        while not answers() and time.monotonic() < deadline:
            time.sleep(0.05)
        other, claim = xdisplay.claim_display_number(first=number)
        os.close(claim)
        self.assertNotEqual(other, number)
        self.assertTrue(answers(), "the left server lost its socket")

    def test_claims_another_user_left_behind_do_not_stop_a_run(self):
        # Another user's run left its claim file in the shared folder; a run as a third user
        # takes the number when it can read the file (0644, as every run makes it) and passes
        # over it when it cannot, instead of failing (it opened the file for writing before).
        if os.geteuid() != 0:
            self.skipTest("acting as two other users needs root")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o1777)  # as /tmp
        number, claim = xdisplay.claim_display_number()
        os.close(claim)
        # The other user imports a copy of the harness: the checkout may sit in a folder only
        # its owner can enter (a `mktemp -d` clone, say).
        harness = os.path.join(folder, "harness")
        os.mkdir(harness, 0o755)
        for name in ("xdisplay.py", "e2e_bus.py", "e2e_common.py"):
            shutil.copy(os.path.join(HERE, name), harness)
            os.chmod(os.path.join(harness, name), 0o644)
        claim_as_other = (f"import sys; sys.path.insert(0, {harness!r}); import xdisplay\n"
                          f"try: print(xdisplay.claim_display_number({number}, {number + 1})[0])\n"
                          f"except xdisplay.HarnessError as e: print(e)")
        for mode, expected in [(0o644, str(number)), (0o600, "no free display number")]:
            with self.subTest(mode=oct(mode)):
                left = os.path.join(folder, f"talvo-e2e-display-{number}.lock")
                with open(left, "w"):
                    pass
                os.chown(left, 4321, 4321)
                os.chmod(left, mode)
                run = subprocess.run(["setpriv", "--reuid=4322", "--regid=4322", "--clear-groups",
                                      sys.executable, "-c", claim_as_other], capture_output=True,
                                     text=True, timeout=30,
                                     env=dict(os.environ, TALVO_XDISPLAY_LOCK_DIR=folder))
                self.assertEqual((run.stdout.strip(), run.stderr), (expected, ""))
                os.unlink(left)

    def test_a_terminated_helper_ends_its_command_and_server(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        mark = os.path.join(work, "report")
        run = subprocess.Popen([sys.executable, HELPER, "--wm", "--", "sh", "-c",
                                f'({REPORT}) > "$0.tmp" && mv "$0.tmp" "$0"; exec sleep 60',
                                mark])
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(mark) and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(mark) as f:
                got = seen(f.read())
            pids = [int(got[name]) for name in ("Xvfb", "openbox")]
            self.assertTrue(all(running(p) for p in pids))
            run.send_signal(signal.SIGTERM)
            self.assertEqual(run.wait(10), 128 + signal.SIGTERM)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        self.assertEqual([p for p in pids if running(p)], [])
        # The command too ("sleep" by now).
        self.assertEqual([p for p in (int(v) for k, v in got.items() if k == "sleep")
                          if running(p)], [])

    def test_without_xvfb_it_skips_or_runs_the_command_as_it_is(self):
        # A PATH with the shell and the tools but no Xvfb.
        bin_dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, bin_dir, True)
        for tool in ("sh", "echo", "env"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        env = dict(os.environ, PATH=bin_dir, DISPLAY=":4242")
        ran = os.path.join(bin_dir, "ran")
        command = ["--", "sh", "-c", 'echo "$DISPLAY" > "$0"', ran]
        run = helper(*command, env=env)
        self.assertEqual(run.returncode, 77)
        self.assertEqual(run.stderr.strip(), "SKIP: no X display: Xvfb not installed")
        self.assertFalse(os.path.exists(ran))
        run = helper("--optional", *command, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(ran) as f:
            self.assertEqual(f.read().strip(), ":4242")

    def test_bad_usage_runs_nothing(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        ran = os.path.join(work, "ran")
        command = ["sh", "-c", ': > "$0"', ran]
        for args in [command, ["--"], ["--status", "x", "--", *command],
                     ["--bogus", "--", *command], ["--screen"]]:
            with self.subTest(args=args):
                run = helper(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn("xdisplay.py [--wm]", run.stderr)
                self.assertFalse(os.path.exists(ran))


if __name__ == "__main__":
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        sys.exit(77)
    unittest.main(verbosity=2)
