"""What the speech e2e scripts share: the panel page, command steps, engine switches, zombies."""

import json
import os
import shutil
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"
PANEL_ORIGIN = "https://" + PANEL_HOST

def steps_page(steps):
    """A page that runs command steps in order and reports {"done", "results"}.

    A step is {"cmd": name, "args": {...}} (a missing "args" sends an empty object), or
    {"gate": path}: a fetch that returns when the test opens that gate."""
    return e2e.page("const steps = " + json.dumps(steps) + ";\n" + """
(async () => {
  const results = [];
  for (const s of steps) {
    if (s.gate) {
      await fetch(s.gate, {cache: "no-store"});
      results.push({gate: s.gate});
    } else {
      results.push(await call(s.cmd, s.args === undefined ? {} : s.args));
    }
  }
  await e2eReport({done: true, results});
})();
""")


class Gate:
    """A route that holds the page's request until the test opens it."""

    def __init__(self, server, host, path):
        self.event = threading.Event()
        self.requested = threading.Event()

        def answer(_req):
            self.requested.set()
            self.event.wait(60)
            return e2e.Response(b"open", "text/plain")
        server.route(host, path, answer)

    def wait_requested(self, timeout=30):
        if not self.requested.wait(timeout):
            raise e2e.HarnessError("the page never reached the gate")

    def open(self):
        self.event.set()


class EngineDir:
    """A PATH directory whose spd-say can be removed and put back while the program runs.

    Its `which` answers from the presence of spd-say beside it; both record their runs through
    the harness's recording fakes, so the runs land in the session's fake log."""

    def __init__(self, session):
        self.path = os.path.join(session.dir, "engine-bin")
        os.makedirs(self.path, exist_ok=True)
        fakes = e2e.FAKES_DIR
        for name in ("record.py", "which"):
            link = os.path.join(self.path, "which-recorder" if name == "which" else name)
            if not os.path.lexists(link):
                os.symlink(os.path.join(fakes, name), link)
        with open(os.path.join(self.path, "which"), "w") as f:
            f.write('#!/bin/sh\nd=$(dirname "$0")\n'
                    '[ -e "$d/spd-say" ] || { TALVO_FAKE_SPD=absent; export TALVO_FAKE_SPD; }\n'
                    'exec "$d/which-recorder" "$@"\n')
        os.chmod(os.path.join(self.path, "which"), 0o755)
        self.install()

    @property
    def env(self):
        return {"PATH": self.path + os.pathsep + "/usr/local/bin:/usr/bin:/bin"}

    def install(self):
        link = os.path.join(self.path, "spd-say")
        if not os.path.lexists(link):
            os.symlink(os.path.join(e2e.FAKES_DIR, "spd-say"), link)

    def remove(self):
        link = os.path.join(self.path, "spd-say")
        if os.path.lexists(link):
            os.remove(link)


def speak_runs(session):
    """The spd-say runs that speak (not the cancel runs)."""
    return [r for r in session.fake_runs("spd-say") if r["args"] != ["-C"]]


def spoken_text(run):
    """The text argument of a speak run: everything after the end-of-options marker."""
    args = run["args"]
    return args[args.index("--") + 1] if "--" in args else None


def zombie_children(pid):
    """Children of pid that have ended and were not collected."""
    return [child for child, state, parent in e2e.processes() if state == "Z" and parent == pid]


def real_spd_say():
    """The installed spd-say, looked up on the system PATH without the fakes, or None."""
    return shutil.which("spd-say", path="/usr/local/bin:/usr/bin:/bin")
