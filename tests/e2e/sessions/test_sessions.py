#!/usr/bin/env python3
"""What pages store outlives the window: cookies, local storage, caches, in the program's own
private directories under the XDG data and cache homes, shared by launches side by side."""

import email.utils
import os
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

IDENTIFIER = "io.talvo.desktop.water"
HOST = "app.talvo.test"

# (name, how the page gets it, attributes after "name=1; Secure; Path=/", kept across launches)
COOKIES = [
    ("header_max_age", "header", "Max-Age=86400", True),
    ("header_expires", "header", "Expires=" + email.utils.formatdate(time.time() + 86400,
                                                                      usegmt=True), True),
    ("header_http_only", "header", "Max-Age=86400; HttpOnly", True),
    ("header_session", "header", "", False),
    ("script_max_age", "script", "max-age=86400", True),
    ("script_session", "script", "", False),
]


def cookie_line(name, attributes):
    return "; ".join(filter(None, [f"{name}=1", "Secure", "Path=/", attributes]))


# Signs in: one response per header cookie, as a sign-in server answers; the script cookies and
# a local storage entry from the page itself.
SIGN_IN = e2e.page("""
for (const name of %s) await fetch("/sign-in/" + name);
for (const line of %s) document.cookie = line;
localStorage.setItem("kept", "from the first launch");
e2eReport({kind: "signed in", cookie: document.cookie});
""" % ([n for n, how, _, _ in COOKIES if how == "header"],
       [cookie_line(n, a) for n, how, a, _ in COOKIES if how == "script"]))

LOOK = e2e.page("""
e2eReport({kind: "looked", cookie: document.cookie, kept: localStorage.getItem("kept")});
""")


def names(cookie_text):
    """The cookie names in a Cookie header or in document.cookie."""
    return sorted(part.split("=", 1)[0].strip() for part in (cookie_text or "").split(";")
                  if part.strip())


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class SessionsTest(e2e.TestCase):
    def home(self, name):
        """A HOME of its own for one test, and the launch environment that names it."""
        home = os.path.join(self.session.dir, name)
        os.makedirs(home)
        env = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config",
               "XDG_CACHE_HOME": f"{home}/.cache", "XDG_DATA_HOME": f"{home}/.local/share"}
        return home, env

    def data_dir(self, home):
        return os.path.join(home, ".local", "share", IDENTIFIER)

    def cache_dir(self, home):
        return os.path.join(home, ".cache", IDENTIFIER)

    def run_once(self, env, page, kind, cwd=None):
        """One launch showing `page` as the panel, the window then closed: its report, the
        panel's requests and what the program logged."""
        self.session.server.reset()
        self.serve(HOST, {"/app/water": page})
        self.serve(HOST, {f"/sign-in/{n}": e2e.Response(
            b"", "text/plain", headers={"Set-Cookie": cookie_line(n, a)})
            for n, how, a, _ in COOKIES if how == "header"})
        app = self.launch(env=env, cwd=cwd)
        try:
            win = app.window()
            report = self.wait_report(lambda r: r["kind"] == kind)
        except e2e.HarnessError as e:
            self.fail(f"{e}; the program said: {app.stderr.strip()}")
        requests = self.session.server.requested(lambda q: q.path == "/app/water")
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)
        return report, requests, app.stderr

    def test_cookies_with_an_expiry_and_local_storage_outlive_the_window(self):
        _, env = self.home("home-cookies")
        report, _, _ = self.run_once(env, SIGN_IN, "signed in")
        # All were set: what is missing later was lost, not refused.
        self.assertEqual(names(report["cookie"]),
                         sorted(n for n, _, a, _ in COOKIES if "HttpOnly" not in a))

        report, requests, _ = self.run_once(env, LOOK, "looked")
        kept = sorted(n for n, _, _, k in COOKIES if k)
        self.assertEqual(len(requests), 1)
        self.assertEqual(names(requests[0].headers.get("cookie")), kept,
                         "the cookies the panel request carried")
        self.assertEqual(names(report["cookie"]),
                         [n for n in kept if n != "header_http_only"])
        self.assertEqual(report["kept"], "from the first launch")

    def test_a_cookie_database_that_cannot_be_read_is_moved_aside_and_a_fresh_one_kept(self):
        home, env = self.home("home-corrupt")
        self.run_once(env, SIGN_IN, "signed in")
        database = os.path.join(self.data_dir(home), "cookies.sqlite")
        with open(database, "r+b") as f:
            f.write(bytes(range(256)) * 16)
        # What was in it is lost; the next sign-in is kept again, and the log says why.
        _, _, log = self.run_once(env, SIGN_IN, "signed in")
        aside = [n for n in os.listdir(self.data_dir(home)) if n.startswith("cookies.sqlite.corrupt-")]
        self.assertEqual(len(aside), 1, os.listdir(self.data_dir(home)))
        self.assertRegex(aside[0], r"^cookies\.sqlite\.corrupt-\d{8}T\d{6}$")
        self.assertIn(f"cookie database {database} cannot be read (file is not a database); moved to "
                      f"{os.path.join(self.data_dir(home), aside[0])} and a fresh one started",
                      log)

        _, requests, _ = self.run_once(env, LOOK, "looked")
        self.assertEqual(names(requests[0].headers.get("cookie")),
                         sorted(n for n, _, _, k in COOKIES if k))

    def test_a_cookie_database_locked_at_start_is_waited_for(self):
        home, env = self.home("home-locked")
        self.run_once(env, SIGN_IN, "signed in")
        database = os.path.join(self.data_dir(home), "cookies.sqlite")
        import sqlite3
        holder = sqlite3.connect(database, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            self.session.server.reset()
            self.serve(HOST, {"/app/water": LOOK})
            app = self.launch(env=env)
            e2e.until(lambda: "is locked by another process; waiting for it" in app.stderr, 60,
                      "the program to wait for the lock")
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        win = app.window()
        self.wait_report(lambda r: r["kind"] == "looked")
        requests = self.session.server.requested(lambda q: q.path == "/app/water")
        self.assertEqual(names(requests[0].headers.get("cookie")),
                         sorted(n for n, _, _, k in COOKIES if k))
        self.assertEqual([n for n in os.listdir(self.data_dir(home)) if ".corrupt-" in n], [])
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_directories_are_private_and_hold_all_the_engine_keeps(self):
        cases = [
            # (what is there before the first launch, a file of the user's inside, the XDG
            # homes written as in environment.d, where no shell expands the tilde)
            ("nothing, not even the XDG homes", False, False),
            ("the directories left open to all by an earlier version", True, False),
            ("XDG homes that are not absolute paths, ignored", False, True),
        ]
        for i, (before, user_file, tilde) in enumerate(cases):
            with self.subTest(before):
                home, env = self.home(f"home-dirs-{i}")
                if tilde:
                    env.update(XDG_DATA_HOME="~/.local/share", XDG_CACHE_HOME="~/.cache",
                               XDG_CONFIG_HOME="~/.config")
                if user_file:
                    for d in (self.data_dir(home), self.cache_dir(home)):
                        os.makedirs(d)
                        os.chmod(d, 0o755)
                        with open(os.path.join(d, "notes.txt"), "w") as f:
                            f.write("mine")
                # Started in HOME, as a launcher starts it: a relative home would land there.
                self.run_once(env, SIGN_IN, "signed in", cwd=home)
                data, cache = self.data_dir(home), self.cache_dir(home)
                self.assertEqual((oct(mode(data)), oct(mode(cache))), (oct(0o700), oct(0o700)))
                if user_file:
                    for d in (data, cache):
                        with open(os.path.join(d, "notes.txt")) as f:
                            self.assertEqual(f.read(), "mine")
                # Cookies, local storage and the HTTP cache are where the program says.
                self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")),
                                os.listdir(data))
                self.assertTrue(os.path.isdir(os.path.join(data, "localstorage")),
                                os.listdir(data))
                self.assertTrue(os.path.isdir(os.path.join(cache, "WebKitCache")),
                                os.listdir(cache))
                # Nothing of the engine's lands anywhere else in HOME.
                stray = []
                for root, dirs, files in os.walk(home):
                    dirs[:] = [d for d in dirs
                               if os.path.join(root, d) not in (data, cache)]
                    for entry in dirs + files:
                        if entry == "~":
                            stray.append(os.path.join(root, entry))
                        lowered = entry.lower()
                        if any(w in lowered for w in ("webkit", "cookie", "storage", "indexeddb",
                                                      "hsts", "databases")):
                            stray.append(os.path.join(root, entry))
                self.assertEqual(stray, [])

    def test_two_launches_at_once_share_one_store(self):
        _, env = self.home("home-two")
        # Without a session bus, where each launch runs on its own (with one, the second would
        # hand itself to the first).
        runtime = os.path.join(self.session.dir, "runtime-without-bus")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update(DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=runtime)
        seen = []
        go_on = []

        def panel(request):
            # Each launch's panel request signs in a user of its own; once both run, each page
            # is told to go on and signs in once more, while the other has the store open too.
            seen.append(request.headers.get("cookie"))
            n = len(seen)
            return e2e.Response(e2e.page(f"""
                e2eReport({{kind: "panel", n: {n}}});
                while ((await fetch("/go-on?n={n}")).status !== 200) await sleep(100);
                e2eReport({{kind: "later", n: {n}}});
            """).encode(), headers={"Set-Cookie": cookie_line(f"user{n}", "Max-Age=86400")})

        def later(request):
            if not go_on:
                return e2e.Response(b"", "text/plain", status=204)
            return e2e.Response(b"", "text/plain", headers={
                "Set-Cookie": cookie_line("later" + request.query.split("=")[1], "Max-Age=86400")})

        self.serve(HOST, {"/app/water": panel, "/go-on": later})
        first = self.launch(env=env)
        first_win = first.window()
        self.wait_report(lambda r: r["kind"] == "panel" and r["n"] == 1)
        second = self.launch(env=env)
        second_win = second.window()
        self.wait_report(lambda r: r["kind"] == "panel" and r["n"] == 2)
        # Two processes, each with its window, both running.
        self.assertNotEqual(first.pid, second.pid)
        self.assertEqual((first_win.pid(), second_win.pid()), (first.pid, second.pid))
        # The second started signed in as the first had.
        self.assertEqual(names(seen[1]), ["user1"])
        go_on.append(True)
        for n in (1, 2):
            self.wait_report(lambda r, n=n: r["kind"] == "later" and r["n"] == n)
        self.assertTrue(first.alive() and second.alive(), first.stderr + second.stderr)
        second_win.close()
        first_win.close()
        self.assertEqual((first.wait(), second.wait()), (0, 0), first.stderr + second.stderr)

        _, requests, _ = self.run_once(env, LOOK, "looked")
        self.assertEqual(names(requests[0].headers.get("cookie")),
                         ["later1", "later2", "user1", "user2"])

    def test_a_data_directory_that_cannot_be_made_stops_the_start(self):
        home, env = self.home("home-blocked")
        blocked = os.path.join(home, "not-a-directory")
        with open(blocked, "w") as f:
            f.write("a file where the data home should be")
        self.serve(HOST, {"/app/water": LOOK})
        app = self.launch(env=dict(env, XDG_DATA_HOME=blocked))
        # The reason is shown in a window of its own until the user closes it.
        app.window().key("Escape")
        self.assertNotEqual(app.wait(), 0)
        lines = app.stderr.splitlines()
        self.assertIn("error while running talvo desktop shell: cannot make the data directory "
                      f"{blocked}/{IDENTIFIER}: Not a directory (os error 20)", lines)
        self.assertEqual(self.session.server.requested(lambda q: True), [])
        self.assertEqual(app.windows(), [])


if __name__ == "__main__":
    e2e.main()
