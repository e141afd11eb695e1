#!/usr/bin/env bash
# RTSP video-on-demand benchmark on loopback: tools/vod_rtsp_server.py with its ffmpeg -re
# stream pump serves an av_steps.py file (640x360 H.264 + AAC, 0.5 s GOP, red first) made at
# bench time, and then:
#
#   floor           a python3 client in this script sends the session's SETUP and PLAY (as the
#                   box's session client words them) and times the SETUP answer, the PLAY
#                   answer and the first datagram on the client port: the signalling-and-network
#                   floor of any player's start, N runs, median and worst of each part.
#   ffplay          ffplay listening on the client port, started just before the same SETUP and
#                   PLAY: from PLAY sent to the first red picture in its window (av_probe on the
#                   monotonic clock), N runs, default options and with
#                   -fflags nobuffer -probesize 32768 -analyzeduration 0.
#   box             the running box playing the same file from the same server through a
#                   media.AV page: open to the first red picture split at the SETUP answer, the
#                   PLAY answer and the first datagram; seek("16") to the first yellow picture;
#                   pause to silence; VmRSS and the SDK heap's live bytes before, during and
#                   after the sessions (rtsp_box_bench.py; skipped when the box or its tests'
#                   UI image is not built).
#
# One line a figure; times are wall-clock milliseconds.
# Usage: bench/vod/run_rtsp_bench.sh [build-dir] [runs]   (runs defaults to 20)
# A smoke run (BOX_BENCH_SMOKE=1): one run of each, ffplay with its low-latency options only.
# Needs Xvfb, ffmpeg, ffplay and a build with benchmarks (BOX_BUILD_BENCH, the default).
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/../av_bench_start.sh"
av_bench_start run_rtsp_bench "${1:-}" "${2:-}"
# The steps file of both parts: 5 s steps, red and 500 Hz first (tools/av_steps.py), the one
# the build made when there is one.
if [ -s "$build/bench/vod/fixtures/rtsp_steps.ts" ]; then
  ln -s "$build/bench/vod/fixtures/rtsp_steps.ts" "$work/steps.ts"
else
  python3 "$root/tools/av_steps.py" make ffmpeg "$work/steps.ts" >/dev/null
fi
# The floor and ffplay on display $1. A smoke run plays them on a display of their own beside the
# box's part (their figures are not judged) and prints them after it.
references() {
DISPLAY=":$1" SDL_AUDIODRIVER=disk python3 - "$probe" "$root" "$work" "$runs" <<'PY'
import os, select, signal, socket, statistics, subprocess, sys, time

probe, root, work, runs = sys.argv[1:5]
runs = int(runs)
RED = 0xFF0000
steps = os.path.join(work, "steps.ts")


def mono():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def stats(values):
    if not values:
        return "no result"
    v = sorted(values)
    return f"median {statistics.median(v):.0f} ms, worst {v[-1]:.0f} ms, best {v[0]:.0f} ms ({len(v)} runs)"


server = subprocess.Popen([sys.executable, os.path.join(root, "tools/vod_rtsp_server.py"), "--log", os.devnull,
                           "--file", steps, "--ffmpeg", "ffmpeg"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
port = int(server.stdout.readline().split()[1])
client_port = int(server.stdout.readline().split()[1])


def answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise SystemExit("the server closed the connection")
        data += chunk
    return data


def session(on_play=None):
    """SETUP, PLAY and (returned for TEARDOWN) the connection; the times of the answers."""
    sock = socket.create_connection(("127.0.0.1", port))
    url = f"rtsp://127.0.0.1:{port}/steps.ts?transport=ip"
    t0 = mono()
    sock.sendall(f"SETUP {url} RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Duruv VA-1000\r\n"
                 "Tianshan-Version: 1.0\r\n\r\n".encode())
    head = answer(sock).decode("latin-1")
    t1 = mono()
    sid = [l.split(":", 1)[1].strip().split(";")[0] for l in head.split("\r\n") if l.lower().startswith("session:")][0]
    tp = mono()
    sock.sendall(f"PLAY * RTSP/1.0\r\nCSeq: 2\r\nSession: {sid}\r\nUser-Agent: Duruv VA-1000\r\n"
                 "Range: npt=0-\r\nScale: 1.0\r\n\r\n".encode())
    answer(sock)
    t2 = mono()
    return sock, sid, t0, t1, tp, t2


def teardown(sock, sid):
    sock.sendall(f"TEARDOWN * RTSP/1.0\r\nCSeq: 3\r\nSession: {sid}\r\n\r\n".encode())
    try:
        answer(sock)
    finally:
        sock.close()


setup, play, first = [], [], []
for _ in range(runs):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", client_port))
    udp.settimeout(10)
    sock, sid, t0, t1, tp, t2 = session()
    try:
        udp.recv(2048)
        t3 = mono()
        setup.append((t1 - t0) * 1000)
        play.append((t2 - tp) * 1000)
        first.append((t3 - t2) * 1000)
    except socket.timeout:
        pass
    teardown(sock, sid)
    udp.close()
    time.sleep(0.3)  # the server answers TEARDOWN before its pump has ended: let the last datagrams go
print(f"floor OPEN -> SETUP answer: {stats(setup)}")
print(f"floor SETUP answer -> PLAY answer: {stats(play)}")
print(f"floor PLAY answer -> first datagram: {stats(first)}")
print(f"floor SETUP sent -> first datagram: {stats([a + b + c for a, b, c in zip(setup, play, first)])}")


def near(rgb, want, margin=48):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))


def ffplay_start(options, label):
    from_play, from_start = [], []
    for _ in range(runs):
        pr = subprocess.Popen([probe, "--name", "ffplay", "--seconds", "30"], stdout=subprocess.PIPE)
        env = dict(os.environ, SDL_DISKAUDIOFILE=os.path.join(work, "ff.raw"))
        started = mono()
        player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                   "-x", "640", "-y", "360", "-t", "3", "-autoexit", *options,
                                   f"udp://127.0.0.1:{client_port}"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env)
        time.sleep(0.3)  # ffplay binds the port before the server sends
        sock, sid, t0, t1, tp, t2 = session()
        # ffplay does not end by itself on the UDP input that never ends (with -fflags nobuffer
        # not even after its 3 s): it is ended once the probe has seen the first red picture,
        # or 15 s after PLAY without one.
        hits, pending, deadline = [], b"", tp + 15
        while not hits and mono() < deadline:
            ready, _, _ = select.select([pr.stdout], [], [], max(0.0, deadline - mono()))
            chunk = os.read(pr.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                break
            *lines, pending = (pending + chunk).split(b"\n")
            for f in (l.split() for l in lines):
                if len(f) == 3 and f[0] == b"colour" and near(int(f[2], 16), RED):
                    hits.append(float(f[1]))
                    break
        player.kill()
        player.wait()
        teardown(sock, sid)
        pr.send_signal(signal.SIGTERM)
        pr.communicate()
        if hits:
            from_play.append((hits[0] - tp) * 1000)
            from_start.append((hits[0] - started) * 1000)
    print(f"ffplay {label}, PLAY sent -> first red picture: {stats(from_play)}")
    print(f"ffplay {label}, start -> first red picture: {stats(from_start)}")


# A smoke run starts ffplay once, with the options that show its picture soonest: the default
# options run the same code again.
if os.environ.get("BOX_BENCH_SMOKE", "0") in ("", "0"):
    ffplay_start([], "default options")
ffplay_start(["-fflags", "nobuffer", "-probesize", "32768", "-analyzeduration", "0"],
             "-fflags nobuffer -probesize 32768 -analyzeduration 0")
server.stdin.close()
server.wait(timeout=30)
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
if [ -x "$box" ] && [ -e "$ui" ] && command -v xdotool >/dev/null; then
  DISPLAY=":$display" "$root/bench/vod/rtsp_box_bench.py" "$probe" "$box" "$ui" \
    "$build/platform/box/libavplayer.so" "$root/tools/vod_rtsp_server.py" "$work/steps.ts" "$work" "$runs"
else
  echo "box: skipped (build box, box_tests and av_probe; needs xdotool)"
fi
if bench_smoke; then
  status=0
  wait "$references_pid" || status=$?
  cat "$work/references.txt"
  [ "$status" = 0 ] || { echo "run_rtsp_bench: the references failed ($status)" >&2; exit 1; }
fi
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
