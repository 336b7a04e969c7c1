#!/usr/bin/env bash
# OCR benchmark. Generates scanned-looking text pages (A4 at 200 dpi, grey, slightly turned, with
# noise; drawn by the system's ImageMagick here, never by the app), indexes their folder through
# cmd_index_folder on the test host, and times beside it the floor: the same pages through
# `xargs -P N tesseract PAGE stdout -l eng` with OMP_THREAD_LIMIT=1, N the processors usable. Each
# processor count of --cpus confines the whole measurement to processors 0..N-1 (taskset); in each
# repetition the host, the floor and (with --vs) the other build's host take turns going first,
# and each host run starts on a fresh library. The report gives the median and the spread
# (min-max) of each, and the ratios pair by pair.
#
# usage: bench/ocr_bench.sh [--build DIR] [--vs DIR] [--cpus "N ..."] [--reps N] [--keep]
#   --vs DIR      another build folder (e.g. the build before), timed beside this one
#   --cpus "N .." processor counts to measure, one after the other (default: all, then 2)
#   --reps N      repetitions of each (default 3)
# Needs tesseract-ocr, imagemagick, curl (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
vs="" cpus="$(nproc) 2" rest=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --vs) vs=$(cd "$2" && pwd); shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
bench_options 3 ${rest[@]+"${rest[@]}"}
declare -A bin=([this]="$host_bin")
sides=(this floor)
if [[ -n "$vs" ]]; then
  [[ -x "$vs/quelvora-test-host" ]] || { echo "no $vs/quelvora-test-host" >&2; exit 1; }
  bin[vs]="$vs/quelvora-test-host"
  sides+=(vs)
fi
export PATH="/usr/bin:/bin:$PATH"
py=/usr/bin/python3
pages=40
for tool in curl tesseract taskset /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "missing program: $tool (run scripts/setup)" >&2; exit 1; }
done
bench_work qv-ocr-bench

echo "generating $pages pages in $work/pages"
mkdir -p "$work/pages"
"$py" - "$work/pages" "$pages" <<'PY'
import random, subprocess, sys
out, n = sys.argv[1], int(sys.argv[2])
words = [w.strip() for w in open("/usr/share/dict/words") if w.strip().isalpha() and w.strip().islower()]
rng = random.Random(33)
def jobs():
    for i in range(n):
        lines = []
        for _ in range(52):
            line = " ".join(rng.choice(words) for _ in range(rng.randint(9, 13)))
            lines.append(line[:88])
        text = f"Page {i + 1}\n\n" + "\n".join(lines)
        yield subprocess.Popen(
            ["/usr/bin/convert", "-size", "1654x2339", "xc:white", "-font", "DejaVu-Serif",
             "-pointsize", "21", "-fill", "#202020", "-annotate", "+130+170", text,
             "-rotate", str(rng.uniform(-0.8, 0.8)), "-attenuate", "0.4", "+noise", "Gaussian",
             "-colorspace", "Gray", "-depth", "8", "-gravity", "center", "-extent", "1654x2339",
             "-units", "PixelsPerInch", "-density", "200", f"{out}/scan_{i + 1:03d}.png"])
running = []
for p in jobs():
    running.append(p)
    if len(running) >= 4:
        running.pop(0).wait()
for p in running:
    p.wait()
PY
[[ $(ls "$work/pages" | wc -l) -eq $pages ]] || { echo "page generation failed" >&2; exit 1; }

# The floor: every page once through tesseract, N at a time. Prints the seconds.
floor_timed() {
  local t0 t1
  t0=$(date +%s.%N)
  find "$work/pages" -name '*.png' -print0 |
    OMP_THREAD_LIMIT=1 xargs -0 -P "$1" -n 1 sh -c 'tesseract "$0" stdout -l eng >/dev/null 2>&1'
  t1=$(date +%s.%N)
  "$py" -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$t0" "$t1"
}

ratio() { "$py" -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.3f}")' "$@"; }

# One processor count: $1; runs in the current shell's affinity.
measure() {
  local label="$1" n r i b t order load=()
  local -A secs=() last=() ratios=()
  n=$("$py" -c 'import os; print(len(os.sched_getaffinity(0)))')
  for r in $(seq 1 "$reps"); do
    load+=("$(cut -d' ' -f1 /proc/loadavg)")
    order=()
    for i in "${!sides[@]}"; do order+=("${sides[(i + r - 1) % ${#sides[@]}]}"); done
    for b in "${order[@]}"; do
      if [[ "$b" == floor ]]; then
        t=$(floor_timed "$n")
      else
        host_bin="${bin[$b]}"
        start_host "$work/qv-$b-$label-$r"; t=$(index_timed "$work/pages" "$pages"); stop_host
      fi
      secs[$b]+="$t " last[$b]=$t
    done
    ratios[this]+="$(ratio "${last[this]}" "${last[floor]}") "
    if [[ -n "$vs" ]]; then ratios[vs]+="$(ratio "${last[vs]}" "${last[floor]}") "; fi
    echo "  $label rep $r (order ${order[*]}): host ${last[this]}s, floor ${last[floor]}s," \
      "${vs:+other build ${last[vs]:-}s, }load ${load[-1]}"
  done
  # shellcheck disable=SC2086  # the lists are space-separated numbers
  echo "$label processors ($n): host $(stats ${secs[this]}) s, xargs -P $n tesseract" \
    "$(stats ${secs[floor]}) s, host/floor pair by pair $(stats ${ratios[this]})," \
    "load at the starts ${load[*]}"
  if [[ -n "$vs" ]]; then
    # shellcheck disable=SC2086
    echo "$label processors ($n): other build $(stats ${secs[vs]}) s," \
      "other/floor pair by pair $(stats ${ratios[vs]})"
  fi
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(tesseract --version 2>&1 | head -1)"
for c in $cpus; do
  # A subshell runs no EXIT trap of its parent: this one stops a host left by a failure.
  (
    trap 'if [[ -n "$host_pid" ]]; then kill "$host_pid" 2>/dev/null || true; fi' EXIT
    taskset -pc "0-$((c - 1))" $BASHPID >/dev/null
    measure "$c"
  )
done
echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
