#!/usr/bin/env bash
# Start-up and small-run benchmark. Builds libraries of classified files (bench/gen_library.py,
# straight into the schema the test host made) and times the test host from its start to its
# ready line on each: the first start after the library was written by that other program (the
# whole file is then checked) and then repeated starts after clean exits. Then times 300 new TXT
# files indexed into the largest library against the same into an empty one, alternating, each
# repetition with its own folder of the 300 files.
#
# usage: bench/startup_bench.sh [--build DIR] [--reps N] [--keep] [--sizes "1000 10000 100000"]
#   --build DIR  build folder holding quelvora-test-host (default build/bench)
#   --reps N     repetitions of each measurement (default 5)
#   --sizes S    library sizes (default "1000 10000 100000"); the last is the small run's library
#   --keep       leaves the work folder in place
# Needs curl, python3 and wamerican (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
sizes="1000 10000 100000"
args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
bench_options 5 "${args[@]}"
py=/usr/bin/python3
bench_work qv-start

# Starts the host on data folder $1; start_s = the seconds from its start to its ready line.
start_timed() {
  local out="$1.out" t0 t1
  mkdir -p "$1"
  : >"$out"
  t0=$(date +%s.%N)
  XDG_DATA_HOME="$1" "$host_bin" >"$out" 2>"$1.err" &
  host_pid=$!
  until grep -q '^QUELVORA_TEST_HOST ' "$out"; do
    kill -0 "$host_pid" 2>/dev/null || { echo "the test host ended early: $1.err" >&2; exit 1; }
    sleep 0.005
  done
  t1=$(date +%s.%N)
  local line
  line=$(grep -m1 '^QUELVORA_TEST_HOST ' "$out")
  host_url=$(sed -E 's|^QUELVORA_TEST_HOST (http://[^/?]*).*|\1|' <<<"$line")
  token=$(sed -E 's/.*token=([0-9a-f]+).*/\1/' <<<"$line")
  start_s=$("$py" -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$t0" "$t1")
}
ratio() { "$py" -c 'import statistics as s,sys; a=[float(x) for x in sys.argv[1].split()]; b=[float(x) for x in sys.argv[2].split()]; print(f"{s.median(a)/s.median(b):.2f}")' "$1" "$2"; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); host $host_bin"
# Each library is made and started once (the start after another program wrote it checks it
# whole); then the warm starts go round the sizes, so that every size meets the same load.
declare -A warm db_of
last=""
for n in $sizes; do
  data="$work/lib-$n"
  start_timed "$data"
  stop_host
  db=$(find "$data" -name ostrevane.db | head -1)
  db_of[$n]=$db
  t0=$(date +%s)
  "$py" "$here/gen_library.py" "$db" "$n"
  echo "library of $n files: $(du -sh "$db" | cut -f1) (written in $(( $(date +%s) - t0 )) s)"
  start_timed "$data"
  echo "start to ready, $n files, first after the outside write: ${start_s} s"
  stop_host
  warm[$n]=""
  last=$n
done
for _ in $(seq 1 "$reps"); do
  for n in $sizes; do
    start_timed "$work/lib-$n"
    warm[$n]+="$start_s "
    stop_host
  done
done
for n in $sizes; do
  read -r -a times <<<"${warm[$n]}"
  echo "start to ready, $n files, after a clean exit: $(stats "${times[@]}") s [${times[*]}]"
done
for n in $sizes; do
  # The day's check due (the record's check time two days back): the start checks the full-text
  # index and not the pages, whose check runs beside the ready host and renews the record.
  db=${db_of[$n]}
  "$py" -c 'import sys,time; f=open(sys.argv[1]).read().split(); f[7]=str(int(time.time())-172800); open(sys.argv[1],"w").write(" ".join(f)+"\n")' "$db-state"
  start_timed "$work/lib-$n"
  due_start=$start_s
  t0=$(date +%s.%N)
  until "$py" -c 'import sys,time; sys.exit(0 if int(open(sys.argv[1]).read().split()[7]) > time.time()-3600 else 1)' "$db-state"; do
    sleep 0.05
  done
  check_s=$("$py" -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$t0" "$(date +%s.%N)")
  stop_host
  echo "start to ready, $n files, the day's check due: ${due_start} s; the check beside it done ${check_s} s after the ready line"
done
first_size=${sizes%% *}
echo "start-up at $last against $first_size files: $(ratio "${warm[$last]}" "${warm[$first_size]}")x"

"$py" "$here/gen_corpus.py" "$work/small" --only txt --count 300 --seed 5
small=$(find "$work/small" -mindepth 1 -maxdepth 1 -type d | head -1)
empty=() full=()
for r in $(seq 1 "$reps"); do
  cp -r "$small" "$work/small-$r"
  start_timed "$work/empty-$r"
  empty+=("$(index_timed "$work/small-$r" 300)")
  stop_host
  rm -rf "$work/empty-$r"
  start_timed "$work/lib-$last"
  full+=("$(index_timed "$work/small-$r" 300)")
  stop_host
done
echo "300 txt into an empty library: $(stats "${empty[@]}") s [${empty[*]}]"
echo "300 txt into the $last-file library: $(stats "${full[@]}") s [${full[*]}]"
echo "small run, $last files against empty: $(ratio "${full[*]}" "${empty[*]}")x"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
