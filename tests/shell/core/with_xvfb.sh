#!/usr/bin/env bash
# with_xvfb.sh EXPECTED_STATUS PROGRAM [ARGS...]: runs PROGRAM on an X server of its own and
# passes when it exits with EXPECTED_STATUS. Xvfb picks a free display itself (-displayfd), so
# tests running side by side never race for one.
set -u
expected=$1
shift
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
if ! read -r -t 20 number <"$dir/display"; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected" >&2
  exit 1
fi
exit 0
