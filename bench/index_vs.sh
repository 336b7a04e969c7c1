#!/usr/bin/env bash
# Indexing beside another build: the folders of index_bench.sh (2,000 TXT, 300 text PDFs, 200
# DOCX, generated) and a folder of real documents read in place (the shared corpus: its PDFs,
# DOCX, TXT and pictures), each through cmd_index_folder on a fresh host and library, the two
# builds alternating pair by pair (which goes first alternates too, so both meet the same load).
# The PDF and DOCX folders are also timed on a host that indexed a warm-up folder first (its
# readers already started, as in an app that has indexed before). Beside each run's time: the
# test host's own peak memory (VmHWM at the end of the run) and its text readers' (the
# quelvora-extract processes it starts: VmHWM, and VmRSS and Pss summed over them, sampled by
# bench/worker_rss.py every 50 ms and read once more at the end). For the corpus, the extraction
# log's per-file times summed by type, and the files whose text differs between the builds.
#
# Only the indexing request is timed (curl's own time); the host's start is outside it.
#
# usage: bench/index_vs.sh --vs DIR [--build DIR] [--reps N] [--corpus DIR] [--keep]
#   --vs DIR      build folder of the other build's quelvora-test-host (e.g. the build before)
#   --build DIR   this build's folder (default build/bench)
#   --reps N      pairs per folder (default 5)
#   --corpus DIR  the real documents (default ../shared/corpus beside the repository; "" leaves them out)
# Needs curl, python3 and wamerican (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
vs="" corpus=$root/../shared/corpus rest=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --vs) vs=$(cd "$2" && pwd); shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
bench_options 5 ${rest[@]+"${rest[@]}"}
if [[ -z "$vs" || ! -x "$vs/quelvora-test-host" ]]; then
  echo "usage: $0 --vs DIR (a build folder holding quelvora-test-host)" >&2
  exit 2
fi
declare -A bin=([this]="$host_bin" [vs]="$vs/quelvora-test-host")
export PATH="/usr/bin:/bin:$PATH"
py=/usr/bin/python3
bench_work qv-vs

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "this: ${bin[this]}"
echo "vs:   ${bin[vs]}"
"$py" "$here/gen_corpus.py" "$work/corpus" --only txt --count 2000
"$py" "$here/gen_corpus.py" "$work/corpus" --only pdf --count 300
"$py" "$here/gen_corpus.py" "$work/corpus" --only docx --count 200
"$py" "$here/gen_corpus.py" "$work/warm" --only pdf --count 64 --seed 9
"$py" "$here/gen_corpus.py" "$work/warm" --only docx --count 64 --seed 9
declare -A folder=([txt]="$work/corpus/txt" [pdf]="$work/corpus/pdf" [docx]="$work/corpus/docx"
  [pdf-warm]="$work/corpus/pdf" [docx-warm]="$work/corpus/docx" [warm]="$work/warm")
cases=(txt pdf docx pdf-warm docx-warm)
if [[ -n "$corpus" ]]; then
  folder[corpus]="$corpus"
  cases+=(corpus)
fi
declare -A count
for c in "${cases[@]}" warm; do
  count[$c]=$(find "${folder[$c]}" -type f \( -iname '*.pdf' -o -iname '*.txt' -o -iname '*.docx' \
    -o -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l)
done

# One run on a fresh host and library: prints "seconds host_peak_mib" and the sampler's line.
# $1 build (this or vs), $2 data folder, $3 case. A "-warm" case first indexes the warm-up folder
# (64 PDFs and 64 DOCX, untimed), so that the readers are running as in an app that indexed before.
run_one() {
  local t p sampler
  host_bin="${bin[$1]}"
  start_host "$2"
  if [[ "$3" == *-warm ]]; then index_timed "${folder[warm]}" "${count[warm]}" >/dev/null; fi
  "$py" "$here/worker_rss.py" "$host_pid" >"$2.workers" &
  sampler=$!
  t=$(index_timed "${folder[$3]}" "${count[$3]}")
  p=$(peak_mib)
  kill "$sampler"
  wait "$sampler"
  stop_host
  echo "$t $p $(cat "$2.workers")"
}

# The extraction log's per-file times of one run, summed by type, with each file's text length
# kept for the comparison of the builds.
log_summary() {
  "$py" - "$1/Quelvora/file_metadata.json" <<'PY'
import collections, json, sys
runs = json.load(open(sys.argv[1]))["files_processed"]
ms, n = collections.Counter(), collections.Counter()
for e in runs:
    x = e["extraction"]
    ms[x["method_used"]] += x["extraction_time_ms"]
    n[x["method_used"]] += 1
print(" ".join(f"{k}:{n[k]}:{ms[k]}" for k in sorted(n)))
PY
}
text_lengths() {
  "$py" - "$1/Quelvora/file_metadata.json" <<'PY' | sort
import json, sys
for e in json.load(open(sys.argv[1]))["files_processed"]:
    print(e["file_path"].rsplit("/", 1)[-1], e["extraction"]["text_length"])
PY
}

ratio() { "$py" -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$@"; }
for c in "${cases[@]}"; do
  declare -A secs=() peak=() one=() sum=() together=() pss=()
  pairs=() loads=()
  for r in $(seq 1 "$reps"); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    if (( r % 2 )); then order=(this vs); else order=(vs this); fi
    for b in "${order[@]}"; do
      run_one "$b" "$work/$b-$c-$r" "$c" >"$work/run.txt"
      read -r t p _ nw _ w1 _ ws _ wt _ wp <"$work/run.txt"
      secs[$b]+="$t " peak[$b]+="$p "
      one[$b]+="$w1 " sum[$b]+="$ws " together[$b]+="$wt " pss[$b]+="$wp "
      if [[ "$c" == corpus ]]; then
        echo "  $b rep $r by type (files:ms) $(log_summary "$work/$b-$c-$r")"
      fi
      if [[ "$b" == this ]]; then this_t=$t this_w=$nw; else vs_t=$t; fi
    done
    pairs+=("$(ratio "$this_t" "$vs_t")")
    echo "  $c rep $r: this ${this_t}s, vs ${vs_t}s, ratio ${pairs[-1]}, readers $this_w," \
      "load ${loads[-1]}"
  done
  if [[ "$c" == corpus ]]; then
    echo "  corpus files whose text length differs (this < > vs):"
    diff <(text_lengths "$work/this-corpus-1") <(text_lengths "$work/vs-corpus-1") \
      >"$work/diff.txt" || true
    if grep -q '^[<>]' "$work/diff.txt"; then
      grep '^[<>]' "$work/diff.txt" | sed 's/^/    /'
    else
      echo "    none"
    fi
  fi
  # shellcheck disable=SC2086  # the lists are space-separated numbers
  echo "$c (${count[$c]} files): this $(stats ${secs[this]}) s, vs $(stats ${secs[vs]}) s," \
    "this/vs pair by pair $(stats "${pairs[@]}"); load at the pairs' starts ${loads[*]}"
  # shellcheck disable=SC2086
  echo "  host peak MiB: this $(stats ${peak[this]}), vs $(stats ${peak[vs]}); this build's" \
    "readers, MiB: one's peak $(stats ${one[this]}), the sum of their peaks" \
    "$(stats ${sum[this]}), RSS together $(stats ${together[this]}), Pss together" \
    "$(stats ${pss[this]})"
  unset secs peak one sum together pss
done
echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
