#!/usr/bin/env bash
# Runs a command on a private Xvfb server of its own (a free display number,
# no TCP), with Qt on its X11 platform; the server ends with the command.
# -noreset: the server does not reset when its last client leaves, so a
# window started just after another was killed always finds it.
set -euo pipefail
fifo=$(mktemp -u /tmp/kdx-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
