#!/usr/bin/env bash
# Saves pictures taken on a real X server (Xvfb) into the folder given
# (default: screenshots/): the main window, the confirmation box, the file
# dialog, the About box and a device's abort box; then the window, the
# confirmation, the file dialog and the About box again in each Japanese face
# the package accepts, each alone on the system (ipa/, vl/, noto/, takao/).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshots}")
mkdir -p "$out"
./scripts/install-deps.sh
./scripts/build.sh release >/dev/null
KDX_SCREENSHOT_DIR="$out" tests/x11/with_xvfb.sh ./build/tests/kdx_x11_tests \
  --gtest_filter='*Standard*:*Abort*'
for face in ipa vl noto takao; do
  mkdir -p "$out/$face"
  KDX_SCREENSHOT_DIR="$out/$face" tests/gui/with_only_font.sh "$face" \
    tests/x11/with_xvfb.sh ./build/tests/kdx_x11_tests --gtest_filter='*Standard*' >/dev/null
done
ls -lR "$out"
