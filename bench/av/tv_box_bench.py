#!/usr/bin/env python3
"""The TV page's benchmark in the running box (run by run_tv_bench.sh on its private Xvfb,
$DISPLAY), beside avplay and ffplay on the same files in the same run.

    tv_box_bench.py ROOT BUILD PROBE WORK CHANGES

The two cable streams of tools/make-tv-fixtures (made now) on the folder of the box's file
tuner; the box (BUILD's platform/box/box with its built-in UI image, the example config.ini
and the A/V player library) started as `make run` starts it, with SDL's disk sound driver at
real-time pace and the page's console on its standard output. av_probe (PROBE) reads the TV
window's video area (right of the page's list) every 20 ms and the sound file's growth, on the
monotonic clock; the page's lines are stamped as they appear on the box's output.

  search   the red key of the home page to "TV search done", and the page's own "TV search
           time" (startSearch() to the "systemevent" 8010), beside dvbsi-dump's search of
           the same files (process start to its end, the floor);
  list     the page's "TV list" lines (its load event to the painted list of four channels
           with their programmes): the first load's, and those of the loads after each open;
  change   CHANGES channel changes by OK between the first file's first TV service and the
           second file's (Up/Down to the other channel, then OK): from the OK key to the
           first picture of the new colour (within 16 a channel) and to the first sound of
           the new tone (±20 Hz in 0.1 s windows, placed on the clock by the sound file's
           growth); each change counts as good when both come within 3 s and the tone holds
           ±5 Hz over the half second after it (the page's "TV play" line is timed too);
  avplay   tools/avplay between the two files (each file's first programme, one change every
           2.5 s, 1 s in a smoke run, CHANGES changes): from its tune request to the first picture of the new colour;
  ffplay   ffplay on each file in turn (CHANGES starts), from its start to its first picture,
           with default options and with -probesize 32768 -analyzeduration 0 -fflags nobuffer.

TV_BENCH_PARTS (default "box,avplay,ffplay") chooses the parts; TV_BENCH_TRACE=1 prints the
colours the probe saw around each change; BOX_BENCH_SMOKE=1 (a smoke run) makes 10 s streams,
starts the box with the start-up's key lock at half a second and its EIT window at 1 s (no figure
times the start-up) and dvbsi-dump's search beside the box's start, waits 1 s (not 3) before the
first OK, 0.7 s (not 2) after each and 0.3 s (not 1) after the last, changes avplay's channel 1 s
after its first tune and starts ffplay with its default options only, for 0.5 s of play;
run_tv_bench.sh runs the avplay and ffplay parts beside the box's, on a display of their own.
"""
import json, os, re, shutil, signal, statistics, subprocess, sys, threading, time

root, build, probe, work, changes = sys.argv[1:6]
changes = int(changes)
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
os.environ.pop("SDL_DISKAUDIODELAY", None)  # the disk driver at real-time pace
sys.path.insert(0, os.path.join(root, "bench"))
import box_proc  # noqa: E402
from box_proc import mono, read_probe, stats  # noqa: E402

WINDOW = "Tavrix Brellian"
# The home page's end of load in the box's log (the dialogs' pages load only with a first dialog).
HOME_LOADED = "[WebClient] finished url 'ui:///init.htm'"
REGION = "896,356,8,8"  # the centre of the video area right of the list
audio_check = os.path.join(root, "tools", "audio_check.py")


TRACE = os.environ.get("TV_BENCH_TRACE") == "1"


def trace(label, t, colours):
    """With TV_BENCH_TRACE=1: the colours the probe saw from 0.2 s before `t` to 1 s after."""
    if TRACE:
        print(f"    {label}: " + " ".join(f"{(c - t) * 1000:+.0f}:{rgb:06X}" for c, rgb in colours if t - 0.2 <= c < t + 1))


def near(rgb, want, margin):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))


# ---- the files ----
tv = os.path.join(work, "tv")
subprocess.run([sys.executable, os.path.join(root, "tools", "make-tv-fixtures"), tv,
                "--ts-sections", os.path.join(build, "tools", "ts_sections", "ts_sections"),
                "--seconds", "10" if SMOKE else "40"],
               check=True, stdout=subprocess.DEVNULL)
services = json.load(open(os.path.join(tv, "tv-fixtures.json")))["services"]
files = {259: os.path.join(tv, "chan_259.ts"), 267: os.path.join(tv, "chan_267.ts")}
first_tv = {}  # MHz -> the file's first TV service (its first programme)
for s in services:
    if s["colour"] is not None and s["mhz"] not in first_tv:
        first_tv[s["mhz"]] = s
colour_of = {s["name"]: s["colour"] for s in services if s["colour"] is not None}
tone_of = {s["name"]: s["tone_hz"] for s in services}

# ---- the box ----
home = os.path.join(work, "box")
os.makedirs(os.path.join(home, "FS-ROOT"))
shutil.copy(os.path.join(build, "platform", "box", "box"), home)
shutil.copy(os.path.join(build, "platform", "box", "FS-ROOT", "xbrowser.dat"), os.path.join(home, "FS-ROOT"))
shutil.copy(os.path.join(build, "platform", "box", "libavplayer.so"), home)
example = open(os.path.join(root, "platform", "box", "config.ini")).read()
# A smoke run waits half a second, not the 8 s of `make run`, for the start-up to hand the keys over.
lock = "startup-key-lock-ms = 500\n" if SMOKE else ""
if SMOKE:
    # ... and gives the start-up's EIT 1 s, not the built-in configuration's 10 s (the streams
    # carry no schedule, so the start-up waits out its window): the page's EPG still takes the
    # present/following of each stream it tunes.
    conf = open(os.path.join(root, "ui", "dvb-conf.xml")).read()
    assert "<timeout>10</timeout>" in conf
    open(os.path.join(home, "FS-ROOT", "dvb-conf.xml"), "w").write(conf.replace("<timeout>10</timeout>", "<timeout>1</timeout>"))
    lock += "external-config = /dvb-conf.xml\n"
# The full log level: the run waits for the box's steps, which the example's quiet level leaves out.
open(os.path.join(home, "config.ini"), "w").write("page-console = stdout\ndebug-level = 7\n" + lock + example)
open(os.path.join(home, "windevice.ini"), "w").write(
    "system.window.daemon = no\ntransport.interface = 1\ntransport.interface[0].device = FILELIST\n"
    f"transport.interface[0].type = cable\ntransport.interface[0].path = {tv}\n")
raw = os.path.join(home, "out.raw")
output = os.path.join(home, "stdout.txt")
debug_log = os.path.join(home, "debug.log")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)

seen = []  # (monotonic time first seen, the page's "TV ..." line)


def poll():
    try:
        text = open(output, errors="replace").read()
    except OSError:
        return
    lines = []
    for line in text.splitlines():
        at = line.find("tv.js:")
        if at < 0:
            continue
        sp = line.find(" ", at)
        if sp >= 0 and line.startswith("TV ", sp + 1):
            lines.append(line[sp + 1:])
    t = mono()
    for line in lines[len(seen):]:
        seen.append((t, line))


def wait_for(predicate, limit):
    end = mono() + limit
    while mono() < end:
        poll()
        if predicate():
            return True
        time.sleep(0.01)
    return False


def count(prefix, since=0):
    return sum(1 for _, line in seen[since:] if line.startswith(prefix))


def in_file(path, text):
    try:
        return text in open(path, errors="replace").read()
    except OSError:
        return False


def key(win, *names):
    subprocess.run(["xdotool", "key", "--window", win, *names], timeout=30, check=True)


def start_probe(name, seconds, audio=None, region=None, out="probe.txt"):
    args = [probe, "--name", name, "--seconds", str(seconds), "--every", "20"]
    if audio:
        args += ["--audio", audio]
    if region:
        args += ["--region", region]
    path = os.path.join(work, out)
    return subprocess.Popen(args, stdout=open(path, "w")), path


def byte_time(byte, growth):
    """The monotonic time the disk driver wrote `byte` of its file (between growth samples)."""
    for (t0, b0), (t1, b1) in zip(growth, growth[1:]):
        if b0 <= byte <= b1 and b1 > b0:
            return t0 + (t1 - t0) * (byte - b0) / (b1 - b0)
    return None


def box_part():
    """The box: the search, the list and the OK series; the OK changes' picture times."""
    # The floor of the search: dvbsi-dump on the same files (a smoke run's beside the box's start,
    # its figure not judged).
    floor = {}

    def search_floor():
        t0 = mono()
        floor["rc"] = subprocess.run([os.path.join(build, "tools", "dvbsi_dump", "dvbsi-dump"), "--fs-root",
                                      os.path.join(work, "floor"), files[259], files[267]],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        floor["ms"] = (mono() - t0) * 1000

    beside = threading.Thread(target=search_floor)
    beside.start()
    if not SMOKE:
        beside.join()
    boxp = subprocess.Popen([os.path.join(home, "box")], cwd=home, env=env,
                            stdout=open(output, "w"), stderr=subprocess.DEVNULL)
    try:
        if not (wait_for(lambda: in_file(output, "DVB globals:"), 120)
                and wait_for(lambda: in_file(debug_log, HOME_LOADED), 60)):
            sys.exit("tv_box_bench: the home page never came")
        if in_file(debug_log, "[STARTUP][MGR] keys locked"):
            wait_for(lambda: in_file(debug_log, "[STARTUP][MGR] keys unlocked"), 120)
        win = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", WINDOW], capture_output=True,
                             text=True, timeout=60).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=60)
        pr, probe_out = start_probe(WINDOW, 600, audio=raw, region=REGION)
        time.sleep(0.5)

        beside.join()
        if floor["rc"] != 0:
            sys.exit(f"tv_box_bench: dvbsi-dump's search failed ({floor['rc']})")
        floor_ms = floor["ms"]
        red = mono()
        key(win, "r")
        if not wait_for(lambda: count("TV search done ") > 0, 120):
            sys.exit("tv_box_bench: the search never ended")
        search_ms = (mono() - red) * 1000
        page_search = next((l for _, l in seen if l.startswith("TV search time ")), "")
        wait_for(lambda: count("TV list ") > 0, 60)

        # The page's list, as first painted: its channels' names in order.
        order = []
        for _, l in seen:
            if l.startswith("TV channel "):
                name = l[len("TV channel "):].split(" | ")[1]
                if name in order:
                    break
                order.append(name)
        a, b = first_tv[259]["name"], first_tv[267]["name"]
        wait_for(lambda: count("TV play ") > 0, 30)
        time.sleep(1 if SMOKE else 3)

        # The series: OK on the other channel, each change after the page is back with its list.
        presses = []  # (OK time, target name, "TV play" time)
        playing = next((l.split(" | ")[1] for _, l in seen if l.startswith("TV play ")), a)
        at = order.index(playing)
        for i in range(changes):
            target = b if playing == a else a
            to = order.index(target)
            moves = ["Down"] * (to - at) if to > at else ["Up"] * (at - to)
            mark = len(seen)
            if moves:
                key(win, "--delay", "60", *moves)
            time.sleep(0.15)
            t = mono()
            key(win, "Return")
            got_play = wait_for(lambda: count("TV play ", mark) > 0, 10)
            play_t = next((s for s, l in seen[mark:] if l.startswith("TV play ")), None)
            # The page comes back after the open's channel page: its services logged again.
            wait_for(lambda: count("TV service ", mark) >= 4, 10)
            presses.append((t, target, play_t if got_play else None))
            playing, at = target, to
            time.sleep(0.7 if SMOKE else 2.0)
        time.sleep(0.3 if SMOKE else 1.0)
        colours, growth = read_probe(pr, probe_out)
    finally:
        box_proc.stop(boxp)

    # Each change: the first picture of the new colour and the first sound of the new tone.
    report = json.loads(subprocess.run([audio_check, raw, "--window", "0.1"], check=True, capture_output=True,
                                       text=True).stdout)
    windows = [(w["start"], w["freq"] if w["rms_db"] > -45 else 0) for w in report["windows"]]
    picture, tone, road, bad = [], [], [], 0
    gap = []  # per change: the first sound of the new tone after its first picture
    for i, (t, target, play_t) in enumerate(presses):
        end = presses[i + 1][0] if i + 1 < len(presses) else t + 5
        before = [c for c in colours if c[0] < t]
        already = bool(before) and near(before[-1][1], colour_of[target], 16)  # a change that did not happen
        hit = None if already else next((c for c in colours if t <= c[0] < end and near(c[1], colour_of[target], 16)),
                                        None)
        sound_at = None
        for start, freq in windows:
            when = byte_time(int(start * 44100) * 4, growth)
            if when is None or when < t:
                continue
            if when >= end:
                break
            if abs(freq - tone_of[target]) <= 20:
                # held: the next half second's windows keep the tone (±5 Hz at their median)
                held = sorted(f for s, f in windows if start + 0.2 <= s < start + 0.7)
                if held and abs(held[len(held) // 2] - tone_of[target]) <= 5:
                    sound_at = when
                break
        trace(f"OK {i + 1} to {target}", t, colours)
        pic_ms = (hit[0] - t) * 1000 if hit else None
        tone_ms = (sound_at - t) * 1000 if sound_at else None
        if play_t:
            road.append((play_t - t) * 1000)
        if pic_ms is not None and tone_ms is not None and pic_ms <= 3000 and tone_ms <= 3000:
            picture.append(pic_ms)
            tone.append(tone_ms)
            gap.append(tone_ms - pic_ms)
        else:
            bad += 1
            print(f"  change {i + 1} to {target}: picture {pic_ms}, tone {tone_ms}")

    print(f"search: red key to \"TV search done\" {search_ms:.0f} ms; page {page_search or 'no line'}; "
          f"dvbsi-dump on the same files {floor_ms:.0f} ms (goal: the page within 1.1 x floor + 500 ms = "
          f"{1.1 * floor_ms + 500:.0f} ms)")
    list_ms = [int(l.split()[2]) for _, l in seen if l.startswith("TV list ")]
    if list_ms:
        print(f"list: load event to the painted list of four channels with their programmes: {list_ms[0]} ms on "
              f"the first load (the search's, so its time included); on the loads after each open: {stats(list_ms[1:])}")
    else:
        print("list: no \"TV list\" line")
    print(f"box, OK between {a} (259 MHz) and {b} (267 MHz), {len(presses)} changes, {bad} not good:")
    print(f"  OK -> first picture of the new colour: {stats(picture)}")
    print(f"  OK -> first sound of the new tone: {stats(tone)}")
    print(f"  first picture -> first sound of the new tone, each change: {stats(gap)} (goal: median within 150 ms)")
    print(f"  OK -> the page's \"TV play\" line: {stats(road)}")
    return picture



# ---- avplay between the same files ----
def avplay_part():
    pr, probe_out = start_probe("avplay", changes * 7.5 + 60, out="avplay_probe.txt")
    player = subprocess.Popen([os.path.join(build, "tools", "avplay", "avplay"), "--change-every", "1" if SMOKE else "2.5",
                               "--changes", str(changes + 1), files[259], files[267]],
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "av.raw")))
    try:
        _, err = player.communicate(timeout=changes * 7.5 + 60)
    except subprocess.TimeoutExpired:
        player.kill()
        _, err = player.communicate()
    colours, _ = read_probe(pr, probe_out)
    file_colour = {files[m]: first_tv[m]["colour"] for m in files}
    tunes = [(float(m.group(1)), m.group(2)) for m in re.finditer(r"avplay: ([0-9.]+) tune (\S+)", err)]
    av, misses = [], 0
    for i, (t, path) in enumerate(tunes[1:], start=1):
        end = tunes[i + 1][0] if i + 1 < len(tunes) else t + 5
        hit = next((c for c in colours if t <= c[0] < end and near(c[1], file_colour[path], 16)), None)
        trace(f"tune {i} to {os.path.basename(path)}", t, colours)
        if hit:
            av.append((hit[0] - t) * 1000)
        else:
            misses += 1
    print(f"avplay, the same two files, tune request -> first picture of the new colour: {stats(av)}"
          + (f", {misses} changes without a picture" if misses else ""))


# ---- ffplay's start on the same files ----
def ffplay_starts(options, label):
    out = []
    for i in range(changes):
        path = files[259 if i % 2 == 0 else 267]
        wanted = [s["colour"] for s in services if s["colour"] is not None and files[s["mhz"]] == path]
        pr, probe_out = start_probe("ffplay", 20, out="ffplay_probe.txt")
        t0 = mono()
        player = subprocess.Popen(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffplay",
                                   "-x", "1280", "-y", "720", "-t", "0.5" if SMOKE else "2", "-autoexit", *options, path],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, SDL_AUDIODRIVER="disk",
                                           SDL_DISKAUDIOFILE=os.path.join(work, "ff.raw")))
        player.wait(timeout=60)
        colours, _ = read_probe(pr, probe_out)
        hit = next((c for c in colours if any(near(c[1], w, 16) for w in wanted)), None)
        if hit:
            out.append((hit[0] - t0) * 1000)
    print(f"ffplay {label}, the same two files in turn, start -> first picture: {stats(out)}")
    return out


parts = os.environ.get("TV_BENCH_PARTS", "box,avplay,ffplay").split(",")
picture = box_part() if "box" in parts else []
if "avplay" in parts:
    avplay_part()
ff = []
if "ffplay" in parts:
    ff = ffplay_starts([], "default options")
    # A smoke run starts ffplay once: its other options run the same code again.
    if not SMOKE:
        ffplay_starts(["-probesize", "32768", "-analyzeduration", "0", "-fflags", "nobuffer"],
                      "-probesize 32768 -analyzeduration 0 -fflags nobuffer")
if picture and ff:
    verdict = "met" if statistics.median(picture) <= statistics.median(ff) else "not met"
    print(f"goal (the box's OK change median no slower than ffplay's start): {verdict}")
