#!/usr/bin/env bash
# DOCX memory benchmark: the test host's peak memory (VmHWM) after indexing a folder holding one
# DOCX of the hostile set (bench/gen_hostile_docx.py, written at run time: a DOM-sized blow-up of
# tiny elements, runs of a hundred attributes, a 250 MiB text, a 2 GiB file, ZIP bombs of the
# document and of a picture, an entity bomb, deep nesting), each on a fresh host and library,
# against the peak after indexing an ordinary small DOCX. The goal is at most 64 MiB over that
# baseline for every case.
#
# usage: bench/docx_memory.sh [--build DIR] [--reps N] [--keep]
#   --build DIR  build folder holding quelvora-test-host (default build/bench)
#   --reps N     repetitions of each measurement (default 1)
#   --keep       leaves the work folder in place
# Needs curl and python3 (scripts/setup installs them); about 5 GiB free under /tmp.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/test_host_lib.sh"
bench_options 1 "$@"
py=/usr/bin/python3
bench_work qv-docx-mem

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); host $host_bin"
cases=(baseline tiny-elements attributes long-text large-file zip-bomb media-bomb entity-bomb deep)
# One peak per repetition: a fresh host indexes a folder holding only the case's file.
peak_of() {
  local name="$1" r="$2" folder="$work/in-$1"
  mkdir -p "$folder"
  [[ -f "$folder/$name.docx" ]] || "$py" "$here/gen_hostile_docx.py" "$folder" --only "$name"
  start_host "$work/qv-$name-$r"
  index_timed "$folder" 1 >/dev/null
  peak_mib
  stop_host
  rm -rf "$work/qv-$name-$r"
}
declare -A peaks
for name in "${cases[@]}"; do
  values=()
  for r in $(seq 1 "$reps"); do values+=("$(peak_of "$name" "$r")"); done
  peaks[$name]=$("$py" -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "${values[@]}")
  size=$(du -m --apparent-size "$work/in-$name/$name.docx" | cut -f1)
  [[ "$name" == large-file ]] && rm -f "$work/in-$name/$name.docx"  # 2 GiB is not kept around
  printf '%-14s %6s MiB on disk  peak %7.1f MiB [%s]\n' "$name" "$size" "${peaks[$name]}" "${values[*]}"
done
base=${peaks[baseline]}
worst=0
for name in "${cases[@]}"; do
  over=$("$py" -c "print(round(${peaks[$name]} - $base, 1))")
  worst=$("$py" -c "print(max($worst, $over))")
done
echo "baseline peak $base MiB; the worst case is $worst MiB over it (goal: at most 64)"
