#!/usr/bin/env bash
# Runs a command on a desktop of real services: a private Xvfb server
# (with_xvfb.sh) and session bus (dbus-run-session), openbox as the window
# manager, dunst for notifications, the AT-SPI bus, and xdg-desktop-portal
# with its GTK backend (started by the bus when first called). DESKTOP is
# what XDG_CURRENT_DESKTOP says ("none": unset); Qt and the portal choose
# their ways from it. The services end with the command; they have a
# runtime folder (XDG_RUNTIME_DIR) of their own.
#   real_desktop.sh DESKTOP COMMAND...
# Exits 77 (skipped) where a service is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
desktop=$1
shift
if [ -z "${KDX_REAL_DESKTOP:-}" ]; then
  for tool in openbox dunst dbus-run-session dbus-update-activation-environment xprop \
      /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gtk \
      /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
      echo "real_desktop.sh: $tool is not installed; skipped" >&2
      exit 77
    fi
  done
  # A runtime folder of its own: the document portal mounts its files
  # there (where it can mount), never in the home folder the tests share,
  # and it is unmounted when the desktop ends.
  runtime=$(mktemp -d /tmp/kdx-runtime.XXXXXX)
  status=0
  env KDX_REAL_DESKTOP=1 XDG_RUNTIME_DIR="$runtime" \
    dbus-run-session -- "$here/with_xvfb.sh" "$0" "$desktop" "$@" || status=$?
  if mountpoint -q "$runtime/doc" 2>/dev/null; then
    fusermount3 -uz "$runtime/doc" 2>/dev/null || umount -l "$runtime/doc" 2>/dev/null || true
  fi
  rm -rf "$runtime" 2>/dev/null || true
  exit "$status"
fi

if [ "$desktop" = none ]; then unset XDG_CURRENT_DESKTOP; else export XDG_CURRENT_DESKTOP=$desktop; fi
# Services the bus starts itself see this display and desktop too.
dbus-update-activation-environment DISPLAY ${XDG_CURRENT_DESKTOP:+XDG_CURRENT_DESKTOP}
log=$(mktemp -d /tmp/kdx-desktop.XXXXXX)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$log"
}
trap finish EXIT

openbox --sm-disable >"$log/openbox" 2>&1 &
pids+=($!)
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$log/atspi" 2>&1 &
pids+=($!)
# The window manager is up when it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
  echo "real_desktop.sh: openbox did not start: $(cat "$log/openbox")" >&2
  exit 1
}
dunst >"$log/dunst" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done
set +e
"$@"
status=$?
set -e
exit "$status"
