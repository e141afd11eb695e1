#!/usr/bin/env bash
# The transport-stream player's multicast benchmark, in a private network namespace whose only
# interface is lo (the script runs itself again under `unshare -rn`; nothing leaves the machine):
#
#   zap    two 720p25 H.264+AAC groups (0.5 s GOP, red and blue) sent by `ffmpeg -re`; 20 opens,
#          alternately of each, from the open request to the first picture of the group's colour
#          on the TV window (ts_zap_bench), with the split. Beside it ffplay on the same groups,
#          from its start to its first picture (av_probe on its window), with default options
#          and with -fflags nobuffer -probesize 32768 -analyzeduration 0.
#   load   one group at 8 and then 20 Mbit/s for 60 s each: the CPU time of "RTPC" and "RTTD",
#          the packet queue's high-water mark, blocks dropped at a full queue, blocks received,
#          datagrams the kernel dropped at a full receive buffer, pictures the library dropped.
#
# Usage: bench/vod/run_ts_zap_bench.sh [build-dir] [load-seconds]   (load-seconds defaults to 60)
# A smoke run (BOX_BENCH_SMOKE=1): 2 s files, 2 opens, one ffplay start with the low-latency options
# (up to its first picture), 1 s at 8 Mbit/s.
# Needs unshare, ip, Xvfb, ffmpeg, ffplay and a build with benchmarks (BOX_BUILD_BENCH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/bench_smoke.sh"
# The zap's two files of $file_seconds in the folder $1 (one encoder thread in a smoke run).
zap_files() {
  local c name rgb tone
  for c in red:FF0000:800 blue:0000FF:1200; do
    IFS=: read -r name rgb tone <<< "$c"
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "color=c=0x$rgb:s=1280x720:r=25" \
       -f lavfi -i "sine=frequency=$tone:sample_rate=48000" -t "$file_seconds" \
       -map 0:v -map 1:a -c:v libx264 $(bench_pick "" "-threads 1") -preset veryfast -g 12 -keyint_min 12 -sc_threshold 0 \
       -pix_fmt yuv420p -colorspace bt470bg -c:a aac -f mpegts "$1/$name.ts"
  done
}
# The load file of RATE Mbit/s in the folder $2: a moving picture at close to the rate, padded to
# exactly the rate by the multiplexer (one encoder thread in a smoke run).
load_file() {
  local rate=$1
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1280x720:r=25" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
     -t "$file_seconds" -map 0:v -map 1:a -c:v libx264 $(bench_pick "" "-threads 1") -preset ultrafast -g 12 \
     -b:v "$((rate * 8 / 10))M" -maxrate "$((rate * 8 / 10))M" -bufsize "${rate}M" -pix_fmt yuv420p -c:a aac \
     -muxrate "${rate}M" -f mpegts "$2/load$rate.ts"
}
if [ "${1:-}" = --make-smoke-files ]; then
  # The smoke run's files, made once with the build into the folder $2.
  export BOX_BENCH_SMOKE=1
  file_seconds=$(bench_pick 20 2)
  mkdir -p "$2"
  zap_files "$2"
  for rate in $(bench_pick "8 20" 8); do load_file "$rate" "$2"; done
  exit
fi
if [ -z "${TS_ZAP_NETNS:-}" ]; then
  unshare -rn true 2>/dev/null || bench_skip run_ts_zap_bench "no private network namespace here (unshare -rn failed)"
  exec unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo &&
    exec env TS_ZAP_NETNS=1 "$0" "$@"' "$0" "$@"
fi
build=$(cd "${1:-$root/build}" && pwd)
load_seconds=${2:-$(bench_pick 60 1)}
file_seconds=$(bench_pick 20 2)
opens=$(bench_pick 20 2)
rates=$(bench_pick "8 20" 8)
bench="$build/bench/vod/ts_zap_bench"
probe="$build/bench/av/av_probe"
for f in "$bench" "$probe"; do
  [ -x "$f" ] || { echo "run_ts_zap_bench: missing $f (build with BOX_BUILD_BENCH first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tszapbench-XXXXXX)
pids=()
senders=()
stop_senders() {
  for p in "${senders[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  for p in "${senders[@]:-}"; do [ -n "$p" ] && wait "$p" 2>/dev/null || true; done
  senders=()
}
# The load part's own senders and displays, when it runs beside the rest (a smoke run).
cleanup_load() { stop_senders; for p in "${pids[@]:-}"; do [ -z "$p" ] || { kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; }; done; }
cleanup() { stop_senders; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
# A fresh Xvfb (each part has its own: the box's graphics leave the server unanswering for
# another client once they are gone); its display number goes to $display.
xvfb() {
  exec 3<> "$work/displayfd$1"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  display=""
  for _ in $(seq 100); do
    display=$(head -n1 "$work/displayfd$1" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
  done
  exec 3>&-
  [ -n "$display" ] || { echo "run_ts_zap_bench: Xvfb did not start" >&2; exit 1; }
}
xvfb 1
export DISPLAY=":$display" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# A colour and a tone, 0.5 s GOP; the colours coded with BT.601 and saying so. A smoke run takes
# the files the build made (zap_files, one encoder thread), when there are.
made="$build/bench/vod/fixtures/zap"
if bench_smoke && [ -s "$made/red.ts" ] && [ -s "$made/blue.ts" ]; then
  ln -s "$made/red.ts" "$made/blue.ts" "$work/"
else
  zap_files "$work"
fi
# send file group:port [Mbit/s]: with a rate the copy (multiplexed again) is padded to it again and
# paced at it, as a head end sends; unpaced, ffmpeg writes each picture at once, and a 20 Mbit/s
# key picture overflows a 512 KiB socket buffer before a receiver that polls every 10 ms wakes.
# The load files; a smoke run takes the ones the build made, or encodes them now, beside the
# rest of the run.
load_pids=()
if bench_smoke; then
  for rate in $rates; do
    if [ -s "$made/load$rate.ts" ]; then
      ln -s "$made/load$rate.ts" "$work/"
    else
      load_file "$rate" "$work" & load_pids+=($!)
    fi
  done
fi
send() {
  ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1 -i "$1" -map 0 -c copy -flush_packets 0 \
    ${3:+-muxrate "${3}M"} -f mpegts "udp://$2?pkt_size=1316&ttl=1${3:+&bitrate=$(( ${3:-0} * 1050000 ))&fifo_size=100000}" &
  senders+=($!)
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "zap ($opens opens, two 720p25 H.264+AAC groups, 0.5 s GOP):"
send "$work/red.ts" 239.1.1.1:5000
send "$work/blue.ts" 239.1.1.2:5002
sleep "$(bench_pick 1 0.3)"
zap_display=$display
xvfb 2
ffplay_display=$display
# ffplay's start on the same groups, on display $ffplay_display. A smoke run starts it beside the
# zap (neither figure is judged) and prints it after the zap's.
ffplay_starts() {
DISPLAY=":$ffplay_display" python3 - "$probe" "$(bench_pick 6 1)" <<'PY'
import os, signal, statistics, subprocess, sys, time
probe = sys.argv[1]
RUNS = int(sys.argv[2])
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
GROUPS = [("udp://239.1.1.1:5000", 0xFF0000), ("udp://239.1.1.2:5002", 0x0000FF)]

def near(rgb, want, margin=48):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))

def start(options, label, runs=RUNS):
    latencies = []
    for i in range(runs):
        url, rgb = GROUPS[i % 2]
        # The probe watches for 8 s, then what it saw is read.
        pr = subprocess.Popen([probe, "--name", "ffplay", "--seconds", "8"], stdout=subprocess.PIPE, text=True)
        t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
        player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                   "-x", "1280", "-y", "720", *options, url],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if SMOKE:
            # A smoke run reads the probe as it prints and ends it at the first picture of the
            # group's colour, not after its 8 s.
            lines = []
            for line in pr.stdout:
                lines.append(line)
                f = line.split()
                if f and f[0] == "colour" and near(int(f[2], 16), rgb):
                    break
            pr.kill()
            pr.communicate()
            out = "".join(lines)
        else:
            try:
                out, _ = pr.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                # The probe can hang in a read-back of a window ffplay is tearing down: what it
                # printed before (line by line) is enough.
                pr.kill()
                out, _ = pr.communicate()
        player.kill()
        player.wait()
        for line in out.splitlines():
            f = line.split()
            if f and f[0] == "colour" and near(int(f[2], 16), rgb):
                latencies.append((float(f[1]) - t0) * 1000)
                break
    v = sorted(latencies)
    text = (f"median {statistics.median(v):.0f} ms, worst {v[-1]:.0f} ms, best {v[0]:.0f} ms ({len(v)} of {runs} runs)"
            if v else "no result")
    print(f"  ffplay {label}, start -> first picture: {text}", flush=True)

# A smoke run starts ffplay once, with the options that show its picture soonest: the default
# options run the same code again.
if not SMOKE:
    start([], "default options")
start(["-fflags", "nobuffer", "-probesize", "32768", "-analyzeduration", "0"], "nobuffer/probesize 32768/analyzeduration 0")
PY
}
# The load at each rate, on a display of its own. A smoke run has it beside the zap too, on its
# own group, and prints it last.
load_runs() {
  for rate in $rates; do
    bench_smoke || load_file "$rate" "$work"
    send "$work/load$rate.ts" 239.1.1.3:5004 "$rate"
    sleep "$(bench_pick 1 0.3)"
    echo "$rate Mbit/s for $load_seconds s:"
    xvfb "load$rate"
    DISPLAY=":$display" "$bench" load "$load_seconds" 239.1.1.3:5004 | sed 's/^/  /'
    echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_senders
  done
}
if bench_smoke; then
  ffplay_starts > "$work/ffplay.txt" 2>&1 &
  ffplay_pid=$!
  for p in "${load_pids[@]:-}"; do [ -z "$p" ] || wait "$p"; done
  (
    pids=() senders=()
    trap cleanup_load EXIT
    load_runs
  ) > "$work/load.txt" 2>&1 &
  load_pid=$!
fi
DISPLAY=":$zap_display" "$bench" zap "$opens" 239.1.1.1:5000:FF0000 239.1.1.2:5002:0000FF | sed 's/^/  /'
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
if bench_smoke; then
  status=0
  wait "$ffplay_pid" || status=$?
  cat "$work/ffplay.txt"
  [ "$status" = 0 ] || { echo "run_ts_zap_bench: ffplay's part failed ($status)" >&2; exit 1; }
else
  ffplay_starts
fi
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
stop_senders

if bench_smoke; then
  status=0
  wait "$load_pid" || status=$?
  cat "$work/load.txt"
  [ "$status" = 0 ] || { echo "run_ts_zap_bench: the load part failed ($status)" >&2; exit 1; }
else
  load_runs
fi
