#!/usr/bin/env bash
# The TV page's benchmark: the running box's search, list and channel change by OK between the
# two cable streams of tools/make-tv-fixtures, beside dvbsi-dump's search, avplay's change and
# ffplay's start on the same files in the same run (tv_box_bench.py says what each figure is).
#
# Usage: bench/av/run_tv_bench.sh [build-dir] [changes]   (changes defaults to 20)
# Needs Xvfb, xdotool, ffmpeg, ffplay and a build with benchmarks (BOX_BUILD_BENCH, the default).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/../av_bench_start.sh"
command -v xdotool >/dev/null || { echo "run_tv_bench: xdotool is not installed" >&2; exit 1; }
av_bench_start run_tv_bench "${1:-}" "${2:-}"
if bench_smoke && [ -z "${TV_BENCH_PARTS:-}" ]; then
  # A smoke run plays avplay and ffplay on a display of their own beside the box's part (their
  # figures are not judged), each part in a folder of its own, and prints them after it.
  private_xvfb_beside
  mkdir "$work/box" "$work/references"
  TV_BENCH_PARTS=avplay,ffplay DISPLAY=":$display_beside" python3 "$root/bench/av/tv_box_bench.py" \
    "$root" "$build" "$probe" "$work/references" "$runs" > "$work/references.txt" 2>&1 &
  references_pid=$!
  status=0
  TV_BENCH_PARTS=box DISPLAY=":$display" python3 "$root/bench/av/tv_box_bench.py" "$root" "$build" "$probe" "$work/box" "$runs" \
    || status=$?
  wait "$references_pid" || status=$?
  cat "$work/references.txt"
  exit "$status"
fi
DISPLAY=":$display" python3 "$root/bench/av/tv_box_bench.py" "$root" "$build" "$probe" "$work" "$runs"
