#!/usr/bin/env bash
# Indexing benchmark: generates a corpus (TXT, text PDFs, DOCX, PNGs of rendered text), indexes
# each type's folder through cmd_index_folder on the test host, indexes the same folders with
# Recoll (OCR off), times the building blocks (sha256sum, pdftotext, single-threaded tesseract)
# and prints files per second, the ratios against the goals, and peak memory.
#
# usage: bench/index_bench.sh [--build DIR] [--scale F] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/release; build it with
#                cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
#                cmake --build build/release --target quelvora-test-host)
#   --scale F    multiplies the corpus (1.0: 2,000 TXT, 300 PDF, 200 DOCX, 50 PNG)
#   --keep       leaves the work folder (corpus, logs, indexes) in place
# Installs recoll with apt-get when it is missing and the script runs as root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build/release"
scale=1.0
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--scale F] [--keep]" >&2; exit 2 ;;
  esac
done

host_bin="$build/quelvora-test-host"
[[ -x "$host_bin" ]] || { echo "no $host_bin: build the target quelvora-test-host first" >&2; exit 1; }
for tool in python3 curl convert pdftotext tesseract sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing program: $tool" >&2; exit 1; }
done
if ! command -v recollindex >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends recoll >/dev/null
  else
    echo "recollindex is missing: apt-get install recoll" >&2
    exit 1
  fi
fi
gnu_time=""
[[ -x /usr/bin/time ]] && gnu_time=/usr/bin/time

work=$(mktemp -d /tmp/qv-bench-XXXXXX)
host_pid=""
cleanup() {
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid"; fi
  if [[ $keep -eq 0 ]]; then rm -rf "$work"; else echo "work folder kept: $work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
# files per second from a count and two instants
rate() { python3 -c "import sys; n,a,b=int(sys.argv[1]),float(sys.argv[2]),float(sys.argv[3]); print(f'{n/max(b-a,1e-9):.1f}')" "$@"; }
secs() { python3 -c "import sys; print(f'{float(sys.argv[2])-float(sys.argv[1]):.2f}')" "$@"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{a/b:.2f}' if b>0 else 'n/a')" "$@"; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(tesseract --version 2>&1 | head -1), recoll $(dpkg-query -W -f '${Version}' recoll 2>/dev/null || echo '?')"
echo "generating the corpus (scale $scale) in $work"
python3 "$here/gen_corpus.py" "$work/corpus" --scale "$scale"
python3 "$here/gen_corpus.py" "$work/small" --scale "$(python3 -c "print(float('$scale')/10)")"
types=(txt pdf docx png)
declare -A count
for t in "${types[@]}"; do count[$t]=$(find "$work/corpus/$t" -type f | wc -l); done

# --- Quelvora: one test host, one cmd_index_folder per type folder -------------------------------
host_url="" token=""
start_host() {  # $1: data folder, $2: log prefix
  local out="$work/$2.out"
  : >"$out"
  XDG_DATA_HOME="$1" "$host_bin" >"$out" 2>"$work/$2.err" &
  host_pid=$!
  for _ in $(seq 1 200); do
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
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$host_pid/status"; }
# Indexes a folder; prints the number of paths the answer lists (or the error).
index_via_host() {
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"cmd":"cmd_index_folder","args":{"folderPath":sys.argv[1]}}))' "$1")
  curl -sS --max-time 3600 -X POST -H "X-Quelvora-Token: $token" -H 'Content-Type: application/json' \
    --data "$body" "$host_url/ipc" |
    python3 -c 'import json,sys; a=json.load(sys.stdin); print(len(a["value"]) if a.get("ok") else "error: "+str(a.get("error")))'
}

# Each type folder goes to a fresh host and library: every run ends with a rebuild of the whole
# full-text table, which would charge a type for the rows of the types indexed before it.
declare -A qv_rate qv_secs qv_peak rc_rate
for t in "${types[@]}"; do
  start_host "$work/qv-$t" "host-$t"
  t0=$(now)
  answered=$(index_via_host "$work/corpus/$t")
  t1=$(now)
  [[ "$answered" == "${count[$t]}" ]] || { echo "cmd_index_folder on $t: $answered (expected ${count[$t]})" >&2; exit 1; }
  qv_rate[$t]=$(rate "${count[$t]}" "$t0" "$t1")
  qv_secs[$t]=$(secs "$t0" "$t1")
  qv_peak[$t]=$(( $(peak_kib) / 1024 ))
  stop_host
  echo "quelvora $t: ${count[$t]} files in ${qv_secs[$t]} s, peak ${qv_peak[$t]} MiB"
done

# The whole corpus in one call, then a tenth of it: peak memory should not grow with the corpus.
all_files=$(find "$work/corpus" -type f | wc -l)
small_files=$(find "$work/small" -type f | wc -l)
start_host "$work/qv-all" host-all
base_kib=$(peak_kib)
t0=$(now); answered=$(index_via_host "$work/corpus"); t1=$(now)
full_kib=$(peak_kib)
stop_host
echo "quelvora whole corpus: $answered files in $(secs "$t0" "$t1") s"
start_host "$work/qv-small" host-small
index_via_host "$work/small" >/dev/null
small_kib=$(peak_kib)
stop_host

# --- Recoll: a private configuration per type folder, OCR off -----------------------------------
for t in txt pdf docx; do
  conf="$work/recoll-$t"
  mkdir -p "$conf"
  cat >"$conf/recoll.conf" <<EOF
topdirs = $work/corpus/$t
pdfocr = 0
loglevel = 1
noaspell = 1
EOF
  t0=$(now)
  recollindex -c "$conf" -z >"$conf/out.log" 2>&1
  t1=$(now)
  done_docs=$(grep -oE 'docsdone = [0-9]+' "$conf/idxstatus.txt" | grep -oE '[0-9]+' || echo "?")
  rc_rate[$t]=$(rate "${count[$t]}" "$t0" "$t1")
  echo "recoll $t: ${count[$t]} files ($done_docs documents) in $(secs "$t0" "$t1") s"
  if [[ -s "$conf/missing" ]]; then echo "  recoll helpers missing: $(tr '\n' ' ' <"$conf/missing")"; fi
done

# --- Building blocks --------------------------------------------------------------------------
t0=$(now); find "$work/corpus" -type f -print0 | xargs -0 sha256sum >/dev/null; t1=$(now)
sha_rate=$(rate "$all_files" "$t0" "$t1")
t0=$(now)
for f in "$work/corpus/pdf"/*.pdf; do pdftotext "$f" /dev/null; done
t1=$(now)
pdftotext_rate=$(rate "${count[pdf]}" "$t0" "$t1")
t0=$(now)
for f in "$work/corpus/png"/*.png; do OMP_THREAD_LIMIT=1 tesseract "$f" - >/dev/null 2>&1; done
t1=$(now)
tess_rate=$(rate "${count[png]}" "$t0" "$t1")
tess_secs=$(secs "$t0" "$t1")

# --- Report -----------------------------------------------------------------------------------
echo
printf '%-6s %7s %12s %12s %9s %s\n' type files quelvora/s recoll/s ratio goal
for t in txt pdf docx; do
  goal=">= 5x"; [[ $t == txt ]] && goal=">= 2x"
  printf '%-6s %7s %12s %12s %8sx %s\n' "$t" "${count[$t]}" "${qv_rate[$t]}" "${rc_rate[$t]}" \
    "$(ratio "${qv_rate[$t]}" "${rc_rate[$t]}")" "$goal"
done
printf '%-6s %7s %12s %12s %8sx %s\n' png "${count[png]}" "${qv_rate[png]}" "$tess_rate (tesseract)" \
  "$(ratio "${qv_secs[png]}" "$tess_secs")" "time <= 1.1x tesseract once per image"
echo
echo "building blocks: sha256sum $sha_rate files/s ($all_files files), pdftotext $pdftotext_rate PDFs/s, tesseract (OMP_THREAD_LIMIT=1) $tess_rate PNGs/s"
echo "peak memory (VmHWM) of the test host: $(( base_kib / 1024 )) MiB at start; whole corpus ($all_files files) $(( full_kib / 1024 )) MiB; a tenth ($small_files files) $(( small_kib / 1024 )) MiB; per type: txt ${qv_peak[txt]}, pdf ${qv_peak[pdf]}, docx ${qv_peak[docx]}, png ${qv_peak[png]} MiB"
