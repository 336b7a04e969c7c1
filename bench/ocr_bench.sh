#!/usr/bin/env bash
# OCR benchmark. Generates scanned-looking text pages (A4 at 200 dpi, grey, slightly turned, with
# noise; drawn by the system's ImageMagick here, never by the app), indexes their folder through
# cmd_index_folder on the test host, and times beside it the floor: the same pages through
# `xargs -P N tesseract PAGE stdout -l eng` with OMP_THREAD_LIMIT=1, N the processors usable. Both
# run on all processors and again confined to two (taskset -c 0,1), alternating host and floor in
# each repetition; each host run starts on a fresh library. The report gives the median and the
# spread (min-max) of each, and the ratio pair by pair.
#
# usage: bench/ocr_bench.sh [--build DIR] [--reps N] [--keep]    (default 3 repetitions)
#   QV_OCR_SETTINGS="all" or "two" measures only one of the two settings.
# Needs tesseract-ocr, imagemagick, curl (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
bench_options 3 "$@"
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

# One setting: $1 a label; runs in the current shell's affinity.
measure() {
  local label="$1" n host=() floor=() ratio=() h f load=()
  n=$("$py" -c 'import os; print(len(os.sched_getaffinity(0)))')
  for r in $(seq 1 "$reps"); do
    load+=("$(cut -d' ' -f1 /proc/loadavg)")
    if (( r % 2 )); then
      start_host "$work/qv-$label-$r"; h=$(index_timed "$work/pages" "$pages"); stop_host
      f=$(floor_timed "$n")
    else
      f=$(floor_timed "$n")
      start_host "$work/qv-$label-$r"; h=$(index_timed "$work/pages" "$pages"); stop_host
    fi
    host+=("$h") floor+=("$f")
    ratio+=("$("$py" -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.3f}")' "$h" "$f")")
    echo "  $label rep $r: host ${h}s, floor ${f}s, load ${load[-1]}"
  done
  echo "$label ($n processors): host $(stats "${host[@]}") s, xargs -P $n tesseract $(stats "${floor[@]}") s, ratio pair by pair $(stats "${ratio[@]}"), load at the starts ${load[*]}"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(tesseract --version 2>&1 | head -1)"
# QV_OCR_SETTINGS="two" (or "all") measures one setting only.
for setting in ${QV_OCR_SETTINGS:-all two}; do
  case "$setting" in
    all) measure all ;;
    two) (taskset -pc 0,1 $BASHPID >/dev/null; measure two) ;;
  esac
done
echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
