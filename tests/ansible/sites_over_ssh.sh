#!/usr/bin/env bash
# The kdx.firmware collection against site hosts reached over real SSH.
# Each site is a clean Debian root (scripts/debian-root.sh) with its own
# sshd (key authentication) in a private network namespace of its own,
# where its emulated devices listen; the controller runs ansible-playbook
# in another private namespace, linked to each site by a veth pair
# (198.51.100.0/24, a documentation range). Nothing leaves this machine.
#   site_a  198.51.100.2  devices 192.0.2.10 and 192.0.2.11
#   site_b  198.51.100.6  devices 192.0.2.20 and 192.0.2.21
#   site_c  198.51.100.10 no such host: never reached
# The runs, in order: the headless package installed from the controller
# and every device updated in batches of one site; check mode against a
# new image (a plan report of its own); a wrong expected digest (no device
# contacted); a canary site that fails (the other site never starts);
# an interrupted run and an immediate re-run (no device updated twice, a
# device's updates one after the other; the interrupted run's report put
# right from the sites' histories, and the state view); a run with nothing
# left to do (changed=0 on every site); a run interrupted in the write
# phase, then run again.
# Usage: sites_over_ssh.sh BUILD_DIR OUT_DIR (as root; OUT_DIR holds the
# packages of scripts/package.sh)
set -euo pipefail
if [ -z "${KDX_SITES_NS:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "sites over ssh: needs root (sshd and chroot in namespaces); skipped" >&2
    exit 77
  fi
  # The site root is made out here: inside, there is no package archive.
  if [ -z "${KDX_SITE_ROOT:-}" ]; then
    KDX_SITE_ROOT=$(mktemp -d /var/tmp/kdx-site-root.XXXXXX)
    export KDX_SITE_ROOT KDX_SITE_ROOT_OURS=1
    echo "sites over ssh: debootstrap a site root"
    "$(dirname "$0")/../../scripts/debian-root.sh" "$KDX_SITE_ROOT" \
      openssh-server python3 python3-apt iproute2 ||
      { rm -rf --one-file-system "$KDX_SITE_ROOT"; exit 1; }
  fi
  exec env KDX_SITES_NS=1 unshare --net --mount --propagation private "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
out=$(realpath "$2")
cli_deb=$(ls "$out"/kdxupdt-cli_*_amd64.deb | head -n 1)
work=$(mktemp -d /var/tmp/kdx-sites.XXXXXX)
holders=()
sims=()
cleanup() {
  for p in "${sims[@]}" "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for m in "$work"/*-root/proc "$work"/*-root/dev; do umount -l "$m" 2>/dev/null || true; done
  if [ -n "${KDX_SITES_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf --one-file-system "$work"; fi
  [ -z "${KDX_SITE_ROOT_OURS:-}" ] || rm -rf --one-file-system "$KDX_SITE_ROOT"
}
trap cleanup EXIT
fail() {
  tail -n 80 "$work/play.log" >&2 || true
  echo "sites over ssh: $*" >&2
  exit 1
}
say() { echo "sites over ssh: $*"; }

# The site root (made before the namespace, or named by KDX_SITE_ROOT:
# scripts/debian-root.sh ROOT openssh-server python3 python3-apt iproute2),
# copied for each site. The sites reach no package archive: what Ansible's
# apt module needs is there already.
base=$KDX_SITE_ROOT
ssh-keygen -q -t ed25519 -N '' -f "$work/key"
ip link set lo up

site_pid() { cat "$work/$1.pid"; }
in_site() {  # SITE COMMAND...: in the site's network namespace
  local site=$1
  shift
  nsenter -t "$(site_pid "$site")" -n "$@"
}
site_up() {  # SITE INDEX DEVICE_ADDRESS...
  local site=$1 index=$2
  shift 2
  local r=$work/$site-root
  cp -a "$base" "$r"
  install -d -m 700 "$r/root/.ssh"
  install -m 600 "$work/key.pub" "$r/root/.ssh/authorized_keys"
  mkdir -p "$r/run/sshd"
  mount -t proc proc "$r/proc"
  mount --bind /dev "$r/dev"
  unshare --net sleep infinity &
  holders+=($!)
  echo $! >"$work/$site.pid"
  local controller=198.51.100.$((index * 4 + 1)) host=198.51.100.$((index * 4 + 2))
  ip link add "kdx-$site" type veth peer name eth0 netns "$(site_pid "$site")"
  ip addr add "$controller/30" dev "kdx-$site"
  ip link set "kdx-$site" up
  in_site "$site" ip link set lo up
  in_site "$site" ip link set eth0 up
  in_site "$site" ip addr add "$host/30" dev eth0
  for a in "$@"; do in_site "$site" ip addr add "$a/24" dev lo; done
  # Started straight from here (not through a function), so that $! is
  # the server itself and the cleanup stops it.
  nsenter -t "$(site_pid "$site")" -n chroot "$r" /usr/sbin/sshd -D -e -o ListenAddress="$host" \
    -o PermitRootLogin=prohibit-password -o PasswordAuthentication=no -o UsePAM=no \
    -o PidFile=none >"$work/$site-sshd.log" 2>&1 &
  sims+=($!)
}
device_up() {  # SITE ADDRESS NAME [EMULATOR OPTIONS...]: NAME is its store
  local site=$1 address=$2 name=$3
  shift 3
  mkdir -p "$work/dev-$name"
  nsenter -t "$(site_pid "$site")" -n "$build/kdxupdt-devsim" --address "$address" --port 4000 --switch-requests 0 \
    --store "$work/dev-$name" --log "$work/dev-$name.log" "$@" >/dev/null &
  sims+=($!)
  echo $! >"$work/dev-$name.pid"
}
device_down() {
  local pid
  pid=$(cat "$work/dev-$1.pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
connections() { grep -c ': connected$' "$work/dev-$1.log" || true; }
holds() {  # NAME N IMAGE: the device's N-th stored image is exactly IMAGE
  cmp -s "$work/dev-$1/image-$2.bin" "$3" || fail "device $1 image $2 is not $(basename "$3")"
}

site_up site_a 0 192.0.2.10 192.0.2.11
site_up site_b 1 192.0.2.20 192.0.2.21
device_up site_a 192.0.2.10 a10
device_up site_a 192.0.2.11 a11
device_up site_b 192.0.2.20 b20
device_up site_b 192.0.2.21 b21
head -c 70000 /dev/urandom >"$work/fw1.bin"
head -c 1000000 /dev/urandom >"$work/fw2.bin"
sha() { sha256sum "$1" | cut -d' ' -f1; }
sleep 1

export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/ansible-local
export ANSIBLE_COLLECTIONS_PATH=$repo/ansible ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
mkdir -p "$HOME"
cat >"$work/inventory.yml" <<INV
all:
  vars:
    ansible_python_interpreter: /usr/bin/python3
    kdx_report_dir: $work/report
kdx_sites:
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $work/key
    ansible_ssh_common_args: -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5
    kdx_install: deb
    kdx_deb: $cli_deb
    kdx_become: false
    kdx_controller_cli: $build/kdxupdt-cli
    kdx_jobs: 4
    kdx_wait_busy: 300
    kdx_images: [{src: "{{ test_image }}", sha256: "{{ test_sha }}"}]
    test_dest: "/var/lib/kdxupdt-fleet/images/{{ test_image | basename }}"
  hosts:
    site_a:
      ansible_host: 198.51.100.2
      kdx_devices:
        - {address: 192.0.2.10, port: 4000, image: "{{ test_dest }}"}
        - {address: 192.0.2.11, port: 4000, image: "{{ test_dest }}"}
    site_b:
      ansible_host: 198.51.100.6
      kdx_devices:
        - {address: 192.0.2.20, port: 4000, image: "{{ test_dest }}"}
        - {address: 192.0.2.21, port: 4000, image: "{{ test_dest }}"}
    site_c:
      ansible_host: 198.51.100.10
      kdx_devices:
        - {address: 192.0.2.30, port: 4000, image: "{{ test_dest }}"}
INV
play() {  # IMAGE SHA256 [ansible-playbook options...]: its exit status
  local image=$1 digest=$2
  shift 2
  local rc=0
  ansible-playbook -i "$work/inventory.yml" \
    "$repo/ansible/ansible_collections/kdx/firmware/playbooks/update.yml" \
    -e "test_image=$image" -e "test_sha=$digest" "$@" >"$work/play.log" 2>&1 || rc=$?
  cp "$work/play.log" "$work/play-$((++plays)).log"
  return $rc
}
plays=0
# interrupt_when IMAGE EXPECTED WHAT STATE: the update playbook with IMAGE,
# in a session of its own, sent SIGINT (the whole group, as Ctrl-C) once the
# command STATE prints EXPECTED; interrupted_run is its run's name.
interrupt_when() {
  local image=$1 expected=$2 what=$3 state=$4 pid
  setsid ansible-playbook -i "$work/inventory.yml" \
    "$repo/ansible/ansible_collections/kdx/firmware/playbooks/update.yml" \
    -e "test_image=$image" -e "test_sha=$(sha "$image")" >"$work/interrupted.log" 2>&1 &
  pid=$!
  for _ in $(seq 900); do
    [ "$("$state")" = "$expected" ] && break
    sleep 0.1
  done
  [ "$("$state")" = "$expected" ] || { cat "$work/interrupted.log"; fail "the devices never $what"; }
  kill -INT -- "-$pid"
  wait "$pid" || true
  interrupted_run=$(readlink "$work/report/latest")
}
report() {  # PYTHON: checked against the latest report, loaded as r
  python3 - "$work/report/latest/report.json" "$1" <<'PY' || fail "report: $(cat "$work/report/latest/report.md")"
import json, sys
r = json.load(open(sys.argv[1]))
sites = {s["site"]: s for s in r["sites"]}
rows = {d["address"]: d for d in r["devices"]}
exec(sys.argv[2])
PY
}

# 0. Check mode on fresh hosts: a plan, and nothing installed or written.
play "$work/fw1.bin" "$(sha "$work/fw1.bin")" --check || true
grep -q 'site_a .*failed=0' "$work/play.log" || fail "check mode failed on a fresh host"
report '
assert r["mode"] == "check", r
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert rows[a]["end"] == "would update" and rows[a]["seconds"] == 14.8, rows[a]
'
for s in site_a site_b; do
  ! chroot "$work/$s-root" dpkg-query -W -f='${Status}' kdxupdt-cli 2>/dev/null | grep -q 'ok installed' ||
    fail "check mode installed the package on $s"
  [ ! -e "$work/$s-root/var/lib/kdxupdt-fleet" ] || fail "check mode wrote on $s"
done
say "run 0 (check mode on fresh hosts) passed"

# 1. The headless package over SSH, every device updated, one site a batch;
# site_c never answers: its row says so, the run fails.
t0=$(date +%s)
if play "$work/fw1.bin" "$(sha "$work/fw1.bin")" -e kdx_serial=1; then fail "a run with a site down passed"; fi
grep -Eq '^site_c +: .*unreachable=1 +failed=0 ' "$work/play.log" || fail "site_c is not unreachable in the recap"
for s in site_a site_b; do
  chroot "$work/$s-root" dpkg-query -W -f='${Package} ${Version}\n' kdxupdt-cli | grep -q '^kdxupdt-cli ' ||
    fail "$s has no kdxupdt-cli package"
  ! chroot "$work/$s-root" dpkg-query -W -f='${Status}' kdxupdt 2>/dev/null | grep -q 'ok installed' ||
    fail "$s got the window's package"
  [ ! -e "$work/$s-root/tmp/$(basename "$cli_deb")" ] || fail "the package file stayed on $s"
done
report '
assert r["mode"] == "update" and r["sites_total"] == 3 and r["sites_reported"] == 2, r
assert sites["site_c"]["state"] == "not reached", sites
assert sites["site_c"]["cause"].startswith("not reached: Failed to connect to the host via ssh"), sites
assert rows["192.0.2.30"]["end"] == "not attempted" and rows["192.0.2.30"]["cause"] == sites["site_c"]["cause"]
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert rows[a]["end"] == "completed" and len(rows[a]["sha256"]) == 64 and rows[a]["start"], rows[a]
assert sites["site_a"]["tool"].startswith("kdxupdt-cli "), sites
'
for d in a10 a11 b20 b21; do holds $d 1 "$work/fw1.bin"; done
say "run 1 (install, update, a site down) in $(($(date +%s) - t0)) s"
first_run=$(readlink "$work/report/latest")
cat "$work/report/latest/report.md"

# 2. Check mode against a new image: a plan report of its own, made on the
# controller; no device contacted, nothing copied to the sites.
before=$(for d in a10 a11 b20 b21; do connections $d; done)
play "$work/fw2.bin" "$(sha "$work/fw2.bin")" --check || true
[ "$(readlink "$work/report/latest")" != "$first_run" ] || fail "check mode showed the previous report"
report '
assert r["mode"] == "check" and r["run"].endswith("-check"), r
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert rows[a]["end"] == "would update" and rows[a]["seconds"] > 20, rows[a]
'
[ "$(for d in a10 a11 b20 b21; do connections $d; done)" = "$before" ] || fail "check mode contacted a device"
[ ! -e "$work/site_a-root/var/lib/kdxupdt-fleet/images/fw2.bin" ] || fail "check mode copied an image"
[ -s "$work/report/$first_run/report.json" ] || fail "the first run's report is gone"
say "run 2 (check mode) passed"

# 3. A wrong expected digest: refused on the controller, no device contacted.
if play "$work/fw2.bin" "$(sha "$work/fw1.bin")"; then fail "a wrong digest passed"; fi
report '
for s in ["site_a", "site_b"]:
    assert sites[s]["state"] == "failed", sites[s]
    assert "fw2.bin has SHA-256 " in sites[s]["cause"] and ", not the expected " in sites[s]["cause"], sites[s]
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert rows[a]["end"] == "not attempted", rows[a]
'
[ "$(for d in a10 a11 b20 b21; do connections $d; done)" = "$before" ] || fail "a wrong digest reached a device"
[ ! -e "$work/site_a-root/var/lib/kdxupdt-fleet/images/fw2.bin" ] || fail "a wrong image was copied"
say "run 3 (wrong digest) passed"

# 4. A canary site whose device aborts: the rollout stops, site_a is never
# started.
device_down b21
device_up site_b 192.0.2.21 b21-aborts --periodic-status 6
sleep 0.5
if play "$work/fw2.bin" "$(sha "$work/fw2.bin")" -e kdx_canary_site=site_b; then
  fail "a failed canary passed"
fi
report '
assert r["halted"] == "the canary site site_b failed", r
assert sites["site_b"]["state"] == "devices failed", sites
assert rows["192.0.2.21"]["end"] == "aborted" and rows["192.0.2.20"]["end"] == "completed", rows
assert sites["site_a"]["state"] == "not run", sites
assert rows["192.0.2.10"]["cause"] == "not run: the rollout stopped: the canary site site_b failed", rows
'
[ "$(connections a10) $(connections a11)" = "1 1" ] || fail "the canary's failure did not stop site_a"
holds b20 2 "$work/fw2.bin"
say "run 4 (a failed canary) passed"

# 5. Interrupted while the devices update, then run again at once: the
# first run's updates finish, the second waits for each of them and leaves
# them out. No device gets the image twice.
device_down b21-aborts
device_up site_b 192.0.2.21 b21-good
sleep 0.5
# Stopped as the transfers start, so that the re-run finds them still
# going and waits for them.
started() { echo "$(connections a10) $(connections a11) $(connections b21-good)"; }
interrupt_when "$work/fw2.bin" "2 2 1" started started
say "interrupted run $interrupted_run: $(grep -v "^ *$" "$work/interrupted.log" | tail -n 1)"
play "$work/fw2.bin" "$(sha "$work/fw2.bin")" || true
grep -q 'another update of this device is running (pid [0-9]*); waiting up to 300 s' "$work/play.log" ||
  fail "the re-run did not wait for the interrupted run's updates"
report '
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert rows[a]["end"] == "skipped", rows[a]
    assert rows[a]["cause"].startswith("already updated with this image ("), rows[a]
# What the interrupted run did, said by the run that found it.
late = sorted((l["address"], l["end"], l["run"]) for l in r["late"])
run = "'"$interrupted_run"'"
assert late == [(a, "completed", run) for a in ["192.0.2.10", "192.0.2.11", "192.0.2.21"]], r["late"]
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.21"]:
    assert rows[a]["cause"].endswith(", run " + run + "): completed in run " + run + ", which was interrupted before it could report"), rows[a]
'
rerun=$(readlink "$work/report/latest")
# The interrupted run's own report, put right from the sites' histories.
python3 - "$work/report/$interrupted_run/report.json" "$rerun" <<'PY' ||
import json, sys
r, rerun = json.load(open(sys.argv[1])), sys.argv[2]
rows = {d["address"]: d for d in r["devices"]}
assert r["amended_by"] == ["run " + rerun], r
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.21"]:
    assert rows[a]["end"] == "completed" and rows[a]["reported_by"] == "run " + rerun, rows[a]
    assert len(rows[a]["sha256"]) == 64 and rows[a]["start"], rows[a]
assert rows["192.0.2.20"]["end"] == "skipped", rows  # run 4 updated it; this run left it out
PY
  fail "the interrupted run's report: $(cat "$work/report/$interrupted_run/report.md")"
grep -q 'Completed later' "$work/report/$interrupted_run/report.md" || fail "the amended report.md"
# The state view: every unit runs fw2.bin, each with the run that did it.
python3 - "$work/report/state.json" "$interrupted_run" "$(sha "$work/fw2.bin")" <<'PY' ||
import json, sys
st, run, sha = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
devs = {d["address"]: d for s in st["sites"].values() for d in s["devices"]}
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]:
    assert devs[a]["image_name"] == "fw2.bin" and devs[a]["sha256"] == sha, devs[a]
    assert (devs[a]["run"] == run) == (a != "192.0.2.20"), devs[a]
assert "site_c" not in st["sites"], st
PY
  fail "the state view: $(cat "$work/report/state.md")"
holds a10 2 "$work/fw2.bin"
holds a11 2 "$work/fw2.bin"
holds b21-good 1 "$work/fw2.bin"
for d in a10:3 a11:3 b20:3 b21-good:2; do
  [ ! -e "$work/dev-${d%%:*}/image-${d##*:}.bin" ] || fail "device ${d%%:*} was updated twice"
done
[ "$(connections a10) $(connections a11) $(connections b20) $(connections b21-good)" = "2 2 2 1" ] ||
  fail "a device was contacted again"
say "run 5 (an interrupted run, then again) passed"
cat "$work/report/latest/report.md"
cat "$work/report/$interrupted_run/report.md"
cat "$work/report/state.md"

# 6. Nothing left to do: no site changes, no device is contacted.
before=$(for d in a10 a11 b20 b21-good; do connections $d; done)
play "$work/fw2.bin" "$(sha "$work/fw2.bin")" || true
for s in site_a site_b; do
  grep -Eq "^$s +: ok=[0-9]+ +changed=0 +unreachable=0 +failed=0 " "$work/play.log" ||
    fail "$s changed in a run with nothing to do"
done
grep -Eq '^site_c +: .*unreachable=1 +failed=0 ' "$work/play.log" || fail "site_c is not unreachable"
[ "$(for d in a10 a11 b20 b21-good; do connections $d; done)" = "$before" ] ||
  fail "a run with nothing to do contacted a device"
say "run 6 (nothing to do: changed=0) passed"

# 7. Interrupted in the write phase (every device has its whole image), then
# run again: the devices are done by then; the interrupted run's report and
# the state view say who updated them.
head -c 70000 /dev/urandom >"$work/fw3.bin"
written() { grep -c 'image complete' "$work/dev-$1.log" || true; }
all_written() { echo "$(written a10) $(written a11) $(written b20) $(written b21-good)"; }
interrupt_when "$work/fw3.bin" "3 3 3 2" "reached the write phase" all_written
play "$work/fw3.bin" "$(sha "$work/fw3.bin")" || true
rerun=$(readlink "$work/report/latest")
python3 - "$work/report" "$interrupted_run" "$rerun" "$(sha "$work/fw3.bin")" <<'PY' ||
import json, sys
folder, run, rerun, sha = sys.argv[1:]
devices = ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"]
old = {d["address"]: d for d in json.load(open(folder + "/" + run + "/report.json"))["devices"]}
new = json.load(open(folder + "/" + rerun + "/report.json"))
st = {d["address"]: d for s in json.load(open(folder + "/state.json"))["sites"].values() for d in s["devices"]}
for a in devices:
    assert old[a]["end"] == "completed" and old[a]["sha256"] == sha and old[a]["reported_by"] == "run " + rerun, old[a]
    assert (st[a]["image_name"], st[a]["sha256"], st[a]["run"]) == ("fw3.bin", sha, run), st[a]
assert sorted((l["address"], l["end"], l["run"]) for l in new["late"]) == [(a, "completed", run) for a in devices], new["late"]
assert all(d["end"] == "skipped" for d in new["devices"] if d["address"] in devices), new["devices"]
PY
  fail "the run interrupted in the write phase: $(cat "$work/report/$interrupted_run/report.md")"
holds a10 3 "$work/fw3.bin"
holds b21-good 2 "$work/fw3.bin"
[ ! -e "$work/dev-a10/image-4.bin" ] || fail "a10 was updated twice"
say "run 7 (interrupted in the write phase, then again) passed"
say "passed"
