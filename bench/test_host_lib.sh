# The test host for the benchmarks, sourced by them: their shared options and work folder, and
# the host itself: started and stopped on a data folder, its peak memory, and the time of one
# cmd_index_folder request. The functions use the caller's root, host_bin, py and work.
host_url="" token="" host_pid=""

# Reads --build DIR, --reps N, --library N and --keep into build, reps, library and keep, then
# sets host_bin and checks it is built. $1: the default number of repetitions.
bench_options() {
  build="$root/build/bench" reps="$1" library=20000 keep=0
  shift
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --build) build=$(cd "$2" && pwd); shift 2 ;;
      --reps) reps="$2"; shift 2 ;;
      --library) library="$2"; shift 2 ;;
      --keep) keep=1; shift ;;
      *) echo "usage: $0 [--build DIR] [--reps N] [--library N] [--keep]" >&2; exit 2 ;;
    esac
  done
  host_bin="$build/quelvora-test-host"
  [[ -x "$host_bin" ]] || { echo "no $host_bin: build the target quelvora-test-host first" >&2; exit 1; }
}

# A work folder in $work, removed at exit (unless --keep) with any host still running.
# $1: the folder's name prefix.
bench_work() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  trap bench_cleanup EXIT
}
bench_cleanup() {
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid"; fi
  if [[ $keep -eq 0 ]]; then rm -rf "$work"; else echo "work folder kept: $work"; fi
}

# median and spread of the numbers given: "median (min-max)"
stats() { "$py" -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:]]; print(f"{statistics.median(v):.3f} ({min(v):.3f}-{max(v):.3f})")' "$@"; }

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
