#!/usr/bin/env python3
"""Start-up cost: launch to the page's first report, and the memory of the process tree.

    run.py --ours PROGRAM --reference PROGRAM [--chromium PROGRAM] [--runs N] [--base PROGRAM] [--gl]

Every program runs in the e2e harness's namespaces, on one X display, against the same page on
the same test server, in one interleaved run, so that drift on the machine hits all alike:

  ours        the program (its panel URL is the bench page)
  base        optionally, another build of the program (the one before a change)
  bare-load   the bare WebKitGTK window that asks for the page, then shows the window
  bare-show   the bare window that shows the window, then asks for the page
  chromium    a Chromium app window (--app=URL --disable-gpu), a profile of its own, the test
              CA in an NSS database under its HOME; when Debian's chromium is installed

With --gl every WebKit program runs with WEBKIT_DISABLE_COMPOSITING_MODE=0, WebKit's own default:
the program then leaves the drawing to WebKit, as it does on a machine with a GPU render node, and
every web view composites with GL (here in software, where there is no GPU). That is the path a
machine with a GPU takes through the program's code, measured against the bare windows on the
same path; Chromium, whose path the variable does not change, is left out.

A run's time is from just before the process is started to the arrival of the page's onload
report at the test server. Its memory is read once the page has loaded and settled, from
/proc/<pid>/smaps_rollup of the program and every process under it (the WebKit web and network
processes; Chromium's zygotes, renderers, utilities and crash handlers), summed: RSS, PSS
(shared pages divided among the processes that map them, others' included) and USS (pages
only that process maps).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "..", "tests", "e2e", "harness")
sys.path.insert(0, HARNESS)
import talvo_e2e as e2e  # noqa: E402

URL = "https://app.talvo.test/app/water?standalone=1"
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>panel</title>
<script src="/__harness.js"></script></head>
<body onload="e2eReport({kind: 'loaded'})">
<h1>water</h1><p>start-up bench page</p></body></html>"""
SETTLE = 0.5  # seconds after the report before the memory is read
GL_DEFAULT = {"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}  # WebKit's default, stated: see --gl

# Targets: (figure, against, the largest ratio ours / theirs). Against the bare windows they
# depend on the path: without GL (no render node) ours must be well below them; with GL (a
# render node, or --gl) never above. Against a Chromium app window they are the same either way.
WITHOUT_GL_TARGETS = [
    ("time", "bare-load", 0.90), ("time", "bare-show", 0.90),
    ("rss", "bare-load", 0.90), ("rss", "bare-show", 0.90),
    ("uss", "bare-load", 0.75), ("uss", "bare-show", 0.75),
]
GL_TARGETS = [
    ("time", "bare-load", 1.00), ("time", "bare-show", 1.00),
    ("rss", "bare-load", 1.00), ("rss", "bare-show", 1.00),
]
CHROMIUM_TARGETS = [
    ("time", "chromium", 1.00), ("pss", "chromium", 0.80), ("uss", "chromium", 0.90),
]


def parse():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ours", required=True)
    p.add_argument("--base", help="another build of the program, measured alongside")
    p.add_argument("--reference", required=True, help="talvo-startup-reference")
    p.add_argument("--chromium", default=shutil.which("chromium"),
                   help="Chromium's program (default: chromium on PATH); 'none' to leave out")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--gl", action="store_true",
                   help="every web view on WebKit's GL path, as on a machine with a GPU")
    p.add_argument("--verbose", action="store_true", help="print every run's processes")
    return p.parse_args()


def children_map():
    kids = {}
    for pid, _, ppid in e2e.processes():
        kids.setdefault(ppid, []).append(pid)
    return kids


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def tree(root, marker=None):
    """root, everything under it, and (with marker) every process whose command line names
    marker, such as a crash handler that left the tree, with what is under those."""
    kids, found, todo = children_map(), set(), [root]
    if marker:
        todo += [pid for pid, _, _ in e2e.processes() if marker in cmdline(pid)]
    while todo:
        pid = todo.pop()
        if pid in found:
            continue
        found.add(pid)
        todo += kids.get(pid, [])
    return found


def memory_kib(pids):
    """{pid: (name, rss, pss, uss)} in KiB, from smaps_rollup."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = {}
                for line in f.read().splitlines()[1:]:
                    key, _, rest = line.partition(":")
                    fields[key] = int(rest.split()[0])
        except (OSError, ValueError, IndexError):
            continue  # ended meanwhile, or a kernel thread
        uss = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        out[pid] = (name, fields.get("Rss", 0), fields.get("Pss", 0), uss)
    return out


def composites_with_gl(pids):
    """Whether any WebKit web process among `pids` has the GL compositor's threads; None when
    there is no web process (Chromium)."""
    threads = [e2e.thread_names(pid) or [] for pid in pids
               if e2e.command_name(pid) == e2e.WEB_PROCESS]
    if not threads:
        return None
    return any("Compositor" in name for names in threads for name in names)


class Program:
    def __init__(self, name, program, args, session, extra_env=None, marker=None, setup=None):
        self.name, self.program, self.args, self.marker = name, program, args, marker
        # Each keeps a HOME of its own across its runs (a warm start, as a user's), so that
        # caches shared by name, such as Mesa's shader cache, cannot favour one.
        self.home = os.path.join(session.dir, "home-" + name)
        os.makedirs(self.home, exist_ok=True)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                    "XDG_CACHE_HOME": f"{self.home}/.cache",
                    "XDG_DATA_HOME": f"{self.home}/.local/share", **(extra_env or {})}
        if setup:
            setup(self)
        self.times, self.rss, self.pss, self.uss, self.processes = [], [], [], [], []
        self.gl = []  # per run: whether its web process composited with GL


def chromium(session, program):
    def setup(p):
        # Chromium trusts what the NSS database under its HOME trusts, not the system bundle.
        nssdb = os.path.join(p.home, ".pki", "nssdb")
        os.makedirs(nssdb, exist_ok=True)
        subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-N", "--empty-password"], check=True,
                       capture_output=True)
        subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-A", "-t", "C,,", "-n", "talvo-test-ca",
                        "-i", session.ca.cert], check=True, capture_output=True)
    profile = os.path.join(session.dir, "home-chromium", "profile")
    args = [f"--app={URL}", "--disable-gpu", f"--user-data-dir={profile}", "--no-first-run",
            "--no-default-browser-check", "--password-store=basic"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return Program("chromium", program, args, session, marker=profile, setup=setup)


def one_run(session, p, verbose=False):
    session.reset()
    session.server.serve("app.talvo.test", {"/app/water": PAGE})
    start = time.monotonic()
    app = session.launch(p.program, args=p.args, env=p.env)
    session.server.wait_report(lambda r: r["kind"] == "loaded", timeout=60)
    with session.server.lock:
        arrived = session.server.reports[0]["time"]
    elapsed = arrived - start
    time.sleep(SETTLE)
    pids = tree(app.pid, p.marker)
    mem = memory_kib(pids)
    gl = composites_with_gl(pids)
    if verbose:
        print(f"  {p.name}: {elapsed * 1000:.0f} ms, " + ", ".join(
            f"{n} {r / 1024:.0f}/{s / 1024:.0f}/{u / 1024:.0f}" for n, r, s, u in mem.values()),
            flush=True)
    app.window().close()
    status = app.wait(30)
    if status != 0 and p.name != "chromium":
        raise SystemExit(f"{p.program} did not exit cleanly ({status}): {app.stderr}")
    for pid in tree(app.pid, p.marker) - {app.pid}:  # a crash handler that outlives its browser
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    return elapsed, mem, gl


def gl_column(runs):
    if not runs or None in runs:
        return "-"
    return "yes" if all(runs) else "no" if not any(runs) else "mixed"


def spread(values):
    return f"{min(values):.0f}-{max(values):.0f}"


def main():
    args = parse()
    if not e2e.in_namespace():
        # Each program's build folder, at its own path: one under /tmp would be covered by the
        # world's fresh /tmp otherwise (<build>/bin/<program>, whose share/ it reads too).
        builds = {os.path.dirname(os.path.dirname(os.path.abspath(program)))
                  for program in (args.ours, args.base, args.reference) if program}
        shares = [arg for build in sorted(builds) for arg in ("--share", build)]
        os.execv(sys.executable, [sys.executable, os.path.join(HARNESS, "ns_run.py"),
                                  "--timeout", str(120 + 60 * args.runs), *shares,
                                  os.path.abspath(__file__), *sys.argv[1:]])
    env = GL_DEFAULT if args.gl else None
    with e2e.Session() as session:
        programs = [Program("ours", args.ours, [], session, env)]
        if args.base:
            programs.append(Program("base", args.base, [], session, env))
        programs += [Program("bare-load", args.reference, ["--load-first", URL], session, env),
                     Program("bare-show", args.reference, ["--show-first", URL], session, env)]
        # Chromium's drawing does not follow WebKit's variable: it has no place in --gl.
        wanted = args.chromium and args.chromium != "none" and shutil.which(args.chromium)
        if wanted and not args.gl:
            if shutil.which("certutil"):
                programs.append(chromium(session, args.chromium))
            else:  # its NSS database takes the test CA through certutil
                print("chromium left out: certutil (Debian's libnss3-tools) is not installed",
                      file=sys.stderr)
        # One unmeasured run of each warms the file cache and each program's HOME alike.
        for p in programs:
            one_run(session, p)
        for r in range(args.runs):
            # Each round in another order, so that none always follows the same one.
            order = programs[r % len(programs):] + programs[:r % len(programs)]
            for p in order:
                t, mem, gl = one_run(session, p, args.verbose)
                p.gl.append(gl)
                p.times.append(t * 1000)
                p.rss.append(sum(m[1] for m in mem.values()) / 1024)
                p.pss.append(sum(m[2] for m in mem.values()) / 1024)
                p.uss.append(sum(m[3] for m in mem.values()) / 1024)
                p.processes.append(len(mem))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"start-up to the first page report, {args.runs} interleaved rounds, "
          f"{'every web view on the GL path, ' if args.gl else ''}load average at the end {load}")
    print(f"{'':10}{'time ms':>16}{'spread':>12}{'RSS MiB':>10}{'spread':>12}{'PSS MiB':>10}"
          f"{'spread':>12}{'USS MiB':>10}{'spread':>12}{'procs':>7}{'GL':>6}")
    for p in programs:
        print(f"{p.name:10}{statistics.median(p.times):16.0f}{spread(p.times):>12}"
              f"{statistics.median(p.rss):10.0f}{spread(p.rss):>12}"
              f"{statistics.median(p.pss):10.0f}{spread(p.pss):>12}"
              f"{statistics.median(p.uss):10.0f}{spread(p.uss):>12}{max(p.processes):7d}"
              f"{gl_column(p.gl):>6}")
    by_name = {p.name: p for p in programs}
    ours = by_name["ours"]
    print("ours / theirs: ratio of medians [per-round ratios min-max]")
    for other in programs[1:]:
        cells = []
        for figure in ("times", "rss", "pss", "uss"):
            a, b = getattr(ours, figure), getattr(other, figure)
            per_round = [x / y for x, y in zip(a, b)]
            cells.append(f"{figure.rstrip('s') if figure == 'times' else figure} "
                         f"{statistics.median(a) / statistics.median(b):.3f} "
                         f"[{min(per_round):.2f}-{max(per_round):.2f}]")
        print(f"  vs {other.name:10} " + "   ".join(cells))
    ok = True
    render_node = e2e.has_render_node()
    # The figures are only worth their targets on the path they claim: with --gl every web view
    # composites with GL; without it, where there is no render node, ours never does.
    for p in programs:
        if p.gl and None not in p.gl:
            want = True if args.gl else (False if p.name == "ours" and not render_node else None)
            if want is not None and any(g != want for g in p.gl):
                ok = False
                print(f"{p.name}: the web view {'did not composite' if want else 'composited'} "
                      f"with GL in {sum(g != want for g in p.gl)} of {len(p.gl)} runs: "
                      "its figures are not those of the path measured")
    with_gl = args.gl or render_node
    print(f"targets for the path {'with' if with_gl else 'without'} GL"
          f"{' (this machine has a render node)' if render_node and not args.gl else ''}")
    targets = (GL_TARGETS if with_gl else WITHOUT_GL_TARGETS) + CHROMIUM_TARGETS
    for figure, against, limit in targets:
        if against not in by_name:
            continue
        key = "times" if figure == "time" else figure
        ratio = statistics.median(getattr(ours, key)) / statistics.median(
            getattr(by_name[against], key))
        met = ratio <= limit
        ok &= met
        print(f"target {figure:4} vs {against:10} <= {limit:.2f}: {ratio:.3f} "
              f"{'met' if met else 'NOT MET'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
