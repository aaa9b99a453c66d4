#!/usr/bin/env python3
"""Start-up cost: launch to the panel page's onload, and the peak memory of the process tree.

    run.py --ours PROGRAM --reference PROGRAM [--runs N]

Both programs run in the e2e harness's namespaces, on one X display, against the same page on
the same test server; runs alternate so that drift on the machine hits both alike. A run's
time is from just before the process is started to the arrival of the page's onload report.
Its memory is the sum of VmHWM (peak resident set) over the program and every process under it
(the WebKit web and network processes), read once the page has loaded.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "..", "tests", "e2e", "harness")
sys.path.insert(0, HARNESS)
import talvo_e2e as e2e  # noqa: E402

URL = "https://app.talvo.test/app/water?standalone=1"
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>panel</title>
<script src="/__harness.js"></script></head>
<body onload="e2eReport({kind: 'loaded', run: location.hash || new Date().getTime()})">
<h1>water</h1><p>start-up bench page</p></body></html>"""
SETTLE = 0.3  # seconds after onload before the memory is read


def parse():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ours", required=True)
    p.add_argument("--reference", required=True)
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--limit", type=float, default=1.10, help="allowed ratio ours / reference")
    p.add_argument("--verbose", action="store_true", help="print every run's processes")
    p.add_argument("--fresh-home", action="store_true",
                   help="a new HOME for every run (a first start) instead of one kept across runs")
    return p.parse_args()


def children_map():
    kids = {}
    for pid, _, ppid in e2e.processes():
        kids.setdefault(ppid, []).append(pid)
    return kids


def tree_hwm_kib(root):
    """{pid: (name, VmHWM in KiB)} for root and everything under it."""
    kids, found, todo = children_map(), {}, [root]
    while todo:
        pid = todo.pop()
        todo += kids.get(pid, [])
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            found[pid] = (fields["Name"].strip(), int(fields["VmHWM"].split()[0]))
        except (OSError, KeyError):
            pass
    return found


def one_run(session, program, args, verbose=False, fresh_home=False):
    session.reset()
    session.server.serve("app.talvo.test", {"/app/water": PAGE})
    # Each program keeps a HOME of its own across its runs (a warm start, as a user's), so that
    # caches shared by name, such as Mesa's shader cache, cannot favour either; or a new one
    # for every run (a first start).
    home = os.path.join(session.dir, "home-" + os.path.basename(program))
    if fresh_home:
        home = tempfile.mkdtemp(dir=session.dir)
    os.makedirs(home, exist_ok=True)
    env = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_CACHE_HOME": f"{home}/.cache",
           "XDG_DATA_HOME": f"{home}/.local/share"}
    start = time.monotonic()
    app = session.launch(program, args=args, env=env)
    session.server.wait_report(lambda r: r["kind"] == "loaded", timeout=60)
    with session.server.lock:
        arrived = session.server.reports[0]["time"]
    elapsed = arrived - start
    time.sleep(SETTLE)
    tree = tree_hwm_kib(app.pid)
    memory, processes = sum(kib for _, kib in tree.values()), len(tree)
    if verbose:
        print(f"  {os.path.basename(program)}: {elapsed * 1000:.0f} ms, " + ", ".join(
            f"{name} {kib / 1024:.0f} MiB" for name, kib in tree.values()))
    app.window().close()
    if app.wait(20) != 0:
        raise SystemExit(f"{program} did not exit cleanly: {app.stderr}")
    return elapsed, memory, processes


def describe(name, times, memories, processes):
    times = sorted(times)
    p90 = times[min(len(times) - 1, int(round(0.9 * (len(times) - 1))))]
    mem = statistics.median(memories)
    print(f"{name:10} wall median {statistics.median(times) * 1000:7.1f} ms   "
          f"p90 {p90 * 1000:7.1f} ms   peak memory median {mem / 1024:7.1f} MiB "
          f"(max {max(memories) / 1024:.1f} MiB, {max(processes)} processes)")
    return statistics.median(times), p90, mem


def main():
    args = parse()
    if not e2e.in_namespace():
        os.execv(sys.executable, [sys.executable, os.path.join(HARNESS, "ns_run.py"),
                                  "--timeout", str(60 + 20 * args.runs),
                                  os.path.abspath(__file__), *sys.argv[1:]])
    with e2e.Session() as session:
        # One unmeasured run of each warms the file cache and each program's HOME alike.
        one_run(session, args.ours, [])
        one_run(session, args.reference, [URL])
        results = {"ours": ([], [], []), "reference": ([], [], [])}
        for _ in range(args.runs):
            for name, program, argv in (("ours", args.ours, []),
                                        ("reference", args.reference, [URL])):
                t, m, n = one_run(session, program, argv, args.verbose, args.fresh_home)
                results[name][0].append(t)
                results[name][1].append(m)
                results[name][2].append(n)
    print(f"start-up to panel onload, {args.runs} runs each")
    ours = describe("ours", *results["ours"])
    ref = describe("reference", *results["reference"])
    ratios = [o / r for o, r in zip(ours, ref)]
    print(f"ratio      wall median {ratios[0]:.3f}   p90 {ratios[1]:.3f}   "
          f"peak memory {ratios[2]:.3f}   (limit {args.limit:.2f})")
    ok = ratios[0] <= args.limit and ratios[2] <= args.limit
    print("within the limit" if ok else "OVER THE LIMIT")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
