"""A session (display, test server, scratch directory) per test class, with a session bus of
each test's own, the TestCase that holds one, and main(), which runs a test script inside the
test world (ns_run.py)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import certs
from e2e_app import App, binary
from e2e_bus import SessionBus, no_bus_address
from e2e_common import (FAKES_DIR, HERE, SKIP, HarnessError, give_to_user, in_namespace, matches,
                        until, user_popen)
from e2e_server import Server
from e2e_wayland import WaylandDisplay
from e2e_x11 import Display


class Session:
    """One display (X: Xvfb with openbox; wayland: headless weston), the test server, a
    scratch directory, and the session bus of the test that runs (`bus`, a new one for each
    test; `no_bus` is the address of none)."""

    def __init__(self, screen="1920x1080x24", kind="x11", bus_services=True):
        if not in_namespace():
            raise HarnessError("talvo_e2e sessions run inside ns_run.py (use talvo_e2e.main())")
        self.dir = tempfile.mkdtemp(prefix="session-", dir=os.environ.get("TALVO_E2E_DIR"))
        os.chmod(self.dir, 0o755)  # a script run as root starts the program as the user
        give_to_user(self.dir)
        self.home = self._mkdir("home")
        self.tmp = self._mkdir("tmp")
        self.runtime = self._mkdir("runtime", 0o700)
        self.fake_log_path = os.path.join(self.dir, "fakes.log")
        open(self.fake_log_path, "w").close()
        give_to_user(self.fake_log_path)
        self.no_bus = no_bus_address(self.dir)
        self.bus = None
        self.buses = 0
        self.bus_services = bus_services
        self.ca = certs.KeyPair(os.environ["TALVO_E2E_CA_CERT"], os.environ["TALVO_E2E_CA_KEY"])
        self.hosts_file = os.environ["TALVO_E2E_HOSTS_FILE"]
        self.address = os.environ.get("TALVO_E2E_ADDRESS", "192.0.2.1")
        self.base_env = {
            "PATH": FAKES_DIR + os.pathsep + "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "LANG": "C.UTF-8",
            "TALVO_FAKE_LOG": self.fake_log_path,
            # Explicitly none until a test starts its own (and for the display's programs).
            "DBUS_SESSION_BUS_ADDRESS": self.no_bus,
        }
        if kind not in ("x11", "wayland"):
            raise HarnessError(f"no display kind {kind!r}")
        self.kind = kind
        self.display = (WaylandDisplay if kind == "wayland" else Display)(
            self.dir, self.base_env, screen)
        self.server = Server(self.ca, self.dir)
        self.apps = []
        self.runs = 0

    def _mkdir(self, name, mode=0o755):
        path = os.path.join(self.dir, name)
        os.makedirs(path, mode=mode)
        os.chmod(path, mode)
        give_to_user(path)
        return path

    def start(self):
        self.server.start()
        try:
            self.display.start()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        for app in self.apps:
            app.kill()
        self._stop_bus()
        self.display.stop()
        self.server.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def reset(self):
        """Between tests: no program left running, no pages, reports or fake runs, and a new
        session bus, so that no program of an earlier test can answer on it."""
        for app in self.apps:
            app.kill()
        self.apps.clear()
        self.server.reset()
        open(self.fake_log_path, "w").close()
        self._stop_bus()
        self.buses += 1
        self.bus = SessionBus(os.path.join(self.dir, f"bus-{self.buses}"), self.base_env,
                              self.bus_services).start()

    def _stop_bus(self):
        if self.bus is not None:
            self.bus.stop()
            self.bus = None

    # -- hosts

    def add_hosts(self, *names):
        """Resolves more names to the test address (certificates for them come by SNI)."""
        with open(self.hosts_file, "a") as f:
            for n in names:
                f.write(f"{self.address} {n}\n")

    # -- running the program

    def env(self, extra=None):
        env = dict(self.display.env)
        if self.bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def launch(self, program=None, env=None, args=(), closed_std=False, cwd=None, inspect=False):
        """Starts the program as a user would. env adds variables (None removes one);
        closed_std starts it with descriptors 0, 1 and 2 closed; inspect turns on WebKit's
        remote-inspector HTTP server (a library feature, set by environment) for page_urls()."""
        program = program or binary()
        if os.sep in program:  # the program runs in HOME, so a relative path would miss
            program = os.path.abspath(program)
        self.runs += 1
        port = None
        if inspect:
            port = 9300 + self.runs
            env = dict(env or {}, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
        logdir = os.path.join(self.dir, f"run-{self.runs}")
        os.makedirs(logdir)
        cmd = [program, *args]
        with open(os.path.join(logdir, "stdout"), "wb") as out, \
                open(os.path.join(logdir, "stderr"), "wb") as err:
            if closed_std:
                cmd = ["/bin/sh", "-c", 'exec "$0" "$@" <&- >&- 2>&-', *cmd]
            proc = user_popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              env=self.env(env), cwd=cwd or self.home)
        app = App(self, proc, logdir, port)
        self.apps.append(app)
        return app

    # -- recording fakes

    def fake_runs(self, prog=None):
        """Every run of a fake so far, oldest first: {"prog", "pid", "ppid", "args", ...}."""
        with open(self.fake_log_path, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f if line.strip()]
        return [r for r in runs if prog is None or r["prog"] == prog]

    def wait_fake(self, predicate, timeout=20):
        return until(lambda: next((r for r in self.fake_runs() if matches(predicate, r)), None),
                     timeout, "a matching run of a fake program")


class TestCase(unittest.TestCase):
    """A test class shares one Session; each test starts with a clean server and fake log."""

    session = None
    display_kind = "x11"  # or "wayland"
    bus_services = True  # False: each test's bus starts no desktop services on demand

    @classmethod
    def setUpClass(cls):
        cls.session = Session(kind=cls.display_kind, bus_services=cls.bus_services).start()

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.close()
            cls.session = None

    def setUp(self):
        self.session.reset()

    # Shorthands for the session's most used calls.
    def serve(self, host, pages):
        self.session.server.serve(host, pages)

    def launch(self, *args, **kwargs):
        return self.session.launch(*args, **kwargs)

    def wait_report(self, predicate=None, timeout=30, after=0):
        return self.session.server.wait_report(predicate, timeout, after)


def main(as_root=False):
    """Entry point of a test script: re-runs itself inside the test world, then runs unittest
    there as the test user; with as_root, as the world's root (for a script that mounts or
    acts as a second user: the program, its bus and its display still run as the user).

    Options before the unittest ones: --binary PATH, --flavour NAME=PATH (repeatable),
    --weston-module PATH (the compositor module of Wayland sessions), --timeout SECONDS (for
    the whole script; default 300).
    Exit status 77 (ctest's skip) when every test was skipped.
    """
    argv = sys.argv[1:]
    flavours, rest, timeout = [], [], "300"
    while argv:
        a = argv.pop(0)
        if a == "--timeout" and argv:
            timeout = argv.pop(0)
        elif a == "--binary" and argv:
            os.environ["TALVO_E2E_BINARY"] = os.path.abspath(argv.pop(0))
        elif a == "--weston-module" and argv:
            os.environ["TALVO_E2E_WESTON_MODULE"] = os.path.abspath(argv.pop(0))
        elif a == "--flavour" and argv:
            name, _, path = argv.pop(0).partition("=")
            flavours.append(f"{name}={os.path.abspath(path)}")
        else:
            rest.append(a)
    if flavours:
        os.environ["TALVO_E2E_FLAVOURS"] = os.pathsep.join(flavours)
    if not in_namespace():
        script = os.path.abspath(sys.argv[0])
        os.execv(sys.executable, [sys.executable, os.path.join(HERE, "ns_run.py"),
                                   "--timeout", timeout, *(["--as-root"] if as_root else []),
                                   script, *rest])
    prog = unittest.main(module="__main__", argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = prog.result
    ran = result.testsRun
    skipped = len(result.skipped)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    print(f"{ran - skipped - failed} passed, {failed} failed, {skipped} skipped")
    if failed:
        sys.exit(1)
    if ran and skipped == ran:
        sys.exit(SKIP)
    sys.exit(0 if ran else 1)
