#!/usr/bin/env bash
# The history on a read-only and on a full file system: the update's own
# exit status stays, the failure is said on standard error and in --json,
# and the history file is left exactly as it was. Runs in a private mount
# namespace with small file systems of its own; the updates are declined,
# so no device is needed; the fleet's run in an empty network namespace.
#   history_disk_test.sh PATH/TO/kdxupdt-cli
set -euo pipefail
cli=$(realpath "$1")
exec "$(dirname "$0")/../support/in_mountns.sh" bash -s "$cli" <<'INNER'
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'umount "$work/ro" "$work/full" 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'x' > "$work/fw.bin"
mkdir -p "$work/ro" "$work/full"
fail() { echo "FAIL: $*"; exit 1; }

check() {  # NAME STATE_DIR EXPECTED_ERROR
  local name=$1 state=$2 why=$3 status=0
  local before
  before=$(sha256sum "$state/kdxupdt/history.jsonl" 2>/dev/null || true)
  XDG_STATE_HOME=$state "$cli" --json --no-save 192.0.2.20 5000 "$work/fw.bin" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 6 ] || fail "$name: exit status $status, expected 6 (declined)"
  local line="kdxupdt-cli: history not written: $state/kdxupdt/history.jsonl: $why"
  [ "$(tail -n 2 "$work/err" | head -n 1)" = "$line" ] || fail "$name: stderr $(cat "$work/err")"
  grep -qF "\"history\":\"$state/kdxupdt/history.jsonl: $why\"}" "$work/out" ||
    fail "$name: JSON $(cat "$work/out")"
  [ "$(sha256sum "$state/kdxupdt/history.jsonl" 2>/dev/null || true)" = "$before" ] ||
    fail "$name: the history file changed"
  echo "$name: said, exit status kept, history untouched"
}

# Read-only: a history of one line, then the file system made read-only.
mount -t tmpfs -o size=64k tmpfs "$work/ro"
mkdir -p "$work/ro/kdxupdt"
echo '{"format":1}' > "$work/ro/kdxupdt/history.jsonl"
mount -o remount,ro "$work/ro"
check "read-only" "$work/ro" "Read-only file system"

# Full: a history that ends on a page boundary, the rest filled, so the
# next line needs room that is not there.
mount -t tmpfs -o size=64k tmpfs "$work/full"
mkdir -p "$work/full/kdxupdt"
{ head -c 4095 /dev/zero | tr '\0' 'h'; echo; } > "$work/full/kdxupdt/history.jsonl"
dd if=/dev/zero of="$work/full/filler" bs=1k count=1000 2>/dev/null || true
check "full" "$work/full" "No space left on device"

# A fleet on the full disk, in an empty network namespace (no device can
# answer, nothing leaves): one line at its end says what the history lost,
# even with --quiet, and its exit status is the fleet's own.
printf '192.0.2.20 5000 %s\n192.0.2.20 5001 %s\n' "$work/fw.bin" "$work/fw.bin" >"$work/fleet.txt"
status=0
XDG_STATE_HOME=$work/full unshare -n "$cli" --fleet "$work/fleet.txt" --yes --quiet --no-save \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 7 ] || fail "fleet: exit status $status, expected 7: $(cat "$work/err")"
line="kdxupdt-cli: history not written for 2 of 2 devices: $work/full/kdxupdt/history.jsonl: No space left on device"
[ "$(grep -c 'history not written' "$work/err")" = 1 ] && grep -qxF "$line" "$work/err" ||
  fail "fleet: stderr $(cat "$work/err")"
echo "fleet: the lost records said once, exit status kept"
INNER
