#!/usr/bin/env python3
"""Start-up cost of the shell next to the reference program.

Each round launches one program on the current display (run under xvfb-run; openbox is started
here so the window is really maximised), serves it a small page, and stops the clock when the
page's load handler reports back. Peak memory is the high-water RSS, at that moment, of the
program's own process and of it with its web engine children.

    run_startup.py --shell BIN --reference BIN --port N [--rounds N]
"""

import argparse
import http.server
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>panel</title></head>
<body><p>panel</p>
<script>addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script>
</body></html>
"""


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    loaded = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/loaded"):
            self.server.loaded.set()
            body = b"ok"
        else:
            body = PAGE
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if body is PAGE else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def children_of(pid):
    """Every descendant of pid, found through /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks; the fields after its closing parenthesis do not.
        fields = stat[stat.rindex(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_round(argv, server, timeout=60):
    server.loaded.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not server.loaded.wait(timeout):
        proc.kill()
        proc.wait()
        raise SystemExit(f"{argv[0]}: the page did not report its load within {timeout} s")
    elapsed = time.monotonic() - start
    kids = children_of(proc.pid)
    own = hwm_kib(proc.pid)
    tree = own + sum(hwm_kib(k) for k in kids)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for k in kids:  # the web engine's helpers normally follow their parent at once
        try:
            os.kill(k, signal.SIGKILL)
        except ProcessLookupError:
            pass
    time.sleep(0.3)
    return elapsed, own, tree


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(1)
    url = f"http://127.0.0.1:{args.port}/app/water?standalone=1"
    programs = {"shell": [args.shell], "reference": [args.reference, url]}
    results = {name: [] for name in programs}
    try:
        for name, argv in programs.items():  # one warm-up each: disk caches, fontconfig
            one_round(argv, server)
        for _ in range(args.rounds):  # interleaved, so drift hits both alike
            for name, argv in programs.items():
                results[name].append(one_round(argv, server))
    finally:
        wm.terminate()
        wm.wait()
        server.shutdown()

    def summary(name):
        rows = results[name]
        return (statistics.median(r[0] for r in rows) * 1000,
                statistics.median(r[1] for r in rows) / 1024,
                statistics.median(r[2] for r in rows) / 1024)

    s, r = summary("shell"), summary("reference")
    print(f"rounds: {args.rounds} each (medians)")
    print(f"{'':10} {'start-up ms':>12} {'own peak MiB':>13} {'tree peak MiB':>14}")
    for name, v in (("shell", s), ("reference", r)):
        print(f"{name:10} {v[0]:12.1f} {v[1]:13.1f} {v[2]:14.1f}")
    print(f"{'ratio':10} {s[0] / r[0]:12.3f} {s[1] / r[1]:13.3f} {s[2] / r[2]:14.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
