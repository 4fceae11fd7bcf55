#!/usr/bin/env bash
# Installs the built package with apt into a clean Debian 12 root
# (debootstrap from this machine's own package sources, used in a chroot),
# runs the installed programs there (a whole update against the installed
# emulator in a private network namespace), then purges the package with
# what it pulled in and checks that nothing it installed is left behind.
# Run after scripts/package.sh; OUT as given there (default out/).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-out}")
deb=$(ls "$out"/kdxupdt_*_amd64.deb | head -n 1)
cli_deb=$(ls "$out"/kdxupdt-cli_*_amd64.deb | head -n 1)
./scripts/install-deps.sh package

root=$(mktemp -d /var/tmp/kdx-clean-root.XXXXXX)
cleanup() {
  umount -l "$root/proc" 2>/dev/null || true
  umount -l "$root/dev" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
echo "clean-root: debootstrap bookworm into $root"
./scripts/debian-root.sh "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
              DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

in_root apt-get update -q >/dev/null
# The test's own tool (ip), installed before the snapshot.
in_root apt-get install -y -q --no-install-recommends iproute2 >/dev/null
snapshot() {
  (cd "$root" && find etc usr opt var/lib srv -xdev \
     -path var/lib/apt -prune -o -path var/lib/dpkg -prune -o \
     -path var/cache -prune -o -path var/log -prune -o -print 2>/dev/null | sort)
}
snapshot >"$root/../kdx-before.txt"

cp "$deb" "$cli_deb" "$root/tmp/"
# The headless package alone: what a site host gets. It may pull in
# nothing a clean root lacks.
echo "clean-root: apt-get install ./$(basename "$cli_deb")"
in_root dpkg-query -W -f='${Package}\n' | sort >"$root/tmp/before-cli.txt"
in_root apt-get install -y -q "/tmp/$(basename "$cli_deb")" >/dev/null
in_root dpkg-query -W -f='${Package}\n' | sort >"$root/tmp/after-cli.txt"
pulled=$(comm -13 "$root/tmp/before-cli.txt" "$root/tmp/after-cli.txt" | grep -v '^kdxupdt-cli$' || true)
if [ -n "$pulled" ]; then
  echo "clean-root: the headless package pulled in: $pulled" >&2
  exit 1
fi
in_root kdxupdt-cli --version
grep -qx 'd /run/lock/kdxupdt 1777 root root -' "$root/usr/lib/tmpfiles.d/kdxupdt-cli.conf" ||
  { echo "clean-root: no boot entry for the lock folder" >&2; exit 1; }
[ ! -e "$root/usr/bin/kdxupdt" ] || { echo "clean-root: the window came with kdxupdt-cli" >&2; exit 1; }
echo "clean-root: apt-get install ./$(basename "$deb")"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >/dev/null
{ in_root dpkg -L kdxupdt; in_root dpkg -L kdxupdt-cli; } | sort >"$root/tmp/owned.txt"

in_root kdxupdt-cli --version
in_root kdxupdt-cli --help | head -n 2
in_root kdxupdt --version
in_root man -w kdxupdt-cli 2>/dev/null || true
in_root sh -c 'head -c 150000 /dev/urandom > /tmp/fw.bin && mkdir -p /tmp/store'
# The installed emulator's sandbox: no other tool needed for the network.
in_root kdxupdt-devsim --sandbox --store /tmp/store -- \
  kdxupdt-cli --yes --no-save 192.0.2.10 55550 /tmp/fw.bin
cmp "$root/tmp/fw.bin" "$root/tmp/store/192.0.2.10/image-1.bin"
echo "clean-root: the installed emulator received the image byte for byte"

in_root apt-get purge -y -q --autoremove kdxupdt kdxupdt-cli >/dev/null 2>&1
left=0
while read -r path; do
  case $path in */) continue ;; esac
  if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then
    echo "clean-root: left behind: $path" >&2
    left=1
  fi
done <"$root/tmp/owned.txt"
snapshot >"$root/../kdx-after.txt"
# Files under usr/ and opt/ are installed files: none may stay. Elsewhere,
# what the dependencies' maintainer scripts made (a machine id, backups of
# the user database) is shown, not counted.
diff "$root/../kdx-before.txt" "$root/../kdx-after.txt" | sed -n 's/^[<>] //p' >"$root/../kdx-diff.txt" || true
if grep -E '^(usr|opt)/' "$root/../kdx-diff.txt" >&2; then
  echo "clean-root: the files above differ after the purge" >&2
  left=1
fi
if grep -v -E '^(usr|opt)/' "$root/../kdx-diff.txt" >/dev/null; then
  echo "clean-root: made by the dependencies' maintainer scripts, not package files:"
  grep -v -E '^(usr|opt)/' "$root/../kdx-diff.txt" | sed 's/^/  /'
fi
rm -f "$root/../kdx-before.txt" "$root/../kdx-after.txt" "$root/../kdx-diff.txt"
[ "$left" = 0 ] || exit 1
echo "clean-root: installed, ran and purged without a trace"
