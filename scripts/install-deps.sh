#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need,
# and only those that are missing. "install-deps.sh package" adds what
# building, checking and trying out the Debian package needs; "ansible" adds
# Ansible and its linter for the kdx.firmware collection.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
  libgtest-dev libgmock-dev
  fonts-ipafont-gothic qt6-translations-l10n
  iproute2 util-linux strace dpkg-dev locales python3
  xvfb xdotool libxcb1-dev
  scdoc librsvg2-bin
)
if [ "${1:-}" = ansible ]; then
  packages+=(ansible-core ansible-lint openssh-client debootstrap)
fi
if [ "${1:-}" = package ]; then
  packages+=(build-essential debhelper lintian devscripts desktop-file-utils appstream
             debootstrap)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
