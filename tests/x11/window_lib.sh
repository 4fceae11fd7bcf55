# Sourced by the window's shell tests (confirmation_test.sh, desktop_test.sh,
# question_test.sh).

# A work folder ($work) removed at the end, with the window ($window) and
# every helper in $pids ended first, also when the test is stopped.
window_test_start() {
  work=$(mktemp -d)
  pids=()
  window=""
  trap window_test_end EXIT
  trap "exit 1" TERM INT
}
window_test_end() {
  [ -n "$window" ] && kill -9 "$window" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# A home, settings, history and lock folder of the test's own under WORK,
# and a settings file for the device at 192.0.2.10:PORT with IMAGE.
#   window_settings WORK PORT IMAGE
window_settings() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_STATE_HOME=$1/state KDX_LOCK_DIR=$1/lock
  unset XDG_DATA_HOME
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$KDX_LOCK_DIR"
  printf '[CONFIG]\r\nHost=192.0.2.10\r\nPort=%s\r\nFile=%s\r\n' "$2" "$3" \
    >"$XDG_CONFIG_HOME/RIVURER.INI"
}

# The first visible window titled exactly TITLE, or nothing.
window_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true; }

# The same, waited for up to TRIES tenths of a second (default 100).
wait_window_titled() {
  local w=""
  for _ in $(seq "${2:-100}"); do
    w=$(window_titled "$1")
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}

# A device at 192.0.2.10:PORT that never answers: its listener's backlog
# is full, so a connection attempt hangs as on a busy device. Prints the
# listener's pid; it is ready when this returns.
#   hold_device WORK PORT
hold_device() {
  /usr/bin/python3 - "$1/ready" "$2" >/dev/null 2>&1 <<'EOF' &
import socket, sys, time
server = socket.socket()
server.bind(("192.0.2.10", int(sys.argv[2])))
server.listen(0)
held = []
for _ in range(4):  # fills the backlog: further connects wait
    c = socket.socket()
    c.setblocking(False)
    try:
        c.connect(("192.0.2.10", int(sys.argv[2])))
    except BlockingIOError:
        pass
    held.append(c)
open(sys.argv[1], "w").close()
time.sleep(3600)
EOF
  local pid=$!
  for _ in $(seq 100); do [ -e "$1/ready" ] && break; sleep 0.05; done
  [ -e "$1/ready" ] || return 1
  echo "$pid"
}

# How many updates the history says were started.
started_count() {
  if [ -f "$XDG_STATE_HOME/kdxupdt/history.jsonl" ]; then
    grep -c '"record":"started"' "$XDG_STATE_HOME/kdxupdt/history.jsonl"
  else
    echo 0
  fi
}

# The keys the X server holds down for xdotool's keyboard: a key sent to a
# window that closed on its press can stay down and repeat into the next.
keys_down() {
  xinput query-state "Virtual core XTEST keyboard" 2>/dev/null | grep '=down' || true
}

# Starts the window ($kdxupdt; its stderr appended to $work/window.err) and
# an update by real keys: Return on the window presses the default button,
# and Return in the question, once it takes input, answers はい. HOW is
# xdotool's way to give a window the focus: windowactivate with a window
# manager, windowfocus without one.
#   start_window_update HOW
start_window_update() {
  local main box
  "$kdxupdt" 2>>"$work/window.err" &
  window=$!
  main=$(wait_window_titled 'KDXアップデートツール' 150)
  [ -n "$main" ] || fail "no window"
  xdotool "$1" --sync "$main" key Return
  box=$(wait_window_titled 'バージョンアップ' 40)
  [ -n "$box" ] || fail "no question"
  sleep 0.7
  xdotool "$1" --sync "$box" key Return
}
