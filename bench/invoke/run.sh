#!/usr/bin/env bash
# Builds and runs the invoke benches and prints the figures: the round trip in the real web view
# (on an X display of its own) and the native share of a call.
#   bench/invoke/run.sh [build-dir]      (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target talvo_bench_invoke talvo_bench_invoke_native >/dev/null

figures=$(python3 tests/e2e/harness/xdisplay.py --screen 1280x800x24 -- \
          "$build/bench/invoke/talvo_bench_invoke")
python3 - "$figures" <<'PY'
import json, sys
d = json.loads(sys.argv[1])
print("round trip of one call that does nothing (10,000 calls each, interleaved)")
print(f"{'':10}{'page clock, batches of 100':>30}{'host clock, per call':>30}")
print(f"{'':10}{'p50 us':>15}{'p99 us':>15}{'p50 us':>15}{'p99 us':>15}")
for m in ["bare", "relay", "relayerr", "shell", "shellraw"]:
    b, c = d["batches_us"][m], d["per_call_us"][m]
    print(f"{m:10}{b['p50']:15.0f}{b['p99']:15.0f}{c['p50']:15.0f}{c['p99']:15.0f}")
for k, label in [("batches_us", "batches"), ("per_call_us", "per call")]:
    r = d[k]["shell"]["p50"] / d[k]["relay"]["p50"]
    print(f"shell / relay p50 ({label}): {r:.3f}   (target <= 1.1)")
    r = d[k]["shell"]["p50"] / d[k]["relayerr"]["p50"]
    print(f"shell / relayerr p50 ({label}): {r:.3f}")
large = d["large_1mib_ms"]
print(f"1 MiB argument, steady state: {large['shell_string']['n']} batches of 5 calls each, interleaved (page clock, per call)")
for name, s in large.items():
    print(f"  {name:14} p50 {s['p50']:6.2f} ms   min {s['min']:6.2f} ms   p99 {s['p99']:6.2f} ms")
r = large["shell_string"]["p50"] / large["bare_echo"]["p50"]
print(f"shell_string / bare_echo p50: {r:.3f}   (target <= 1.4)")
PY
echo "native share of a call"
"$build/bench/invoke/talvo_bench_invoke_native" 2>/dev/null | sed -n '/^BM_/p'
