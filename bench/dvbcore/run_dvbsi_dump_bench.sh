#!/bin/bash
# The SI dump tool over the two streams of its tests: the real automatic search of the DVB
# core from 259 MHz along the NIT to 267 MHz, timed from the start to the result (1052) and to
# the printed dump (the tool's --timing line), beside ts_reference_dump of the same files (the
# floor: the reference decoder reading both files whole). Medians of `runs` repetitions.
#   bench/dvbcore/run_dvbsi_dump_bench.sh [build-dir] [runs]
# BOX_BENCH_SMOKE=1: one run.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/../bench_smoke.sh"
build=${1:-build}
runs=${2:-$(bench_pick 3 1)}
tool=$build/tools/dvbsi_dump/dvbsi-dump
reference=$build/tools/ts_reference_dump/ts_reference_dump
files=("$build/tools/dvbsi_dump/fixtures/chan_259.ts" "$build/tools/dvbsi_dump/fixtures/chan_267.ts")
for f in "$tool" "$reference" "${files[@]}"; do
  [ -e "$f" ] || { echo "missing $f (build the tests first)" >&2; exit 2; }
done

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "${files[0]}" "$work/chan_259.ts"
cp "${files[1]}" "$work/chan_267.ts"
: > "$work/to1052" ; : > "$work/todump" ; : > "$work/wall" ; : > "$work/floor"
for ((i = 0; i < runs; ++i)); do
  start=$(now_ms)
  "$tool" --timing "$work/chan_259.ts" "$work/chan_267.ts" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  echo $(( $(now_ms) - start )) >> "$work/wall"
  line=$(grep "timing:" "$work/err")
  echo "$line" | sed -E 's/.*1052 after ([0-9]+) ms.*/\1/' >> "$work/to1052"
  echo "$line" | sed -E 's/.*printed after ([0-9]+) ms.*/\1/' >> "$work/todump"
  start=$(now_ms)
  for f in "$work/chan_259.ts" "$work/chan_267.ts"; do "$reference" "$f" > /dev/null; done
  echo $(( $(now_ms) - start )) >> "$work/floor"
done
echo "runs: $runs; $(uptime | sed 's/.*load/load/')"
echo "dvbsi-dump: search posted -> 1052: median $(median < "$work/to1052") ms ($(tr '\n' ' ' < "$work/to1052"))"
echo "dvbsi-dump: search posted -> dump printed: median $(median < "$work/todump") ms"
echo "dvbsi-dump: process start -> exit: median $(median < "$work/wall") ms"
echo "ts_reference_dump of both files (floor): median $(median < "$work/floor") ms ($(tr '\n' ' ' < "$work/floor"))"
