#!/usr/bin/env bash
# The test suite's benchmark (not a test): in fresh clones of HEAD, the wall
# time of one release build, and of ./scripts/test.sh (both passes, their
# builds included), their ratio (goal: at most 3) and test.sh's lines (goal:
# at most 150 when all pass). Packages already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
work=$(mktemp -d /var/tmp/kdx-bench-suite.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/build"
git clone -q . "$work/test"
now() { date +%s.%N; }
start=$(now)
(cd "$work/build" && ./scripts/build.sh release >/dev/null)
build=$(awk "BEGIN { print $(now) - $start }")
rm -rf "$work/build"
start=$(now)
status=0
(cd "$work/test" && ./scripts/test.sh >"$work/test.log" 2>&1) || status=$?
suite=$(awk "BEGIN { print $(now) - $start }")
lines=$(wc -l <"$work/test.log")
printf '%-28s %10s\n' "one release build (s)" "$(printf '%.0f' "$build")"
printf '%-28s %10s\n' "test.sh, both passes (s)" "$(printf '%.0f' "$suite")"
printf '%-28s %10s\n' "ratio (goal at most 3)" "$(awk "BEGIN { printf \"%.2f\", $suite / $build }")"
printf '%-28s %10s\n' "test.sh's lines" "$lines"
if [ "$status" != 0 ]; then
  tail -n 40 "$work/test.log" >&2
  kept=$(mktemp -d /tmp/kdx-bench-suite-logs.XXXXXX)
  cp -r "$work/test/test-logs/." "$kept/"
  echo "bench-suite: test.sh failed (exit $status); its logs: $kept" >&2
  exit 1
fi
