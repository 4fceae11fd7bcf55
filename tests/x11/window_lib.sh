# Sourced by the window's shell tests (confirmation_test.sh, desktop_test.sh).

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
