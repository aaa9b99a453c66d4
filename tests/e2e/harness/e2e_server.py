"""The test server: pages per host over HTTPS and plain HTTP, the report endpoint pages post to,
and the page helpers every e2e page starts with."""

import json
import os
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import certs
from e2e_common import matches, until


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

    def wait_report(self, predicate=None, timeout=30, after=0):
        """The first report (in arrival order) whose body satisfies predicate; with `after`,
        the first one after the first `after` reports."""
        def find():
            with self.lock:
                for r in self.reports[after:]:
                    if predicate is None or matches(predicate, r["body"]):
                        return r
            return None
        return until(find, timeout, "a matching report")["body"]

    def report_bodies(self):
        with self.lock:
            return [r["body"] for r in self.reports]

    def wait_request(self, predicate, timeout=30):
        def find():
            with self.lock:
                return next((r for r in self.requests if matches(predicate, r)), None)
        return until(find, timeout, "a matching request")

    def requested(self, predicate):
        with self.lock:
            return [r for r in self.requests if matches(predicate, r)]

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

    def listen(self, port, tls, leaf=None):
        """Opens one more port. leaf: a certs.KeyPair presented to every name instead of the
        test CA's certificates (e.g. certs.make_self_signed)."""
        context = None
        if tls:
            context = self.default_context
            if leaf is not None:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(leaf.cert, leaf.key)
                context.set_alpn_protocols(["http/1.1"])
        server = _HTTPServer(("0.0.0.0", port), _Handler, self, context)
        thread = threading.Thread(target=server.serve_forever, name=f"server-{port}", daemon=True)
        thread.start()
        self.servers.append(server)
        return server

    def start(self):
        self.listen(443, tls=True)
        self.listen(80, tls=False)

    def close(self, port):
        """Stops listening on port: connections to it are refused until listen() opens it
        again."""
        for s in [s for s in self.servers if s.server_address[1] == port]:
            s.shutdown()
            s.server_close()
            s.drop_connections()
            self.servers.remove(s)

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
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__(address, handler)

    def drop_connections(self):
        """Ends the connections still open (kept alive by a client), as a server that goes
        down does."""
        with self.connections_lock:
            for sock in self.connections:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def finish_request(self, request, client_address):
        # TLS handshakes happen here, in the connection's thread, so that a slow client
        # never holds up the accept loop.
        request.settimeout(30)
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        with self.connections_lock:
            self.connections.add(request)
        try:
            super().finish_request(request, client_address)
        finally:
            with self.connections_lock:
                self.connections.discard(request)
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
