#!/usr/bin/env bash
# Two sites driven by ansible-playbook with the kdx.firmware collection, both
# on this machine (ansible_connection=local), their devices emulators on
# their own addresses inside a private network namespace (in_netns.sh).
#   site_a: 192.0.2.10 and 192.0.2.11, both good
#   site_b: 192.0.2.20 good, 192.0.2.21 aborts every transfer
# Checks the report, that site_b fails unless report_only, that a second run
# updates only the failed device, and that check mode touches no device.
# Usage: run_in_netns.sh BUILD_DIR (called through tests/e2e/in_netns.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d /tmp/kdx-ansible.XXXXXX)
sims=()
cleanup() {
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  tail -n 60 "$work/play.log" >&2 || true
  echo "ansible test: $*" >&2
  exit 1
}

export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote
export ANSIBLE_COLLECTIONS_PATH=$root/ansible ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
mkdir -p "$HOME"
head -c 70000 /dev/urandom >"$work/fw.bin"

for a in 11 20 21; do ip addr add "192.0.2.$a/24" dev lo; done
start_device() {  # ADDRESS [OPTIONS...]
  local address=$1
  shift
  mkdir -p "$work/dev-$address"
  "$build/kdxupdt-devsim" --address "$address" --port 4000 --switch-requests 0 \
    --store "$work/dev-$address" --log "$work/dev-$address.log" "$@" >/dev/null &
  sims+=($!)
}
start_device 192.0.2.10
start_device 192.0.2.11
start_device 192.0.2.20
start_device 192.0.2.21 --periodic-status 6
sleep 0.5
connections() { grep -c ': connected$' "$work/dev-$1.log" || true; }

cat >"$work/inventory.yml" <<INV
all:
  vars:
    ansible_python_interpreter: /usr/bin/python3
    kdx_report_dir: $work/report
kdx_sites:
  vars:
    ansible_connection: local
    kdx_install: none
    kdx_become: false
    kdx_cli: $build/kdxupdt-cli
    kdx_jobs: 4
  hosts:
    site_a:
      kdx_work_dir: $work/site_a
      kdx_images: [{src: $work/fw.bin, dest: $work/site_a/fw.bin}]
      kdx_devices:
        - {address: 192.0.2.10, port: 4000, image: $work/site_a/fw.bin}
        - {address: 192.0.2.11, port: 4000, image: $work/site_a/fw.bin}
    site_b:
      kdx_work_dir: $work/site_b
      kdx_images: [{src: $work/fw.bin, dest: $work/site_b/fw.bin}]
      kdx_devices:
        - {address: 192.0.2.20, port: 4000, image: $work/site_b/fw.bin}
        - {address: 192.0.2.21, port: 4000, image: $work/site_b/fw.bin}
INV
play() {
  ansible-playbook -i "$work/inventory.yml" \
    "$root/ansible/ansible_collections/kdx/firmware/playbooks/update.yml" "$@" \
    >"$work/play.log" 2>&1
}
ends() {  # the latest report's counts as "site:end=n ..."
  python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["sites"]
print(" ".join(s["site"] + ":" + e + "=" + str(n) for s in c for e, n in sorted(s["ends"].items())))' \
    "$work/report/latest/report.json"
}

# 1. Every device; site_b fails its host, the play fails.
t0=$(date +%s)
if play; then cat "$work/play.log"; fail "the first run passed although a device aborted"; fi
grep -q 'site_b.*failed=1' "$work/play.log" || { cat "$work/play.log"; fail "site_b did not fail"; }
grep -q 'site_a.*failed=0' "$work/play.log" || { cat "$work/play.log"; fail "site_a failed"; }
[ "$(ends)" = "site_a:completed=2 site_b:aborted=1 site_b:completed=1" ] ||
  fail "first report: $(ends)"
python3 - "$work/report/latest/report.json" <<'PY' || fail "report rows"
import json, sys
rows = {r["address"]: r for r in json.load(open(sys.argv[1]))["devices"]}
assert all(len(r["start"]) == 20 for r in rows.values()), rows
assert rows["192.0.2.21"]["cause"] == "the device aborted the transfer (status 6) after 65536 of 70000 bytes", rows
assert rows["192.0.2.21"]["site"] == "site_b" and rows["192.0.2.10"]["site"] == "site_a"
done = [r for r in rows.values() if r["end"] == "completed"]
assert len(done) == 3 and all(r["sha256"] == done[0]["sha256"] and len(r["sha256"]) == 64 for r in done), rows
# The aborted device never got the whole image: no digest of what it got.
assert rows["192.0.2.21"]["sha256"] is None, rows
PY
for a in 10 11 20; do cmp -s "$work/fw.bin" "$work/dev-192.0.2.$a/image-1.bin" || fail "192.0.2.$a image"; done
# The fleet's state, from the sites' histories: which unit runs which image.
first=$(readlink "$work/report/latest")
python3 - "$work/report/state.json" "$first" "$(sha256sum "$work/fw.bin" | cut -d' ' -f1)" <<'PY' ||
import json, sys
st, run, sha = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
devs = {d["address"]: d for s in st["sites"].values() for d in s["devices"]}
assert sorted(devs) == ["192.0.2.10", "192.0.2.11", "192.0.2.20", "192.0.2.21"], devs
for a in ["192.0.2.10", "192.0.2.11", "192.0.2.20"]:
    assert (devs[a]["image_name"], devs[a]["sha256"], devs[a]["run"], devs[a]["last"]) == ("fw.bin", sha, run, None), devs[a]
d = devs["192.0.2.21"]
assert d["image"] is None and (d["last"]["end"], d["last"]["run"]) == ("aborted", run), d
assert st["sites"]["site_b"]["run"] == run, st
PY
  fail "state view: $(cat "$work/report/state.json")"
grep -q '^| 192.0.2.21:4000 | never updated here |' "$work/report/state.md" ||
  fail "state.md: $(cat "$work/report/state.md")"
# kdx.firmware.state makes the same view from the sites' histories alone.
mv "$work/report/state.json" "$work/state-of-run.json"
ansible-playbook -i "$work/inventory.yml" kdx.firmware.state >"$work/play.log" 2>&1 ||
  fail "the state playbook failed"
grep -Eq '^site_a +: .*changed=0 .*failed=0 ' "$work/play.log" || fail "the state playbook changed site_a"
python3 - "$work/state-of-run.json" "$work/report/state.json" <<'PY' || fail "the state playbook's view differs"
import json, sys
a, b = (json.load(open(p))["sites"] for p in sys.argv[1:])
assert {s: v["devices"] for s, v in a.items()} == {s: v["devices"] for s, v in b.items()}, (a, b)
assert b["site_a"]["run"] is None, b
PY
[ -s "$work/report/latest/site_b/history.jsonl" ] && [ -s "$work/report/latest/site_a/results.jsonl" ] ||
  fail "history and results not fetched"
echo "ansible test: first run $(( $(date +%s) - t0 )) s"
cat "$work/report/latest/report.md"

# 2. Check mode: a plan report of its own (made with the controller's
# kdxupdt-cli), no device touched, the first run's report kept.
before="$(connections 192.0.2.10) $(connections 192.0.2.21)"
first_run=$(readlink "$work/report/latest")
PATH=$build:$PATH play --check || { cat "$work/play.log"; fail "check mode failed"; }
[ "$(readlink "$work/report/latest")" != "$first_run" ] || fail "check mode showed the old report"
python3 - "$work/report/latest/report.json" <<'PY' || fail "check mode report"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["mode"] == "check" and r["run"].endswith("-check"), r
rows = {d["address"]: d for d in r["devices"]}
assert rows["192.0.2.21"]["end"] == "would update" and rows["192.0.2.21"]["seconds"] == 14.8, rows
assert rows["192.0.2.20"]["end"] == "would skip", rows
assert rows["192.0.2.10"]["end"] == "would skip" and rows["192.0.2.11"]["end"] == "would skip", rows
PY
[ "$(connections 192.0.2.10) $(connections 192.0.2.21)" = "$before" ] || fail "check mode touched a device"
[ -s "$work/report/$first_run/report.json" ] || fail "the first run's report is gone"

# 3. Again with report_only: only the failed device is tried, nothing fails.
t0=$(date +%s)
play -e report_only=true || { cat "$work/play.log"; fail "report_only run failed"; }
for a in 10 11 20; do [ "$(connections 192.0.2.$a)" = 1 ] || fail "192.0.2.$a updated again"; done
[ "$(connections 192.0.2.21)" = 2 ] || fail "the failed device was not retried"
[ "$(ends)" = "site_a:skipped=2 site_b:aborted=1 site_b:skipped=1" ] ||
  fail "second report: $(ends)"
echo "ansible test: second run $(( $(date +%s) - t0 )) s"
cat "$work/report/latest/report.md"
# Nothing to do at site_a: nothing changed there, no device contacted.
grep -q 'site_a .*changed=0 ' "$work/play.log" || fail "a run with nothing to do changed site_a"

# --limit site_a: site_b is not in the run (not "not attempted"), and keeps
# the state its history gave.
state_b=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sites"]["site_b"])' \
  "$work/report/state.json")
play --limit site_a || fail "the run limited to site_a failed"
grep -q 'site_a .*changed=0 .*failed=0' "$work/play.log" || fail "site_a changed in a run with nothing to do"
! grep -q '^site_b ' "$work/play.log" || fail "site_b was in the limited run"
[ "$(ends)" = "site_a:skipped=2 site_b:not in this run=2" ] || fail "limited report: $(ends)"
python3 - "$work/report/latest/report.json" <<'PY' || fail "limited report"
import json, sys
r = json.load(open(sys.argv[1]))
b = [s for s in r["sites"] if s["site"] == "site_b"][0]
assert r["limit"] == "site_a" and b["state"] == "not in this run", r
assert b["cause"] == "not in this run (--limit site_a)", b
PY
[ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sites"]["site_b"])' \
    "$work/report/state.json")" = "$state_b" ] || fail "the limited run changed site_b's state"
for a in 10 11 20; do [ "$(connections 192.0.2.$a)" = 1 ] || fail "192.0.2.$a contacted again"; done

# Sites that cannot run, and a staged run stopped by its canary, in the
# recap as they are: site_c has no host (unreachable, not failed), site_d
# has no devices (failed, said in one line); the stopped rollout fails only
# the controller, and the site it never started is in the recap unfailed.
cp "$work/inventory.yml" "$work/inventory-ok.yml"
cat >>"$work/inventory.yml" <<INV
    site_c:
      ansible_connection: ssh
      ansible_host: 198.51.100.99
      ansible_ssh_common_args: -o ConnectTimeout=2
      kdx_images: [{src: $work/fw.bin}]
      kdx_devices: [{address: 192.0.2.30, port: 4000, image: /nowhere/fw.bin}]
    site_d:
      kdx_work_dir: $work/site_d
INV
play --limit site_c,site_d && fail "a run with a site down passed"
grep -Eq '^site_c +: ok=[0-9]+ +changed=0 +unreachable=1 +failed=0 ' "$work/play.log" ||
  fail "site_c is not unreachable in the recap"
grep -Eq '^site_d +: .* failed=1 ' "$work/play.log" || fail "site_d did not fail"
grep -q '^fatal: \[site_d\]: FAILED! => {"changed": false, "msg": "variables: kdx_images and kdx_devices not set (or empty) for the site site_d"}$' \
  "$work/play.log" || fail "site_d's verdict does not name what is missing"
# Not the role's whole list of variables with their descriptions.
! grep -q 'Old images kept in the work folder' "$work/play.log" || fail "the role's variables were listed"
python3 - "$work/report/latest/report.json" <<'PY' || fail "sites that cannot run"
import json, sys
sites = {s["site"]: s for s in json.load(open(sys.argv[1]))["sites"]}
assert sites["site_c"]["state"] == "not reached", sites["site_c"]
assert sites["site_d"]["cause"] == "did not run: variables: kdx_images and kdx_devices not set (or empty) for the site site_d", sites["site_d"]
PY
play --limit site_a,site_c,localhost -e kdx_canary_site=site_c && fail "a failed canary passed"
grep -Eq '^site_c +: .*unreachable=1 +failed=0 ' "$work/play.log" || fail "canary site_c: recap"
grep -Eq '^site_a +: .*unreachable=0 +failed=0 ' "$work/play.log" || fail "site_a failed for the canary's halt"
grep -Eq '^localhost +: .*failed=1 ' "$work/play.log" || fail "the stopped rollout did not fail the run"
python3 - "$work/report/latest/report.json" <<'PY' || fail "the stopped rollout's report"
import json, sys
r = json.load(open(sys.argv[1]))
sites = {s["site"]: s for s in r["sites"]}
assert r["halted"] == "the canary site site_c failed", r
assert sites["site_a"]["state"] == "not run" and sites["site_b"]["state"] == "not in this run", sites
PY
cp "$work/inventory-ok.yml" "$work/inventory.yml"
# 4. The role alone, in a playbook of the operator's own: it names the run
# and writes its report too.
cat >"$work/own.yml" <<'YML'
- name: Our sites
  hosts: kdx_sites
  gather_facts: false
  roles:
    - kdx.firmware.site_update
YML
before=$(readlink "$work/report/latest")
ansible-playbook -i "$work/inventory.yml" "$work/own.yml" -e report_only=true >"$work/play.log" 2>&1 ||
  { cat "$work/play.log"; fail "the role alone failed"; }
[ "$(readlink "$work/report/latest")" != "$before" ] || fail "the role alone wrote no report"
readlink "$work/report/latest" | grep -Eq '^[0-9]{8}T[0-9]{6}Z$' || fail "the role alone named no run"
[ "$(ends)" = "site_a:skipped=2 site_b:aborted=1 site_b:skipped=1" ] || fail "the role alone: $(ends)"
echo "ansible test: passed"
