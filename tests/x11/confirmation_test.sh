#!/usr/bin/env bash
# The confirmation is asked at every start and only an explicit Yes starts
# an update: the real window on Xvfb, real clicks and keys (xdotool), in a
# private network namespace where 192.0.2.10:4000 is a listener whose
# backlog is full, so a connection attempt hangs as on a busy device.
# Each start: click the update button and, at once, Return and Esc (typed
# ahead, before anyone could read the box); the box must still be there.
# Esc later must leave it there too; Return later answers Yes, and the
# history then holds one more started update. The window is killed while it
# connects, and the next start must ask again.
#   confirmation_test.sh KDXUPDT
set -euo pipefail
if [ -z "${KDX_IN_NETNS:-}" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  exec env KDX_IN_NETNS=1 "$here/../e2e/in_netns.sh" "$here/with_xvfb.sh" "$0" "$@"
fi
kdxupdt=$(realpath "$1")
starts=${KDX_STARTS:-8}
# shellcheck source=window_lib.sh
. "$(dirname "$0")/window_lib.sh"
window_test_start
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

unset DBUS_SESSION_BUS_ADDRESS
head -c 4096 /dev/zero >"$work/fw.bin"
window_settings "$work" 4000 "$work/fw.bin"

pids+=("$(hold_device "$work" 4000)") || fail "the listener did not start"

box_shown() { [ -n "$(window_titled 'バージョンアップ')" ]; }
for i in $(seq "$starts"); do
  "$kdxupdt" 2>"$work/stderr" &
  window=$!
  main=""
  for _ in $(seq 300); do
    main=$(window_titled 'KDXアップデートツール')
    [ -n "$main" ] && break
    kill -0 "$window" 2>/dev/null || fail "start $i: the window ended at start: $(cat "$work/stderr")"
    sleep 0.05
  done
  [ -n "$main" ] || fail "start $i: no window within 15 s"
  before=$(started_count)
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 330)) $((Y + 197)) click 1 key Return key Escape
  for _ in $(seq 40); do box_shown && break; sleep 0.05; done
  if ! box_shown; then
    [ "$(started_count)" = "$before" ] || fail "start $i: a key typed ahead answered the confirmation"
    fail "start $i: the click showed no confirmation"
  fi
  sleep 0.7
  box_shown || fail "start $i: a key typed ahead answered the confirmation"
  [ "$(started_count)" = "$before" ] || fail "start $i: an update started with no Yes"
  xdotool key Escape
  sleep 0.3
  box_shown || fail "start $i: Esc answered the confirmation"
  [ "$(started_count)" = "$before" ] || fail "start $i: Esc started an update"
  xdotool key Return
  for _ in $(seq 60); do [ "$(started_count)" = $((before + 1)) ] && break; sleep 0.05; done
  [ "$(started_count)" = $((before + 1)) ] || fail "start $i: Yes did not start the update"
  box_shown && fail "start $i: the confirmation stayed after Yes"
  sleep 1  # connecting now
  kill -9 "$window"
  wait "$window" 2>/dev/null || true
  window=""
done
echo "the confirmation was asked at each of $starts starts"
