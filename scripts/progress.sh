# shellcheck shell=bash
# Sourced: shows how far a long step got, from its log, while it runs.
#   progress_follow PID KIND LOG PREFIX [EACH]
#                                   until PID ends (EACH runs every second);
#                                   returns PID's status
#   progress_tick KIND LOG PREFIX   one look, for a loop of one's own
#   progress_done                   when the step ended
# KIND apt: apt's packages downloaded, unpacked and set up, of how many;
# KIND ninja: the build's [n/m]. On a terminal it is one line rewritten in
# place; otherwise a plain line at most every 15 seconds, when it changed.
progress_shown=""
progress_said_at=-15
progress_on_terminal=""
[ -t 1 ] && progress_on_terminal=1

progress_text() {
  local kind=$1 log=$2
  case $kind in
    apt)
      local total got unpacked set_up
      total=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' "$log" | tail -n 1)
      got=$(grep -c '^Get:' "$log")
      unpacked=$(grep -c '^Unpacking ' "$log")
      set_up=$(grep -c '^Setting up ' "$log")
      if [ -z "$total" ]; then
        echo "reading the package lists"
      elif [ "$set_up" -gt 0 ]; then
        echo "$set_up of $total packages set up"
      elif [ "$unpacked" -gt 0 ]; then
        echo "$unpacked of $total packages unpacked"
      else
        echo "$got of $total packages downloaded"
      fi
      ;;
    ninja)
      grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1
      ;;
  esac
}

progress_tick() {
  local text
  text=$(progress_text "$1" "$2" 2>/dev/null) || true
  [ -n "$text" ] && [ "$text" != "$progress_shown" ] || return 0
  if [ -n "$progress_on_terminal" ]; then
    printf '\r\033[K%s %s' "$3" "$text"
  elif ((SECONDS - progress_said_at >= 15)); then
    echo "$3 $text"
    progress_said_at=$SECONDS
  else
    return 0
  fi
  progress_shown=$text
}

progress_done() {
  [ -n "$progress_on_terminal" ] && [ -n "$progress_shown" ] && printf '\r\033[K'
  progress_shown=""
  progress_said_at=-15
  return 0
}

progress_follow() {
  local pid=$1 kind=$2 log=$3 prefix=$4 each=${5:-}
  while kill -0 "$pid" 2>/dev/null; do
    [ -z "$each" ] || "$each"
    progress_tick "$kind" "$log" "$prefix"
    sleep 1
  done
  progress_done
  wait "$pid"
}
