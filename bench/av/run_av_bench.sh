#!/usr/bin/env bash
# A/V benchmark: what a viewer notices first, for the box's A/V path (tools/avplay: the AV
# manager, the binding, the porting calls and the A/V player library) and for ffplay on the
# same files, measured by the same probe (av_probe: a small region of the named X window read
# every 2 ms, and the growth of SDL's disk sound file, on the monotonic clock).
#
#   channel change  eight 720p25 H.264+AAC files, each its own full-screen colour and tone,
#                   with a 0.5 s GOP and again with a 2 s GOP: avplay changes every 2.5 s,
#                   20 changes; from the tune request (avplay's log) to the first picture
#                   of the new colour. ffplay has no channel change: from its start to its
#                   first picture, with default options and with the low-latency options.
#                   The play manager's change (play_manager_change: the DVB core on the file
#                   tuner, DvbServicePlayManager_playAV between the services of two of the
#                   0.5 s GOP files, each with TS ids of its own) is timed the same way, from
#                   the call to the first picture of the new colour, 20 changes.
#                   Then the same between programmes of different picture sizes: eight files
#                   alternating 720x576 and 1280x720 (0.5 s GOP), avplay's change beside
#                   ffplay's start on the same files.
#   A/V sync        a file with a white flash and a 40 ms 1 kHz burst at the same stamp every
#                   second: per second, tone onset (tools/audio_check.py, mapped to the clock
#                   through the sound file's growth) minus flash; median, 95th percentile and
#                   drift (ms per minute); ffplay's own "A-V" figures beside.
#
# Usage: bench/av/run_av_bench.sh [build-dir] [sync-seconds]   (sync-seconds defaults to 300)
#        AV_BENCH_PARTS=change or =sync runs one half only; =open times the play manager's
#        channel open (slot 19, 20 opens 1 s apart) beside its direct play and ffplay's start.
#        =playmgr runs the play manager's change alone, =players the rest of the change half.
# A smoke run (BOX_BENCH_SMOKE=1): two colours of 4 s files of the 0.5 s GOP in the two picture
# sizes (made side by side), one change of each player 1 s after its first tune (the play
# manager, avplay between picture sizes), one ffplay start with default options (0.5 s of
# play), 5 s of sync with avplay and ffplay side by side, the players' changes and the play
# manager's each on a display of their own beside the sync.
# Needs Xvfb, ffmpeg, ffplay and a build with benchmarks (BOX_BUILD_BENCH, the default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/bench_smoke.sh"
build=$(cd "${1:-$root/build}" && pwd)
sync_seconds=${2:-$(bench_pick 300 5)}
avplay="$build/tools/avplay/avplay"
probe="$build/bench/av/av_probe"
playmgr="$build/bench/av/play_manager_change"
# The parts of AV_BENCH_PARTS on display $1, in the folder $2.
av_parts() {
DISPLAY=":$1" SDL_AUDIODRIVER=disk python3 - "$avplay" "$probe" "$root/tools/audio_check.py" "$2" "$sync_seconds" "$playmgr" <<'PY'
import json, os, re, signal, statistics, subprocess, sys, time

avplay, probe, audio_check, work, sync_seconds, playmgr = sys.argv[1:7]
sync_seconds = int(sync_seconds)
os.environ.pop("SDL_DISKAUDIODELAY", None)  # the disk driver at real-time pace
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
CHANGES = 1 if SMOKE else 20
FILE_SECONDS, DVB_SECONDS = ("4", "8") if SMOKE else ("12", "60")

COLOURS = [("red", 0xFF0000, 500), ("green", 0x00FF00, 600), ("blue", 0x0000FF, 700),
           ("yellow", 0xFFFF00, 800), ("cyan", 0x00FFFF, 900), ("magenta", 0xFF00FF, 1000),
           ("white", 0xFFFFFF, 1100), ("orange", 0xFF8000, 1200)]
if SMOKE:
    COLOURS = COLOURS[:2]


pending = []  # a smoke run's encoders, run side by side
# The smoke run's files as the build made them (AV_BENCH_FIXTURES), or, with AV_BENCH_PARTS=
# fixtures, the folder where they are made (one encoder thread: the same bytes on any machine).
FIXTURES = os.environ.get("AV_BENCH_FIXTURES", "")


def ffmpeg(*args):
    made = os.path.join(FIXTURES, os.path.basename(args[-1])) if FIXTURES else ""
    if made and made != args[-1] and os.path.exists(made):
        os.symlink(made, args[-1])
        return
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args[:-1], *(["-threads", "1"] if SMOKE else []), args[-1]]
    if SMOKE:
        pending.append(subprocess.Popen(command))
    else:
        subprocess.run(command, check=True)


parts = os.environ.get("AV_BENCH_PARTS", "change,sync").split(",")


def make_fixtures():
    files = {}
    every = parts == ["fixtures"]
    players = every or "change" in parts or "players" in parts
    dvb, sync = every or set(parts) & {"change", "open", "playmgr"}, every or "sync" in parts
    kinds = (("0.5s", 12, ["1280x720"]), ("2s", 50, ["1280x720"]), ("mixed", 12, ["720x576", "1280x720"]))
    for gop, frames, sizes in (kinds if not SMOKE else (kinds[2],)) if players else ():
        for i, (name, rgb, tone) in enumerate(COLOURS):
            size = sizes[i % len(sizes)]
            path = os.path.join(work, f"{name}_{gop}.ts")
            # The colours are coded with BT.601 and say so: an HD picture that says nothing
            # is read as BT.709.
            ffmpeg("-f", "lavfi", "-i", f"color=c=0x{rgb:06X}:s={size}:r=25",
                   "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-t", FILE_SECONDS,
                   "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
                   "-g", str(frames), "-keyint_min", str(frames), "-sc_threshold", "0",
                   "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-c:a", "aac", "-f", "mpegts", path)
            files.setdefault(gop, []).append((path, rgb))
    # Two of the 0.5 s GOP files again, each a TS of its own for the DVB core's search.
    for i, (name, rgb, tone) in enumerate(COLOURS[:2] if dvb else ()):
        path = os.path.join(work, f"{name}_dvb.ts")
        ffmpeg("-f", "lavfi", "-i", f"color=c=0x{rgb:06X}:s=1280x720:r=25",
               "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-t", DVB_SECONDS,
               "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
               "-g", "12", "-keyint_min", "12", "-sc_threshold", "0",
               "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-c:a", "aac",
               "-mpegts_original_network_id", "8", "-mpegts_transport_stream_id", str(700 + i),
               "-mpegts_service_id", str(i + 1), "-f", "mpegts", path)
        files.setdefault("dvb", []).append((path, rgb))
    flash = os.path.join(work, "flash.ts")
    if sync:
        ffmpeg("-f", "lavfi", "-i",
               "color=c=black:s=1280x720:r=25,drawbox=c=white:t=fill:enable='lt(mod(t+0.5,1),0.04)'",
               "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t+0.48,1),0.04),0.5*sin(2*PI*1000*t),0)':s=48000",
               "-t", str(sync_seconds), "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
               "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", flash)
    for p in pending:
        if p.wait() != 0:
            sys.exit("run_av_bench: ffmpeg failed")
    return files, flash


def near(rgb, want, margin=48):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))


def start_probe(name, seconds, audio=None, region=None):
    args = [probe, "--name", name, "--seconds", str(seconds)]
    if audio:
        args += ["--audio", audio]
    if region:
        args += ["--region", region]
    return subprocess.Popen(args, stdout=subprocess.PIPE, text=True)


def read_probe(p):
    colours, growth = [], []
    out, _ = p.communicate()
    for line in out.splitlines():
        f = line.split()
        if f[0] == "colour":
            colours.append((float(f[1]), int(f[2], 16)))
        elif f[0] == "audio":
            growth.append((float(f[1]), int(f[2])))
    return colours, growth


def stats(values):
    if not values:
        return "no result"
    v = sorted(values)
    return f"median {statistics.median(v):.0f} ms, worst {v[-1]:.0f} ms, best {v[0]:.0f} ms ({len(v)} runs)"


def channel_change(files, gop, name="avplay", options=(), every=None, label=None):
    # A smoke run's one change comes 1 s after the first tune (its figure is not judged).
    every = every or ("1" if SMOKE else "2.5")
    paths = [p for p, _ in files]
    colour_of = {p: c for p, c in files}
    changes = CHANGES
    pr = start_probe(name, changes * 7.5 + 60)
    env = dict(os.environ, SDL_DISKAUDIOFILE=os.path.join(work, "cc.raw"))
    program = [playmgr] if name == "playmgr" else [avplay]
    player = subprocess.Popen([*program, *options, "--change-every", every, "--changes", str(changes + 1), *paths],
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    try:
        _, err = player.communicate(timeout=changes * 7.5 + 60)  # a change waits 5 s at most for its picture
    except subprocess.TimeoutExpired:
        player.kill()
        _, err = player.communicate()
    pr.send_signal(signal.SIGTERM)
    colours, _ = read_probe(pr)
    tunes = []
    for line in err.splitlines():
        m = re.match(name + r": ([0-9.]+) tune (\S+)", line)
        if m:
            tunes.append((float(m.group(1)), m.group(2)))
    latencies, misses = [], 0
    for i, (t, path) in enumerate(tunes[1:], start=1):
        end = tunes[i + 1][0] if i + 1 < len(tunes) else t + 5
        hit = next((c for c in colours if t <= c[0] < end and near(c[1], colour_of[path])), None)
        if hit:
            latencies.append((hit[0] - t) * 1000)
        else:
            misses += 1
    print(f"  {label or name}, {gop} GOP, tune request -> first picture of the new colour: {stats(latencies)}"
          + (f", {misses} changes without a picture" if misses else "")
          + f", exit {player.returncode}")
    return latencies


def ffplay_start(files, options, label):
    latencies = []
    for path, rgb in files[:1] if SMOKE else files:
        pr = start_probe("ffplay", 20)
        env = dict(os.environ, SDL_DISKAUDIOFILE=os.path.join(work, "ff.raw"))
        t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
        player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                   "-x", "1280", "-y", "720", "-t", "0.5" if SMOKE else "2", "-autoexit", *options, path],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=env)
        player.wait(timeout=60)
        pr.send_signal(signal.SIGTERM)
        colours, _ = read_probe(pr)
        hit = next((c for c in colours if near(c[1], rgb)), None)
        if hit:
            latencies.append((hit[0] - t0) * 1000)
    print(f"  ffplay {label}, start -> first picture: {stats(latencies)}")
    return latencies


def onsets_on_clock(raw, growth):
    # The checker runs under its own interpreter line (the system Python with numpy).
    report = json.loads(subprocess.run([audio_check, raw, "--threshold", "-20", "--gap", "0.5", "--window", "1"],
                                       check=True, capture_output=True, text=True).stdout)
    out = []
    for s in report["onsets"]:
        byte = s * 44100 * 4
        # The time the disk driver wrote that byte: interpolated between growth samples.
        for (t0, b0), (t1, b1) in zip(growth, growth[1:]):
            if b0 <= byte <= b1 and b1 > b0:
                out.append(t0 + (t1 - t0) * (byte - b0) / (b1 - b0))
                break
    return out


def sync_figures(label, flashes, onsets, extra=""):
    offsets = []
    for t in onsets:
        f = min(flashes, key=lambda x: abs(x - t), default=None)
        if f is not None and abs(f - t) < 0.5:
            offsets.append((t, (t - f) * 1000))
    if len(offsets) < 3:
        print(f"  {label}: too few flash/tone pairs ({len(offsets)})")
        return
    values = sorted(o for _, o in offsets)
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    spread = values[-1] - values[0]
    ts = [t for t, _ in offsets]
    mt, mo = statistics.mean(ts), statistics.mean(values)
    slope = sum((t - mt) * (o - mo) for t, o in offsets) / max(1e-9, sum((t - mt) ** 2 for t in ts))
    print(f"  {label}: {len(values)} seconds, tone - flash median {statistics.median(values):.1f} ms, "
          f"95th percentile {p95:.1f} ms, spread {spread:.1f} ms, drift {slope * 60:.2f} ms per minute{extra}")


def sync_avplay(flash):
    raw = os.path.join(work, "sync_avplay.raw")
    pr = start_probe("avplay", sync_seconds + 30, audio=raw)
    env = dict(os.environ, SDL_DISKAUDIOFILE=raw)
    player = subprocess.Popen([avplay, flash], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    # A smoke run's few seconds of the list need less room for the start (its figures are not judged).
    time.sleep(sync_seconds + (1.5 if SMOKE else 3))
    player.stdin.write("q")
    player.stdin.flush()
    player.wait(timeout=60)
    pr.send_signal(signal.SIGTERM)
    colours, growth = read_probe(pr)
    flashes = [t for t, c in colours if near(c, 0xFFFFFF, 60)]
    sync_figures("avplay", flashes, onsets_on_clock(raw, growth))


def sync_ffplay(flash):
    raw = os.path.join(work, "sync_ffplay.raw")
    pr = start_probe("ffplay", sync_seconds + 30, audio=raw)
    env = dict(os.environ, SDL_DISKAUDIOFILE=raw)
    # A smoke run plays it beside avplay, in a small window in the corner that leaves the
    # middle of avplay's window (where the probe reads) in view.
    size = ["-x", "320", "-y", "180", "-left", "0", "-top", "0"] if SMOKE else ["-x", "1280", "-y", "720"]
    player = subprocess.Popen(["ffplay", "-hide_banner", "-window_title", "ffplay", *size,
                               "-autoexit", flash], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, env=env)
    _, err = player.communicate(timeout=sync_seconds + 120)
    pr.send_signal(signal.SIGTERM)
    colours, growth = read_probe(pr)
    flashes = [t for t, c in colours if near(c, 0xFFFFFF, 60)]
    av = [abs(float(x)) * 1000 for x in re.findall(r"A-V:\s*(-?[0-9.]+)", err)]
    extra = f"; its own A-V: median {statistics.median(av):.1f} ms, worst {max(av):.1f} ms" if av else ""
    sync_figures("ffplay", flashes, onsets_on_clock(raw, growth), extra)


files, flash = make_fixtures()
if parts == ["fixtures"]:
    sys.exit(0)
# "playmgr" is the play manager's change alone, "players" the rest of the channel change.
if "change" in parts or "players" in parts or "playmgr" in parts:
    print("channel change (eight 720p25 H.264+AAC files):")
if "playmgr" in parts:
    channel_change(files["dvb"], "0.5s", "playmgr")
if "change" in parts or "players" in parts:
    # A smoke run goes through each player once: the other GOP and ffplay's other options and
    # files run the same code again.
    # A smoke run changes avplay's channel between picture sizes only, which changes it between
    # files of the 0.5 s GOP too, and starts ffplay on the first of those files.
    for gop in ("0.5s", "2s") if not SMOKE else ():
        channel_change(files[gop], gop)
    if "players" not in parts:
        channel_change(files["dvb"], "0.5s", "playmgr")
    ffplay_start(files["mixed" if SMOKE else "0.5s"], [], "default options, 0.5 s GOP")
    if not SMOKE:
        ffplay_start(files["0.5s"], ["-probesize", "32768", "-analyzeduration", "0", "-fflags", "nobuffer"],
                     "-probesize 32768 -analyzeduration 0 -fflags nobuffer, 0.5 s GOP")
    print("channel change between picture sizes (720x576 and 1280x720 in turn, 0.5 s GOP):")
    channel_change(files["mixed"], "SD <-> HD, 0.5s")
    if not SMOKE:
        ffplay_start(files["mixed"], [], "default options, SD and HD")
        ffplay_start(files["mixed"], ["-probesize", "32768", "-analyzeduration", "0", "-fflags", "nobuffer"],
                     "-probesize 32768 -analyzeduration 0 -fflags nobuffer, SD and HD")
if "open" in parts:
    print("channel open through the channel-open steps (two 720p25 files with TS ids of their own):")
    channel_change(files["dvb"], "0.5s", "playmgr", label="playmgr playAV")
    channel_change(files["dvb"], "0.5s", "playmgr", ["--open"], "1", "playmgr open (slot 19), 1 s apart")
    ffplay_start(files["dvb"], [], "default options, the same files")
if "sync" in parts:
    print(f"A/V sync drift ({sync_seconds} s flash and beep, H.264+AAC 720p25):")
    if SMOKE:
        # A smoke run plays the two side by side (their figures are not judged).
        import threading
        beside = threading.Thread(target=sync_ffplay, args=(flash,))
        beside.start()
        sync_avplay(flash)
        beside.join()
    else:
        sync_avplay(flash)
        sync_ffplay(flash)
PY
}
if [ "${AV_BENCH_PARTS:-}" = fixtures ]; then
  # The smoke run's files, made once with the build into AV_BENCH_FIXTURES.
  command -v ffmpeg >/dev/null || { echo "run_av_bench: ffmpeg is not installed" >&2; exit 1; }
  mkdir -p "$AV_BENCH_FIXTURES"
  av_parts "" "$AV_BENCH_FIXTURES"
  exit
fi
for f in "$avplay" "$probe" "$playmgr"; do
  [ -x "$f" ] || { echo "run_av_bench: missing $f (build first)" >&2; exit 1; }
done
for c in Xvfb ffmpeg ffplay; do
  command -v "$c" >/dev/null || bench_skip run_av_bench "$c is not installed"
done
work=$(mktemp -d /tmp/avbench-XXXXXX)
source "$root/bench/private_xvfb.sh"
private_xvfb run_av_bench "$work"
# A smoke run takes the files the build made, when there are.
if bench_smoke && [ -z "${AV_BENCH_FIXTURES:-}" ] && [ -s "$build/bench/av/fixtures/flash.ts" ]; then
  export AV_BENCH_FIXTURES="$build/bench/av/fixtures"
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
if bench_smoke && [ -z "${AV_BENCH_PARTS:-}" ]; then
  # A smoke run changes channels with the players and with the play manager, each on a display
  # of its own, beside the sync part (no figure is judged), each in a folder of its own, and
  # prints the changes first.
  private_xvfb_beside
  players_display=$display_beside
  private_xvfb_beside
  mkdir "$work/playmgr" "$work/players" "$work/sync"
  AV_BENCH_PARTS=playmgr av_parts "$display_beside" "$work/playmgr" > "$work/playmgr.txt" 2>&1 &
  playmgr_pid=$!
  AV_BENCH_PARTS=players av_parts "$players_display" "$work/players" > "$work/players.txt" 2>&1 &
  players_pid=$!
  status=0
  AV_BENCH_PARTS=sync av_parts "$display" "$work/sync" > "$work/sync.txt" 2>&1 || status=$?
  wait "$playmgr_pid" || status=$?
  wait "$players_pid" || status=$?
  # One heading for the changes.
  cat "$work/playmgr.txt"
  grep -v "^channel change (eight" "$work/players.txt" || true
  cat "$work/sync.txt"
  exit "$status"
fi
av_parts "$display" "$work"
