#!/usr/bin/env bash
# Our Vorbis decoder beside libavcodec's in one process on the same files: 2 minutes of
# 44.1 kHz stereo at quality 3 and 10 and of 48 kHz 5.1 at quality 3, made by the reference
# encoder. Proposed goal: ours <= 2x ffmpeg's time.
#
# Usage: bench/localav/run_vorbis_bench.sh [build-dir]   (BOX_BENCH_SMOKE=1: 2 s signals)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/bench_smoke.sh"
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/bench/localav/vorbis_decode_bench"
[ -x "$bench" ] || { echo "run_vorbis_bench: missing $bench (configure with -DBOX_BUILD_BENCH=ON, build first)" >&2; exit 1; }
for c in ffmpeg oggenc; do
  command -v "$c" >/dev/null || bench_skip run_vorbis_bench "$c is not installed"
done
# The signals last 2 minutes; 2 s in a smoke run.
seconds=$(bench_pick 120 2)
work=$(mktemp -d /tmp/vorbisbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
stereo="aevalsrc=exprs=0.45*sin(2*PI*440*t)+0.3*sin(2*PI*(50+90*t)*t)+0.02*(random(0)-0.5)|0.4*sin(2*PI*660*t)+0.03*(random(1)-0.5):s=44100:d=$seconds"
six="aevalsrc=exprs=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)+0.02*(random(0)-0.5)|0.2*sin(2*PI*60*t)|0.3*sin(2*PI*(50+90*t)*t)|0.3*sin(2*PI*880*t):s=48000:d=$seconds"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$stereo" -c:a pcm_s16le "$work/s.wav"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$six" -c:a pcm_s16le "$work/six.wav"
oggenc -Q -q 3 -o "$work/q3.ogg" "$work/s.wav"
oggenc -Q -q 10 -o "$work/q10.ogg" "$work/s.wav"
oggenc -Q -q 3 -o "$work/six_q3.ogg" "$work/six.wav"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$work/q3.ogg" "$work/q10.ogg" "$work/six_q3.ogg"
