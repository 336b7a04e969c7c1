#!/usr/bin/env bash
# Indexing memory benchmark: the test host's peak memory (VmHWM) after one cmd_index_folder run
# over a library of TXT files and after five runs over the same files, each repetition on a fresh
# host and library; and the time of one run over 2,000 TXT files into a fresh library (curl's own
# time of the request), so a memory change can be checked for speed in the same session.
#
# usage: bench/index_memory.sh [--build DIR] [--reps N] [--library N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/release)
#   --reps N     repetitions of each measurement (default 3)
#   --library N  files of the library (default 20000)
#   --keep       leaves the work folder in place
# Needs curl, python3 and wamerican (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build/release"
reps=3
library=20000
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --library) library="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--reps N] [--library N] [--keep]" >&2; exit 2 ;;
  esac
done

py=/usr/bin/python3
host_bin="$build/quelvora-test-host"
[[ -x "$host_bin" ]] || { echo "no $host_bin: build the target quelvora-test-host first" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-mem-XXXXXX)
host_pid=""
cleanup() {
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid"; fi
  if [[ $keep -eq 0 ]]; then rm -rf "$work"; else echo "work folder kept: $work"; fi
}
trap cleanup EXIT

stats() { "$py" -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:]]; print(f"{statistics.median(v):.3f} ({min(v):.3f}-{max(v):.3f})")' "$@"; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); host $host_bin"
"$py" "$here/gen_corpus.py" "$work/txt" --only txt --count 2000
"$py" "$here/gen_corpus.py" "$work/library" --only txt --count "$library" --seed 7

host_url="" token=""
start_host() {  # $1: data folder
  local out="$1.out"
  mkdir -p "$1"
  : >"$out"
  XDG_DATA_HOME="$1" "$host_bin" >"$out" 2>/dev/null &
  host_pid=$!
  for _ in $(seq 1 400); do
    if grep -q '^QUELVORA_TEST_HOST ' "$out"; then break; fi
    sleep 0.05
  done
  local line
  line=$(grep -m1 '^QUELVORA_TEST_HOST ' "$out") || { echo "the test host did not start" >&2; exit 1; }
  host_url=$(sed -E 's|^QUELVORA_TEST_HOST (http://[^/?]*).*|\1|' <<<"$line")
  token=$(sed -E 's/.*token=([0-9a-f]+).*/\1/' <<<"$line")
}
stop_host() {
  kill "$host_pid"
  wait "$host_pid" || true
  host_pid=""
}
peak_mib() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$host_pid/status"; }
# Indexes a folder and prints the request's own time in seconds; fails unless the answer lists
# $2 paths.
index_timed() {
  local body="$work/request.json" answer="$work/answer.json" t n
  "$py" -c 'import json,sys; print(json.dumps({"cmd":"cmd_index_folder","args":{"folderPath":sys.argv[1]}}))' "$1" >"$body"
  t=$(curl -sS --max-time 3600 -o "$answer" -w '%{time_total}' -X POST \
    -H "X-Quelvora-Token: $token" -H 'Content-Type: application/json' --data-binary "@$body" \
    "$host_url/ipc")
  n=$("$py" -c 'import json,sys; a=json.load(open(sys.argv[1])); print(len(a["value"]) if a.get("ok") else "error: "+str(a.get("error")))' "$answer")
  [[ "$n" == "$2" ]] || { echo "cmd_index_folder $1: $n (expected $2)" >&2; exit 1; }
  echo "$t"
}

times=()
for r in $(seq 1 "$reps"); do
  start_host "$work/qv-txt-$r"
  times+=("$(index_timed "$work/txt" 2000)")
  stop_host
  rm -rf "$work/qv-txt-$r"
done
echo "2000 txt, one run into a fresh library: seconds $(stats "${times[@]}") [${times[*]}]"

ones=() fives=()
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
  fives+=("${mem[4]}")
done
echo "peak MiB over $library txt: after one run $(stats "${ones[@]}"), after five $(stats "${fives[@]}")"
