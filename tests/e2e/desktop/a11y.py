"""What the window shows outside the page, read as assistive technologies read it: the test's
session bus, the accessibility bus it starts on demand, and the program's widget tree through
AT-SPI (Debian's python3-gi with the Atspi typelib), asked by an agent process of the test's own
(a11y_agent.py)."""

import json
import os
import subprocess

from e2e_common import HarnessError, until, user_popen

AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_agent.py")
_current = None  # the bus of the test that runs, which the agent asks through


def session_bus(session):
    """The session bus of the test that runs (the harness starts one for each test), for the
    program's environment; the accessibility bus launcher starts on it on demand."""
    global _current
    if session.bus is None:
        raise HarnessError("no session bus: dbus-daemon is not installed")
    _current = session.bus
    return _current


def _agent(bus):
    """The bus's agent, started on first use; it ends with the bus."""
    agent = getattr(bus, "a11y_agent", None)
    if agent is None or agent.poll() is not None:
        env = dict(bus.env, DBUS_SESSION_BUS_ADDRESS=bus.address)  # bus.env has no display
        agent = user_popen(["/usr/bin/python3", AGENT], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, env=env, text=True)
        bus.companions.append(agent)
        bus.a11y_agent = agent
    return agent


def _ask(request):
    if _current is None or _current.proc is None:
        raise HarnessError("a11y.Tree needs the running test's bus (a11y.session_bus)")
    agent = _agent(_current)
    agent.stdin.write(json.dumps(request) + "\n")
    agent.stdin.flush()
    line = agent.stdout.readline()
    if not line:
        raise HarnessError("the accessibility agent ended")
    answer = json.loads(line)
    if isinstance(answer, dict) and "error" in answer:
        raise HarnessError(f"the accessibility agent failed: {answer['error']}")
    return answer


class Tree:
    """The accessible objects of one process's windows, outside its web content."""

    def __init__(self, pid):
        self.pid = pid

    def nodes(self):
        """(role name, name, text, path) of every object, the web view's content left out."""
        return [(role, name, text, path)
                for role, name, text, path, _, _ in _ask({"op": "nodes", "pid": self.pid})]

    def labels(self):
        return [text for role, _, text, _ in self.nodes() if role == "label"]

    def buttons(self):
        return [(name, path) for role, name, _, path in self.nodes()
                if role in ("push button", "toggle button")]

    def showing(self, path):
        return any(p == path and shown
                   for _, _, _, p, shown, _ in _ask({"op": "nodes", "pid": self.pid}))

    def reading_start(self, text):
        """Which side the label showing `text` is read from, "left" or "right": where its first
        letter stands against its last (the bidirectional controls, drawn as nothing, left out)."""
        path = next(p for role, _, t, p in self.nodes() if role == "label" and t == text)
        boxes = _ask({"op": "extents", "pid": self.pid, "path": path})
        drawn = [i for i, ch in enumerate(text) if ch not in "\u2068\u2069\u200e\u200f"]
        first, last = boxes[drawn[0]], boxes[drawn[-1]]
        return "left" if first[0] < last[0] else "right"

    def focused_button(self):
        """The name of the button with the keyboard focus, or None."""
        found = _ask({"op": "nodes", "pid": self.pid})
        return next((name for role, name, _, _, _, focused in found
                     if focused and role in ("push button", "toggle button")), None)

    def text(self, path):
        """The whole text of the object at `path` (an entry, say)."""
        return _ask({"op": "text", "pid": self.pid, "path": path})

    def set_text(self, path, text):
        """Types nothing: sets the editable text as assistive technologies do; True if taken."""
        return _ask({"op": "set_text", "pid": self.pid, "path": path, "text": text})

    def states(self, path):
        """The names of the object's states, such as "sensitive" and "showing"."""
        return _ask({"op": "states", "pid": self.pid, "path": path})

    def press(self, path):
        if not _ask({"op": "press", "pid": self.pid, "path": path}):
            raise HarnessError("the button did not take the press")

    def wait_label(self, predicate, timeout=60):
        try:
            return until(lambda: next((t for t in self.labels() if predicate(t)), None),
                         timeout, "a matching label in the window", interval=0.1)
        except HarnessError as e:
            raise HarnessError(f"{e}; the labels are {self.labels()!r}") from None
