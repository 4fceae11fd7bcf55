#!/usr/bin/env bash
# The main job on a fresh machine: installs what building and running need
# (the tests' tools come with test.sh), builds the programs, then runs a
# whole firmware update against the device emulator (see demo.sh). With a
# display it opens the window instead, fields filled for the emulator.
# The build's own output goes to a log, named on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
mkdir -p build
log=$PWD/build/run-build.log
echo "run: building the programs in build/ (log: $log)"
. scripts/progress.sh
./scripts/build.sh programs > "$log" 2>&1 &
if ! progress_follow $! ninja "$log" "run: building"; then
  echo "run: the build failed; the last lines of $log:" >&2
  tail -n 20 "$log" | sed 's/^/  /' >&2
  exit 1
fi
status=0
./scripts/demo.sh "$@" || status=$?
cat <<MSG

The programs are in build/: build/kdxupdt (the window), build/kdxupdt-cli,
build/kdxupdt-devsim (the emulator). To install them with their manual pages
into /usr/local: sudo cmake --install build (or as root without sudo); or
build the Debian packages: ./scripts/package.sh.
To try them by hand against emulated devices, see "Try it by hand" in
README.md, for example: build/kdxupdt-devsim --sandbox -- kdxupdt
MSG
exit "$status"
