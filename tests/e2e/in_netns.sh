#!/usr/bin/env bash
# Runs a command in a private network namespace of its own where loopback
# also carries 192.0.2.10, the emulator's address. Nothing leaves it.
# Without user namespaces, a test exits 77 (skipped); listing tests needs none.
set -euo pipefail
if ! unshare -rn true 2>/dev/null; then
  for arg in "$@"; do
    [ "$arg" = --gtest_list_tests ] && exec "$@"
  done
  echo "in_netns.sh: user namespaces are not available here; skipped" >&2
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && ip addr add 192.0.2.10/24 dev lo && exec "$@"' sh "$@"
