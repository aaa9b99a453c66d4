"""Wayland sessions: a headless weston with the harness's control module, and each program's
toplevel as the compositor knows it."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from e2e_common import (SOURCE_DIR, TOOL_TIMEOUT, HarnessError, end_process, tool, until,
                        user_popen)


WESTON_INI = """\
[core]
idle-time=0
[shell]
panel-position=none
locking=false
animation=none
startup-animation=none
[input-method]
path=
"""


def weston_module():
    """The harness's compositor module (weston_control.c), built by tests/e2e/wayland."""
    path = os.environ.get("TALVO_E2E_WESTON_MODULE")
    if not path or not os.path.isfile(path):
        raise unittest.SkipTest("the weston control module was not built (--weston-module)")
    if shutil.which("weston") is None:
        raise unittest.SkipTest("weston is not installed")
    return path


class WaylandDisplay:
    """weston's headless backend with its desktop shell, on a socket name of its own, and no X
    server at all: the program sees WAYLAND_DISPLAY and no DISPLAY, as on a Wayland desktop.
    The control module answers what the compositor knows of each toplevel."""

    kind = "wayland"

    def __init__(self, workdir, env, screen="1920x1080x24"):
        self.workdir = workdir
        self.screen = screen
        self.runtime = env["XDG_RUNTIME_DIR"]
        self.name = "wayland-e2e"  # not the default wayland-0: the program must take the variable
        self.control = os.path.join(self.runtime, "talvo-weston-control")
        self.env = {k: v for k, v in env.items() if k != "DISPLAY"}
        self.env["WAYLAND_DISPLAY"] = self.name
        self.weston = None

    def start(self):
        module = weston_module()
        width, height = self.screen.split("x")[:2]
        config = os.path.join(self.workdir, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI)
        env = dict(self.env, TALVO_WESTON_CONTROL=self.control)
        env.pop("WAYLAND_DISPLAY")  # weston would nest itself inside that one
        log = open(os.path.join(self.workdir, "weston.out"), "wb")
        self.weston = user_popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={self.name}",
             f"--width={width}", f"--height={height}", f"--config={config}", "--debug",
             f"--modules={module}", f"--log={os.path.join(self.workdir, 'weston.log')}"],
            stdout=log, stderr=subprocess.STDOUT, env=env, cwd=self.workdir)
        log.close()
        until(self._ready, 20, "weston to listen")

    def _ready(self):
        if self.weston.poll() is not None:
            raise HarnessError("weston exited: " + self._log())
        if not os.path.exists(os.path.join(self.runtime, self.name)):
            return False
        try:
            return self.request("list") is not None
        except OSError:
            return False

    def _log(self):
        text = ""
        for name in ("weston.out", "weston.log"):
            try:
                with open(os.path.join(self.workdir, name), errors="replace") as f:
                    text += f.read()[-2000:]
            except OSError:
                pass
        return text

    def stop(self):
        end_process(self.weston)

    def request(self, line):
        """One request to the control module; its answer (JSON for "list")."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(TOOL_TIMEOUT)
            s.connect(self.control)
            s.sendall(line.encode() + b"\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        text = data.decode("utf-8")
        if text.startswith("error"):
            raise HarnessError(f"weston control: {line!r}: {text.strip()}")
        return json.loads(text)

    def toplevels(self):
        return self.request("list")

    def visible_windows(self, pid=None, name=None):
        pids = []
        for t in self.toplevels():
            if (pid is None or t["pid"] == pid) and (name is None or t["title"] == name) \
                    and t["pid"] not in pids:
                pids.append(t["pid"])
        return [WaylandWindow(self, p) for p in pids]

    def screenshot(self):
        """The whole output as (width, height, rgb bytes), through weston's screenshooter."""
        shots = tempfile.mkdtemp(prefix="shot-", dir=self.workdir)
        try:
            tool("weston-screenshooter", env=dict(self.env), timeout=30, cwd=shots)
            [name] = os.listdir(shots)
            with open(os.path.join(shots, name), "rb") as f:
                data = f.read()
        finally:
            shutil.rmtree(shots, ignore_errors=True)
        sys.path.insert(0, os.path.join(SOURCE_DIR, "icons"))
        import png_rgba
        width, height, rgba = png_rgba.decode(data)
        rgb = bytearray()
        for i in range(0, len(rgba), 4):
            rgb += rgba[i:i + 3]
        return width, height, bytes(rgb)


class WaylandWindow:
    """The one toplevel of a process, as the compositor has it (title, app id, state, window
    geometry). Wayland gives clients no window ids, so the process is the key. (weston keeps
    no readable record of a client's size limits: test them by resizing.)"""

    def __init__(self, display, pid):
        self.display = display
        self.id = pid

    def __repr__(self):
        return f"WaylandWindow(pid {self.id})"

    def __eq__(self, other):
        return isinstance(other, WaylandWindow) and other.id == self.id

    def __hash__(self):
        return self.id

    def info(self):
        """The compositor's record of the toplevel, or None once it is gone."""
        return next((t for t in self.display.toplevels() if t["pid"] == self.id), None)

    def _get(self, key):
        info = self.info()
        if info is None:
            raise HarnessError(f"{self!r} is not mapped")
        return info[key]

    def title(self):
        info = self.info()
        return None if info is None else info["title"]

    def app_id(self):
        return self._get("app_id")

    def pid(self):
        return self._get("pid")

    def state(self):
        info = self.info() or {}
        return {k for k in ("maximized", "fullscreen", "activated") if info.get(k)}

    def maximized(self):
        return "maximized" in self.state()

    def output(self):
        """The output the window is on: {"x", "y", "width", "height"}."""
        return dict(zip(("x", "y", "width", "height"), self._get("output")))

    def geometry(self):
        """The window geometry: the window with its client-side title bar, without shadows."""
        info = self.info()
        if info is None:
            raise HarnessError(f"{self!r} is not mapped")
        return {k: info[k] for k in ("x", "y", "width", "height")}

    def size(self):
        g = self.geometry()
        return g["width"], g["height"]

    def exists(self):
        return self.info() is not None

    def close(self):
        """The compositor's close request (xdg_toplevel.close), as a title-bar button sends."""
        if self.display.request(f"close {self.id}") < 1:
            raise HarnessError(f"{self!r} has no toplevel to close")

    def resize(self, width, height):
        """A configure with this window size, as an interactive resize sends; refused (False)
        while the window is maximised or fullscreen."""
        return self.display.request(f"resize {self.id} {width} {height}") >= 1

    def screenshot(self):
        """The window geometry's pixels as (width, height, rgb bytes)."""
        g = self.geometry()
        width, _, rgb = self.display.screenshot()
        out = bytearray()
        for row in range(g["y"], g["y"] + g["height"]):
            start = (row * width + g["x"]) * 3
            out += rgb[start:start + g["width"] * 3]
        return g["width"], g["height"], bytes(out)
