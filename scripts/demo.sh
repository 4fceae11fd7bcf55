#!/usr/bin/env bash
# A whole firmware update against the device emulator, with no device at
# hand: kdxupdt-devsim --sandbox runs the emulator at 192.0.2.10 in a
# private network together with the tool, and a sample image of its own.
# With a display the window opens with its fields filled (press the update
# button); without one the command-line front end runs the update and the
# received image is checked byte for byte. Settings and history are the
# sandbox's own, never the user's. The received image and the devices' log
# are kept in build/demo/.
#   demo.sh [--cli | --window]   (default: the window when there is a display)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mode=auto
case "${1:-}" in
  --cli) mode=cli ;;
  --window) mode=window ;;
  "") ;;
  *) echo "usage: demo.sh [--cli | --window]" >&2; exit 2 ;;
esac
if [ "$mode" = auto ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=window; else mode=cli; fi
fi

# What the device received and its log stay in build/demo/ after the demo
# (the closing lines name them); each demo starts it afresh.
work=$(cd "$build" && pwd)/demo
rm -rf "$work"
mkdir -p "$work/received"
export KDX_DEMO=$work
if [ "$mode" = window ]; then
  command=(kdxupdt)
else
  # The sample is kept to be compared with what the device received.
  command=(sh -c 'cp "$KDX_SANDBOX/sample.bin" "$KDX_DEMO/sample.bin" &&
                  exec kdxupdt-cli --yes 192.0.2.10 55550 "$KDX_SANDBOX/sample.bin"')
fi
status=0
"$build/kdxupdt-devsim" --sandbox --store "$work/received" --log "$work/devsim.log" \
  -- "${command[@]}" || status=$?

if [ -s "$work/devsim.log" ]; then
  echo "--- emulator log"
  sed 's/^/  /' "$work/devsim.log"
fi
if [ "$mode" = cli ]; then
  if [ "$status" -eq 0 ] && cmp -s "$work/sample.bin" "$work/received/192.0.2.10/image-1.bin"; then
    echo "demo: the emulator received the image byte for byte ($work/received/192.0.2.10/image-1.bin)"
  else
    echo "demo: FAILED (exit status $status, or the received image differs)" >&2
    exit 1
  fi
fi
exit "$status"
