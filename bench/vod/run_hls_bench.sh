#!/usr/bin/env bash
# HLS benchmark on loopback: a VOD list of 2 s segments (720p25 H.264+AAC, 0.5 s GOP, one
# full-screen colour under moving noise, 4 Mbit/s) cut by ffmpeg's HLS muxer at bench time and
# served by the HLS tests' python3 server (hls_server.py) on 127.0.0.1, then:
#
#   floor           a python3 client in this script fetches the list, then its first segment,
#                   and parses the segment up to its first video PES (the PAT, the PMT's video
#                   PID, the first packet with a payload start on that PID): the network-and-
#                   parse floor of any player's start-up, N runs, median and worst.
#   ffplay start    from the start of ffplay on the list's URL to the first picture of the
#                   list's colour in its window (av_probe on the monotonic clock), N runs,
#                   default options and with -fflags nobuffer.
#   ffmpeg read     ffmpeg copying the whole list to the null muxer, unpaced: segments/s and
#                   MB/s delivered, and the same list paced (-re) for its length: segments
#                   late (wall time beyond the list's time), ffmpeg's peak resident memory.
#
#   box             the running box playing a list of colour steps through a media.AV page:
#                   open, seek and pause latency, memory per session and the players' thread
#                   CPU, N runs; 120 s of steady play (segments/s, MB/s, late or lost segments,
#                   VmRSS at 60 s, the SDK heap at open and after close); A/V sync over 5
#                   minutes of a flash-and-beep list for the box and ffplay; ffplay on the
#                   steps list (hls_box_bench.py; skipped when the box or its tests' UI image
#                   is not built; HLS_BOX_PARTS and SYNC_SECONDS choose parts and length).
#
# One line a figure. MB is 10^6 bytes; times are wall-clock.
# Usage: bench/vod/run_hls_bench.sh [build-dir] [runs]   (runs defaults to 20)
# A smoke run (BOX_BENCH_SMOKE=1): one run of each, a 2 s list, one ffplay start (default options,
# 0.5 s of play), and of the box only its cycle, on a list at the steps' own size.
# Needs Xvfb, ffmpeg, ffplay and a build with benchmarks (BOX_BUILD_BENCH, the default).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/../av_bench_start.sh"
av_bench_start run_hls_bench "${1:-}" "${2:-}"
server="$root/vod/libvod/mod-vod/lib_m3u8/tests/hls_server.py"
# The references (the floor, ffplay, ffmpeg) on display $1. A smoke run plays them on a display
# of their own beside the box's part (their figures are not judged) and prints them after it.
references() {
DISPLAY=":$1" SDL_AUDIODRIVER=disk python3 - "$probe" "$server" "$work" "$runs" "$root/bench" <<'PY'
import os, re, signal, statistics, subprocess, sys, time, urllib.parse, urllib.request

probe, server, work, runs, bench_dir = sys.argv[1:6]
runs = int(runs)
os.environ.pop("SDL_DISKAUDIODELAY", None)  # the disk driver at real-time pace
COLOUR = 0x00FF00
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
SECONDS = 2 if SMOKE else 30  # a smoke run: one segment
www = os.path.join(work, "www")
os.makedirs(www)


sys.path.insert(0, bench_dir)
from box_proc import mono, stats  # noqa: E402


subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                "-f", "lavfi", "-i", f"color=c=0x{COLOUR:06X}:s=1280x720:r=25,noise=alls=16:allf=t",
                "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", str(SECONDS),
                "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M",
                "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                "-colorspace", "bt470bg", "-c:a", "aac", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(www, "seg%d.ts"),
                os.path.join(www, "index.m3u8")], check=True)
segments = sorted(f for f in os.listdir(www) if f.endswith(".ts"))
total_bytes = sum(os.path.getsize(os.path.join(www, f)) for f in segments)

srv = subprocess.Popen([sys.executable, server, www, os.devnull], stdout=subprocess.PIPE, text=True)
port = int(srv.stdout.readline().split()[0])
url = f"http://127.0.0.1:{port}/index.m3u8"
print(f"list: {len(segments)} segments of 2 s, {total_bytes / 1e6:.1f} MB, {url}")


def first_video_pes(data):
    pmt_pid = video_pid = None
    for off in range(0, len(data) - 187, 188):
        pkt = data[off:off + 188]
        if pkt[0] != 0x47:
            continue
        pid = (pkt[1] & 0x1F) << 8 | pkt[2]
        start = pkt[1] & 0x40
        afc = pkt[3] >> 4 & 3
        p = 4 + (1 + pkt[4] if afc & 2 else 0)
        if not afc & 1 or p >= 188:
            continue
        if start and pid == 0 and pmt_pid is None:
            sec = pkt[p + 1 + pkt[p]:]
            n = ((sec[1] & 0x0F) << 8 | sec[2]) - 9
            for i in range(8, 8 + n, 4):
                if sec[i] << 8 | sec[i + 1]:
                    pmt_pid = (sec[i + 2] & 0x1F) << 8 | sec[i + 3]
                    break
        elif start and pid == pmt_pid and video_pid is None:
            sec = pkt[p + 1 + pkt[p]:]
            end = 3 + ((sec[1] & 0x0F) << 8 | sec[2]) - 4
            i = 12 + ((sec[10] & 0x0F) << 8 | sec[11])
            while i + 5 <= end:
                if sec[i] in (0x01, 0x02, 0x1B, 0x24):
                    video_pid = (sec[i + 1] & 0x1F) << 8 | sec[i + 2]
                    break
                i += 5 + ((sec[i + 3] & 0x0F) << 8 | sec[i + 4])
        elif start and pid == video_pid and pkt[p:p + 3] == b"\0\0\1":
            return off
    return None


floor = []
for _ in range(runs):
    t0 = mono()
    listing = urllib.request.urlopen(url).read().decode()
    first = next(line for line in listing.splitlines() if line and not line.startswith("#"))
    data = urllib.request.urlopen(urllib.parse.urljoin(url, first)).read()
    if first_video_pes(data) is not None:
        floor.append((mono() - t0) * 1000)
print(f"python3 floor, list + first segment + first video PES: {stats(floor)}")


def near(rgb, want, margin=48):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))


def ffplay_start(options, label):
    latencies = []
    for _ in range(runs):
        pr = subprocess.Popen([probe, "--name", "ffplay", "--seconds", "30"], stdout=subprocess.PIPE, text=True)
        env = dict(os.environ, SDL_DISKAUDIOFILE=os.path.join(work, "ff.raw"))
        t0 = mono()
        player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                   "-x", "1280", "-y", "720", "-t", "0.5" if SMOKE else "2", "-autoexit", *options, url],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env)
        try:
            player.wait(timeout=60)
        except subprocess.TimeoutExpired:
            player.kill()
            player.wait()
        pr.send_signal(signal.SIGTERM)
        out, _ = pr.communicate()
        hits = [float(f[1]) for f in (l.split() for l in out.splitlines())
                if f[0] == "colour" and near(int(f[2], 16), COLOUR)]
        if hits:
            latencies.append((hits[0] - t0) * 1000)
    print(f"ffplay {label}, start -> first picture: {stats(latencies)}")


ffplay_start([], "default options")
# A smoke run starts ffplay once: its other option runs the same code again.
if not SMOKE:
    ffplay_start(["-fflags", "nobuffer"], "-fflags nobuffer")


def ffmpeg_read(paced):
    args = ["/usr/bin/time", "-f", "maxrss %M", "ffmpeg", "-hide_banner", "-loglevel", "error",
            *(["-re"] if paced else []), "-i", url, "-map", "0", "-c", "copy", "-f", "null", "-"]
    t0 = mono()
    done = subprocess.run(args, capture_output=True, text=True)
    took = mono() - t0
    rss = re.search(r"maxrss (\d+)", done.stderr)
    rss = f", peak VmRSS {int(rss.group(1)) / 1024:.1f} MiB" if rss else ""
    if paced:
        late = max(0.0, took - SECONDS)
        print(f"ffmpeg -re reading the list ({SECONDS} s of media): {took:.2f} s wall, "
              f"{late:.2f} s beyond the list's time, {len(segments) / took:.2f} segments/s, "
              f"{total_bytes / 1e6 / took:.2f} MB/s{rss}, exit {done.returncode}")
    else:
        print(f"ffmpeg reading the list unpaced: {took:.2f} s, {len(segments) / took:.1f} segments/s, "
              f"{total_bytes / 1e6 / took:.1f} MB/s{rss}, exit {done.returncode}")


ffmpeg_read(False)
ffmpeg_read(True)
srv.kill()
srv.wait()
PY
}
if bench_smoke; then
  private_xvfb_beside
  references "$display_beside" > "$work/references.txt" 2>&1 &
  references_pid=$!
else
  references "$display"
fi

box="$build/platform/box/box"
ui="$build/platform/box/test-ui/xbrowser.dat"
steps="$build/platform/box/localav"
if [ -x "$box" ] && [ -e "$ui" ] && [ -e "$steps/steps.mp4" ] && command -v xdotool >/dev/null; then
  if bench_smoke; then
    export HLS_BOX_PARTS=${HLS_BOX_PARTS:-cycle}
    # The list the build made for it, when there is one.
    [ -e "$build/bench/vod/fixtures/hls_box_smoke/index.m3u8" ] && export HLS_BOX_LIST="$build/bench/vod/fixtures/hls_box_smoke"
  fi
  DISPLAY=":$display" python3 "$root/bench/vod/hls_box_bench.py" "$probe" "$box" "$ui" "$steps" \
    "$build/platform/box/libavplayer.so" "$server" "$work" "$runs"
else
  echo "box: skipped (build box, box_tests and av_probe; needs xdotool)"
fi
if bench_smoke; then
  status=0
  wait "$references_pid" || status=$?
  cat "$work/references.txt"
  [ "$status" = 0 ] || { echo "run_hls_bench: the references failed ($status)" >&2; exit 1; }
fi
