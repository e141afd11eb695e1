#!/usr/bin/env bash
# Our FLAC and APE frame decoders beside libavcodec's in one process on the same files (FLAC:
# 2 minutes of 44.1 kHz stereo, 16-bit at level 5 and 8, 24-bit at level 5, made by the
# reference encoder; APE: 20 s of the same at levels 2000 and 5000, made by our writer), and
# the memory of a playing FLAC player. Proposed goal: ours <= 2x ffmpeg's time.
#
# Usage: bench/localav/run_lossless_bench.sh [build-dir]   (BOX_BENCH_SMOKE=1: 2 s signals, 0.25 s of APE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/bench_smoke.sh"
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/bench/localav/lossless_decode_bench"
[ -x "$bench" ] || { echo "run_lossless_bench: missing $bench (configure with -DBOX_BUILD_BENCH=ON, build first)" >&2; exit 1; }
for c in ffmpeg flac; do
  command -v "$c" >/dev/null || bench_skip run_lossless_bench "$c is not installed"
done
# The signals last 2 minutes; 2 s in a smoke run.
seconds=$(bench_pick 120 2)
work=$(mktemp -d /tmp/losslessbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
signal="aevalsrc=exprs=0.45*sin(2*PI*440*t)+0.3*sin(2*PI*(50+90*t)*t)+0.02*(random(0)-0.5)|0.4*sin(2*PI*660*t)+0.03*(random(1)-0.5):s=44100:d=$seconds"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$signal" -c:a pcm_s16le "$work/s16.wav"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$signal" -c:a pcm_s24le "$work/s24.wav"
flac -s -f -5 -o "$work/l5.flac" "$work/s16.wav"
flac -s -f -8 -o "$work/l8.flac" "$work/s16.wav"
flac -s -f -5 -o "$work/l5_24.flac" "$work/s24.wav"
ffmpeg -hide_banner -loglevel error -y -i "$work/s16.wav" -t $(bench_pick 20 0.25) -f s16le "$work/s16.raw"
for level in 2000 5000; do
  /usr/bin/python3 "$root/tools/localav/ape_writer.py" "$work/s16.raw" "$work/ape$level.ape" --channels 2 --rate 44100 \
    --level $level
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$work/l5.flac" "$work/l8.flac" "$work/l5_24.flac" "$work/ape2000.ape" "$work/ape5000.ape"
