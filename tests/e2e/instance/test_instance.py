#!/usr/bin/env python3
"""One instance per session: a second launch raises the running window, with its startup id,
and ends with status 0; two launches at once end with one window; without a session bus each
launch runs on its own, and no bus is started for it; a window whose bus goes away stays."""

import os
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from instance_e2e import Bus, InstanceCase, e2e  # noqa: E402

# Records each run, as GLib and libdbus would run it to start a bus of their own (dbus-x11).
DBUS_LAUNCH = """#!/bin/sh
printf '%s\\n' "$*" >> "$TALVO_E2E_DBUS_LAUNCH_LOG"
exit 1
"""


class OneInstance(InstanceCase):
    def test_a_second_launch_raises_the_window_and_ends_with_0(self):
        first = self.launch(env=self.bus.env())
        win = first.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        self.minimise(win)

        # The launcher's startup id, with the launch's time, as a desktop passes it.
        second = self.launch(env=self.bus.env(DESKTOP_STARTUP_ID="e2e-second-launch_TIME4242"))
        self.assertEqual(second.wait(), 0, second.stderr)
        e2e.until(lambda: "_NET_WM_STATE_HIDDEN" not in win.state() and
                  self.active_window() == win.id, 10, "the first window raised and active")
        self.assertEqual(self.program_windows(first, second), [win])
        self.assertIn("already running: handed this launch to the open window",
                      second.stderr.splitlines()[-1])
        # The running window took the launch's startup id (GTK ends its startup notice by it).
        leader = win.prop_text("WM_CLIENT_LEADER").split("#")[-1].strip()
        startup = self.x("xprop", "-id", leader, "_NET_STARTUP_ID")
        self.assertIn('"e2e-second-launch_TIME4242"', startup)
        # One panel load: the second launch loaded nothing.
        self.assertEqual(len(self.session.server.requested(lambda q: q.path == "/app/water")), 1)
        self.assertTrue(first.alive())
        win.close()
        self.assertEqual(first.wait(), 0, first.stderr)

    def test_two_launches_at_once_end_with_one_window(self):
        apps = [self.launch(env=self.bus.env()), self.launch(env=self.bus.env())]
        # One of them hands itself to the other and ends with 0; the other shows the window.
        ended = e2e.until(lambda: next((a for a in apps if not a.alive()), None), 30,
                          "one of the two launches to end")
        self.assertEqual(ended.wait(), 0, ended.stderr)
        [running] = [a for a in apps if a is not ended]
        win = running.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        self.assertEqual(self.program_windows(*apps), [win])
        self.assertEqual(win.pid(), running.pid)
        win.close()
        self.assertEqual(running.wait(), 0, running.stderr)

    def test_a_launch_after_the_window_closed_opens_a_new_one(self):
        first = self.launch(env=self.bus.env())
        first.window().close()
        self.assertEqual(first.wait(), 0, first.stderr)
        second = self.launch(env=self.bus.env())
        win = second.window()
        self.assertEqual(win.pid(), second.pid)
        win.close()
        self.assertEqual(second.wait(), 0, second.stderr)


class WithoutSessionBus(InstanceCase):
    def test_each_launch_runs_on_its_own_and_no_bus_is_started(self):
        fakes = os.path.join(self.session.dir, "bus-fakes")
        os.makedirs(fakes, exist_ok=True)
        launcher = os.path.join(fakes, "dbus-launch")
        with open(launcher, "w") as f:
            f.write(DBUS_LAUNCH)
        os.chmod(launcher, stat.S_IRWXU)
        log = os.path.join(self.session.dir, "dbus-launch.log")
        runtime = os.path.join(self.session.dir, "runtime-without-bus")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": runtime,
               "PATH": fakes + os.pathsep + self.session.env()["PATH"],
               "TALVO_E2E_DBUS_LAUNCH_LOG": log}
        first = self.launch(env=env)
        second = self.launch(env=env)
        first_win, second_win = first.window(), second.window()
        self.assertNotEqual(first_win, second_win)
        for n in (1, 2):
            e2e.until(lambda n=n: len(self.session.server.report_bodies()) >= n, 30,
                      f"{n} panel pages")
        self.assertFalse(os.path.exists(log), "a session bus was started: " +
                         (open(log).read() if os.path.exists(log) else ""))
        first_win.close()
        second_win.close()
        self.assertEqual((first.wait(), second.wait()), (0, 0), first.stderr + second.stderr)


class SessionBusGone(InstanceCase):
    def test_the_window_outlives_its_bus_and_a_later_launch_runs_on_its_own(self):
        # A bus of the test's own, which it ends as a crashed or restarted daemon would.
        bus = Bus(self.session)
        self.addCleanup(bus.stop)
        first = self.launch(env=bus.env())
        win = first.window()
        self.wait_report(lambda r: r["kind"] == "panel")
        bus.proc.kill()  # nothing signals the program; only its bus goes
        gone = ("the session bus went away: the window stays, and a later launch opens a "
                "window of its own")
        e2e.until(lambda: gone in first.stderr or not first.alive(), 10,
                  "the log to say that the session bus went away")
        self.assertTrue(first.alive(), first.stderr)
        # The page goes on working without the bus.
        win.key("F5")
        e2e.until(lambda: len(self.session.server.report_bodies()) == 2, 20, "the reloaded panel")

        # With the bus gone there is nobody to hand a launch to: it runs on its own.
        second = self.launch(env=bus.env())
        second_win = second.window()
        self.assertEqual(second_win.pid(), second.pid)
        self.assertEqual(self.program_windows(first, second), [win, second_win])
        second_win.close()
        self.assertEqual(second.wait(), 0, second.stderr)

        win.close()
        self.assertEqual(first.wait(), 0, first.stderr)
        lines = first.stderr.splitlines()
        # Said once, and the end is the window's close, not a signal.
        self.assertEqual(len([line for line in lines if "session bus" in line]), 1, first.stderr)
        self.assertEqual([line.split(": ", 2)[-1] for line in lines if "ending:" in line],
                         ["ending: the window was closed"], first.stderr)


if __name__ == "__main__":
    e2e.main()
