#!/usr/bin/env bash
# The question before an update takes only the user's own answer, with the
# same keys on every desktop: the real window on a desktop of real services
# (real_desktop.sh: openbox, dunst, the portal) with XDG_CURRENT_DESKTOP as
# given, real keys (xdotool), in a private network namespace where
# 192.0.2.10:4000 never answers. At each start:
#   1. Return held for 1.5 s on the window opens the question and does not
#      answer it (its auto-repeat and release are not an answer);
#   2. the window manager's close (wmctrl's request and openbox's Alt+F4)
#      and Esc leave it up;
#   3. a fresh Return answers はい: one more update started.
# No key is left down in the X server at the end.
#   question_test.sh DESKTOP KDXUPDT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KDX_IN_NETNS:-}" ]; then
  exec env KDX_IN_NETNS=1 "$here/../e2e/in_netns.sh" "$here/real_desktop.sh" "$1" "$0" "$@"
fi
desktop=$1
kdxupdt=$(realpath "$2")
starts=${KDX_STARTS:-2}
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
window_test_start
fail() {
  echo "FAIL ($desktop): $*" >&2
  exit 1
}

head -c 4096 /dev/zero >"$work/fw.bin"
window_settings "$work" 4000 "$work/fw.bin"
pids+=("$(hold_device "$work" 4000)") || fail "the listener did not start"
box_shown() { [ -n "$(window_titled 'バージョンアップ')" ]; }
still_asking() {
  sleep 0.5
  box_shown || fail "start $1: $2 answered the question"
  [ "$(started_count)" = "$before" ] || fail "start $1: $2 started an update"
}

for i in $(seq "$starts"); do
  "$kdxupdt" 2>"${KDX_WINDOW_ERR:-$work/stderr}" &
  window=$!
  main=$(wait_window_titled 'KDXアップデートツール' 150)
  [ -n "$main" ] || fail "start $i: no window: $(cat "$work/stderr")"
  before=$(started_count)
  xdotool windowactivate --sync "$main"
  # The field with the focus passes Return to the default button, the
  # update: its press opens the question, the rest is the key held.
  xdotool keydown Return
  sleep 1.5
  xdotool keyup Return
  box=$(wait_window_titled 'バージョンアップ' 20)
  [ -n "$box" ] || fail "start $i: Return on the window showed no question (updates started: $(started_count))"
  still_asking "$i" "a held Return"
  wmctrl -i -c "$box"
  still_asking "$i" "the window manager's close request"
  xdotool windowactivate --sync "$box"
  xdotool key alt+F4
  still_asking "$i" "Alt+F4"
  xdotool key Escape
  still_asking "$i" "Esc"
  [ -z "$(keys_down)" ] || fail "start $i: keys left down: $(keys_down)"
  xdotool windowactivate --sync "$box"
  xdotool key Return
  for _ in $(seq 60); do [ "$(started_count)" = $((before + 1)) ] && break; sleep 0.05; done
  [ "$(started_count)" = $((before + 1)) ] || fail "start $i: a fresh Return did not answer はい"
  box_shown && fail "start $i: the question stayed after はい"
  kill -9 "$window"
  wait "$window" 2>/dev/null || true
  window=""
done
[ -z "$(keys_down)" ] || fail "keys left down at the end: $(keys_down)"
echo "the question took only the user's answer at each of $starts starts ($desktop)"
