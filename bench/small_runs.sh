#!/usr/bin/env bash
# Small runs into a large indexed library: 300 TXT files (and 300 text PDFs) indexed through
# cmd_index_folder into an empty library and into one of --library files (default 20,000 TXT)
# that the same host indexed just before, pair by pair on fresh hosts and libraries. Only the
# small run's request is timed; beside it, whether its end rewrote the extraction log (the log's
# size before and after, the journal's size after).
#
# usage: bench/small_runs.sh [--build DIR] [--reps N] [--library N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
bench_options 3 "$@"
export PATH="/usr/bin:/bin:$PATH"
py=/usr/bin/python3
bench_work qv-small-runs

div() { "$py" -c 'import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f"{a/b:.2f}" if b>0 else "n/a")' "$@"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$py" "$here/gen_corpus.py" "$work/library" --only txt --count "$library" --seed 7
"$py" "$here/gen_corpus.py" "$work/few" --only txt --count 300 --seed 11
"$py" "$here/gen_corpus.py" "$work/few" --only pdf --count 300 --seed 11
for kind in txt pdf; do
  empty=() full=() pairs=()
  for r in $(seq 1 "$reps"); do
    start_host "$work/e-$kind-$r"
    empty+=("$(index_timed "$work/few/$kind" 300)")
    stop_host
    start_host "$work/f-$kind-$r"
    index_timed "$work/library" "$library" >/dev/null
    log="$work/f-$kind-$r/Quelvora/file_metadata.json"
    before=$(size_of "$log")
    full+=("$(index_timed "$work/few/$kind" 300)")
    after=$(size_of "$log")
    journal=$(size_of "$log.journal")
    stop_host
    pairs+=("$(div "${full[-1]}" "${empty[-1]}")")
    echo "  $kind rep $r: into the library ${full[-1]}s, into an empty one ${empty[-1]}s;" \
      "log $before -> $after bytes, journal $journal bytes"
  done
  echo "300 $kind into an indexed library of $library files: seconds $(stats "${full[@]}")," \
    "into an empty one $(stats "${empty[@]}"); pair by pair ${pairs[*]}"
done
