#!/usr/bin/env bash
# The transfer benchmark (not part of the tests): paced transfers of 64 KiB,
# 1 MiB and 4 MiB, then unpaced 1 MiB and 1 GiB runs for peak memory and
# throughput, against the emulator on 192.0.2.10; then a fleet of 50
# emulators (192.0.2.100-149) updated at once by kdxupdt-cli --fleet beside
# one updated alone. All in a private network namespace. Prints tables and
# writes JSON (default bench/results.json).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-bench/results.json}")
./scripts/install-deps.sh
./scripts/build.sh release >/dev/null
export KDX_OUT="$out"
tests/e2e/in_netns.sh bash -c '
  state=$(mktemp -d)
  export XDG_STATE_HOME=$state  # the fleet writes its history there, not the user'\''s
  ./build/kdxupdt-devsim --address 192.0.2.10 --port 55550 --discard --switch-requests 0 \
      --log /dev/null > /dev/null &
  sims=($!)
  for i in $(seq 100 149); do
    ip addr add 192.0.2.$i/24 dev lo
    ./build/kdxupdt-devsim --address 192.0.2.$i --port 55551 --discard --switch-requests 0 \
        --log /dev/null > /dev/null &
    sims+=($!)
  done
  sleep 0.5
  ./build/kdxupdt-bench 55550 "$KDX_OUT" ./build/kdxupdt-cli 55551; status=$?
  kill "${sims[@]}"; wait 2>/dev/null
  rm -rf "$state"
  exit $status
'
