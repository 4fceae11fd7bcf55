#!/usr/bin/env bash
# Runs a command in a private mount namespace of its own, where it may mount
# a small file system of its own. A user namespace makes one without root;
# as root, where user namespaces are off (a container, a chroot), a plain
# mount namespace does. Where neither can be made, exits 77 (skipped).
set -euo pipefail
if unshare -rm true 2>/dev/null; then
  how=(-rm)
elif [ "$(id -u)" -eq 0 ] && why=$(unshare -m true 2>&1); then
  how=(-m)
else
  # unshare's own words say why (in a chroot whose root is not a mount
  # point: "cannot change root filesystem propagation").
  why=${why:-$(unshare -rm true 2>&1 | tail -n 1)}
  echo "in_mountns.sh: no private mount namespace can be made here (${why##*$'\n'}); skipped" >&2
  exit 77
fi
exec unshare "${how[@]}" "$@"
