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
                     for 1.5 s; the close comes 2 s after the pause) in the disk sound file,
  memory             the box's VmRSS before the first open, while playing (at the pause of
                     the first run) and after the last close,
  thread CPU         user + system seconds of "lSlice0", "tSLICE0", "dSLICE0" and "vod-loop"
                     per second of play ("lSlice0" and the download's threads end with each
                     session, so they are read at each pause and summed over the runs).
  session memory     VmRSS after the close of sessions 1, 2, 3 and the last: what the first
                     session keeps against what each later one adds.

The probe samples the picture steadily (every 20 ms), so a picture caught between two colours
does not hide the next one. Then, each on a box started afresh with the page's "hold=" query
(open and play on, close at the next Enter):

  steady             120 s of a 130 s list of 2 s segments (the steps looped under moving noise,
                     so that the coder spends its 4 Mbit/s): segments and MB
                     the player asked for and received per second (the server's log, stamped
                     as its lines appear), segments late (asked for after the time their play
                     was due, from the first picture on) or never asked for, events after the
                     start (5222 buffering among them), VmRSS and the SDK heap's live bytes
                     before the open, at 60 s and after the close, and the CPU time of
                     "lSlice0", "tSLICE0", "dSLICE0" and "vod-loop" over the 120 s; what the
                     close leaves resident, by mapping (/proc/<pid>/smaps),
  sync               SYNC_SECONDS (300) of the A/V benchmark's flash-and-beep picture as a list
                     of 2 s segments: tone onset (audio_check.py on the disk sound file, placed
                     on the clock by the file's growth) minus white flash, median, 95th
                     percentile and drift, for the box and for ffplay on the same list,
  ffplay             ffplay on the steps list (start to the first colour of seconds 0-2), RUNS
                     runs each with default options and with -fflags nobuffer.

HLS_BOX_PARTS (default "cycle,steady,sync,ffplay") chooses the parts; HLS_BOX_LOG=1 turns the
box's VOD and SDK logs on in every part (debug.log in the box's folder under WORK).
"""
import json, math, os, re, shutil, signal, statistics, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import box_proc  # noqa: E402
from box_proc import mono, read_probe, stats  # noqa: E402

# The cycle seeks to 30 s and pauses 4 s later; a smoke run, which runs only the cycle, cuts 40 s
# and leaves the steps at their own size.
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
LIST_SECONDS = 40 if SMOKE else 60


def make_list(steps, www):
    """The list of the steps in www (a smoke run's with one encoder thread: the same bytes on any
    machine, as the build makes it once with --make-list STEPS WWW)."""
    os.makedirs(www, exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", os.path.join(steps, "steps.mp4"),
                    "-t", str(LIST_SECONDS), *([] if SMOKE else ["-vf", "scale=1280:720"]), "-c:v", "libx264",
                    *(["-threads", "1"] if SMOKE else []), "-preset", "veryfast", "-b:v", "4M",
                    "-maxrate", "4M", "-bufsize", "8M", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "hls", "-hls_time", "5", "-hls_list_size", "0",
                    "-hls_segment_filename", os.path.join(www, "seg%d.ts"), os.path.join(www, "index.m3u8")], check=True)


if sys.argv[1:2] == ["--make-list"]:
    make_list(sys.argv[2], sys.argv[3])
    sys.exit(0)
probe, box, ui, steps, avplayer, server, work, runs = sys.argv[1:9]
runs = int(runs)
table = json.load(open(os.path.join(steps, "steps.json")))
colours = table["colours"]
www = os.path.join(work, "boxwww")
made = os.environ.get("HLS_BOX_LIST", "")  # a smoke run's list as the build made it
if SMOKE and made and os.path.exists(os.path.join(made, "index.m3u8")):
    shutil.copytree(made, www)
else:
    make_list(steps, www)
srv = subprocess.Popen([sys.executable, server, www, os.devnull], stdout=subprocess.PIPE, text=True)
port = int(srv.stdout.readline().split()[0])
url = f"http://127.0.0.1:{port}/index.m3u8"

home = os.path.join(work, "box")
os.makedirs(home)
shutil.copy(box, os.path.join(home, "box"))
shutil.copy(ui, os.path.join(home, "xbrowser.dat"))
shutil.copy(avplayer, os.path.join(home, "libavplayer.so"))
open(os.path.join(home, "windevice.ini"), "w").write("system.window.daemon = no\n")
raw = os.path.join(home, "out.raw")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, BOX_FS_ROOT=home)
env.pop("SDL_DISKAUDIODELAY", None)
console = os.path.join(home, "console.log")
parts = os.environ.get("HLS_BOX_PARTS", "cycle,steady,sync,ffplay").split(",")
sync_seconds = int(os.environ.get("SYNC_SECONDS", "300"))
audio_check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "audio_check.py")


def second_of(rgb, margin=12):
    for i, c in enumerate(colours):
        if all(abs((rgb >> s & 0xFF) - (c >> s & 0xFF)) <= margin for s in (0, 8, 16)):
            return i
    return -1


boxp = None
seen = {}  # page line -> monotonic time it was first seen


def start_box(query, logged=False):
    """The box afresh on ui://test/hls_bench.htm?QUERY; the TV window's id once the page is ready.
    logged: the VOD module's log at level 7 in debug.log (the HLS player's heap lines) and the
    SDK heap's live bytes every 200 ms (the timer service's MEM lines)."""
    global boxp
    logged = logged or bool(os.environ.get("HLS_BOX_LOG"))
    seen.clear()
    for f in (console, raw, os.path.join(home, "debug.log")):
        if os.path.exists(f):
            os.remove(f)
    open(os.path.join(home, "config.ini"), "w").write(
        f"homepage = ui://test/hls_bench.htm?{query}\npage-console = file\nsystem.window.daemon = no\n"
        + ("debug-libvod-level = 7\ndebug-mem-time = 200\ndebug-libsdk-level = 7\n" if logged else ""))
    boxp = subprocess.Popen([os.path.join(home, "box")], cwd=home, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_line("READY 0"):
        sys.exit("run_hls_box_bench: the page never became ready")
    win = subprocess.run(["xdotool", "search", "--sync", "--name", "Tavrix Brellian"], capture_output=True,
                         text=True, timeout=60).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=60)
    return win


def stop_box():
    global boxp
    if boxp is None:
        return
    box_proc.stop(boxp)
    boxp = None


def enter(win):
    subprocess.run(["xdotool", "key", "--window", win, "Return"], timeout=30)


def start_probe(seconds, audio=None, name="Tavrix Brellian", every=20):
    # The probe writes to a file: a pipe read only at the end fills up within a minute of
    # lines and then holds the probe, which samples nothing more.
    args = [probe, "--name", name, "--seconds", str(seconds)]
    if audio:
        args += ["--audio", audio]
    if every:
        args += ["--every", str(every)]
    out = os.path.join(work, "probe.txt")
    pr = subprocess.Popen(args, stdout=open(out, "w"), text=True)
    pr.out = out
    return pr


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
    return box_proc.rss_kib(boxp.pid)


def thread_cpu():
    return box_proc.thread_cpu(boxp.pid)


def cycle():
    # A smoke run's cycle waits 1 s at each of its steps, not 4, 4 and 2 s.
    win = start_box(("step:1000," if SMOKE else "") + url)
    pr = start_probe(30 + runs * 20, audio=raw)
    time.sleep(0.3 if SMOKE else 1)  # the box settles before its memory is read (not judged in a smoke run)
    rss_start = rss_kib()
    rss_playing = None
    rss_closed = {}  # run -> VmRSS after its close
    names = ("lSlice0", "tSLICE0", "dSLICE0", "vod-loop")
    cpu = {n: 0.0 for n in names}
    played = 0.0
    loop_before = thread_cpu().get("vod-loop", 0.0)
    failed = 0
    keyed = {}  # run -> when its Enter key was sent (the open's start)
    try:
        for run in range(1, runs + 1):
            keyed[run] = mono()
            enter(win)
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
            time.sleep(0.2 if SMOKE else 0.5)  # the session's threads gone (not judged in a smoke run)
            rss_closed[run] = rss_kib()
            if f"FAILED {run}" in seen:
                failed += 1
        cpu["vod-loop"] = thread_cpu().get("vod-loop", 0.0) - loop_before
        rss_end = rss_kib()
        time.sleep(0.2 if SMOKE else 0.5)
        colour_events, audio_events = read_probe(pr)
    finally:
        stop_box()
    colour_events = [(t, second_of(c)) for t, c in colour_events]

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
        for t, sec in colour_events:
            if t0 <= t <= until and lo <= sec <= hi:
                return (t - t0) * 1000
        return None

    opens, seeks, pauses = [], [], []
    pause_by_run = []  # each run's pause -> silence, "-" when the sound never stayed quiet
    for run in range(1, runs + 1):
        o, sk, p, c = (seen.get(f"{k} {run}") for k in ("OPEN", "SEEK", "PAUSE", "CLOSE"))
        if None in (o, sk, p, c):
            continue
        v = first_after(keyed.get(run, o), 0, 2, sk)
        if v is not None:
            opens.append(v)
        v = first_after(sk, 30, 32, p)
        if v is not None:
            seeks.append(v)
        # The first piece of sound written after the pause that is below -50 dBFS, with all
        # after it for 1.5 s. Not up to the close: the page's CLOSE line can be seen a little
        # after the close itself, whose resume of the paused decoders is then counted as the
        # pause's sound.
        quiet = None
        for (t, lo, hi) in chunks:
            if t < p or t > min(c, p + 1.5):
                continue
            if level(lo, hi) < -50:
                if quiet is None:
                    quiet = t
            else:
                quiet = None
        if quiet is not None:
            pauses.append((quiet - p) * 1000)
        pause_by_run.append(f"{(quiet - p) * 1000:.0f}" if quiet is not None else "-")
    print(f"list: {LIST_SECONDS} s of {'the' if SMOKE else '1280x720'} steps at 4 Mbit/s, 5 s segments, 0.5 s GOP, {url}")
    print(f"box open -> first picture: {stats(opens)}")
    print(f"box seek -> new step's picture: {stats(seeks)}")
    print(f"box pause -> sound below -50 dBFS: {stats(pauses)}")
    print(f"box pause -> sound below -50 dBFS by run, ms: {' '.join(pause_by_run)}")
    print(f"box VmRSS: {rss_start} KiB before the first open, {rss_end} KiB after the last close "
          f"({rss_end - rss_start:+d} KiB)")
    print(f"box VmRSS while playing (first run, at its pause): {rss_playing} KiB")
    closed = [rss_closed.get(r) for r in (1, 2, 3, runs)]
    if None not in closed:
        print(f"box VmRSS after the closes of sessions 1, 2, 3 and {runs}: {closed[0]}, {closed[1]}, {closed[2]}, "
              f"{closed[3]} KiB (first session {closed[0] - rss_start:+d} KiB, session 3 {closed[2] - closed[1]:+d} KiB, "
              f"sessions 4 to {runs} {(closed[3] - closed[2]) / max(1, runs - 3):+.0f} KiB a session)")
    for n in names:
        share = cpu[n] / played * 100 if played else 0
        print(f"thread {n}: {cpu[n]:.2f} s CPU over {played:.1f} s of play ({share:.1f} % of a core)")
    print(f"runs failed: {failed}")


class Served:
    """A list under WWW served with its request log; the segment requests stamped as they appear."""

    def __init__(self, www):
        self.www = www
        self.log = os.path.join(www, "requests.log")
        open(self.log, "w").close()
        self.srv = subprocess.Popen([sys.executable, server, www, self.log], stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.srv.stdout.readline().split()[0])}/index.m3u8"
        self.read = 0
        self.requests = []  # (time, segment number)

    def poll(self):
        with open(self.log, "rb") as f:
            f.seek(self.read)
            data = f.read()
        cut = data.rfind(b"\n")
        if cut < 0:
            return
        self.read += cut + 1
        t = mono()
        for line in data[:cut].decode("latin-1").splitlines():
            if line.startswith("GET /seg"):
                self.requests.append((t, int(line[8:line.index(".ts")])))

    def stop(self):
        self.srv.kill()
        self.srv.wait()


def hls_list(name, inputs, seconds, segment):
    www = os.path.join(work, name)
    os.makedirs(www)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *inputs, "-t", str(seconds),
                    "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M",
                    "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-f", "hls", "-hls_time", str(segment), "-hls_list_size", "0", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", os.path.join(www, "seg%d.ts"), os.path.join(www, "index.m3u8")],
                   check=True)
    return www


def heap_live():
    return box_proc.sdk_heap(os.path.join(home, "debug.log"))


def steady():
    # Moving noise over the steps makes the coder spend its whole 4 Mbit/s.
    www = hls_list("steady", ["-stream_loop", "2", "-i", os.path.join(steps, "steps.mp4"),
                              "-vf", "scale=1280:720,noise=alls=16:allf=t"], 130, 2)
    sizes = {int(f[3:-3]): os.path.getsize(os.path.join(www, f)) for f in os.listdir(www) if f.endswith(".ts")}
    served = Served(www)
    try:
        win = start_box("hold=" + served.url, logged=True)
        time.sleep(1)
        rss_before, heap_before = rss_kib(), heap_live()
        maps_before = box_proc.rss_by_mapping(boxp.pid)
        enter(win)
        if not wait_line("PLAYING 1", 60):
            print("steady: never played")
            return
        t0 = seen["PLAYING 1"]
        names = ("lSlice0", "tSLICE0", "dSLICE0", "vod-loop")
        cpu0 = thread_cpu()
        rss60 = heap60 = None
        while mono() < t0 + 120:
            served.poll()
            if rss60 is None and mono() >= t0 + 60:
                rss60, heap60 = rss_kib(), heap_live()
            time.sleep(0.05)
        served.poll()
        cpu1 = thread_cpu()
        played = mono() - t0
        enter(win)
        wait_line("DONE 1", 30)
        time.sleep(1)
        rss_after, heap_after = rss_kib(), heap_live()
        maps_after = box_proc.rss_by_mapping(boxp.pid)
        text = open(console, errors="replace").read()
        heap = re.findall(r"heap in use (\d+) bytes (at open|after close)",
                          open(os.path.join(home, "debug.log"), errors="replace").read())
    finally:
        stop_box()
        served.stop()
    asked = [(t, n) for t, n in served.requests if t <= t0 + 120]
    numbers = [n for _, n in asked]
    # The first segment is asked at the open; segment n's play is due 2n s after play began.
    first = asked[0][0] if asked else t0
    late = [n for t, n in asked if n > 0 and t > t0 + 2 * n]
    lost = sorted(set(range(max(numbers, default=-1) + 1)) - set(numbers))
    twice = len(numbers) - len(set(numbers))
    span = max(1e-9, t0 + 120 - first)
    mb = sum(sizes.get(n, 0) for n in set(numbers)) / 1e6
    events = [line.split("HLSBENCH EVENT ")[1] for line in text.splitlines() if "HLSBENCH EVENT " in line]
    print(f"steady: 130 s list of 2 s segments (1280x720, {sum(sizes.values()) * 8 / 130e6:.1f} Mbit/s), played 120 s: {len(set(numbers))} segments "
          f"asked and received, {len(set(numbers)) / span:.3f} segments/s, {mb:.1f} MB, {mb / span:.3f} MB/s; "
          f"late {len(late)}{' ' + str(late) if late else ''}, lost {len(lost)}{' ' + str(lost) if lost else ''}, "
          f"asked twice {twice}; events after the start: {', '.join(events) if events else 'none'}")
    print(f"steady: box VmRSS {rss_before} KiB before the open, {rss60} KiB at 60 s ({rss60 - rss_before:+d} KiB; "
          f"the media buffer's fixed 4 MiB is 4096 KiB), {rss_after} KiB after the close ({rss_after - rss_before:+d} KiB)")
    print(f"steady: SDK heap live {heap_before} B before the open, {heap60} B at 60 s ({heap60 - heap_before:+d} B), "
          f"{heap_after} B after the close ({heap_after - heap_before:+d} B)")
    print(f"steady: VmRSS kept after the close by mapping, KiB: {box_proc.grown(maps_before, maps_after)}")
    for n in names:
        used = cpu1.get(n, 0.0) - cpu0.get(n, 0.0)
        print(f"steady: thread {n}: {used:.2f} s CPU over {played:.1f} s of play ({used / played * 100:.1f} % of a core)")
    if len(heap) >= 2:
        print(f"steady: SDK heap in use {heap[0][0]} bytes at the open, {heap[-1][0]} bytes after the close "
              f"({int(heap[-1][0]) - int(heap[0][0]):+d} bytes)")
    else:
        print("steady: SDK heap lines not in the box's log (a box built before they were added)")


def onsets_on_clock(sound, growth):
    # The box plays the beep some 15 dB below the file (its volume): -40 dBFS in 5 ms blocks
    # finds it there and in ffplay's louder copy, the rest being digital silence.
    report = json.loads(subprocess.run([audio_check, sound, "--threshold", "-40", "--gap", "0.5", "--window", "1"],
                                       check=True, capture_output=True, text=True).stdout)
    out = []
    for sec in report["onsets"]:
        byte = sec * 44100 * 4
        # The time the disk driver wrote that byte: interpolated between growth samples.
        for (ta, ba), (tb, bb) in zip(growth, growth[1:]):
            if ba <= byte <= bb and bb > ba:
                out.append(ta + (tb - ta) * (byte - ba) / (bb - ba))
                break
    return out


def sync_figures(label, colours, growth, sound):
    flashes = [t for t, c in colours if all(abs((c >> k & 0xFF) - 0xFF) <= 60 for k in (0, 8, 16))]
    offsets = []
    onsets = onsets_on_clock(sound, growth)
    if os.environ.get("SYNC_DEBUG"):
        print(label, "onsets", onsets[:5], "flashes", flashes[:5], "growth", growth[:3], len(growth))
    for t in onsets:
        f = min(flashes, key=lambda x: abs(x - t), default=None)
        if f is not None and abs(f - t) < 0.5:
            offsets.append((t, (t - f) * 1000))
    if len(offsets) < 3:
        print(f"sync {label}: too few flash/tone pairs ({len(offsets)}; {len(flashes)} flashes, "
              f"{len(colours)} colour lines, sound {os.path.getsize(sound) if os.path.exists(sound) else -1} bytes)")
        return
    values = sorted(o for _, o in offsets)
    ts = [t for t, _ in offsets]
    mt, mo = statistics.mean(ts), statistics.mean(values)
    slope = sum((t - mt) * (o - mo) for t, o in offsets) / max(1e-9, sum((t - mt) ** 2 for t in ts))
    print(f"sync {label}: {len(values)} pairs, tone - flash median {statistics.median(values):.1f} ms, "
          f"95th percentile of |offset| {sorted(abs(v) for v in values)[int(round(0.95 * (len(values) - 1)))]:.1f} ms, "
          f"range {values[0]:.1f} to {values[-1]:.1f} ms, drift {slope * 60:.2f} ms per minute")


def sync():
    www = hls_list("sync", ["-f", "lavfi", "-i",
                            "color=c=black:s=1280x720:r=25,drawbox=c=white:t=fill:enable='lt(mod(t+0.5,1),0.04)'",
                            "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t+0.48,1),0.04),0.5*sin(2*PI*1000*t),0)':s=48000",
                            "-map", "0:v", "-map", "1:a"], sync_seconds, 2)
    served = Served(www)
    try:
        win = start_box("hold=" + served.url)
        pr = start_probe(sync_seconds + 60, audio=raw, every=0)
        enter(win)
        if wait_line("PLAYING 1", 60):
            wait_line("EVENT 5210", sync_seconds + 30)
        enter(win)
        wait_line("DONE 1", 30)
        colours, growth = read_probe(pr)
    finally:
        stop_box()
    sync_figures("box", colours, growth, raw)
    sound = os.path.join(work, "sync_ffplay.raw")
    pr = start_probe(sync_seconds + 60, audio=sound, name="ffplay", every=0)
    player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                               "-x", "1280", "-y", "720", "-autoexit", served.url], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound))
    try:
        player.wait(timeout=sync_seconds + 120)
    except subprocess.TimeoutExpired:
        player.kill()
        player.wait()
    colours, growth = read_probe(pr)
    served.stop()
    sync_figures("ffplay", colours, growth, sound)
    print(f"sync: {sync_seconds} s of a white flash and a 40 ms 1 kHz beep each second, 2 s segments")


def ffplay_steps():
    for options, label in (([], "default options"), (["-fflags", "nobuffer"], "-fflags nobuffer")):
        latencies = []
        for _ in range(runs):
            pr = start_probe(30, name="ffplay")
            t0 = mono()
            player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                       "-x", "1280", "-y", "720", "-t", "3", "-autoexit", *options, url],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "ff.raw")))
            try:
                player.wait(timeout=60)
            except subprocess.TimeoutExpired:
                player.kill()
                player.wait()
            colours, _ = read_probe(pr)
            hit = next((t for t, c in colours if 0 <= second_of(c, 24) <= 2), None)
            if hit is not None:
                latencies.append((hit - t0) * 1000)
        print(f"ffplay on the steps list, {label}, start -> first picture: {stats(latencies)}")


try:
    for part, run_part in (("cycle", cycle), ("steady", steady), ("sync", sync), ("ffplay", ffplay_steps)):
        if part in parts:
            try:
                run_part()
            except Exception as failure:  # one part's failure leaves the others' figures
                stop_box()
                print(f"{part}: failed: {failure!r}")
            sys.stdout.flush()
finally:
    stop_box()
    srv.kill()
    srv.wait()
