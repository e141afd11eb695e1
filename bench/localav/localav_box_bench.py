#!/usr/bin/env python3
"""The local player's playing path in the running box (run by run_localav_bench.sh on its
private Xvfb, $DISPLAY).

    localav_box_bench.py BOX UI AVPLAYER WORK FILE...

For each container FILE (2 minutes, 1280x720 where it has a picture), the box (BOX) with the
test UI image (UI), the A/V player library (AVPLAYER) and SDL's disk sound driver starts afresh
on ui://test/localav_mute.htm?NAME: the Enter key opens the file with media.AV ("LocalFile") and
plays it. Measured from the page's "PLAYING" line:

  cpu        user + system seconds per second of play over 10 s, per thread of the box: the
             local player's work thread ("lLc<n>", the format player's delivery and the pushes)
             and the VOD loop that ticks it ("vod-loop") make the player path (the ratios to
             ffmpeg take both); the library's decoders and presenter ("avp-vdec", "avp-adec",
             "avp-present", "avp-player") apart; every other thread above 0.5 % of a core is
             named, numbered families (the software renderer's "llvmpipe-<n>") summed;
  memory     the box's VmRSS growth from before the open to 10 s into play, KiB;
  losses     the video presenter's counts when the box ends ("N shown, M dropped, L late"),
             pictures shown against the 25 a second the file holds over the seconds played.

Beside it, on the same file: ffmpeg's decode (-f null) and demux (-c copy) CPU per second of
the file (user + system of the whole run over 120 s).
"""
import os, re, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from box_proc import rss_kib, stop, thread_cpu  # noqa: E402

box, ui, avplayer, work = sys.argv[1:5]
files = sys.argv[5:]
home = os.path.join(work, "box")
os.makedirs(os.path.join(home, "media"), exist_ok=True)
shutil.copy(box, os.path.join(home, "box"))
shutil.copy(ui, os.path.join(home, "xbrowser.dat"))
shutil.copy(avplayer, os.path.join(home, "libavplayer.so"))
open(os.path.join(home, "windevice.ini"), "w").write("system.window.daemon = no\n")
raw = os.path.join(home, "out.raw")
console = os.path.join(home, "console.log")
logfile = os.path.join(home, "box.log")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, BOX_FS_ROOT=home)
env.pop("SDL_DISKAUDIODELAY", None)
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
PLAY_S = 0.3 if SMOKE else 10.0  # 0.3 s in a smoke run


def page_has(text):
    try:
        return "LOCALAV " + text in open(console, errors="replace").read()
    except OSError:
        return False


def wait_for(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return False


def ffmpeg_cpu(path, *args):
    t = os.times()
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", path, *args, "-f", "null", "-"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    u = os.times()
    return (u.children_user - t.children_user) + (u.children_system - t.children_system)


def play(path):
    name = os.path.basename(path)
    target = os.path.join(home, "media", name)
    shutil.copy(path, target)
    for f in (console, raw, logfile):
        if os.path.exists(f):
            os.remove(f)
    open(os.path.join(home, "config.ini"), "w").write(
        f"homepage = ui://test/localav_mute.htm?{name}\npage-console = file\nsystem.window.daemon = no\n")
    p = subprocess.Popen([os.path.join(home, "box")], cwd=home, env=env, stdout=open(logfile, "w"),
                         stderr=subprocess.STDOUT)
    result = {"file": name}
    try:
        if not wait_for(lambda: page_has("READY 0"), 120):
            result["error"] = "the page never became ready"
            return result
        win = subprocess.run(["xdotool", "search", "--sync", "--name", "Tavrix Brellian"], capture_output=True,
                             text=True, timeout=60).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=60)
        time.sleep(0.3 if SMOKE else 1)  # the box settles before its memory is read (not judged in a smoke run)
        before = rss_kib(p.pid)
        subprocess.run(["xdotool", "key", "--window", win, "Return"], timeout=30)
        if not wait_for(lambda: page_has("PLAYING "), 60):
            result["error"] = "never played"
            return result
        cpu0, t0 = thread_cpu(p.pid), time.monotonic()
        time.sleep(PLAY_S)
        cpu1, t1 = thread_cpu(p.pid), time.monotonic()
        result["rss_kib"] = rss_kib(p.pid) - before
        span = t1 - t0
        result["played_s"] = span
        result["threads"] = {n: (cpu1.get(n, 0.0) - cpu0.get(n, 0.0)) / span for n in cpu1}
    finally:
        stop(p)
        os.remove(target)
    log = open(logfile, errors="replace").read()
    shown = re.findall(r"video presenter: (\d+) shown, (\d+) dropped, (\d+) late", log)
    if shown:
        result["shown"], result["dropped"], result["late"] = (int(v) for v in shown[-1])
    return result


def work_thread(threads):
    return sum(v for n, v in threads.items() if re.fullmatch(r"lLc\d+", n))


def grouped(threads):
    """The other threads, numbered families (llvmpipe-0, llvmpipe-1, ...) summed as one."""
    out = {}
    for n, v in threads.items():
        if re.fullmatch(r"lLc\d+", n) or n == "vod-loop" or n.startswith("avp-"):
            continue
        family = re.sub(r"-\d+$", "-*", n)
        out[family] = out.get(family, 0.0) + v
    return out


print(f"box playing path over {PLAY_S:g} s of play (CPU s per s; load {os.getloadavg()[0]:.1f}):")
print(f"{'file':<10} {'work':>7} {'vodloop':>7} {'library':>7} {'decode':>7} {'copy':>7} {'vs_dec':>7} {'vs_copy':>7} {'rss_kib':>8} "
      f"{'shown':>6} {'dropped':>7} {'late':>5}  other threads (families summed) above 0.5 %")
for f in files:
    r = play(f)
    if "error" in r:
        print(f"{r['file']:<10} {r['error']}")
        continue
    decode = ffmpeg_cpu(f) / 120
    copy = ffmpeg_cpu(f, "-c", "copy") / 120
    work_cpu = work_thread(r["threads"])
    loop = r["threads"].get("vod-loop", 0.0)
    path = work_cpu + loop
    library = sum(v for n, v in r["threads"].items() if n.startswith("avp-"))
    others = ", ".join(f"{n} {v * 100:.1f} %" for n, v in sorted(grouped(r["threads"]).items(), key=lambda x: -x[1])
                       if v >= 0.005)
    print(f"{r['file']:<10} {work_cpu:7.4f} {loop:7.4f} {library:7.4f} {decode:7.4f} {copy:7.4f} {path / decode if decode else 0:7.3f} "
          f"{path / copy if copy else 0:7.3f} {r['rss_kib']:8d} {r.get('shown', -1):6d} {r.get('dropped', -1):7d} "
          f"{r.get('late', -1):5d}  {others}")
