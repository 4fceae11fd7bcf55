#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the same tests under the address and undefined-behaviour sanitizers.
# SANITIZE=0 skips the second run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh release

# The tests run with a home of their own and none of the user's XDG
# folders set: the user's settings and history are never touched, and a
# test that falls back to the default folders is found below.
home=$(mktemp -d /tmp/kdx-test-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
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

(cd build && in_own_home ctest --output-on-failure -j "$(nproc)")
nothing_in_home
if [ "${SANITIZE:-1}" != 0 ]; then
  ./scripts/build.sh sanitize
  (cd build-sanitize && in_own_home env ASAN_OPTIONS=detect_leaks=1 \
     UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/../tests/lsan.supp \
     ctest --output-on-failure -j "$(nproc)")
  nothing_in_home
fi
