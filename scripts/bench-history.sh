#!/usr/bin/env bash
# The history's benchmark (not a test): kdxupdt-cli --fleet F --check
# --skip-done against a history of LINES lines (default 1,000,000: 500,000
# updates of 1,000 devices, about 400 MB), beside an empty history. The
# fleet's three devices were updated first, so the whole file is read.
# Prints the time and peak memory of each, and the goals: at most 16 MiB
# more than with an empty history, and at most 2 s. KDX_BENCH_CLI names
# another kdxupdt-cli to measure (an older build, say).
#   bench-history.sh [LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh release >/dev/null
python3 - "$PWD/build/kdxupdt-cli" "${1:-1000000}" <<'PY'
import hashlib, os, subprocess, sys, tempfile, time

cli, lines = os.environ.get("KDX_BENCH_CLI", sys.argv[1]), int(sys.argv[2])
work = tempfile.mkdtemp(prefix="kdx-bench-history.")
image = os.path.join(work, "fw.bin")
with open(image, "wb") as f:
    f.write(os.urandom(70000))
sha = hashlib.sha256(open(image, "rb").read()).hexdigest()
fleet = os.path.join(work, "fleet.txt")
with open(fleet, "w") as f:
    for port in (4000, 4001, 4002):
        f.write(f"192.0.2.10 {port} {image}\n")


def update(i, address, port, sha256):
    who = f'"id":"1797204194706950138-{i}","frontend":"cli","startTime":"2026-12-13T23:23:14Z"'
    what = f'"address":"{address}","port":{port},"image":"{image}","size":70000'
    return ('{"format":1,"record":"started",' + who + "," + what + "}\n"
            '{"format":1,' + who + ',"endTime":"2026-12-13T23:23:27Z",' + what +
            ',"sha256":"' + sha256 + '","end":"completed","step":null,"cause":null,"exit":0,'
            '"bytesSent":70000,"attempts":1,"seconds":{"connect":2.207,"transfer":0.251,'
            '"write":10.104}}\n')


def run(state):
    env = dict(os.environ, XDG_STATE_HOME=state, HOME=work)
    start = time.monotonic()
    p = subprocess.Popen([cli, "--fleet", fleet, "--check", "--skip-done", "--quiet"], env=env,
                         stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
    return time.monotonic() - start, usage.ru_maxrss


empty = os.path.join(work, "empty")
os.makedirs(os.path.join(empty, "kdxupdt"))
full = os.path.join(work, "full")
os.makedirs(os.path.join(full, "kdxupdt"))
with open(os.path.join(full, "kdxupdt", "history.jsonl"), "w") as f:
    i = 0
    for port in (4000, 4001, 4002):
        f.write(update(i, "192.0.2.10", port, sha))
        i += 1
    other = "0" * 64
    while 2 * i < lines:
        f.write(update(i, f"192.0.2.{20 + i % 200}", 5000 + i % 5, other))
        i += 1
size = os.path.getsize(os.path.join(full, "kdxupdt", "history.jsonl"))
t0, m0 = run(empty)
t1, m1 = run(full)
print(f"history            lines      bytes  seconds  peak KiB")
print(f"empty                  0          0  {t0:7.2f}  {m0:8d}")
print(f"full         {2 * i:10d} {size:10d}  {t1:7.2f}  {m1:8d}")
print(f"more memory: {(m1 - m0) / 1024:.1f} MiB (goal at most 16); time {t1:.2f} s (goal at most 2)")
subprocess.run(["rm", "-rf", work])
PY
