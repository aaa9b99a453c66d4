#!/usr/bin/env python3
"""Staging through the real web view: a page sends installers of 16 and 64 MiB in 1 MiB base64
pieces; prints MB/s as the page sees it and the shell process's peak resident memory (VmHWM),
which should stay flat as the installer grows.

    python3 bench/update/webview_bench.py --binary build-<you>/bin/talvo-water-test
"""

import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "update"))
from update_e2e import PANEL_HOST, PANEL_PATH, e2e, staging_page  # noqa: E402

MIB = 1 << 20


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


class WebViewStaging(e2e.TestCase):
    def run_size(self, mib):
        content = random.Random(mib).randbytes(mib * MIB)
        name = f"Tool{mib}.AppImage"
        # No signature: install fails at once and the shell stays up to be measured.
        self.serve(PANEL_HOST, {
            PANEL_PATH: staging_page([{"name": name, "url": "/dl/big", "sig": None, "piece": MIB}]),
            "/dl/big": e2e.Response(content, "application/octet-stream"),
        })
        app = self.launch()
        staged = self.wait_report(lambda r: r["kind"] == "staged" and r["name"] == name, timeout=600)
        installed = self.wait_report(lambda r: r["kind"] == "installed" and r["name"] == name, timeout=60)
        self.assertEqual(installed["install"], {"ok": False, "error": "missing update signature"})
        self.assertEqual(staged["results"][-1], {"ok": True, "value": len(content)})
        peak = peak_kib(app.pid)
        path = os.path.join(self.session.tmp, "talvo-update", name)
        self.assertEqual(os.path.getsize(path), len(content))
        app.kill()
        os.remove(path)
        self.session.reset()
        return len(content) / 1e6 / staged["seconds"], peak

    def test_throughput_and_peak_memory(self):
        figures = {mib: self.run_size(mib) for mib in (16, 64)}
        for mib, (rate, peak) in figures.items():
            print(f"\nweb view staging {mib} MiB in 1 MiB pieces: {rate:.1f} MB/s, "
                  f"shell peak RSS {peak / 1024:.1f} MiB", file=sys.stderr)
        growth = figures[64][1] - figures[16][1]
        print(f"peak RSS growth 16 -> 64 MiB: {growth / 1024:.1f} MiB", file=sys.stderr)


if __name__ == "__main__":
    e2e.main()
