#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those that are missing:
#   install-deps.sh build    building and running the programs (run.sh)
#   install-deps.sh          the above and every test's tools (test.sh)
#   install-deps.sh package  the above and building, checking and trying out
#                            the Debian package
#   install-deps.sh ansible  the above and Ansible with its linter, for the
#                            kdx.firmware collection
# Needs root, or sudo. apt's own output goes to a log file, named on failure.
set -euo pipefail

build=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-ipafont-gothic qt6-translations-l10n
  scdoc librsvg2-bin
)
tests=(
  clang clang-format libclang-rt-14-dev libqt6test6 libgtest-dev libgmock-dev
  iproute2 util-linux strace dpkg-dev locales python3
  xvfb xdotool libxcb1-dev
  dbus at-spi2-core python3-pyatspi python3-dbus python3-gi x11-utils
  openbox dunst wmctrl xinput xdg-desktop-portal xdg-desktop-portal-gtk qt6-wayland
  fonts-vlgothic fonts-noto-cjk fonts-takao-gothic
)
case "${1:-test}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${tests[@]}") ;;
  package)
    packages=("${build[@]}" "${tests[@]}" build-essential debhelper lintian devscripts
              desktop-file-utils appstream debootstrap) ;;
  ansible)
    packages=("${build[@]}" "${tests[@]}" ansible-core ansible-lint openssh-client debootstrap) ;;
  *) echo "usage: install-deps.sh [build | test | package | ansible]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: installing them needs root; run this script as root, or install them" \
         "as root first: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
log=${TMPDIR:-/tmp}/kdxupdt-install-deps.log
echo "install-deps: installing ${missing[*]}"
echo "install-deps: apt's output goes to $log"
# Another package manager (a fresh machine's unattended upgrades at boot)
# is waited for, up to 10 minutes, and said once.
wait_lock=(-o DPkg::Lock::Timeout=600)
: >"$log"
{ "${sudo[@]}" apt-get "${wait_lock[@]}" update -q &&
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_lock[@]}" install -y -q \
    --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1 &
apt_pid=$!
. "$(dirname "$0")/progress.sh"
said=""
say_lock_wait() {
  if [ -z "$said" ] && grep -q 'Waiting for cache lock' "$log"; then
    progress_done
    echo "install-deps: another package manager holds apt's lock; waiting for it (up to 10 minutes)"
    said=1
  fi
}
if ! progress_follow "$apt_pid" apt "$log" "install-deps:" say_lock_wait; then
  echo "install-deps: installing failed; the last lines of $log:" >&2
  tail -n 15 "$log" | sed 's/^/  /' >&2
  exit 1
fi
echo "install-deps: done"
