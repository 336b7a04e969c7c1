#!/usr/bin/env bash
# Indexing benchmark. Generates ordinary text (a real language's word list, Zipf-like frequencies)
# as TXT, PDF and DOCX, indexes each type's folder through cmd_index_folder on the test host and
# with Recoll (private configuration, OCR off), times sha256sum and a plain SQLite script (the floor
# of reading, hashing and storing, bench/txt_floor.py) over the same TXT files, then
# measures how a run's cost depends on the library: 300 PDFs and 300 TXT files into an empty library
# and into an indexed one of 20,000 files, five runs over the same 20,000 files, and the test host's peak memory.
#
# Only the indexing requests are timed (curl's own time of the request); the test host's start,
# the request's preparation and the reading of the answer are outside the timed window. Each
# measurement is repeated (--reps, default 5) on a fresh host and library; the report gives the
# median and the spread (min-max). Other work on the machine makes the numbers noisy.
#
# usage: bench/index_bench.sh [--build DIR] [--reps N] [--library N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/bench; build it with
#                cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release &&
#                cmake --build build/bench --target quelvora-test-host)
#   --library N  files of the large library (default 20000)
#   --keep       leaves the work folder (corpus, logs, indexes) in place
# Needs the Debian packages that scripts/setup installs (recollcmd, python3-lxml, wamerican).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
bench_options 5 "$@"

# The system's own interpreter first: Recoll's filters are Python scripts started through PATH,
# and a private interpreter (pyenv, a virtualenv) slows every start or lacks their modules.
export PATH="/usr/bin:/bin:$PATH"
py=/usr/bin/python3
for tool in curl recollindex sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing program: $tool (run scripts/setup)" >&2; exit 1; }
done

bench_work qv-bench

median() { "$py" -c 'import statistics,sys; print(f"{statistics.median(float(x) for x in sys.argv[1:]):.4f}")' "$@"; }
div() { "$py" -c 'import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f"{a/b:.2f}" if b>0 else "n/a")' "$@"; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared: other builds run beside), recoll $(dpkg-query -W -f '${Version}' recollcmd 2>/dev/null || echo '?')"
echo "generating the corpus in $work"
"$py" "$here/gen_corpus.py" "$work/corpus" --only txt --count 2000
"$py" "$here/gen_corpus.py" "$work/corpus" --only pdf --count 300
"$py" "$here/gen_corpus.py" "$work/corpus" --only docx --count 200
"$py" "$here/gen_corpus.py" "$work/library" --only txt --count "$library" --seed 7
"$py" "$here/gen_corpus.py" "$work/few" --only txt --count 300 --seed 11
types=(txt pdf docx)
declare -A count
for t in "${types[@]}"; do count[$t]=$(find "$work/corpus/$t" -type f | wc -l); done

# --- Per type: the test host and Recoll, each on a fresh library per repetition ---------------
declare -A qv rc qv_peak
for t in "${types[@]}"; do
  times=() peaks=()
  for r in $(seq 1 "$reps"); do
    start_host "$work/qv-$t-$r"
    times+=("$(index_timed "$work/corpus/$t" "${count[$t]}")")
    peaks+=("$(peak_mib)")
    stop_host
  done
  qv[$t]=$(median "${times[@]}")
  qv_peak[$t]=$(median "${peaks[@]}")
  if [[ "$t" == txt ]]; then
    # A second run over the unchanged folder, on the same host and library, beside its first.
    firsts=() seconds=()
    for r in $(seq 1 "$reps"); do
      start_host "$work/qv-txt-rerun-$r"
      firsts+=("$(index_timed "$work/corpus/txt" "${count[txt]}")")
      seconds+=("$(index_timed "$work/corpus/txt" "${count[txt]}")")
      stop_host
    done
    rerun_ratio=$(div "$(median "${seconds[@]}")" "$(median "${firsts[@]}")")
    echo "quelvora txt again, unchanged: seconds $(stats "${seconds[@]}") after $(stats "${firsts[@]}") (${rerun_ratio}x)"
  fi
  echo "quelvora $t: ${count[$t]} files, seconds $(stats "${times[@]}"), peak $(stats "${peaks[@]}") MiB"
  times=()
  for r in $(seq 1 "$reps"); do
    conf="$work/recoll-$t-$r"
    mkdir -p "$conf"
    printf 'topdirs = %s\npdfocr = 0\nloglevel = 1\nnoaspell = 1\n' "$work/corpus/$t" >"$conf/recoll.conf"
    t0=$(date +%s.%N)
    recollindex -c "$conf" -z >"$conf/out.log" 2>&1
    t1=$(date +%s.%N)
    times+=("$("$py" -c "print($t1 - $t0)")")
    if [[ -s "$conf/missing" ]]; then echo "  recoll helpers missing: $(tr '\n' ' ' <"$conf/missing")"; fi
  done
  rc[$t]=$(median "${times[@]}")
  echo "recoll   $t: ${count[$t]} files, seconds $(stats "${times[@]}")"
done
times=()
for r in $(seq 1 "$reps"); do
  t0=$(date +%s.%N)
  find "$work/corpus/txt" -type f -print0 | xargs -0 sha256sum >/dev/null
  t1=$(date +%s.%N)
  times+=("$("$py" -c "print($t1 - $t0)")")
done
sha=$(median "${times[@]}")
echo "sha256sum txt: ${count[txt]} files, seconds $(stats "${times[@]}")"
# The SQLite floor: a plain script reading, hashing and inserting the same rows and full-text
# entries in one transaction (it times its own work only).
times=()
for r in $(seq 1 "$reps"); do
  rm -f "$work/floor.db"*
  times+=("$("$py" "$here/txt_floor.py" "$work/corpus/txt" "$work/floor.db")")
done
floor=$(median "${times[@]}")
echo "sqlite floor txt: ${count[txt]} files, seconds $(stats "${times[@]}")"

# --- The library's size: 300 PDFs into an empty library and into one of $library files ---------
# Alternating, pair by pair, so that both sides of a pair meet the same load.
empty=() full=() pairs=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-small-$r"
  empty+=("$(index_timed "$work/corpus/pdf" "${count[pdf]}")")
  stop_host
  start_host "$work/qv-big-$r"
  index_timed "$work/library" "$library" >/dev/null
  full+=("$(index_timed "$work/corpus/pdf" "${count[pdf]}")")
  stop_host
  pairs+=("$(div "${full[-1]}" "${empty[-1]}")")
done
echo "300 PDFs into a library of $library files: seconds $(stats "${full[@]}"), into an empty one $(stats "${empty[@]}"); pair by pair ${pairs[*]}"

# 300 TXT files into the same indexed library and into an empty one: a small run's cost should
# not grow with the library (nor with its extraction log).
txt_empty=() txt_full=() txt_pairs=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-few-small-$r"
  txt_empty+=("$(index_timed "$work/few/txt" 300)")
  stop_host
  start_host "$work/qv-few-big-$r"
  index_timed "$work/library" "$library" >/dev/null
  txt_full+=("$(index_timed "$work/few/txt" 300)")
  stop_host
  txt_pairs+=("$(div "${txt_full[-1]}" "${txt_empty[-1]}")")
done
echo "300 TXT into a library of $library files: seconds $(stats "${txt_full[@]}"), into an empty one $(stats "${txt_empty[@]}"); pair by pair ${txt_pairs[*]}"

# --- Five runs over the same $library files, with peak memory --------------------------------
start_host "$work/qv-five"
runs=() mem=()
for r in 1 2 3 4 5; do
  runs+=("$(index_timed "$work/library" "$library")")
  mem+=("$(peak_mib)")
done
stop_host
echo "five runs over $library files: seconds ${runs[*]}; peak MiB after each ${mem[*]}"

# --- Report ---------------------------------------------------------------------------------
echo
printf '%-5s %6s %14s %14s %8s\n' type files quelvora_s recoll_s speed-up
for t in "${types[@]}"; do
  printf '%-5s %6s %14s %14s %7sx\n' "$t" "${count[$t]}" "${qv[$t]}" "${rc[$t]}" "$(div "${rc[$t]}" "${qv[$t]}")"
done
echo "txt against sha256sum: $(div "${qv[txt]}" "$sha")x its time"
echo "txt against the sqlite floor: $(div "${qv[txt]}" "$floor")x its time"
echo "second txt run over the unchanged folder against its first: ${rerun_ratio}x"
echo "300 PDFs, library of $library against empty: $(div "$(median "${full[@]}")" "$(median "${empty[@]}")")x"
echo "300 TXT, library of $library against empty: $(div "$(median "${txt_full[@]}")" "$(median "${txt_empty[@]}")")x"
echo "fifth run against first: $(div "${runs[4]}" "${runs[0]}")x"
echo "peak memory: after one run over $library files ${mem[0]} MiB, after five ${mem[4]} MiB"
