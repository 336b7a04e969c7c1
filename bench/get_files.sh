#!/bin/sh
# Builds a release tree (no sanitizers) and runs the cmd_get_files round-trip benchmark.
# QV_BENCH_BUILD chooses the build folder (default build/bench).
# usage: bench/get_files.sh [--files N] [--text-chars N] [--embedding-dims N] [--runs N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QV_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELVORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target quelvora-test-host bench_get_files_bench -j6 >/dev/null
exec "$build/bench_get_files_bench" "$@"
