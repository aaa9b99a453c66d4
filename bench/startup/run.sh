#!/usr/bin/env bash
# Start-up to the first page report and the tree's memory: the program against the bare
# WebKitGTK window (loading first, and showing first) and, when Debian's chromium is installed,
# a Chromium app window, in one interleaved run.
#   bench/startup/run.sh [BUILD_DIR] [RUNS] [run.py options: --base OTHER_BUILD/bin/talvo-water-bench,
#                                          --gl for the path of a machine with a GPU]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/test}")  # the runs start in their own HOME
runs=${2:-10}
shift $(( $# < 2 ? $# : 2 ))
cmake --build "$build" --target bench-startup-programs -j6 >/dev/null
exec /usr/bin/python3 "$root/bench/startup/run.py" --runs "$runs" \
  --ours "$build/bin/talvo-water-bench" --reference "$build/bin/talvo-startup-reference" "$@"
