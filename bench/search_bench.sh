#!/bin/sh
# Builds a release tree (no sanitizers) and runs the file-search benchmark on 10,000 and 100,000
# generated files. QV_BENCH_BUILD chooses the build folder (default build/bench).
# usage: bench/search_bench.sh [--runs N] [--dims N] [--load N] [--peer HOST]
#                              (or: --files N for one size)
# --load N keeps N busy processes running while the figures are taken. --peer HOST times another
# build's quelvora-test-host right after this build's, on the same library and under the same load.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QV_BENCH_BUILD:-$root/build/bench}"
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELVORA_SANITIZE=OFF \
  $launcher >/dev/null
cmake --build "$build" --target quelvora-test-host bench_search_bench -j4 >/dev/null
peer="" files="" rest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --peer) peer="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    *) rest="$rest $1 $2"; shift 2 ;;
  esac
done
work=$(mktemp -d /tmp/qv-search-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# One size: this build's host, then the peer's on the library the first run made.
run_size() {
  # shellcheck disable=SC2086
  "$build/bench_search_bench" --files "$1" --data "$work/$1" $rest
  if [ -n "$peer" ]; then
    # shellcheck disable=SC2086
    "$build/bench_search_bench" --files "$1" --data "$work/$1" --host "$peer" $rest
  fi
}
if [ -n "$files" ]; then
  run_size "$files"
else
  run_size 10000
  run_size 100000
fi
