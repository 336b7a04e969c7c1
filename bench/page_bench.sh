#!/bin/sh
# Builds a release test host (no sanitizers) and runs the page benchmark in Chromium.
# QV_BENCH_BUILD chooses the build folder (default build/bench).
# usage: bench/page_bench.sh [--files 10000,100000] [--runs N] [--text-chars N] [--embedding-dims N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QV_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELVORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target quelvora-test-host -j6 >/dev/null
QUELVORA_BUILD_DIR="$build" exec node "$root/bench/page_bench.mjs" "$@"
