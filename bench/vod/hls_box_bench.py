#!/usr/bin/env python3
"""The box side of the HLS benchmark (run by run_hls_bench.sh on its private Xvfb, $DISPLAY).

    hls_box_bench.py PROBE BOX UI STEPS AVPLAYER SERVER WORK RUNS

The running box (BOX) with the test UI image (UI) and the A/V player library (AVPLAYER), SDL's
disk sound driver, plays an HLS list from the HLS tests' python3 server (SERVER) on 127.0.0.1
through the page ui://test/hls_bench.htm (media.AV), RUNS runs of open, play, seek("30"),
pause and close. The list: the colour steps of STEPS/steps.mp4 (a colour and a tone a second,
tools/localav/media_steps.py) scaled to 1280x720, H.264 at 4 Mbit/s with a 0.5 s GOP and AAC,
cut by ffmpeg's HLS muxer into 5 s segments under WORK. The page's console lines are stamped
as they appear and the TV window and the sound file read by av_probe (PROBE), all on the
monotonic clock:

  open -> picture    from the Enter key that makes the page open the list to the first
                     colour of seconds 0-2,
  seek -> picture    from the seek to the first colour of seconds 30-32,
  pause -> silence   from the pause to the sound written below -50 dBFS (and staying so
                     until the close) in the disk sound file,
  memory             the box's VmRSS before the first open, while playing (at the pause of
                     the first run) and after the last close,
  thread CPU         user + system seconds of "lSlice0", "tSLICE0", "dSLICE0" and "vod-loop"
                     per second of play ("lSlice0" and the download's threads end with each
                     session, so they are read at each pause and summed over the runs).
"""
import json, math, os, shutil, signal, statistics, subprocess, sys, time

probe, box, ui, steps, avplayer, server, work, runs = sys.argv[1:9]
runs = int(runs)
table = json.load(open(os.path.join(steps, "steps.json")))
colours = table["colours"]
www = os.path.join(work, "boxwww")
os.makedirs(www)
subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", os.path.join(steps, "steps.mp4"),
                "-t", "60", "-vf", "scale=1280:720", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M",
                "-maxrate", "4M", "-bufsize", "8M", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "hls", "-hls_time", "5", "-hls_list_size", "0",
                "-hls_segment_filename", os.path.join(www, "seg%d.ts"), os.path.join(www, "index.m3u8")], check=True)
srv = subprocess.Popen([sys.executable, server, www, os.devnull], stdout=subprocess.PIPE, text=True)
port = int(srv.stdout.readline().split()[0])
url = f"http://127.0.0.1:{port}/index.m3u8"

home = os.path.join(work, "box")
os.makedirs(home)
shutil.copy(box, os.path.join(home, "box"))
shutil.copy(ui, os.path.join(home, "xbrowser.dat"))
shutil.copy(avplayer, os.path.join(home, "libavplayer.so"))
open(os.path.join(home, "config.ini"), "w").write(
    f"homepage = ui://test/hls_bench.htm?{url}\npage-console = file\nsystem.window.daemon = no\n")
open(os.path.join(home, "windevice.ini"), "w").write("system.window.daemon = no\n")
raw = os.path.join(home, "out.raw")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, BOX_FS_ROOT=home)
env.pop("SDL_DISKAUDIODELAY", None)
console = os.path.join(home, "console.log")


def mono():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def second_of(rgb):
    for i, c in enumerate(colours):
        if all(abs((rgb >> s & 0xFF) - (c >> s & 0xFF)) <= 12 for s in (0, 8, 16)):
            return i
    return -1


def stats(values, unit="ms"):
    if not values:
        return "no result"
    v = sorted(values)
    return f"median {statistics.median(v):.0f} {unit}, worst {v[-1]:.0f} {unit}, best {v[0]:.0f} {unit} ({len(v)} runs)"


boxp = subprocess.Popen([os.path.join(home, "box")], cwd=home, env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
seen = {}  # page line -> monotonic time it was first seen


def poll():
    try:
        text = open(console, errors="replace").read()
    except OSError:
        return
    t = mono()
    for line in text.splitlines():
        at = line.find("HLSBENCH ")
        if at >= 0 and line[at + 9:] not in seen:
            seen[line[at + 9:]] = t


def wait_line(line, limit=120):
    end = mono() + limit
    while mono() < end:
        poll()
        if line in seen:
            return True
        time.sleep(0.005)
    return False


def rss_kib():
    for line in open(f"/proc/{boxp.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def thread_cpu():
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir(f"/proc/{boxp.pid}/task"):
        try:
            stat = open(f"/proc/{boxp.pid}/task/{tid}/stat").read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return out


try:
    if not wait_line("READY 0"):
        sys.exit("run_hls_box_bench: the page never became ready")
    win = subprocess.run(["xdotool", "search", "--sync", "--name", "Tavrix Brellian"], capture_output=True,
                         text=True, timeout=60).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=60)
    pr = subprocess.Popen([probe, "--name", "Tavrix Brellian", "--audio", raw, "--seconds", str(30 + runs * 20)],
                          stdout=subprocess.PIPE, text=True)
    time.sleep(1)
    rss_start = rss_kib()
    rss_playing = None
    names = ("lSlice0", "tSLICE0", "dSLICE0", "vod-loop")
    cpu = {n: 0.0 for n in names}
    played = 0.0
    loop_before = thread_cpu().get("vod-loop", 0.0)
    failed = 0
    keyed = {}  # run -> when its Enter key was sent (the open's start)
    for run in range(1, runs + 1):
        keyed[run] = mono()
        subprocess.run(["xdotool", "key", "--window", win, "Return"], timeout=30)
        # The session's threads end with it: they are read at its pause.
        if wait_line(f"PAUSE {run}", 60):
            now = thread_cpu()
            for n in names[:3]:
                cpu[n] += now.get(n, 0.0)
            played += seen[f"PAUSE {run}"] - seen[f"PLAYING {run}"]
            if rss_playing is None:
                rss_playing = rss_kib()
        if not wait_line(f"DONE {run}", 90):
            failed += 1
            break
        if f"FAILED {run}" in seen:
            failed += 1
    cpu["vod-loop"] = thread_cpu().get("vod-loop", 0.0) - loop_before
    rss_end = rss_kib()
    time.sleep(0.5)
    pr.send_signal(signal.SIGTERM)
    out, _ = pr.communicate()
finally:
    boxp.send_signal(signal.SIGTERM)
    try:
        boxp.wait(timeout=30)
    except subprocess.TimeoutExpired:
        boxp.kill()
    srv.kill()
    srv.wait()

colour_events = []
audio_events = []
for line in out.splitlines():
    f = line.split()
    if f and f[0] == "colour":
        colour_events.append((float(f[1]), second_of(int(f[2], 16))))
    elif f and f[0] == "audio":
        audio_events.append((float(f[1]), int(f[2])))


sound = open(raw, "rb").read()
samples = memoryview(sound[:len(sound) // 2 * 2]).cast("h")
chunks = []  # (time written, first sample, end sample): 16-bit stereo
last = 0
for t, size in audio_events:
    end = min(int(size) // 2, len(samples))
    if end > last:
        chunks.append((t, last, end))
        last = end


def level(lo, hi):
    part = samples[lo:hi]
    if len(part) == 0:
        return -120
    rms = (sum(x * x for x in part) / len(part)) ** 0.5
    return 20 * math.log10(rms / 32768) if rms > 0 else -120


def first_after(t0, lo, hi, until):
    for t, s in colour_events:
        if t0 <= t <= until and lo <= s <= hi:
            return (t - t0) * 1000
    return None


opens, seeks, pauses = [], [], []
for run in range(1, runs + 1):
    o, s, p, c = (seen.get(f"{k} {run}") for k in ("OPEN", "SEEK", "PAUSE", "CLOSE"))
    if None in (o, s, p, c):
        continue
    v = first_after(keyed.get(run, o), 0, 2, s)
    if v is not None:
        opens.append(v)
    v = first_after(s, 30, 32, p)
    if v is not None:
        seeks.append(v)
    # The first piece of sound written after the pause that is below -50 dBFS, with all
    # after it up to the close.
    quiet = None
    for (t, lo, hi) in chunks:
        if t < p or t > c:
            continue
        if level(lo, hi) < -50:
            if quiet is None:
                quiet = t
        else:
            quiet = None
    if quiet is not None:
        pauses.append((quiet - p) * 1000)
print(f"list: 60 s of 1280x720 steps at 4 Mbit/s, 5 s segments, 0.5 s GOP, {url}")
print(f"box open -> first picture: {stats(opens)}")
print(f"box seek -> new step's picture: {stats(seeks)}")
print(f"box pause -> sound below -50 dBFS: {stats(pauses)}")
print(f"box VmRSS: {rss_start} KiB before the first open, {rss_end} KiB after the last close "
      f"({rss_end - rss_start:+d} KiB)")
print(f"box VmRSS while playing (first run, at its pause): {rss_playing} KiB")
for n in names:
    share = cpu[n] / played * 100 if played else 0
    print(f"thread {n}: {cpu[n]:.2f} s CPU over {played:.1f} s of play ({share:.1f} % of a core)")
print(f"runs failed: {failed}")
