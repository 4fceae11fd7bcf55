#!/usr/bin/env bash
# kdxupdt-devsim --sandbox as a newcomer uses it: emulated devices and a
# command together in a private network, the command's own status, nothing
# left behind, nothing written into the user's home. Also as an
# unprivileged user (through a user namespace) when run as root.
#   sandbox_test.sh PATH/TO/kdxupdt-devsim PATH/TO/kdxupdt-cli
set -uo pipefail
t=$(mktemp -d /tmp/kdx-sandbox-test.XXXXXX)
chmod 755 "$t"
trap 'rm -rf "$t"' EXIT
# The programs side by side, as installed: the sandbox finds the CLI beside it.
mkdir -p "$t/bin" "$t/home"
cp "$1" "$t/bin/kdxupdt-devsim"
cp "$2" "$t/bin/kdxupdt-cli"
chmod -R a+rX "$t/bin"
devsim=$t/bin/kdxupdt-devsim
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what, expected, got
  if [ "$2" != "$3" ]; then fail "$1"$'\n  expected: '"$2"$'\n  got:      '"$3"; fi
}
# Everything the sandbox's command writes must stay out of HOME.
run() { env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  HOME="$t/home" PATH=/usr/bin:/bin "$@"; }

if ! run "$devsim" --sandbox -- true 2>"$t/probe"; then
  cat "$t/probe"
  grep -q "cannot make a private network" "$t/probe" && { echo "skipped: no private network here"; exit 77; }
fi

# 1. A fleet of three, the user's own fleet file and image; each device
#    holds exactly that image, and the closing lines say so.
head -c 300001 /dev/urandom > "$t/fw.bin"
sum=$(sha256sum "$t/fw.bin" | cut -d' ' -f1)
mkdir "$t/store"
for i in 10 11 12; do echo "192.0.2.$i 55550 $t/fw.bin"; done > "$t/fleet.txt"
status=0
run "$devsim" --sandbox --devices 3 --store "$t/store" -- \
  kdxupdt-cli --yes --fleet "$t/fleet.txt" > "$t/out" 2> "$t/err" || status=$?
expect_eq "fleet in the sandbox: exit status" 0 "$status"
for i in 10 11 12; do
  cmp -s "$t/fw.bin" "$t/store/192.0.2.$i/image-1.bin" || fail "192.0.2.$i does not hold the image"
  ls "$t/store/192.0.2.$i" | grep -qv '^image-1.bin$' && fail "192.0.2.$i holds more: $(ls "$t/store/192.0.2.$i")"
done
history_gone="kdxupdt-devsim: the command's updates were recorded in the sandbox's own history, removed with it; kdxupdt-cli --history outside shows only your own"
expect_eq "the closing lines: each device's image where it is kept, the history's end" \
  "$(for i in 10 11 12; do echo "kdxupdt-devsim: 192.0.2.$i:55550 received $t/store/192.0.2.$i/image-1.bin: 300001 bytes, sha256 $sum"; done)
$history_gone" \
  "$(tail -n 4 "$t/err")"
banner=$(grep '^kdxupdt-devsim: sandbox: ' "$t/err")
expect_eq "the banner's start" \
  "kdxupdt-devsim: sandbox: 3 emulated devices at 192.0.2.10 to 192.0.2.12, port 55550, in a private network; sample image " \
  "${banner%%/tmp/*}"
work=$(sed -n 's/.*sample image \(.*\)\/sample.bin, fleet.*/\1/p' <<<"$banner")
[ -n "$work" ] && [ ! -e "$work" ] || fail "the work folder $work is left behind"
expect_eq "the fleet's summary" "3 of 3 devices completed" "$(grep 'devices completed' "$t/out")"

# 2. The sample, the settings and the history are the sandbox's own: the
#    window would open filled for the first device; HOME stays empty.
status=0
run "$devsim" --sandbox --port 4000 -- sh -c '
  cat "$XDG_CONFIG_HOME/RIVURER.INI" | sed "s|$KDX_SANDBOX|SANDBOX|"
  cat "$KDX_SANDBOX/fleet.txt" | sed "s|$KDX_SANDBOX|SANDBOX|"
  kdxupdt-cli --yes 192.0.2.10 4000 "$KDX_SANDBOX/sample.bin" >/dev/null &&
  kdxupdt-cli --history | tail -n 1 | cut -c 21-
  sha256sum "$KDX_SANDBOX/sample.bin" | cut -c 1-64
  exit 3' > "$t/out" 2> "$t/err" || status=$?
expect_eq "the command's status is the sandbox's" 3 "$status"
expect_eq "settings, fleet file and history inside" "[CONFIG]
Host=192.0.2.10
Port=4000
File=SANDBOX/sample.bin
# the sandbox's devices, each with the sample image
192.0.2.10 4000 \"SANDBOX/sample.bin\"" "$(head -n 6 "$t/out")"
grep -Eq "^ *completed +192.0.2.10:4000 +262144 " "$t/out" || fail "the history inside lacks the update: $(cat "$t/out")"
expect_eq "without --store: what the device received, not kept, and the history's end" \
  "kdxupdt-devsim: 192.0.2.10:4000 received 262144 bytes, sha256 $(tail -n 1 "$t/out") (the sample image, not kept: give --store DIR to keep it)
$history_gone" "$(tail -n 2 "$t/err")"
expect_eq "nothing in HOME" "" "$(find "$t/home" -mindepth 1)"

# 3. Statuses: a command not found, one ended by a signal, a signal sent to
#    the sandbox (passed on), and nothing left running. (A background job
#    here ignores SIGINT, so SIGTERM is the one sent.)
status=0
run "$devsim" --sandbox -- /nonexistent/command 2> "$t/err" || status=$?
expect_eq "command not found" 127 "$status"
grep -qx "kdxupdt-devsim: cannot run /nonexistent/command: No such file or directory" "$t/err" ||
  fail "no line for a command not found: $(cat "$t/err")"
status=0
run "$devsim" --sandbox -- sh -c 'kill -TERM $$' 2>/dev/null || status=$?
expect_eq "a command ended by SIGTERM" 143 "$status"
env HOME="$t/home" PATH=/usr/bin:/bin "$devsim" --sandbox --devices 2 -- sleep 60 2> "$t/err" &
sandbox=$!
for _ in $(seq 100); do grep -q "sandbox: " "$t/err" && break; sleep 0.1; done
kill -TERM "$sandbox"
status=0
wait "$sandbox" || status=$?
expect_eq "SIGTERM to the sandbox reaches the command" 143 "$status"
sleep 0.2
left=$(pgrep -f "^$devsim" || true)
expect_eq "no emulator left running" "" "$left"

# 4. A store folder that cannot take images is refused before anything runs.
status=0
run "$devsim" --sandbox --store /etc/passwd/x -- true 2> "$t/err" || status=$?
expect_eq "--sandbox --store not a folder" 2 "$status"
expect_eq "its line" "kdxupdt-devsim: --sandbox: cannot store images in /etc/passwd/x: not a folder" "$(cat "$t/err")"
status=0
timeout 10 "$devsim" --address 127.0.0.1 --port 0 --store /etc/passwd/x > "$t/out" 2> "$t/err" || status=$?
expect_eq "--store not writable" 2 "$status"
expect_eq "its line" "kdxupdt-devsim: cannot store images in /etc/passwd/x: Not a directory" "$(cat "$t/err")"
expect_eq "nothing listened" "" "$(cat "$t/out")"

# 5. Hostile places: a temporary folder whose name holds a quote and a
#    backslash (the fleet file quotes it), and, as root, a store folder that
#    fills up mid-image: never reported stored.
mkdir -p "$t/q\"u\\ote"
status=0
TMPDIR="$t/q\"u\\ote" run "$devsim" --sandbox --devices 2 -- \
  sh -c 'kdxupdt-cli --fleet "$KDX_SANDBOX/fleet.txt" --check --json' > "$t/out" 2>/dev/null || status=$?
expect_eq "a quoted work folder: the plan" 0 "$status"
expect_eq "a quoted work folder: each device with the sample" 2 \
  "$(grep -c "\"image\":\"$t/q\\\\\"u\\\\\\\\ote/kdxupdt-sandbox" "$t/out")"
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir "$t/small"
  status=0
  run unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" && shift && exec "$@"' sh "$t/small" \
    "$devsim" --sandbox --store "$t/small" --log "$t/small.log" -- \
    sh -c 'kdxupdt-cli --yes 192.0.2.10 55550 "$KDX_SANDBOX/sample.bin" > /dev/null' \
    2> "$t/err" || status=$?
  expect_eq "a full store: not stored, said in the log" \
    "192.0.2.10 conn 2: check: image complete, 262144 bytes, but not stored in $t/small/192.0.2.10: No space left on device" \
    "$(grep 'image complete' "$t/small.log")"
  expect_eq "a full store: the closing line" "kdxupdt-devsim: 192.0.2.10:55550 received no image" \
    "$(grep 'received' "$t/err")"
  # The emulator on its own, in the sandbox's network: an image it could
  # not store is its exit status 1, never 0.
  status=0
  run unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" && shift && exec "$@"' sh "$t/small" \
    "$devsim" --sandbox -- sh -c '
      mkdir "$1/own" || exit 9
      kdxupdt-devsim --address 192.0.2.20 --port 4000 --switch-requests 0 --store "$1/own" \
        --exit-after-image > "$2" 2>/dev/null &
      emulator=$!
      for _ in $(seq 100); do grep -q listening "$2" && break; sleep 0.05; done
      kdxupdt-cli --yes 192.0.2.20 4000 "$KDX_SANDBOX/sample.bin" > /dev/null 2>&1
      wait "$emulator"
      echo "emulator exit $?"' sh "$t/small" "$t/listening" > "$t/out" 2>/dev/null || status=$?
  expect_eq "a full store, the emulator alone: its exit status" "emulator exit 1" "$(cat "$t/out")"
fi

# 6. The command's processes end with it: one it left in the background,
#    and the command itself when the sandbox is killed, its work folder
#    removed then too. (Odd sleep lengths name these processes among the
#    machine's.)
status=0
run "$devsim" --sandbox -- sh -c 'sleep 271.828 & echo started' > "$t/out" 2>/dev/null || status=$?
expect_eq "a command that leaves a child: its status" 0 "$status"
expect_eq "the child is gone with it" "" "$(pgrep -fx 'sleep 271.828' || true)"
env HOME="$t/home" PATH=/usr/bin:/bin "$devsim" --sandbox -- sleep 314.159 2> "$t/err" &
sandbox=$!
for _ in $(seq 100); do grep -q "sandbox: " "$t/err" && break; sleep 0.1; done
kill -KILL "$sandbox"
wait "$sandbox" 2>/dev/null
killed=$(sed -n 's/.*sample image \(.*\)\/sample.bin, fleet.*/\1/p' "$t/err")
for _ in $(seq 50); do [ -z "$(pgrep -fx 'sleep 314.159')" ] && [ ! -e "$killed" ] && break; sleep 0.1; done
expect_eq "the sandbox killed: its command is gone" "" "$(pgrep -fx 'sleep 314.159' || true)"
[ -n "$killed" ] && [ ! -e "$killed" ] || fail "the sandbox killed: its work folder $killed is left behind"

# 7. A store others could plant in: links at the image names are removed,
#    never written through; a device folder that is a link, or a store of
#    another user's, is refused at start.
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 1777 "$t/shared"
  mkdir -m 1777 "$t/shared/192.0.2.10"
  echo "root's own" > "$t/roots"
  for i in 0 1 2 3 4; do ln -s "$t/roots" "$t/shared/192.0.2.10/image-$i.partial"; done
  chown -h 65534:65534 "$t/shared/192.0.2.10"/image-*.partial
  status=0
  run "$devsim" --sandbox --store "$t/shared" -- \
    sh -c 'kdxupdt-cli --yes 192.0.2.10 55550 "$KDX_SANDBOX/sample.bin" > /dev/null' \
    2> "$t/err" || status=$?
  expect_eq "planted links: the update's status" 0 "$status"
  expect_eq "planted links: the file they named" "root's own" "$(cat "$t/roots")"
  expect_eq "planted links: the image stored" 262144 "$(stat -c %s "$t/shared/192.0.2.10/image-1.bin")"
  mkdir "$t/linked" "$t/roots-folder"
  ln -s "$t/roots-folder" "$t/linked/192.0.2.10"
  status=0
  run "$devsim" --sandbox --store "$t/linked" -- true 2> "$t/err" || status=$?
  expect_eq "a device folder that is a link: refused" 1 "$status"
  grep -qxF "kdxupdt-devsim: cannot store images in $t/linked/192.0.2.10: it is a link; name the folder itself" "$t/err" ||
    fail "no line for a linked device folder: $(cat "$t/err")"
  expect_eq "nothing made through it" "" "$(ls "$t/roots-folder")"
  mkdir "$t/theirs"
  chown 65534:65534 "$t/theirs"
  status=0
  timeout 10 "$devsim" --address 127.0.0.1 --port 0 --store "$t/theirs" > "$t/out" 2> "$t/err" || status=$?
  expect_eq "another user's store: refused" 2 "$status"
  expect_eq "its line" "kdxupdt-devsim: cannot store images in $t/theirs: it is another user's (owner nobody, mode 0755): others could replace its images" "$(cat "$t/err")"
fi

# 8. As an unprivileged user: the same through a user namespace.
if [ "$(id -u)" -eq 0 ]; then
  chmod 1777 "$t/store"
  chmod 777 "$t/home"
  rm -rf "$t/store"/*
  status=0
  run setpriv --reuid=65534 --regid=65534 --clear-groups "$devsim" --sandbox --store "$t/store" -- \
    sh -c 'id -u; kdxupdt-cli --yes 192.0.2.10 55550 "$KDX_SANDBOX/sample.bin" > /dev/null' \
    > "$t/out" 2> "$t/err" || status=$?
  if grep -q "cannot make a private network" "$t/err"; then
    echo "note: unprivileged user namespaces are off here; the user's path is not tried"
  else
    expect_eq "as nobody: exit status" 0 "$status"
    expect_eq "as nobody: the command runs as itself" 65534 "$(cat "$t/out")"
    expect_eq "as nobody: the image's owner" 65534 "$(stat -c %u "$t/store/192.0.2.10/image-1.bin")"
  fi
fi

# 9. Two sandboxes at once, each with its device at 192.0.2.10: two
#    devices, in two networks. The device lock tells them apart (by the
#    network, not by anything else the two share), so neither is busy.
head -c 1000 /dev/urandom > "$t/small.bin"
mkdir -p "$t/locks"
both=()
for i in 1 2; do
  KDX_LOCK_DIR=$t/locks run "$devsim" --sandbox -- \
    kdxupdt-cli --yes --json --wait-busy 0 192.0.2.10 55550 "$t/small.bin" > "$t/both-$i" 2>&1 &
  both+=($!)
done
wait "${both[@]}"
for i in 1 2; do
  grep -q '"end":"completed"' "$t/both-$i" || fail "two sandboxes at once, sandbox $i: $(cat "$t/both-$i")"
done

# 10. Ctrl-C on the sandbox's terminal reaches the command once: the
#     terminal sends it to the command itself, and neither the sandbox nor
#     its command's first process passes it on again.
python3 - "$devsim" > "$t/out" 2>&1 <<'PY' || fail "Ctrl-C on a terminal: $(cat "$t/out")"
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--sandbox", "--", "sh", "-c",
        'n=0; trap "n=\\$((n + 1))" INT; echo ready; i=0; '
        'while [ $i -lt 20 ]; do sleep 0.1; i=$((i + 1)); done; echo "interrupts $n"'])
seen, sent, deadline = b"", False, time.time() + 30
while time.time() < deadline:
    if not sent and b"ready" in seen:
        time.sleep(0.3)
        os.write(fd, b"\x03")
        sent = True
    if select.select([fd], [], [], 1)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
os.waitpid(pid, 0)
text = seen.decode(errors="replace")
sys.exit(0 if "interrupts 1" in text else "interrupts, not once: " + text)
PY

# 11. As a user inside a chroot the kernel makes no user namespace, whatever
#    the settings say: the one line names the chroot, not the settings. The
#    chroot holds the emulator and its libraries alone.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  root=$t/chroot
  mkdir -p "$root/bin" "$root/proc" "$root/tmp"
  chmod 1777 "$root/tmp"
  cp "$devsim" "$root/bin/"
  for lib in $(ldd "$devsim" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib"
  done
  status=0
  unshare -m sh -c 'mount --bind /proc "$1/proc" &&
    exec chroot --userspec=65534:65534 "$1" /bin/kdxupdt-devsim --sandbox -- /bin/true' sh "$root" \
    2> "$t/err" || status=$?
  expect_eq "a user in a chroot: exit status" 1 "$status"
  expect_eq "a user in a chroot: the line" \
    "kdxupdt-devsim: --sandbox: cannot make a private network (Operation not permitted): this runs inside a chroot, where the kernel makes no user namespace; run it as root (sudo), or outside the chroot" \
    "$(cat "$t/err")"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "sandbox: fleet of three, own settings and history, statuses, signals, refusals, as a user, in a chroot"
