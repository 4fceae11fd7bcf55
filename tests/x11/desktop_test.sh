#!/usr/bin/env bash
# The desktop knows an update runs: the real window on a desktop of real
# services (real_desktop.sh XFCE: openbox, dunst, xdg-desktop-portal with
# its GTK backend, which takes Inhibit and then refuses it for suspend),
# what crosses the bus logged by bus_log.py, and the emulator as the device
# (private network namespace). logind and the screen saver are stand-ins
# (sleep_guard.py): neither can run here. Three updates, by real keys:
#   1. a whole update, the window active: the portal refuses, so logind's
#      lock is held, one, until the result box is answered; the task bar
#      rises once from 0 to 100 % and is hidden at the end; no notification;
#   2. no logind, another window in front, then the device refuses the
#      connection: the screen saver's inhibition, released at the end, and
#      the error box told as a notification;
#   3. nothing gives an inhibition: the user is told, once.
#   desktop_test.sh KDXUPDT KDXUPDT_DEVSIM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KDX_IN_NETNS:-}" ]; then
  exec env KDX_IN_NETNS=1 "$here/../e2e/in_netns.sh" "$here/real_desktop.sh" XFCE "$0" "$@"
fi
kdxupdt=$(realpath "$1")
devsim=$(realpath "$2")
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
window_test_start
fail() {
  echo "FAIL: $*" >&2
  for f in bus.log guards.log window.err; do
    echo "--- $f:" >&2
    cat "$work/$f" >&2 || true
  done
  exit 1
}

mkdir -p "$work/store"
head -c 300000 /dev/urandom >"$work/fw.bin"
window_settings "$work" 55550 "$work/fw.bin"

# waits for READY_FILE, made by a helper started just before
ready() {
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "$2 did not start"
}
# A bus of its own in place of the system bus, for the logind stand-in.
mkfifo "$work/address"
dbus-daemon --session --nofork --print-address=3 3>"$work/address" 2>/dev/null &
pids+=($!)
read -r DBUS_SYSTEM_BUS_ADDRESS <"$work/address"
export DBUS_SYSTEM_BUS_ADDRESS
/usr/bin/python3 "$here/bus_log.py" "$work/bus.log" "$work/bus.ready" &
pids+=($!)
ready "$work/bus.ready" "the bus log"
/usr/bin/python3 "$here/sleep_guard.py" logind "$work/guards.log" "$work/logind.ready" &
logind=$!
pids+=("$logind")
ready "$work/logind.ready" "logind's stand-in"
"$devsim" --address 192.0.2.10 --port 55550 --store "$work/store" 2>"$work/devsim.log" &
pids+=($!)

# Starts the window, and an update by Return on the window and in the
# question; with "behind HOLDER", another window is put in front while the
# connection waits in the full backlog of HOLDER (hold_device), which then
# ends: the next SYN is refused. A device that refuses at once would fail
# within 200 ms, often before the other window is in front.
start_update() {
  local other
  start_window_update windowactivate
  if [ "$1" = behind ]; then
    xmessage -geometry +0+0 'another window' &
    pids+=($!)
    other=$(wait_window_titled xmessage)
    [ -n "$other" ] || fail "no other window"
    xdotool windowactivate --sync "$other"
    kill "$2"
  fi
}
# Waits for the box TITLE that ends the update, checks what holds the
# machine awake then (CHECK, a command), answers it and ends the window.
end_update() {
  local box
  box=$(wait_window_titled "$1" 300)
  [ -n "$box" ] || fail "no box $1"
  sleep 0.7
  "$2"
  xdotool windowactivate --sync "$box" key Return
  for _ in $(seq 50); do [ -z "$(window_titled "$1")" ] && break; sleep 0.1; done
  sleep 0.5
  kill "$window"
  wait "$window" 2>/dev/null || true
  window=""
}
count() { grep -c -xF "$1" "$2" || true; }
reason="KDXアップデートツール: 192.0.2.10:55550 のバージョンアップ中"

# 1. The portal refuses; logind holds the machine until the box is answered.
logind_held() {
  [ "$(count "logind inhibit what=sleep:idle who=kdxupdt why=$reason mode=block" \
    "$work/guards.log")" = 1 ] || fail "update 1: logind's lock was not taken once"
  [ "$(count "logind released" "$work/guards.log")" = 0 ] ||
    fail "update 1: logind's lock was released before the end"
}
start_update active
end_update 'バージョンアップ' logind_held
grep -q "image complete, 300000 bytes" "$work/devsim.log" || fail "update 1: the device has no image"
[ "$(grep -c . "$work/guards.log")" = 2 ] && [ "$(tail -1 "$work/guards.log")" = "logind released" ] ||
  fail "update 1: logind's lock was not released once at the end"
[ "$(count "portal inhibit flags=12 reason=$reason" "$work/bus.log")" = 1 ] ||
  fail "update 1: the portal was not asked once"
[ "$(count "portal response code=2" "$work/bus.log")" = 1 ] || fail "update 1: the portal did not refuse"
! grep -q '^notify' "$work/bus.log" || fail "update 1: a notification while the window was active"
# The task bar: one line from 0 to 100 %, then hidden.
grep '^launcher' "$work/bus.log" >"$work/launcher.log"
[ "$(head -1 "$work/launcher.log")" = "launcher visible=1 progress=0.00" ] || fail "the bar did not start at 0"
[ "$(tail -1 "$work/launcher.log")" = "launcher visible=0 progress=0.00" ] || fail "the bar was not hidden"
[ "$(tail -2 "$work/launcher.log" | head -1)" = "launcher visible=1 progress=1.00" ] ||
  fail "the bar did not end at 100 %"
head -n -1 "$work/launcher.log" | sed 's/.*progress=//' | sort -n -c ||
  fail "the task bar's value fell back: $(tr '\n' ' ' <"$work/launcher.log")"
[ "$(count "launcher visible=1 progress=1.00" "$work/launcher.log")" = 1 ] || fail "the bar filled twice"

# 2. No logind: the screen saver's inhibition; the device refuses; the
# error box is told as a notification, the window being behind.
kill "$logind"
window_settings "$work" 4001 "$work/fw.bin"
/usr/bin/python3 "$here/sleep_guard.py" screensaver "$work/guards.log" "$work/saver.ready" &
saver=$!
pids+=("$saver")
ready "$work/saver.ready" "the screen saver's stand-in"
: >"$work/bus.log"
: >"$work/guards.log"
saver_held() {
  [ "$(cat "$work/guards.log")" = "screensaver inhibit app=kdxupdt reason=${reason/55550/4001}" ] ||
    fail "update 2: the screen saver's inhibition was not taken once"
}
holder=$(hold_device "$work" 4001) || fail "the listener did not start"
pids+=("$holder")
start_update behind "$holder"
end_update '接続失敗' saver_held
[ "$(tail -1 "$work/guards.log")" = "screensaver released 7" ] || fail "update 2: not released"
[ "$(count "portal response code=2" "$work/bus.log")" = 1 ] || fail "update 2: the portal did not refuse"
[ "$(count "notify summary=接続失敗 body=接続先から応答ありません" "$work/bus.log")" = 1 ] ||
  fail "update 2: the error box was not told as a notification"
[ "$(grep -c '^notify' "$work/bus.log")" = 1 ] || fail "update 2: more than one notification"

# 3. Nothing keeps the machine awake: said once, never silently.
kill "$saver"
: >"$work/bus.log"
: >"$work/window.err"
nothing_held() { :; }
start_update active
end_update '接続失敗' nothing_held
[ "$(grep -c '^notify' "$work/bus.log")" = 1 ] &&
  grep -q '^notify summary=バージョンアップ body=デスクトップのスリープを止められませんでした' "$work/bus.log" ||
  fail "update 3: no word that the desktop may suspend"
[ "$(grep -c 'the desktop may suspend during this update' "$work/window.err")" = 1 ] ||
  fail "update 3: no line on standard error"
echo "the desktop was told of the three updates"
