#!/usr/bin/env bash
# Listing benchmark: "show all invoices" (the blank query with the category filter that the agent
# proposes) and a blank query with `limit` 10, through the test host on a generated library
# (30% invoices), beside the plain script bench/listing_peer.py (python3 sqlite3) that reads and
# dumps the same answered page; the two answers are compared byte for byte. Then the host's peak
# memory (VmHWM) after the invoice listings, and one listing of every file ("show all my files"),
# whose answer is its first page and the number of files.
#
# usage: bench/listing_bench.sh [--build DIR] [--reps N] [--library N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/bench)
#   --reps N     repetitions of each measurement (default 5; the limit query runs 4x as often)
#   --library N  files of the library (default 100000)
#   --keep       leaves the work folder in place
# QV_BENCH_DIMS (default 1536) numbers per stored embedding, 0 for "[]"; QV_BENCH_TEXT (default
# 1000) characters of stored text per file. Needs curl and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
library_given=0
case " $* " in *" --library "*) library_given=1 ;; esac
bench_options 5 "$@"
[[ $library_given -eq 1 ]] || library=100000
dims=${QV_BENCH_DIMS:-1536} text_chars=${QV_BENCH_TEXT:-1000}
py=/usr/bin/python3
bench_work qv-listing

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); host $host_bin"
data="$work/data"
start_host "$data"
stop_host
db=$(find "$data" -name '*.db' | head -1)
"$py" "$here/listing_peer.py" fill "$db" "$library" "$dims" "$text_chars"
echo "library: $library files, $dims numbers per embedding, $text_chars characters of text," \
  "$(du -m "$db" | cut -f1) MB"

# Posts one command; prints curl's time of the whole request in seconds.
ipc_timed() {  # $1: the request's JSON, $2: the answer's file
  curl -sS --max-time 3600 -o "$2" -w '%{time_total}' -X POST -H "X-Quelvora-Token: $token" \
    -H 'Content-Type: application/json' --data "$1" "$host_url/ipc"
}
# "shown/total" of an answer.
count_of() {
  "$py" -c 'import json,sys; a=json.load(open(sys.argv[1])); v=a.get("value") or {}; print("%d/%d" % (len(v["results"]), v["total"]) if a.get("ok") else "error: "+str(a.get("error"))[:200])' "$1"
}
seconds_since() { "$py" -c 'import sys,time; print(f"{time.time()-float(sys.argv[1]):.3f}")' "$1"; }

invoices='{"cmd":"cmd_search_files","args":{"query":"","filters":{"category":"invoice"},"applyKeywordFilter":false}}'
first10='{"cmd":"cmd_search_files","args":{"query":"","filters":{"limit":10},"applyKeywordFilter":false}}'
everything='{"cmd":"cmd_search_files","args":{"query":"","filters":null,"applyKeywordFilter":false}}'

start_host "$data"
base=$(peak_mib)
ipc_timed "$invoices" "$work/host.json" >/dev/null  # warm: the same page cache for both
"$py" "$here/listing_peer.py" dump "$db" "$work/peer.json" >/dev/null
n=$(count_of "$work/host.json")
[[ "$n" == "100/$((library * 3 / 10))" ]] || { echo "show all invoices answered $n" >&2; exit 1; }
cmp -s "$work/host.json" "$work/peer.json" || { echo "the host and the script answer differently" >&2; exit 1; }
echo "show all invoices: $n files, $(du -k "$work/host.json" | cut -f1) KB, the same bytes from both"

host_s=() peer_s=() peak=()
for _ in $(seq 1 "$reps"); do
  host_s+=("$(ipc_timed "$invoices" "$work/host.json")")
  peak+=("$(peak_mib)")
  began=$("$py" -c 'import time; print(time.time())')
  "$py" "$here/listing_peer.py" dump "$db" "$work/peer.json" >/dev/null
  peer_s+=("$(seconds_since "$began")")
done
echo "  host (curl round trip) s: $(stats "${host_s[@]}") [${host_s[*]}]"
echo "  plain script s:           $(stats "${peer_s[@]}") [${peer_s[*]}]"
"$py" -c 'import statistics,sys; h,p=(statistics.median(map(float,s.split())) for s in sys.argv[1:]); print(f"  ratio host/script: {h/p:.2f} (goal 1.5)")' "${host_s[*]}" "${peer_s[*]}"
echo "  host peak MiB: started $base, after each listing ${peak[*]} (goal 200)"

limit_ms=()
for _ in $(seq 1 $((reps * 4))); do
  t=$(ipc_timed "$first10" "$work/first10.json")
  limit_ms+=("$("$py" -c 'import sys; print(float(sys.argv[1]) * 1000)' "$t")")
done
[[ "$(count_of "$work/first10.json")" == 10/10 ]] || { echo "limit 10 answered otherwise" >&2; exit 1; }
echo "blank query, limit 10, ms: $(stats "${limit_ms[@]}") (goal 50)"

t=$(ipc_timed "$everything" "$work/all.json")
echo "every file: $(count_of "$work/all.json") files, $(du -k "$work/all.json" | cut -f1) KB in ${t} s;" \
  "host peak MiB $(peak_mib)"
stop_host
