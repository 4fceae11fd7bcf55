#!/usr/bin/env bash
# The desktop knows an update runs: the real window on Xvfb with a session
# bus of its own, where fake_desktop.py plays the portal, the notification
# server and the task bar, and the emulator is the device (private network
# namespace). Two updates, by real clicks and keys:
#   1. the window stays active: Inhibit (suspend and idle) with the reason,
#      the progress on the task bar up to 100 %, hidden at the end, the
#      request closed once the result box is answered, no notification;
#   2. another window is in front when it ends: the same, and a
#      notification with the result box's caption and text.
#   desktop_test.sh KDXUPDT KDXUPDT_DEVSIM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KDX_IN_NETNS:-}" ]; then
  exec env KDX_IN_NETNS=1 "$here/../e2e/in_netns.sh" dbus-run-session -- "$here/with_xvfb.sh" \
    "$0" "$@"
fi
kdxupdt=$(realpath "$1")
devsim=$(realpath "$2")
work=$(mktemp -d)
pids=()
window=""
cleanup() {
  [ -n "$window" ] && kill -9 "$window" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- the desktop's log:" >&2
  cat "$work/desktop.log" >&2 || true
  exit 1
}

# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
mkdir -p "$work/store"
head -c 8192 /dev/urandom >"$work/fw.bin"
window_settings "$work" 55550 "$work/fw.bin"

/usr/bin/python3 "$here/fake_desktop.py" "$work/desktop.log" "$work/ready" 2>"$work/desktop.err" &
pids+=($!)
"$devsim" --address 192.0.2.10 --port 55550 --store "$work/store" 2>"$work/devsim.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || fail "the fake desktop did not start: $(cat "$work/desktop.err")"

# One update by the button; with "behind", another window is put in front
# while it runs. Ends with the result box answered.
update() {
  local main box other=""
  main=$(wait_window_titled 'KDXアップデートツール')
  [ -n "$main" ] || fail "no window"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 330)) $((Y + 197)) click 1
  box=$(wait_window_titled 'バージョンアップ' 40)
  [ -n "$box" ] || fail "no confirmation"
  sleep 0.7
  xdotool key Return
  if [ "$1" = active ]; then
    # As a window manager does, the focus goes back to the window.
    sleep 0.3
    xdotool windowfocus --sync "$main"
  else
    xmessage -geometry +0+0 'another window' &
    pids+=($!)
    other=$(wait_window_titled xmessage)
    [ -n "$other" ] || fail "no other window"
    xdotool windowfocus --sync "$other"
  fi
  # The result box: the same title as the confirmation, after the write.
  for _ in $(seq 400); do
    grep -q "received image" "$work/devsim.log" 2>/dev/null && [ -n "$(window_titled 'バージョンアップ')" ] &&
      break
    sleep 0.1
  done
  box=$(window_titled 'バージョンアップ')
  [ -n "$box" ] || fail "no result box"
  sleep 0.7
  xdotool windowfocus --sync "$box" key Return
  for _ in $(seq 50); do [ -z "$(window_titled 'バージョンアップ')" ] && break; sleep 0.1; done
  sleep 0.5
}

"$kdxupdt" 2>"$work/window.err" &
window=$!
update active
cp "$work/desktop.log" "$work/first.log"
: >"$work/devsim.log"
update behind
kill "$window"
wait "$window" 2>/dev/null || true
window=""

reason="KDXアップデートツール: 192.0.2.10:55550 のバージョンアップ中"
entry="launcher application://kdxupdt.desktop"
# Each run: its inhibit, progress from 0 to 100 shown, then hidden, then the
# request closed; the second with the notification while its box is up.
expect_run() {
  local log=$1 n=$2 notify=$3
  local inhibit="inhibit flags=12 reason=$reason /org/freedesktop/portal/desktop/request/kdx/$n"
  grep -qxF "$inhibit" "$log" || fail "run $n: no inhibit line: $inhibit"
  grep -qxF "$entry visible=1 progress=0.00" "$log" || fail "run $n: no progress at 0"
  grep -qxF "$entry visible=1 progress=1.00" "$log" || fail "run $n: no progress at 100"
  [ "$(tail -1 "$log")" = "$entry visible=0 progress=0.00" ] ||
    fail "run $n: the progress was not hidden at the end"
  [ "$(tail -2 "$log" | head -1)" = "close /org/freedesktop/portal/desktop/request/kdx/$n" ] ||
    fail "run $n: the inhibition was not released once the result box was answered"
  if [ "$notify" = yes ]; then
    grep -qxF "notify app=kdxupdt icon=kdxupdt summary=バージョンアップ body=バージョンアップ完了しました entry=kdxupdt" \
      "$log" || fail "run $n: no notification of the result"
  else
    ! grep -q '^notify' "$log" || fail "run $n: a notification while the window was active"
  fi
}
expect_run "$work/first.log" 1 no
sed -n "$(($(wc -l <"$work/first.log") + 1)),\$p" "$work/desktop.log" >"$work/second.log"
expect_run "$work/second.log" 2 yes
[ "$(grep -c '^notify' "$work/desktop.log")" = 1 ] || fail "more than one notification"
echo "the desktop was told of both updates"
