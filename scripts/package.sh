#!/usr/bin/env bash
# Builds the Debian package (and its debug symbols) from debian/ with the
# distribution's hardening, then checks it: lintian with no error or
# warning, hardening-check on every program, the desktop entry and the
# AppStream metadata validated. The packages land in OUT (default out/).
# Then scripts/package-clean-root.sh installs, runs and purges it in a
# clean Debian root.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-out}")
./scripts/install-deps.sh package

# Built from a copy, so the work tree gets no build products of debhelper
# and the packages do not land beside the repository.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/.*KDX_VERSION "\(.*\)".*/\1/p' app/resources/version.h)
src="$work/kdxupdt-$version"
mkdir "$src"
tar --exclude='./build*' --exclude=./.git --exclude=./out --exclude='./obj-*' -cf - . |
  tar -xf - -C "$src"
# The version is written in three places; they must agree.
grep -q "^kdxupdt ($version)" debian/changelog ||
  { echo "package: debian/changelog does not start with version $version" >&2; exit 1; }
grep -q "<release version=\"$version\"" data/metainfo/*.metainfo.xml ||
  { echo "package: the AppStream metadata has no release $version" >&2; exit 1; }
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)" >"$work/build.log" 2>&1) ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
cp "$work"/kdxupdt_*.deb "$work"/kdxupdt-cli_*.deb "$work"/kdxupdt-dbgsym_*.*deb \
  "$work"/kdxupdt-cli-dbgsym_*.*deb "$work"/*.changes "$work"/*.buildinfo "$out"/
deb=$(ls "$out"/kdxupdt_"$version"_*.deb)
cli_deb=$(ls "$out"/kdxupdt-cli_"$version"_*.deb)
for d in "$cli_deb" "$deb"; do
  echo "package: $d"
  dpkg-deb --field "$d" Package Version Depends
done
# The headless package: the C and C++ runtimes, nothing of a window system.
cli_depends=$(dpkg-deb --field "$cli_deb" Depends)
if echo "$cli_depends" | grep -E -i 'qt|font|libgl|libx|wayland' >&2; then
  echo "package: kdxupdt-cli depends on a window system" >&2
  exit 1
fi
dpkg-deb --field "$deb" Depends | grep -q "kdxupdt-cli (= $version)" ||
  { echo "package: kdxupdt does not depend on kdxupdt-cli $version" >&2; exit 1; }

# lintian: no error and no warning; the rest is shown.
lintian --allow-root --fail-on error,warning --display-info --pedantic "$out"/*.changes

# Hardening of each program, and that they are stripped.
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$cli_deb" "$root"
if dpkg-deb --contents "$cli_deb" | grep -E 'usr/bin/kdxupdt$|applications|icons' >&2; then
  echo "package: kdxupdt-cli holds the window's files" >&2
  exit 1
fi
# The behaviour page is the command line's too (sites install kdxupdt-cli alone).
dpkg-deb --contents "$cli_deb" | grep -q 'man7/kdxupdt-behaviour.7.gz$' ||
  { echo "package: kdxupdt-cli lacks kdxupdt-behaviour(7)" >&2; exit 1; }
# Each program says the package's version.
for program in kdxupdt kdxupdt-cli kdxupdt-devsim; do
  [ "$("$root/usr/bin/$program" --version)" = "$program $version" ] ||
    { echo "package: $program --version does not say $version" >&2; exit 1; }
done
for program in kdxupdt kdxupdt-cli kdxupdt-devsim; do
  # Control-flow protection needs every linked object built for it, which
  # this release's libraries are not; the rest must all be there.
  hardening-check --nocfprotection "$root/usr/bin/$program"
  if file "$root/usr/bin/$program" | grep -q 'not stripped'; then
    echo "package: $program is not stripped" >&2
    exit 1
  fi
done
desktop-file-validate "$root/usr/share/applications/kdxupdt.desktop"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml
for size in 16 24 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/kdxupdt.png" ] ||
    { echo "package: no ${size}x${size} icon" >&2; exit 1; }
done
for page in man1/kdxupdt.1 man1/kdxupdt-cli.1 man1/kdxupdt-devsim.1 man7/kdxupdt-behaviour.7; do
  [ -s "$root/usr/share/man/$page.gz" ] ||
    { echo "package: no manual page $page" >&2; exit 1; }
done
"$root/usr/bin/kdxupdt-cli" --version
echo "package: built and checked"
