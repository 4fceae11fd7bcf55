#!/usr/bin/env bash
# A portal that answers Inhibit after the window stopped waiting (5 s)
# still holds an inhibition: the window closes that late request at once,
# not when the update ends or the window exits. The real window on Xvfb
# with a session bus of its own, slow_portal.py as the portal, and a device
# that refuses the connection (private network namespace), so the update
# ends in a box that stays up meanwhile.
#   slow_portal_test.sh KDXUPDT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KDX_IN_NETNS:-}" ]; then
  exec env KDX_IN_NETNS=1 "$here/../e2e/in_netns.sh" dbus-run-session -- "$here/with_xvfb.sh" \
    "$0" "$@"
fi
kdxupdt=$(realpath "$1")
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
window_test_start
fail() {
  echo "FAIL: $*" >&2
  cat "$work/portal.log" "$work/window.err" >&2 || true
  exit 1
}

head -c 4096 /dev/zero >"$work/fw.bin"
window_settings "$work" 4001 "$work/fw.bin"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
dbus-update-activation-environment DISPLAY
/usr/bin/python3 "$here/slow_portal.py" 6 "$work/portal.log" "$work/ready" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || fail "the portal did not start"

start_window_update windowfocus
end=$(wait_window_titled '接続失敗' 100)
[ -n "$end" ] || fail "no end box"
# The portal answers at 6 s; the close must follow it while the box is up.
for _ in $(seq 80); do grep -q '^close' "$work/portal.log" && break; sleep 0.1; done
path=$(sed -n 's/^inhibit //p' "$work/portal.log")
[ -n "$path" ] || fail "the portal was not asked"
[ "$(cat "$work/portal.log")" = "$(printf 'inhibit %s\nclose %s' "$path" "$path")" ] ||
  fail "the late request was not closed once, at once"
[ -n "$(window_titled '接続失敗')" ] || fail "the box went away by itself"
echo "the late request was closed at once"
