#!/usr/bin/env python3
"""The harness itself: what other e2e tests rely on it to do."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import talvo_e2e as e2e  # noqa: E402

PANEL = "https://app.talvo.test/app/water?standalone=1"


class FakesTest(e2e.TestCase):
    def run_fake(self, *cmd, env=None):
        return subprocess.run(list(cmd), env=self.session.env(env), capture_output=True,
                              text=True, timeout=20)

    def test_each_run_is_logged_with_its_exact_arguments(self):
        tricky = ["-r", "0", "--", 'a "quoted" \\ word', "", "سلام\u200c", "-C"]
        self.run_fake("spd-say", *tricky)
        self.run_fake("xdg-open", "/tmp/x y.deb")
        runs = self.session.fake_runs()
        self.assertEqual([(r["prog"], r["args"]) for r in runs],
                         [("spd-say", tricky), ("xdg-open", ["/tmp/x y.deb"])])
        self.assertEqual(runs[0]["tmpdir"], self.session.tmp)

    def test_which_answers_for_spd_say_by_variable(self):
        for setting, status in [({}, 0), ({"TALVO_FAKE_SPD": "present"}, 0),
                                ({"TALVO_FAKE_SPD": "absent"}, 1)]:
            with self.subTest(setting):
                proc = self.run_fake("which", "spd-say", env=setting)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(bool(proc.stdout.strip()), status == 0)
        self.assertEqual(self.run_fake("which", "sh").returncode, 0)
        self.assertEqual(self.run_fake("which", "no-such-program-here").returncode, 1)

    def test_sigpipe_disposition_of_the_caller_is_seen(self):
        for ignored in (True, False):
            with self.subTest(ignored=ignored):
                self.session.reset()
                code = ("import signal, subprocess, sys\n"
                        f"signal.signal(signal.SIGPIPE, signal.{'SIG_IGN' if ignored else 'SIG_DFL'})\n"
                        "subprocess.run(['spd-say', 'x'], restore_signals=False)\n")
                self.run_fake(sys.executable, "-c", code)
                self.assertEqual(self.session.fake_runs("spd-say")[0]["sigpipe_ignored"], ignored)


class WaitingTest(e2e.TestCase):
    def test_waits_end_with_a_failure_instead_of_hanging(self):
        start = time.monotonic()
        with self.assertRaises(e2e.HarnessError):
            self.wait_report(lambda r: True, timeout=0.5)
        with self.assertRaises(e2e.HarnessError):
            self.session.wait_fake(lambda r: True, timeout=0.5)
        self.assertLess(time.monotonic() - start, 5)


class ProgramTest(e2e.TestCase):
    def test_pages_on_other_origins_and_late_hosts_reach_the_report_endpoint(self):
        # A host that is in neither the default hosts file nor the default certificate.
        self.session.add_hosts("late.example")
        frame = ('<script src="/__harness.js"></script>'
                 '<script>e2eReport({from: "frame", origin: location.origin})</script>')
        self.serve("other.example", {"/frame": frame})
        self.serve("late.example", {"/frame": frame})
        self.serve("app.talvo.test", {"/app/water": (
            '<!doctype html><script src="/__harness.js"></script>'
            '<script>e2eReport({from: "top", href: location.href})</script>'
            '<iframe src="https://other.example/frame"></iframe>'
            '<iframe src="https://late.example/frame"></iframe>')})
        app = self.launch()
        self.assertEqual(self.wait_report(lambda r: r["from"] == "top")["href"], PANEL)
        origins = {self.wait_report(lambda r, o=o: r["origin"] == o)["origin"]
                   for o in ("https://other.example", "https://late.example")}
        self.assertEqual(len(origins), 2)
        first = self.session.server.requested(lambda q: q.path == "/app/water")[0]
        self.assertEqual((first.scheme, first.host, first.query), ("https", "app.talvo.test",
                                                                   "standalone=1"))
        app.window().close()
        self.assertEqual(app.wait(), 0)


class WorldTest(e2e.TestCase):
    def test_a_checkout_the_worlds_fresh_folders_cover_is_bound_in(self):
        import ns_run
        for path, covered in [("/tmp", True), ("/tmp/ci/tests", True), ("/run/user/1000/x", True),
                              ("/var/tmp/b", True), ("/dev/shm/b", True), ("/tmpfiles", False),
                              ("/work/tmp", False), ("/var/lib/x", False), ("/home/a/tmp", False)]:
            with self.subTest(path=path):
                self.assertEqual(ns_run.hidden_by_the_world(path), covered)
        # The build tree of each program, once, and nothing inside another (this run's own
        # sources and build, which may lie under /tmp too, left out of the comparison).
        os.environ["TALVO_E2E_FLAVOURS"] = "a=/tmp/b1/bin/a" + os.pathsep + "b=/tmp/b1/bin/b"
        self.addCleanup(os.environ.pop, "TALVO_E2E_FLAVOURS")
        needed = ns_run.needed_inside("/tmp/b1/scripts/t.py", "/tmp/b2/bin/p")
        self.assertEqual(sorted(set(p for p in needed if p.startswith("/tmp/b"))),
                         ["/tmp/b1", "/tmp/b2"])

    def test_the_program_runs_as_an_ordinary_user_who_owns_its_folders(self):
        app = self.launch()
        app.window()
        with open(f"/proc/{app.pid}/status") as f:
            ids = {k: v.split() for k, v in (line.split(":", 1) for line in f) if k in ("Uid", "Gid", "CapEff")}
        uid = int(ids["Uid"][0])
        self.assertNotEqual(uid, 0)
        self.assertEqual(set(ids["Uid"]), {str(uid)})
        self.assertEqual(int(ids["CapEff"][0], 16), 0)
        for path in (self.session.home, self.session.tmp, self.session.runtime):
            self.assertEqual(os.stat(path).st_uid, uid, path)
        # Every parent of its temporary folder is root's or its own, as on a desktop.
        path = self.session.tmp
        while path != "/":
            path = os.path.dirname(path)
            self.assertIn(os.stat(path).st_uid, (0, uid), path)
        app.kill()


class BusTest(e2e.TestCase):
    def ask(self, *method):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                               "--object-path", "/org/freedesktop/DBus", "--method", *method],
                              env=self.session.env(), capture_output=True, text=True, timeout=20)

    def test_each_test_has_a_bus_of_its_own_that_ends_with_what_it_started(self):
        first = self.session.bus
        self.assertNotEqual(first.address, self.session.no_bus)
        self.assertEqual(self.session.env()["DBUS_SESSION_BUS_ADDRESS"], first.address)
        # Services the bus starts on demand: the accessibility bus, as for the program, and one
        # that would never end by itself (the user's own service folder is on the bus's path).
        services = os.path.join(self.session.home, ".local", "share", "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        with open(os.path.join(services, "io.talvo.e2e.Stays.service"), "w") as f:
            f.write("[D-BUS Service]\nName=io.talvo.e2e.Stays\nExec=/bin/sleep 600\n")
        self.ask("org.freedesktop.DBus.ReloadConfig")
        started = self.ask("org.freedesktop.DBus.StartServiceByName", "org.a11y.Bus", "0")
        self.assertEqual(started.returncode, 0, started.stderr)
        self.ask("org.freedesktop.DBus.StartServiceByName", "io.talvo.e2e.Stays", "0",
                 "--timeout", "1")  # it never takes its name: the call's answer is not waited for
        def names():
            found = set()
            for pid in first.started():
                with open(f"/proc/{pid}/comm") as f:
                    found.add(f.read().strip())
            return found
        e2e.until(lambda: {"at-spi-bus-laun", "sleep"} <= names(), 10, "the started services")
        services = first.started()
        self.session.reset()  # what the next test starts with
        self.assertNotEqual(self.session.bus.address, first.address)
        self.assertIsNone(first.proc)
        running = {pid for pid, state, _ in e2e.processes() if state != "Z"}
        self.assertEqual(running & set(services), set(), "outlived the test's bus")

    def test_a_program_given_no_bus_starts_none_of_its_own(self):
        # Without an address GLib would ask dbus-launch for a bus tied to the display, one that
        # outlives the program: the program forbids that, so the fake is never run.
        for env in [{}, {"DBUS_SESSION_BUS_ADDRESS": self.session.no_bus},
                    {"DBUS_SESSION_BUS_ADDRESS": None}]:
            with self.subTest(env=env):
                self.session.reset()
                app = self.launch(env=env)
                app.window()
                app.kill()
                self.assertEqual(self.session.fake_runs("dbus-launch"), [])


if __name__ == "__main__":
    e2e.main()
