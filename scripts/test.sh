#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the same tests under the address and undefined-behaviour sanitizers.
# SANITIZE=0 skips the second run. The sanitizer build runs beside the
# first run's tests. The builds' and the tests' full output goes to log
# files (named as they start); shown here are each pass's failing tests
# with their output, its summary and its skipped tests with their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
logs=${KDX_TEST_LOGS:-$PWD/test-logs}
mkdir -p "$logs"

# build VARIANT [COMMAND...]: the build's output to a log, its end shown
# if it fails; COMMAND runs it (nice, for a build beside the tests).
build() {
  local variant=$1
  shift
  if ! "$@" ./scripts/build.sh "$variant" >"$logs/build-$variant.log" 2>&1; then
    tail -n 40 "$logs/build-$variant.log" >&2
    echo "test.sh: the $variant build failed" >&2
    return 1
  fi
}
say_build() { echo "test.sh: building $1 (output: $logs/build-$1.log)"; }

# Ends a process this script started, and what it started.
end_tree() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

# The tests run with a home of their own and none of the user's XDG
# folders set: the user's settings and history are never touched, and a
# test that falls back to the default folders is found below.
home=$(mktemp -d /tmp/kdx-test-home.XXXXXX)
sanitize_build=""
trap '[ -z "$sanitize_build" ] || end_tree "$sanitize_build"; rm -rf "$home"' EXIT
in_own_home() { env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME HOME="$home" "$@"; }
nothing_in_home() {
  local written
  written=$(find "$home" \( -name RIVURER.INI -o -name 'kdxupdt*' -o -name '*.jsonl' \) -print)
  if [ -n "$written" ]; then
    echo "test.sh: tests wrote into the home folder (the user's own, outside tests):" >&2
    echo "$written" | sed 's/^/  /' >&2
    exit 1
  fi
}

# Most tests sleep at the device's pace, so more run at once than there are
# cores; those that measure time are labelled timed and run alone.
jobs=${KDX_TEST_JOBS:-$(($(nproc) * 4))}

# run_tests DIR NAME [CTEST OPTION...] [-- ENV...]: ctest in DIR, its output
# to a log; shows the failing tests' output, ctest's summary (passed,
# failed, not run) and each skipped test with its reason (its last line).
run_tests() {
  local dir=$1 name=$2 log="$logs/tests-$2.log" junit="$logs/tests-$2.xml" status=0
  local options=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  echo "test.sh: running the $name tests (output: $log)"
  (cd "$dir" && in_own_home env "$@" ctest --output-on-failure -j "$jobs" \
    --output-junit "$junit" "${options[@]}") >"$log" 2>&1 || status=$?
  # A failing test's lines run from its result line to the next test's.
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 ~ /\*\*\*/) }
       /^ *Start +[0-9]+: / { show = 0 }
       /tests passed, / { show = 0; summary = 1 }
       /^The following tests did not run:/ { summary = 0 }
       show || summary' "$log"
  [ -e "$junit" ] && python3 tests/support/skipped_tests.py "$junit"
  return "$status"
}

say_build release
build release || exit 1
# The sanitizer build runs beside the release tests, which mostly wait at
# the device's pace; at the lowest priority, so the tests keep the CPU they
# need (the timed ones measure time).
sanitize=${SANITIZE:-1}
if [ "$sanitize" != 0 ]; then
  say_build sanitize
  build sanitize nice -n 19 &
  sanitize_build=$!
fi
status=0
run_tests build release || status=$?
[ "$status" = 0 ] || exit "$status"
nothing_in_home
# The sanitizers look into the system's own code: the in-process tests, the
# offscreen window and the programs end to end. The real desktop's
# services, the sandbox and the timed tests would only be slower there.
if [ "$sanitize" != 0 ]; then
  built=0
  wait "$sanitize_build" || built=$?
  sanitize_build=""
  [ "$built" = 0 ] || exit 1
  run_tests build-sanitize sanitizer -LE 'desktop|sandbox|timed' -- ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
  nothing_in_home
fi
