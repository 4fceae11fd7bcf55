#!/usr/bin/env bash
# Configures and builds one variant: "release" (default) or "sanitize",
# each with the tests; "programs": the release build without the tests
# (what building and running need, no test tools).
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-release}
case "$variant" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_TESTS=ON) ;;
  programs) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_TESTS=OFF) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DKDX_SANITIZE=ON -DKDX_TESTS=ON) ;;
  *) echo "build.sh: unknown variant $variant" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
