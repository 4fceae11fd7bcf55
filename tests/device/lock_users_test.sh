#!/usr/bin/env bash
# The device lock on a machine shared with another local user (nobody, by
# setpriv): the user who makes the lock folder first, or plants a link at
# a lock file's path, gets every update of root's refused as busy, with
# the reason, and nothing sent; the file the link names is untouched. In a
# private network namespace of its own (as root: setpriv needs real users).
#   lock_users_test.sh PATH/TO/kdxupdt-cli PATH/TO/kdxupdt-devsim
set -euo pipefail
if [ -z "${KDX_LOCK_NS:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
    echo "lock users: needs root and a network namespace; skipped"
    exit 77
  fi
  exec env KDX_LOCK_NS=1 unshare -n "$0" "$@"
fi
ip link set lo up
ip addr add 192.0.2.10/24 dev lo
work=$(mktemp -d /tmp/kdx-lock-users.XXXXXX)
chmod 755 "$work"
# The program where the other user can run it too (a build under /root
# is not).
cp "$(realpath "$1")" "$work/kdxupdt-cli"
chmod 755 "$work/kdxupdt-cli"
cli=$work/kdxupdt-cli
devsim=$(realpath "$2")
device=""
trap '[ -z "$device" ] || kill "$device" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir -m 1777 "$work/shared"
mkdir -m 700 "$work/root-state" && mkdir "$work/nobody-state" && chown 65534:65534 "$work/nobody-state"
head -c 1000 /dev/urandom >"$work/fw.bin"
chmod 644 "$work/fw.bin"
export KDX_LOCK_DIR=$work/shared/locks
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/nobody-state" XDG_STATE_HOME="$work/nobody-state" "$@"; }
# The device: any connection would show in its log.
"$devsim" --address 192.0.2.10 --port 4000 --discard --log "$work/device.log" >/dev/null &
device=$!
for _ in $(seq 50); do ss -Hltn | grep -q '192.0.2.10:4000' && break; sleep 0.1; done
root_update() {  # EXPECTED_CAUSE
  local status=0
  XDG_STATE_HOME=$work/root-state "$cli" --yes --no-save 192.0.2.10 4000 "$work/fw.bin" \
    </dev/null >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 3 ] || fail "root's update: exit status $status: $(cat "$work/err")"
  [ "$(tail -n 1 "$work/err")" = "kdxupdt-cli: 192.0.2.10:4000: connect: device busy: $1" ] ||
    fail "root's update: $(cat "$work/err")"
  ! grep -q connected "$work/device.log" || fail "the device was contacted"
}

# 1. nobody's update (declined) makes the lock folder first.
status=0
as_nobody "$cli" --no-save 192.0.2.10 4000 "$work/fw.bin" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 6 ] || fail "nobody's update: exit status $status"
[ "$(stat -c '%U %a' "$KDX_LOCK_DIR")" = "nobody 1777" ] || fail "the folder: $(stat -c '%U %a' "$KDX_LOCK_DIR")"
root_update "the lock folder $KDX_LOCK_DIR is another user's (owner nobody, mode 1777): remove it, or set KDX_LOCK_DIR to a folder of your own"
echo "a lock folder another user made: refused, nothing sent"

# 2. The folder as the system makes it; nobody plants a link at the lock
#    file's path, to a file of root's.
rm -rf "$KDX_LOCK_DIR"
mkdir -m 1777 "$KDX_LOCK_DIR"
echo "root's own" >"$work/roots"
chmod 600 "$work/roots"
name="net$(readlink /proc/self/ns/net | tr -cd '0-9')-192.0.2.10-4000.lock"
as_nobody ln -s "$work/roots" "$KDX_LOCK_DIR/$name"
root_update "the lock file $KDX_LOCK_DIR/$name is not a lock file (owner nobody)"
[ "$(stat -c %a "$work/roots")" = 600 ] && [ "$(cat "$work/roots")" = "root's own" ] ||
  fail "the linked file was changed"
echo "a link at the lock file's path: refused, the file it names untouched"
