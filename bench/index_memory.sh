#!/usr/bin/env bash
# Indexing memory benchmark: the test host's peak memory (VmHWM) after one cmd_index_folder run
# over a library of TXT files and after five runs over the same files, each repetition on a fresh
# host and library; the same after each of two runs over a mixed folder (PDF, DOCX, pictures and
# TXT from gen_corpus.py at --scale 0.5, or the folder QV_MIXED_FOLDER names, read in place, such
# as the shared corpus, with QV_MIXED_COUNT the number of its files indexed when not all are); and
# the time of one run over 2,000 TXT files into a fresh library (curl's own time of the request),
# so a memory change can be checked for speed in the same session.
#
# usage: bench/index_memory.sh [--build DIR] [--reps N] [--library N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/bench)
#   --reps N     repetitions of each measurement (default 3)
#   --library N  files of the library (default 20000)
#   --keep       leaves the work folder in place
# Needs curl, python3 and wamerican (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
bench_options 3 "$@"
py=/usr/bin/python3
bench_work qv-mem

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); host $host_bin"
"$py" "$here/gen_corpus.py" "$work/txt" --only txt --count 2000
"$py" "$here/gen_corpus.py" "$work/library" --only txt --count "$library" --seed 7
mixed="${QV_MIXED_FOLDER:-}"
if [[ -z "$mixed" ]]; then
  mixed="$work/mixed"
  "$py" "$here/gen_corpus.py" "$mixed" --scale 0.5 --seed 3
fi
mixed_files=${QV_MIXED_COUNT:-$(find "$mixed" -type f | wc -l)}

times=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-txt-$r"
  times+=("$(index_timed "$work/txt" 2000)")
  stop_host
  rm -rf "$work/qv-txt-$r"
done
echo "2000 txt, one run into a fresh library: seconds $(stats "${times[@]}") [${times[*]}]"

ones=() twos=() fives=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-lib-$r"
  mem=()
  for _ in 1 2 3 4 5; do
    index_timed "$work/library" "$library" >/dev/null
    mem+=("$(peak_mib)")
  done
  stop_host
  rm -rf "$work/qv-lib-$r"
  echo "  repetition $r: peak MiB after each run ${mem[*]}"
  ones+=("${mem[0]}")
  twos+=("${mem[1]}")
  fives+=("${mem[4]}")
done
echo "peak MiB over $library txt: after one run $(stats "${ones[@]}"), after two $(stats "${twos[@]}"), after five $(stats "${fives[@]}")"

mixed_ones=() mixed_twos=() mixed_times=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-mixed-$r"
  mem=()
  for _ in 1 2; do
    mixed_times+=("$(index_timed "$mixed" "$mixed_files")")
    mem+=("$(peak_mib)")
  done
  stop_host
  rm -rf "$work/qv-mixed-$r"
  echo "  repetition $r: peak MiB after each run ${mem[*]}"
  mixed_ones+=("${mem[0]}")
  mixed_twos+=("${mem[1]}")
done
echo "peak MiB over $mixed_files mixed files ($mixed): after one run $(stats "${mixed_ones[@]}"), after two $(stats "${mixed_twos[@]}"); seconds a run $(stats "${mixed_times[@]}")"
