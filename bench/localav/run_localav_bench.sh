#!/usr/bin/env bash
# The local player beside independent tools, per container, in one run on the same files
# (2 minutes each, 1280x720 where there is a picture, made here by ffmpeg):
#   open     localav_bench's median of 10 local_avplayer_open (probe, the format player's
#            create) beside the median of 10 `ffprobe -v quiet -show_streams`;
#   deliver  localav_bench's processor seconds per second of the file for the format player's
#            whole-file delivery beside `ffmpeg -i f -f null -` (demux + decode) and
#            `ffmpeg -i f -c copy -f null -` (demux only), user + system time;
#   memory   the resident set's growth of one opened and delivering player, KiB;
#   box      the playing path in the running box on a private Xvfb (localav_box_bench.py): CPU
#            of the player's threads per second of play beside ffmpeg's, the box's memory growth
#            10 s into play, and the pictures the library's presenter showed, dropped and
#            presented late (skipped without the box, its test UI image or xdotool).
# Proposed goals: open <= 2x ffprobe; delivery <= 0.25x ffmpeg -f null and <= 1x the copy.
#
# Usage: bench/localav/run_localav_bench.sh [build-dir]
# LOCALAV_BENCH_PARTS="deliver,box" (the default) chooses the parts. A smoke run (BOX_BENCH_SMOKE=1):
# 2 s files (made side by side), one ffprobe each, and the box playing the first file for 0.3 s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/bench_smoke.sh"
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/bench/localav/localav_bench"
[ -x "$bench" ] || { echo "run_localav_bench: missing $bench (build first)" >&2; exit 1; }
for c in ffmpeg ffprobe /usr/bin/time; do
  command -v "$c" >/dev/null || bench_skip run_localav_bench "$c is not installed"
done
work=$(mktemp -d /tmp/localavbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

video=(-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100)
audio=(-f lavfi -i sine=frequency=1000:sample_rate=44100)
# make <options...> <output>: 120 s of the sources into the output.
seconds=$(bench_pick 120 2)
# A smoke run makes its files side by side (made_all waits for them).
making=()
make() {
  if bench_smoke; then
    ffmpeg -hide_banner -loglevel error -y "${@:1:$#-1}" -t "$seconds" "${@: -1}" &
    making+=($!)
  else
    ffmpeg -hide_banner -loglevel error -y "${@:1:$#-1}" -t "$seconds" "${@: -1}"
  fi
}
made_all() { for p in "${making[@]}"; do wait "$p"; done; }
make "${video[@]}" -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 128k "$work/bench.mp4"
make "${audio[@]}" -c:a aac -b:a 128k "$work/bench.m4a"
make "${video[@]}" -c:v mpeg2video -b:v 6M -g 12 -c:a mp2 -b:a 192k -f mpegts "$work/bench.ts"
make "${audio[@]}" -ac 2 -c:a pcm_s16le "$work/bench.wav"
make "${video[@]}" -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 128k "$work/bench.mkv"
make "${video[@]}" -c:v mpeg4 -q:v 4 -g 50 -c:a libmp3lame -b:a 128k "$work/bench.avi"
make "${video[@]}" -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 128k "$work/bench.flv"
make "${audio[@]}" -ac 2 -c:a libmp3lame -b:a 128k "$work/bench.mp3"
made_all
files=("$work/bench.mp4" "$work/bench.m4a" "$work/bench.ts" "$work/bench.wav" "$work/bench.mkv" "$work/bench.avi"
       "$work/bench.flv" "$work/bench.mp3")

# User + system seconds of a command (its output thrown away).
cpu_of() {
  local times
  times=$(mktemp "$work/time-XXXXXX")
  /usr/bin/time -f "%U %S" -o "$times" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.3f", $1 + $2 }' "$times"
}
# Median wall-clock ms of 10 runs of a command.
probes=$(bench_pick 10 1)
median_ms() {
  local runs=()
  for _ in $(seq "$probes"); do
    local a b
    a=$(date +%s%N); "$@" >/dev/null 2>&1; b=$(date +%s%N)
    runs+=($(( (b - a) / 1000 )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(( (probes + 1) / 2 ))p" | awk '{ printf "%.3f", $1 / 1000 }'
}

parts=",${LOCALAV_BENCH_PARTS:-deliver,box},"
if [[ $parts == *,deliver,* ]]; then
"$bench" "${files[@]}" > "$work/player.txt"
printf '%-10s %9s %9s %7s %12s %12s %12s %8s %8s %9s\n' file open_ms probe_ms ratio deliver_cpu/s \
  decode_cpu/s copy_cpu/s vs_dec vs_copy rss_kib
# One file's row of the table.
row() {
  local f=$1 line open deliver rss probe decode copy
  line=$(grep "^$f " "$work/player.txt")
  open=$(sed -n 's/.* open_ms=\([^ ]*\).*/\1/p' <<<"$line")
  deliver=$(sed -n 's/.* deliver_cpu_per_s=\([^ ]*\).*/\1/p' <<<"$line")
  rss=$(sed -n 's/.* rss_kib=\([^ ]*\).*/\1/p' <<<"$line")
  probe=$(median_ms ffprobe -v quiet -show_streams "$f")
  decode=$(cpu_of ffmpeg -nostdin -i "$f" -f null -)
  copy=$(cpu_of ffmpeg -nostdin -i "$f" -c copy -f null -)
  awk -v n="$(basename "$f")" -v o="$open" -v p="$probe" -v d="$deliver" -v dec="$decode" -v cp="$copy" -v r="$rss" \
    -v s="$seconds" 'BEGIN { decs = dec / s; cps = cp / s;
             printf "%-10s %9.2f %9.2f %7.2f %12.5f %12.5f %12.5f %8.3f %8.3f %9d\n", n, o, p, (p > 0 ? o / p : 0),
                    d, decs, cps, (decs > 0 ? d / decs : 0), (cps > 0 ? d / cps : 0), r }'
}
if bench_smoke; then
  # A smoke run measures the files side by side (its figures are not judged).
  for f in "${files[@]}"; do row "$f" > "$f.row" & done
  wait
  for f in "${files[@]}"; do cat "$f.row"; done
else
  for f in "${files[@]}"; do row "$f"; done
fi
echo "localav_bench:"
sed "s|$work/||" "$work/player.txt"
fi

box="$build/platform/box/box"
ui="$build/platform/box/test-ui/xbrowser.dat"
if [[ $parts == *,box,* ]]; then
  if [ -x "$box" ] && [ -e "$ui" ] && command -v xdotool >/dev/null && command -v Xvfb >/dev/null; then
    . "$root/bench/private_xvfb.sh"
    private_xvfb run_localav_bench "$work"  # its exit trap also removes the work folder
    box_files=("${files[@]}")
    if bench_smoke; then box_files=("${files[0]}"); fi
    DISPLAY=":$display" python3 "$here/localav_box_bench.py" "$box" "$ui" "$build/platform/box/libavplayer.so" \
      "$work" "${box_files[@]}"
  else
    echo "box: skipped (build box and box_tests; needs Xvfb and xdotool)"
  fi
fi
