#!/usr/bin/env bash
# Where no window can be opened, the window program says so in plain words
# and exits with status 2: no Qt abort, no core dump, no settings written.
#   no_window_system_test.sh KDXUPDT
set -uo pipefail
kdxupdt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# A display number no server has: the socket does not exist.
display=:$((900 + RANDOM % 90))
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=:$((${display#:} + 1)); done

# On Wayland the line says what is missing: the platform plugin's package,
# or (with it installed) a compositor at WAYLAND_DISPLAY.
if compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null; then
  wayland_hint="; no Wayland compositor answers at WAYLAND_DISPLAY=kdx-none-$$"
else
  wayland_hint="; on Wayland install qt6-wayland"
fi

# name | environment | the expected stderr (a pattern for grep -x)
cases=(
  "nothing set|QT_QPA_PLATFORM=|kdxupdt: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).|Run it in a desktop session, or use kdxupdt-cli for a terminal."
  "an X display with no server|QT_QPA_PLATFORM=xcb DISPLAY=$display|kdxupdt: cannot open a window: no Qt platform plugin could start (qt.qpa.xcb: could not connect to display $display)"
  "Wayland with no compositor|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=kdx-none-$$|kdxupdt: cannot open a window: no Qt platform plugin could start (.*)$wayland_hint"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment expected <<<"$entry"
  expected=${expected//|/$'\n'}
  rm -rf "$work/config" "$work/state" && mkdir -p "$work/config"
  # shellcheck disable=SC2086
  (cd "$work" && ulimit -c unlimited &&
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
      XDG_RUNTIME_DIR="$work" $environment "$kdxupdt" >"$work/out" 2>"$work/err")
  status=$?
  got=$(cat "$work/err")
  ok=1
  [ "$status" -eq 2 ] || { echo "FAIL: $name: exit status $status, expected 2" >&2; ok=0; }
  [ "$(wc -l <"$work/err")" -eq "$(printf '%s\n' "$expected" | wc -l)" ] || ok=0
  i=0
  while IFS= read -r want; do
    i=$((i + 1))
    line=$(sed -n "${i}p" "$work/err")
    printf '%s\n' "$line" | grep -qx -- "$want" || ok=0
  done <<<"$expected"
  [ "$ok" = 1 ] || echo "FAIL: $name: stderr was:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected" >&2
  [ -s "$work/out" ] && { echo "FAIL: $name: wrote to stdout" >&2; ok=0; }
  ls "$work"/core* >/dev/null 2>&1 && { echo "FAIL: $name: a core dump" >&2; ok=0; }
  [ -z "$(ls -A "$work/config")" ] || { echo "FAIL: $name: settings written" >&2; ok=0; }
  [ "$ok" = 1 ] && echo "ok: $name" || failures=$((failures + 1))
done
exit $((failures > 0))
