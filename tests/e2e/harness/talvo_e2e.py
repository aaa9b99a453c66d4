"""End-to-end test harness: the real program, a real display server (X with a window manager,
or a Wayland compositor), real TLS.

A test script is a unittest module whose test classes derive from TestCase and which ends with
`talvo_e2e.main()`. Run directly, the script re-runs itself through ns_run.py inside private
namespaces; under ctest, tests/e2e/CMakeLists.txt does that. See README.md beside this file.
"""

import ctypes
import ctypes.util
import fcntl
import html
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import certs  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FAKES_DIR = os.path.join(HERE, "fakes")
SKIP = 77
TOOL_TIMEOUT = 15  # seconds for any one helper tool (xprop, xdotool, ...)


class HarnessError(AssertionError):
    """Something the test waited for did not happen in time, or a tool failed."""


def until(check, timeout, what, interval=0.05):
    """Polls check() until it returns something truthy; returns that, or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def processes():
    """(pid, state, parent pid) of every process this namespace sees, from /proc/<pid>/stat."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # The command name, in parentheses, may hold spaces and parentheses itself.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            found.append((int(entry), fields[0], int(fields[1])))
    return found


def end_process(proc, grace=5):
    """Asks a helper process (display server, window manager) to end; kills it after `grace`
    seconds. Nothing to do when there is none or it has ended."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def tool(*cmd, env=None, check=True, timeout=TOOL_TIMEOUT, cwd=None):
    """Runs a helper tool and returns its standard output as text."""
    try:
        proc = subprocess.run(cmd, capture_output=True, env=env, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{' '.join(cmd)} did not finish in {timeout} s") from None
    if check and proc.returncode != 0:
        raise HarnessError(f"{' '.join(cmd)} failed ({proc.returncode}): "
                           f"{proc.stderr.decode(errors='replace').strip()}")
    return proc.stdout.decode("utf-8", errors="replace")


def in_namespace():
    return os.environ.get("TALVO_E2E_NS") == "1"


# ---------------------------------------------------------------------------------------------
# Test server


@dataclass
class Response:
    body: bytes = b""
    content_type: str = "text/html; charset=utf-8"
    status: int = 200
    headers: dict = field(default_factory=dict)


def as_response(value):
    if isinstance(value, Response):
        return value
    if isinstance(value, str):
        return Response(value.encode("utf-8"))
    if isinstance(value, bytes):
        return Response(value)
    raise TypeError(f"a page is a str, bytes, Response or callable, not {type(value).__name__}")


@dataclass
class Request:
    method: str
    scheme: str
    host: str
    port: int
    path: str  # without the query
    query: str
    headers: dict
    body: bytes

    @property
    def url(self):
        default = {"https": 443, "http": 80}[self.scheme]
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{self.host}{port}{self.path}" + (f"?{self.query}" if self.query else "")


HARNESS_JS = """\
(function () {
  var script = document.currentScript;
  var endpoint = new URL("/__report", script ? script.src : location.href).href;
  // Posts one JSON value to the harness; text/plain keeps it a simple cross-origin request.
  window.e2eReport = function (value) {
    return fetch(endpoint, {method: "POST", body: JSON.stringify(value), mode: "cors",
                            keepalive: true, headers: {"content-type": "text/plain"}});
  };
})();
"""

# What every e2e page starts with: `shell`, `sleep`, and `call(name, args)`, which always
# settles with {ok, value} or {ok: false, error}. The shell fails calls with strings; any other
# rejection is marked, so that a test expecting a failure text sees that it got none.
PAGE_JS = """
const shell = window.__TALVO_SHELL__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function call(name, args) {
  try {
    return {ok: true, value: await shell.invoke(name, args)};
  } catch (e) {
    return {ok: false, error: typeof e === "string" ? e : "not a string: " + String(e && e.message || e)};
  }
}
"""


def page(script, head=""):
    """A page with the harness's e2eReport, running PAGE_JS and then `script` in one async
    function scope; `head` goes into the document's head."""
    return ("<!doctype html><html><head><meta charset=\"utf-8\">" + head +
            "<script src=\"/__harness.js\"></script></head><body><script>\n(async () => {\n" +
            PAGE_JS + script + "\n})();\n</script></body></html>")


CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
    "Access-Control-Allow-Headers": "*",
    "Access-Control-Max-Age": "600",
}


class Server:
    """Pages per host over HTTPS on 443 and plain HTTP on 80 (and on any port asked for).

    A page is a str / bytes (HTML), a Response, or a callable taking a Request and returning
    one of those. Every host also answers POST /__report (kept in order, CORS-open) and
    GET /__harness.js (defines e2eReport(value) for pages).
    """

    def __init__(self, ca, workdir):
        self.ca = ca
        self.workdir = workdir
        self.lock = threading.Condition()
        self.pages = {}
        self.directories = {}
        self.reports = []
        self.requests = []
        self.servers = []
        self.contexts = {}
        self.default_leaf = certs.make_leaf(ca, certs.DEFAULT_HOSTS + certs.WILDCARDS, workdir)
        self.default_context = self._context(self.default_leaf)

    # -- content

    def route(self, host, path, page):
        with self.lock:
            self.pages.setdefault(host.lower(), {})[path] = page

    def serve(self, host, pages):
        """pages: {path: page}. Adds to what the host already serves."""
        for path, page in pages.items():
            self.route(host, path, page)

    def serve_dir(self, host, directory):
        with self.lock:
            self.directories[host.lower()] = directory

    def reset(self):
        with self.lock:
            self.pages.clear()
            self.directories.clear()
            self.reports.clear()
            self.requests.clear()

    # -- what came in

    def wait_report(self, predicate=None, timeout=30):
        """The first report (in arrival order) whose body satisfies predicate."""
        def find():
            with self.lock:
                for r in self.reports:
                    if predicate is None or _safe(predicate, r["body"]):
                        return r
            return None
        return until(find, timeout, "a matching report")["body"]

    def report_bodies(self):
        with self.lock:
            return [r["body"] for r in self.reports]

    def wait_request(self, predicate, timeout=30):
        def find():
            with self.lock:
                return next((r for r in self.requests if _safe(predicate, r)), None)
        return until(find, timeout, "a matching request")

    def requested(self, predicate):
        with self.lock:
            return [r for r in self.requests if _safe(predicate, r)]

    # -- sockets

    def _context(self, leaf):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(leaf.cert, leaf.key)
        ctx.set_alpn_protocols(["http/1.1"])
        ctx.sni_callback = self._pick_certificate
        return ctx

    def _pick_certificate(self, sslobj, name, _ctx):
        if not name:
            return None
        name = name.lower()
        if any(certs.covers(p, name) for p in certs.DEFAULT_HOSTS + certs.WILDCARDS):
            return None
        with self.lock:
            ctx = self.contexts.get(name)
            if ctx is None:
                ctx = self._context(certs.make_leaf(self.ca, [name], self.workdir))
                self.contexts[name] = ctx
        sslobj.context = ctx
        return None

    def listen(self, port, tls):
        server = _HTTPServer(("0.0.0.0", port), _Handler, self, self.default_context if tls else None)
        thread = threading.Thread(target=server.serve_forever, name=f"server-{port}", daemon=True)
        thread.start()
        self.servers.append(server)
        return server

    def start(self):
        self.listen(443, tls=True)
        self.listen(80, tls=False)

    def stop(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()
        self.servers.clear()

    # -- request handling (server threads)

    def _handle(self, req):
        with self.lock:
            self.requests.append(req)
        if req.method == "OPTIONS":
            return Response(b"", status=204, headers=dict(CORS))
        if req.path == "/__report" and req.method == "POST":
            text = req.body.decode("utf-8", errors="replace")
            try:
                body = json.loads(text)
            except ValueError:
                body = text
            with self.lock:
                self.reports.append({"host": req.host, "origin": req.headers.get("origin"),
                                     "body": body, "time": time.monotonic()})
                self.lock.notify_all()
            return Response(b"", status=204, headers=dict(CORS))
        if req.path == "/__harness.js":
            return Response(HARNESS_JS.encode(), "text/javascript", headers=dict(CORS))
        with self.lock:
            page = self.pages.get(req.host, {}).get(req.path)
            directory = self.directories.get(req.host)
        if page is None and directory is not None:
            page = _file_page(directory, req.path)
        if page is None:
            return Response(b"not found\n", "text/plain", status=404)
        if callable(page):
            page = page(req)
        return as_response(page)


def _safe(predicate, value):
    try:
        return predicate(value)
    except (KeyError, TypeError, IndexError, AttributeError):
        return False


CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                 ".css": "text/css", ".json": "application/json", ".png": "image/png",
                 ".svg": "image/svg+xml", ".txt": "text/plain"}


def _file_page(directory, path):
    full = os.path.realpath(os.path.join(directory, path.lstrip("/")))
    if not full.startswith(os.path.realpath(directory) + os.sep) or not os.path.isfile(full):
        return None
    with open(full, "rb") as f:
        data = f.read()
    ext = os.path.splitext(full)[1]
    return Response(data, CONTENT_TYPES.get(ext, "application/octet-stream"))


class _HTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, owner, context):
        self.owner = owner
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # TLS handshakes happen here, in the connection's thread, so that a slow client
        # never holds up the accept loop.
        request.settimeout(30)
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        finally:
            if self.context is not None:
                request.close()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TalvoE2E/1"

    def log_message(self, *_):
        pass

    def _serve(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        host_header = (self.headers.get("host") or "").lower()
        host, _, port = host_header.rpartition(":") if ":" in host_header else (host_header, "", "")
        tls = self.server.context is not None
        split = urllib.parse.urlsplit(self.path)
        req = Request(self.command, "https" if tls else "http", host,
                      int(port) if port.isdigit() else self.server.server_address[1],
                      split.path, split.query, {k.lower(): v for k, v in self.headers.items()}, body)
        try:
            resp = self.server.owner._handle(req)
        except Exception as e:  # a broken page must show as a 500, not a hung test
            resp = Response(f"harness page failed: {e!r}\n".encode(), "text/plain", status=500)
        self.send_response(resp.status)
        headers = {"Content-Type": resp.content_type, "Content-Length": str(len(resp.body)),
                   "Cache-Control": "no-store"}
        headers.update(resp.headers)
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(resp.body)

    do_GET = do_POST = do_OPTIONS = do_HEAD = do_PUT = _serve


# ---------------------------------------------------------------------------------------------
# X server, window manager, windows


def claim_display_number(first=200, last=1200):
    """A display number no other session holds, and the open lock that holds it.

    Xvfb's own lock files cannot tell a live server in another PID namespace from a stale one,
    so sessions in parallel namespaces would share display numbers, and the keymap files the
    server names after them. A lock of ours on a file in the shared /tmp tells them apart."""
    for number in range(first, last):
        fd = os.open(f"/tmp/talvo-e2e-display-{number}.lock", os.O_CREAT | os.O_RDWR, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue
        return number, fd
    raise HarnessError("no free display number")


class Display:
    """Xvfb on a display number of its own, with openbox managing its windows."""

    def __init__(self, workdir, env, screen="1920x1080x24"):
        self.workdir = workdir
        self.env = env
        self.screen = screen
        self.xvfb = self.wm = None
        self.name = None
        self.claim = None

    def start(self):
        number, self.claim = claim_display_number()
        # Whatever Xvfb left under this number was left by a session that is gone.
        for stale in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
            try:
                os.unlink(stale)
            except FileNotFoundError:
                pass
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=log,
            stderr=subprocess.STDOUT, env=self.env)
        os.close(write_end)
        log.close()
        # Xvfb writes the number once it accepts connections; the pipe ends without it when
        # the server gave up.
        ready = b""
        deadline = time.monotonic() + 20
        while not ready.endswith(b"\n"):
            chunk = os.read(read_end, 16) if time.monotonic() < deadline else b""
            if not chunk:
                os.close(read_end)
                raise HarnessError("Xvfb did not start: " + self._log("xvfb.log"))
            ready += chunk
        os.close(read_end)
        self.name = f":{number}"
        self.env = dict(self.env, DISPLAY=self.name)
        log = open(os.path.join(self.workdir, "openbox.log"), "wb")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=log,
                                   stderr=subprocess.STDOUT, env=self.env)
        log.close()
        until(self._wm_ready, 20, "openbox to manage the display")

    def _log(self, name):
        try:
            with open(os.path.join(self.workdir, name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _wm_ready(self):
        if self.wm.poll() is not None:
            xvfb = "running" if self.xvfb.poll() is None else f"exited {self.xvfb.returncode}"
            raise HarnessError(f"openbox exited: {self._log('openbox.log')}\n"
                               f"Xvfb on {self.name} ({xvfb}): {self._log('xvfb.log')}")
        out = tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env, check=False)
        return "window id #" in out

    def stop(self):
        for proc in (self.wm, self.xvfb):
            end_process(proc)
        if self.claim is not None:
            os.close(self.claim)
            self.claim = None

    def x(self, *cmd, check=True):
        return tool(*cmd, env=self.env, check=check)

    def visible_windows(self, pid=None, name=None):
        cmd = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            cmd += ["--pid", str(pid)]
        cmd += ["--name", name] if name is not None else ([] if pid is not None else ["--name", ""])
        out = self.x(*cmd, check=False)
        return [Window(self, int(w)) for w in out.split()]


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def __repr__(self):
        return f"Window(0x{self.id:x})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    # -- properties

    def prop_text(self, name):
        """xprop's own rendering of one property ('' when unset)."""
        out = self.display.x("xprop", "-id", str(self.id), name, check=False)
        return "" if "not found" in out or "no such atom" in out else out

    def prop_bytes(self, name):
        """The raw bytes of an 8-bit property (strings), or None when it is not set."""
        out = self.display.x("xprop", "-id", str(self.id), "-f", name, "8x", name, check=False)
        if "=" not in out:
            return None
        values = out.split("=", 1)[1]
        return bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", values))

    def prop_cardinals(self, name):
        """The values of a 32-bit CARDINAL list property, or None when it is not set."""
        out = self.display.x("xprop", "-id", str(self.id), "-f", name, "32c", name, check=False)
        if "=" not in out:
            return None
        return [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]

    def title(self):
        raw = self.prop_bytes("_NET_WM_NAME")
        return None if raw is None else raw.decode("utf-8")

    def state(self):
        """The atoms of _NET_WM_STATE, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT", ...}."""
        out = self.prop_text("_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out.split("=", 1)[1])) if "=" in out else set()

    def maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.state()

    def wm_class(self):
        return tuple(re.findall(r'"([^"]*)"', self.prop_text("WM_CLASS")))

    def pid(self):
        values = self.prop_cardinals("_NET_WM_PID")
        return values[0] if values else None

    def normal_hints(self):
        """WM_NORMAL_HINTS as {"minimum size": (w, h), "maximum size": ..., ...}."""
        hints = {}
        for line in self.prop_text("WM_NORMAL_HINTS").splitlines()[1:]:
            m = re.match(r"\s*(?:program|user) specified ([a-z ]+?): (-?\d+) by (-?\d+)", line)
            if m:
                hints[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        return hints

    def icons(self):
        """_NET_WM_ICON as [(width, height, rgba bytes)], converted from its ARGB cardinals."""
        values = self.prop_cardinals("_NET_WM_ICON") or []
        icons, i = [], 0
        while i + 2 <= len(values):
            w, h = values[i], values[i + 1]
            pixels = values[i + 2:i + 2 + w * h]
            if len(pixels) != w * h:
                break
            rgba = bytearray()
            for p in pixels:
                rgba += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
            icons.append((w, h, bytes(rgba)))
            i += 2 + w * h
        return icons

    def geometry(self):
        """The client area as {"x", "y", "width", "height"} (root coordinates)."""
        out = self.display.x("xwininfo", "-id", str(self.id))
        def field_(label):
            m = re.search(rf"{label}:\s+(-?\d+)", out)
            if not m:
                raise HarnessError(f"xwininfo gave no {label}: {out}")
            return int(m.group(1))
        return {"x": field_("Absolute upper-left X"), "y": field_("Absolute upper-left Y"),
                "width": field_("Width"), "height": field_("Height")}

    def size(self):
        g = self.geometry()
        return g["width"], g["height"]

    # -- actions

    def unmaximize(self):
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-b",
                       "remove,maximized_vert,maximized_horz")

    def maximize(self):
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-b", "add,maximized_vert,maximized_horz")

    def resize(self, width, height):
        """Asks for a client size through the window manager, as a user's drag would."""
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-e", f"0,-1,-1,{width},{height}")

    def activate(self):
        self.display.x("xdotool", "windowactivate", "--sync", str(self.id), check=False)

    def key(self, *keys):
        """Sends key presses (xdotool names: "ctrl+r", "F5", "Return") to the focused window."""
        self.activate()
        self.display.x("xdotool", "key", "--clearmodifiers", "--window", str(self.id), *keys)

    def close(self):
        """Closes the window the way its close button does: through the window manager."""
        self.display.x("wmctrl", "-i", "-c", hex(self.id))

    def exists(self):
        out = self.display.x("xwininfo", "-id", str(self.id), check=False)
        return "Map State: IsViewable" in out

    def screenshot(self):
        """The client area's pixels as (width, height, rgb bytes)."""
        return _x_screenshot(self.display.name, self.id)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def _x_screenshot(display_name, wid):
    # Xlib through ctypes: the image tools are not part of the test dependencies.
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDestroyImage = None  # a macro in Xlib: free through the image's own function instead
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display_name}")
    try:
        attrs = (ctypes.c_int * 64)()  # XWindowAttributes begins with x, y, width, height
        if not x11.XGetWindowAttributes(dpy, wid, attrs):
            raise HarnessError(f"no such window 0x{wid:x}")
        width, height = attrs[2], attrs[3]
        image = x11.XGetImage(dpy, wid, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise HarnessError(f"cannot read the pixels of window 0x{wid:x}")
        img = image.contents
        if img.bits_per_pixel != 32:
            raise HarnessError(f"unexpected {img.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(img.data, img.bytes_per_line * height)
        rgb = bytearray()
        for row in range(height):
            line = raw[row * img.bytes_per_line:row * img.bytes_per_line + width * 4]
            for i in range(0, len(line), 4):  # little-endian BGRX
                rgb += bytes((line[i + 2], line[i + 1], line[i]))
        x11.XFree(img.data)
        x11.XFree(image)
        return width, height, bytes(rgb)
    finally:
        x11.XCloseDisplay(dpy)


# ---------------------------------------------------------------------------------------------
# Wayland: a headless weston, windows as the compositor knows them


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
        self.weston = subprocess.Popen(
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


# ---------------------------------------------------------------------------------------------
# The program under test


class App:
    """One run of the program."""

    def __init__(self, session, proc, logdir, inspector_port=None):
        self.session = session
        self.proc = proc
        self.pid = proc.pid
        self.logdir = logdir
        self.inspector_port = inspector_port

    def page_urls(self):
        """URLs of the program's web views, from WebKit's own remote-inspector target list
        (needs launch(inspect=True)); [] while it is not up yet."""
        if self.inspector_port is None:
            raise HarnessError("page_urls() needs launch(inspect=True)")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(f"http://127.0.0.1:{self.inspector_port}/", timeout=5) as resp:
                text = resp.read().decode("utf-8", errors="replace")
        except OSError:
            return []
        return [html.unescape(u) for u in re.findall(r'<div class="targeturl">(.*?)</div>', text)]

    def wait_page_url(self, predicate, timeout=30):
        """The first web view URL satisfying predicate, once one does."""
        return until(lambda: next((u for u in self.page_urls() if _safe(predicate, u)), None),
                     timeout, "a web view at a matching URL")

    def _read(self, name):
        with open(os.path.join(self.logdir, name), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    @property
    def stderr(self):
        return self._read("stderr")

    @property
    def stdout(self):
        return self._read("stdout")

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=20):
        """The exit status; fails (and kills the program) when it does not end in time."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError(f"the program did not exit within {timeout} s") from None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def windows(self):
        return self.session.display.visible_windows(pid=self.pid)

    def window(self, timeout=30):
        """The program's visible window with a title, once it is mapped."""
        def find():
            if self.proc.poll() is not None:
                raise HarnessError(f"the program exited ({self.proc.returncode}) before showing "
                                   f"a window; stderr: {self.stderr.strip()!r}")
            return next((w for w in self.windows() if w.title() is not None), None)
        return until(find, timeout, f"a window of pid {self.pid}")


# ---------------------------------------------------------------------------------------------
# Session


def binary():
    path = os.environ.get("TALVO_E2E_BINARY")
    if not path:
        raise unittest.SkipTest("no program given (--binary or TALVO_E2E_BINARY)")
    return path


def flavour(name):
    """The path of a flavour of the program passed with --flavour NAME=PATH."""
    for item in os.environ.get("TALVO_E2E_FLAVOURS", "").split(os.pathsep):
        key, _, path = item.partition("=")
        if key == name:
            return path
    raise unittest.SkipTest(f"flavour {name} was not given to this test")


class Session:
    """One display (X: Xvfb with openbox; wayland: headless weston), the test server, and a
    scratch directory."""

    def __init__(self, screen="1920x1080x24", kind="x11"):
        if not in_namespace():
            raise HarnessError("talvo_e2e sessions run inside ns_run.py (use talvo_e2e.main())")
        self.dir = tempfile.mkdtemp(prefix="session-", dir=os.environ.get("TALVO_E2E_DIR"))
        self.home = self._mkdir("home")
        self.tmp = self._mkdir("tmp")
        self.runtime = self._mkdir("runtime", 0o700)
        self.fake_log_path = os.path.join(self.dir, "fakes.log")
        open(self.fake_log_path, "w").close()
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
        self.display.stop()
        self.server.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def reset(self):
        """Between tests: no program left running, no pages, reports or fake runs."""
        for app in self.apps:
            app.kill()
        self.apps.clear()
        self.server.reset()
        open(self.fake_log_path, "w").close()

    # -- hosts

    def add_hosts(self, *names):
        """Resolves more names to the test address (certificates for them come by SNI)."""
        with open(self.hosts_file, "a") as f:
            for n in names:
                f.write(f"{self.address} {n}\n")

    # -- running the program

    def env(self, extra=None):
        env = dict(self.display.env)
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
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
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
        return until(lambda: next((r for r in self.fake_runs() if _safe(predicate, r)), None),
                     timeout, "a matching run of a fake program")


class TestCase(unittest.TestCase):
    """A test class shares one Session; each test starts with a clean server and fake log."""

    session = None
    display_kind = "x11"  # or "wayland"

    @classmethod
    def setUpClass(cls):
        cls.session = Session(kind=cls.display_kind).start()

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

    def wait_report(self, predicate=None, timeout=30):
        return self.session.server.wait_report(predicate, timeout)


def main():
    """Entry point of a test script: re-runs itself inside the namespaces, then runs unittest.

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
                                   "--timeout", timeout, script, *rest])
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
