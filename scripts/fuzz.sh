#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) on its corpus in fuzz/corpus/, as many at once
# as there are cores. New inputs go to a scratch folder; a crash leaves its
# input in build-fuzz/ (named TARGET-crash-…) and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
./scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKDX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
# A crash of an earlier run is not this run's: each is kept in fuzz/corpus/ once fixed.
rm -f build-fuzz/*crash-* build-fuzz/*leak-* build-fuzz/*timeout-* build-fuzz/*oom-*
# One target per core at a time; each one's lines are shown when it ends.
fuzz_one() {
  local target=$1 scratch
  scratch=$(mktemp -d)
  echo "== fuzz_$target for ${seconds}s"
  (cd build-fuzz && ./fuzz_$target -max_total_time="$seconds" -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="./$target-" "$scratch" "../fuzz/corpus/$target" 2>&1 |
      grep -E '^(Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' || true)
  rm -rf "$scratch"
}
targets=(profile address cp932 json)
cores=$(nproc)
for ((i = 0; i < ${#targets[@]}; i += cores)); do
  pids=() outs=()
  for target in "${targets[@]:i:cores}"; do
    outs+=("$(mktemp)")
    fuzz_one "$target" >"${outs[-1]}" &
    pids+=($!)
  done
  for j in "${!pids[@]}"; do
    wait "${pids[$j]}"
    cat "${outs[$j]}"
    rm -f "${outs[$j]}"
  done
done
for kind in crash leak timeout oom; do
  if compgen -G "build-fuzz/*-$kind-*" >/dev/null; then
    echo "fuzz: found a failing input: $(ls build-fuzz/*-$kind-*)" >&2
    exit 1
  fi
done
