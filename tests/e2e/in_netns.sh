#!/usr/bin/env bash
# Runs a command in a private network namespace of its own where loopback
# also carries 192.0.2.10, the emulator's address. Nothing leaves it.
# A user namespace makes one without root; as root, where user namespaces
# are off, a plain network namespace does. Where neither can be made, a
# test exits 77 (skipped); listing tests needs none.
set -euo pipefail
if unshare -rn true 2>/dev/null; then
  how=(-rn)
elif [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  how=(-n)
else
  for arg in "$@"; do
    [ "$arg" = --gtest_list_tests ] && exec "$@"
  done
  echo "in_netns.sh: no private network namespace can be made here; skipped" >&2
  exit 77
fi
exec unshare "${how[@]}" sh -c 'ip link set lo up && ip addr add 192.0.2.10/24 dev lo && exec "$@"' sh "$@"
