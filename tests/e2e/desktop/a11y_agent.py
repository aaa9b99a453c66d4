#!/usr/bin/python3
"""Reads the accessible objects of a process's windows for a11y.py, over stdin and stdout, one
JSON request and answer a line. It runs as the test user with the test's session bus: Atspi
keeps the first bus it talks to for the life of its process, so each test has an agent of its
own. Requests: {"op": "nodes", "pid": N} answers [[role, name, text, path, showing, focused],
...] (path: child indices from the application), {"op": "press", "pid": N, "path": [...]}
answers a bool; for the object at a path, {"op": "text", ...} answers its text,
{"op": "set_text", ..., "text": T} whether it took T, {"op": "states", ...} the names of its
states ("sensitive", "showing", ...), {"op": "extents", ...} where each character of its text
is drawn, [x, width] on the screen."""

import json
import sys

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PAGE_ROLES = ("document web", "embedded", "scroll pane")  # WebKit's own tree, not the window's


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away while we looked
            continue
    return None


def nodes(pid):
    app = application(pid)
    if app is None:
        return []
    out, stack = [], [(app, [])]
    while stack:
        node, path = stack.pop()
        try:
            role = node.get_role_name()
            name = node.get_name() or ""
            count = node.get_child_count()
            states = node.get_state_set()
            showing = states.contains(Atspi.StateType.SHOWING)
            focused = states.contains(Atspi.StateType.FOCUSED)
        except Exception:
            continue
        text = ""
        if role == "label":
            try:
                text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            except Exception:
                text = name
        out.append([role, name, text or name, path, showing, focused])
        if role in PAGE_ROLES:
            continue
        for i in range(count - 1, -1, -1):
            try:
                child = node.get_child_at_index(i)
            except Exception:
                continue
            if child is not None:
                stack.append((child, path + [i]))
    return out


def at(pid, path):
    node = application(pid)
    for i in path:
        node = node.get_child_at_index(i) if node is not None else None
    if node is None:
        raise LookupError(f"no object at {path} in process {pid}")
    return node


def press(pid, path):
    return bool(Atspi.Action.do_action(at(pid, path), 0))


def states(pid, path):
    found = at(pid, path).get_state_set().get_states()
    return sorted(Atspi.StateType(s).value_nick for s in found)


def extents(pid, path):
    node = at(pid, path)
    out = []
    for i in range(Atspi.Text.get_character_count(node)):
        box = Atspi.Text.get_character_extents(node, i, Atspi.CoordType.SCREEN)
        out.append([box.x, box.width])
    return out


def main():
    for line in sys.stdin:
        request = json.loads(line)
        try:
            if request["op"] == "nodes":
                answer = nodes(request["pid"])
            elif request["op"] == "text":
                answer = Atspi.Text.get_text(at(request["pid"], request["path"]), 0, -1)
            elif request["op"] == "set_text":
                answer = bool(Atspi.EditableText.set_text_contents(
                    at(request["pid"], request["path"]), request["text"]))
            elif request["op"] == "states":
                answer = states(request["pid"], request["path"])
            elif request["op"] == "extents":
                answer = extents(request["pid"], request["path"])
            else:
                answer = press(request["pid"], request["path"])
        except Exception as e:  # the program went away, say: the test sees the reason
            answer = {"error": str(e)}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
