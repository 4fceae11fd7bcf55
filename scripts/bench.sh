#!/usr/bin/env bash
# The benchmark (not part of the tests): paced transfers of 64 KiB, 1 MiB
# and 4 MiB, then unpaced 1 MiB and 1 GiB runs for peak memory and
# throughput, against the emulator on 192.0.2.10; then fleets of 1, 50, 200
# and 1000 emulators (192.0.2.100-199, ten ports each) updated at once by
# kdxupdt-cli --fleet and by xargs -P of single updates, beside one device
# alone. All in a private network namespace. Prints tables and writes JSON
# (default bench/results.json).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-bench/results.json}")
./scripts/install-deps.sh
./scripts/build.sh release >/dev/null
export KDX_OUT="$out"
tests/e2e/in_netns.sh bash -c '
  state=$(mktemp -d)
  export XDG_STATE_HOME=$state  # the history goes there, not to the user'\''s
  ulimit -n "$(ulimit -Hn)"
  ./build/kdxupdt-devsim --address 192.0.2.10 --port 55550 --discard --switch-requests 0 \
      --log /dev/null > /dev/null &
  sims=($!)
  for a in $(seq 100 199); do
    ip addr add 192.0.2.$a/24 dev lo
    for p in $(seq 55551 55560); do
      ./build/kdxupdt-devsim --address 192.0.2.$a --port $p --discard --switch-requests 0 \
          --log /dev/null > /dev/null &
      sims+=($!)
    done
  done
  for _ in $(seq 100); do
    [ "$(ss -Hltn | wc -l)" -ge 1001 ] && break
    sleep 0.2
  done
  ./build/kdxupdt-bench 55550 "$KDX_OUT" ./build/kdxupdt-cli 55551; status=$?
  kill "${sims[@]}"; wait 2>/dev/null
  rm -rf "$state"
  exit $status
'
