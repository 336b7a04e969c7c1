#!/bin/sh
# Builds a release tree (no sanitizers) and runs the file-search benchmark on 10,000 and 100,000
# generated files. QV_BENCH_BUILD chooses the build folder (default build/release).
# usage: bench/search_bench.sh [--runs N] [--dims N]   (or: --files N for one size)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QV_BENCH_BUILD:-$root/build/release}"
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELVORA_SANITIZE=OFF \
  $launcher >/dev/null
cmake --build "$build" --target quelvora-test-host bench_search_bench -j4 >/dev/null
case " $* " in
  *" --files "*) exec "$build/bench_search_bench" "$@" ;;
esac
"$build/bench_search_bench" --files 10000 "$@"
"$build/bench_search_bench" --files 100000 "$@"
