#!/usr/bin/env bash
# Start-up to first page load, the program against the minimal reference.
#   bench/startup/run.sh [BUILD_DIR] [RUNS]      (default: build/test, 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/test}
runs=${2:-20}
cmake --build "$build" --target bench-startup-programs -j6 >/dev/null
exec /usr/bin/python3 "$root/bench/startup/run.py" --runs "$runs" \
  --ours "$build/bin/talvo-water-bench" --reference "$build/bin/talvo-startup-reference"
