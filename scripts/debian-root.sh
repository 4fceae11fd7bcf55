#!/usr/bin/env bash
# Makes a clean Debian 12 root in ROOT (debootstrap minbase from this
# machine's own package sources, with the same sources inside), with
# PACKAGES installed. Used by the package's clean-root test and by the
# collection's site hosts. Needs root and debootstrap. With KDX_DEBIAN_BASE
# set to a file name, the minbase root is kept there as a tar file the first
# time and unpacked from it after (CI makes one for its run: debootstrap is
# its slowest step).
# Usage: debian-root.sh ROOT [PACKAGE...]
set -euo pipefail
root=$1
shift

# The first Debian archive this machine's apt uses, deb822 or one-line form.
mirror=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
         awk '{print $2}' | grep -v security | head -n 1 || true)
if [ -z "$mirror" ]; then
  mirror=$(grep -h -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' |
           grep -v security | head -n 1 || true)
fi
[ -n "$mirror" ] || { echo "debian-root: no Debian archive in apt's sources" >&2; exit 1; }

mkdir -p "$root"
chmod 755 "$root"  # apt's own user reads its downloads there
base=${KDX_DEBIAN_BASE:-}
if [ -n "$base" ] && [ -s "$base" ]; then
  tar -xpf "$base" -C "$root" --numeric-owner
else
  log=$(mktemp)
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
  if [ -n "$base" ]; then
    tar -cpf "$base.part" -C "$root" --numeric-owner . && mv "$base.part" "$base"
  fi
fi
# The same sources as this machine (updates and security too).
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
# No service starts in it: packages' maintainer scripts only set up.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
if (($#)); then
  mount -t proc proc "$root/proc"
  trap 'umount -l "$root/proc"' EXIT
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    LANG=C.UTF-8 sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends "$@"' \
    sh "$@" >/dev/null
fi
