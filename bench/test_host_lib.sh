# The test host for the benchmarks, sourced by them: starts and stops it on a data folder, reads
# its peak memory and times one cmd_index_folder request. Uses the caller's host_bin, py and work.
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
