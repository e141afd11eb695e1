#!/usr/bin/python3
"""The box side of the RTSP benchmark (run by run_rtsp_bench.sh on its private Xvfb, $DISPLAY).

    rtsp_box_bench.py PROBE BOX UI AVPLAYER SERVER STEPS WORK RUNS

The running box (BOX, with the test UI image UI, the A/V player library AVPLAYER and SDL's disk
sound driver) plays the steps file STEPS (tools/av_steps.py: 5 s steps, red and 500 Hz first,
yellow and 2,000 Hz from 15 s; 0.5 s GOP) from tools/vod_rtsp_server.py (SERVER) on 127.0.0.1
through the page ui://test/rtsp_bench.htm (media.AV, type "VOD"). RUNS runs of open, play,
seek("16"), pause and close, then one session of 60 s of play for the memory figures.

Clocks: everything is set on CLOCK_MONOTONIC. The page stamps its steps with Date.now()
(converted with the offset of the wall clock measured here); the server writes the time of
each request and answer (--times); its pump sends to a relay in this script (--pump-port),
which stamps every datagram and passes it on at once to the session's client port; av_probe
(PROBE) reads the TV window's centre every 20 ms (--every: a steady record, so that no run's
first picture is missed) and the size of the disk sound file.

  open -> red         the page's media.AV.open to the first red picture, split into
                      open -> SETUP answered, SETUP answered -> PLAY answered (the page's
                      5202 and play() between), PLAY answered -> first datagram,
                      first datagram -> first red picture;
  seek -> yellow      the page's seek("16") to the first yellow picture, split at the
                      server's answer to "PLAY" with "npt=16-" and the first datagram of the
                      pump it starts (the server's "pump" time: the old pump has ended);
  pause -> silence    the page's pause() to the first piece of sound below -50 dBFS after
                      which all stays below it until the close;
  memory              the box's VmRSS and the SDK heap's live bytes (the timer service's
                      "MEM ... usedSize:" line, every 200 ms with debug-mem-time) before the
                      first open, at each run's pause, after the first and the last close,
                      after 60 s of play and after that session's close.
"""
import bisect, os, re, shutil, signal, socket, statistics, subprocess, sys, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import box_proc  # noqa: E402
from box_proc import mono, stats  # noqa: E402

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import audio_check  # noqa: E402  (its RMS level in dBFS)

probe, box, ui, avplayer, server, steps, work, runs = sys.argv[1:9]
runs = int(runs)
SMOKE = os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0")
SETTLE = 0.5 if SMOKE else 2  # seconds the box is left before its memory is read (its figure not judged in a smoke run)
RED, YELLOW = 0xFF0000, 0xFFFF00


# Wall-clock milliseconds (the page's Date.now()) to monotonic seconds.
WALL_TO_MONO = time.time() - mono()


def near(rgb, want, margin=48):
    return all(abs((rgb >> s & 0xFF) - (want >> s & 0xFF)) <= margin for s in (0, 8, 16))


class Relay:
    """Datagrams from the server's pump, stamped and passed on to the client port."""

    def __init__(self, client_port):
        self.inbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inbound.bind(("127.0.0.1", 0))
        self.inbound.settimeout(0.2)
        self.port = self.inbound.getsockname()[1]
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.target = ("127.0.0.1", client_port)
        self.times = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                data = self.inbound.recv(2048)
            except socket.timeout:
                continue
            self.times.append(mono())
            try:
                self.out.sendto(data, self.target)
            except OSError:
                pass

    def first_after(self, t):
        i = bisect.bisect_left(self.times, t)
        return self.times[i] if i < len(self.times) else None

    def stop(self):
        self.running = False
        self.thread.join()
        self.inbound.close()
        self.out.close()


times_file = os.path.join(work, "server-times.txt")
client_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client_port.bind(("127.0.0.1", 0))
cport = client_port.getsockname()[1]
client_port.close()  # the box binds it from the SETUP answer
relay = Relay(cport)
srv = subprocess.Popen([sys.executable, server, "--log", os.devnull, "--file", steps, "--ffmpeg", "ffmpeg",
                        "--client-port", str(cport), "--pump-port", str(relay.port), "--times", times_file],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
port = int(srv.stdout.readline().split()[1])
url = f"rtsp://127.0.0.1:{port}/steps.ts?transport=ip"

home = os.path.join(work, "rtspbox")
os.makedirs(home)
shutil.copy(box, os.path.join(home, "box"))
shutil.copy(ui, os.path.join(home, "xbrowser.dat"))
shutil.copy(avplayer, os.path.join(home, "libavplayer.so"))
open(os.path.join(home, "config.ini"), "w").write(
    # A smoke run's walk waits 1 s at each of its steps, not 3, 2 and 2.5 s.
    f"homepage = ui://test/rtsp_bench.htm?{url}|{runs}{'|1000' if SMOKE else ''}\npage-console = file\nsystem.window.daemon = no\n"
    "debug-mem-time = 200\ndebug-libsdk-level = 7\n")
open(os.path.join(home, "windevice.ini"), "w").write("system.window.daemon = no\n")
raw = os.path.join(home, "out.raw")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, BOX_FS_ROOT=home)
env.pop("SDL_DISKAUDIODELAY", None)  # the disk driver at real-time pace
console = os.path.join(home, "console.log")
debug_log = os.path.join(home, "debug.log")
boxp = subprocess.Popen([os.path.join(home, "box")], cwd=home, env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
steps_at = {}  # (step, run) -> monotonic time the page took it
LINE = re.compile(r"VODBENCH (\w+) (\d+) (\d+)")


def read_page():
    try:
        text = open(console, errors="replace").read()
    except OSError:
        return
    for m in LINE.finditer(text):
        key = (m.group(1), int(m.group(2)))
        if key not in steps_at:
            steps_at[key] = int(m.group(3)) / 1000 - WALL_TO_MONO


def wait_step(step, run, limit):
    end = mono() + limit
    while mono() < end:
        read_page()
        if (step, run) in steps_at:
            return True
        time.sleep(0.01)
    return False


def memory():
    """(VmRSS KiB, SDK heap live bytes) now; the heap from the box's last MEM line."""
    return box_proc.rss_kib(boxp.pid), box_proc.sdk_heap(debug_log)


mem = {}  # label -> (VmRSS KiB, heap bytes)
paused_mem = []
failed = 0
try:
    if not wait_step("READY", 0, 120):
        sys.exit("rtsp_box_bench: the page never became ready")
    win = subprocess.run(["xdotool", "search", "--sync", "--name", "Tavrix Brellian"], capture_output=True,
                         text=True, timeout=60).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=60)
    # The probe's record goes to a file: a pipe read only at the end would fill within a
    # minute of steady sampling and stop the probe.
    probe_out = open(os.path.join(work, "probe.txt"), "w")
    pr = subprocess.Popen([probe, "--name", "Tavrix Brellian", "--audio", raw, "--every", "20",
                           "--seconds", str(120 + runs * 30)], stdout=probe_out)
    time.sleep(SETTLE)
    mem["before the first open"] = memory()
    # A smoke run (BOX_BENCH_SMOKE=1) leaves out the last session, the 60 s one.
    sessions = runs if SMOKE else runs + 1
    for run in range(1, sessions + 1):
        # A key the window missed is sent again (the page takes Enter only while it is idle).
        for _ in range(3):
            subprocess.run(["xdotool", "key", "--window", win, "Return"], timeout=30)
            if wait_step("OPEN", run, 10):
                break
        if run <= runs and wait_step("PAUSE", run, 60):
            time.sleep(SETTLE if SMOKE else 1)
            paused_mem.append(memory())
        if run > runs and wait_step("HELD", run, 150):
            mem["after 60 s of play"] = memory()
        if not wait_step("DONE", run, 150):
            failed += 1
            taken = sorted((t, k) for k, t in steps_at.items() if k[1] == run)
            print(f"box run {run} did not end: its steps {[k[0] for _, k in taken]}; the box's last lines:",
                  *open(debug_log, errors="replace").read().splitlines()[-15:], sep="\n  ", file=sys.stderr)
            break
        failed += ("FAILED", run) in steps_at
        if run in (1, runs, runs + 1):
            time.sleep(SETTLE)
            label = {1: "after the first close", runs: "after the last close of the runs"}.get(run, "after the 60 s session's close")
            mem[label] = memory()
    time.sleep(0.2 if SMOKE else 0.5)
    pr.send_signal(signal.SIGTERM)
    pr.wait(timeout=30)
    probe_out.close()
    out = open(os.path.join(work, "probe.txt")).read()
finally:
    box_proc.stop(boxp)
    srv.stdin.close()
    srv.wait(timeout=30)
    relay.stop()

colours, sizes = [], []
for line in out.splitlines():
    f = line.split()
    if len(f) == 3 and f[0] == "colour":
        colours.append((float(f[1]), int(f[2], 16)))
    elif len(f) == 3 and f[0] == "audio":
        sizes.append((float(f[1]), int(f[2])))
server_times = []
for line in open(times_file):
    t, what, method, rng = line.split()
    server_times.append((float(t), what, method, rng))


def first_colour(want, t0, until):
    for t, rgb in colours:
        if t0 <= t <= until and near(rgb, want):
            return t
    return None


def server_after(t0, what, method, rng=None):
    for t, w, m, r in server_times:
        if t >= t0 and w == what and m == method and (rng is None or r == rng):
            return t
    return None


# The disk driver's 16-bit stereo samples, and how many of them were written by each of the
# probe's size readings.
pcm = np.fromfile(raw, dtype="<i2").astype(np.float64) / 32768.0
written = [(0.0, 0)] + [(t, min(size // 2, pcm.size)) for t, size in sizes]


def silence_after(p, c):
    """When, between p and c, the sound written fell below -50 dBFS to stay there until c."""
    quiet = None
    for (_, lo), (t, hi) in zip(written, written[1:]):
        if hi <= lo or not p <= t <= c:
            continue
        loud = audio_check.rms_db(pcm[lo:hi]) >= -50
        quiet = None if loud else (t if quiet is None else quiet)
    return quiet


parts = {k: [] for k in ("open", "setup", "play", "datagram", "picture", "seek", "seek_play", "seek_datagram",
                         "seek_picture", "pause", "floor")}


def split(total, names, marks):
    """The step from the first mark to the last as `total`, and the steps between the marks as
    `names` when every mark is there and they come in order."""
    if marks[-1] is None:
        return
    parts[total].append((marks[-1] - marks[0]) * 1000)
    if None not in marks and marks == sorted(marks):
        for name, a, b in zip(names, marks, marks[1:]):
            parts[name].append((b - a) * 1000)


for run in range(1, runs + 1):
    o, s, p, c, d = (steps_at.get((k, run)) for k in ("OPEN", "SEEK", "PAUSE", "CLOSE", "DONE"))
    if None in (o, s, p, c, d):
        continue
    setup = server_after(o, "answer", "SETUP")
    play = server_after(setup, "answer", "PLAY") if setup else None
    pump = server_after(play, "pump", "PLAY") if play else None
    red = first_colour(RED, o, s)
    split("open", ("setup", "play", "datagram", "picture"),
          [o, setup, play, relay.first_after(pump) if pump else None, red])
    received = server_after(o, "request", "SETUP")
    if red is not None and received is not None:
        parts["floor"].append((red - received) * 1000)
    seek_play = server_after(s, "answer", "PLAY", "npt=16-")
    seek_pump = server_after(seek_play, "pump", "PLAY", "npt=16-") if seek_play else None
    split("seek", ("seek_play", "seek_datagram", "seek_picture"),
          [s, seek_play, relay.first_after(seek_pump) if seek_pump else None, first_colour(YELLOW, s, d)])
    quiet = silence_after(p, c)
    if quiet is not None:
        parts["pause"].append((quiet - p) * 1000)

print(f"box: {url}, client port {cport} (the pump's datagrams through a stamping relay)")
print(f"box open -> first red picture: {stats(parts['open'])}")
print(f"box   open -> SETUP answered: {stats(parts['setup'])}")
print(f"box   SETUP answered -> PLAY answered: {stats(parts['play'])}")
print(f"box   PLAY answered -> first datagram: {stats(parts['datagram'])}")
print(f"box   first datagram -> first red picture: {stats(parts['picture'])}")
print(f"box SETUP received by the server -> first red picture: {stats(parts['floor'])}")
print(f"box seek(\"16\") -> first yellow picture: {stats(parts['seek'])}")
print(f"box   seek -> PLAY npt=16- answered: {stats(parts['seek_play'])}")
print(f"box   PLAY npt=16- answered -> first datagram of the new pump: {stats(parts['seek_datagram'])}")
print(f"box   first datagram -> first yellow picture: {stats(parts['seek_picture'])}")
print(f"box pause -> sound below -50 dBFS: {stats(parts['pause'])}")
start_rss, start_heap = mem.get("before the first open", (-1, -1))
for label, (rss, heap) in mem.items():
    print(f"box memory {label}: VmRSS {rss} KiB ({rss - start_rss:+d} KiB), SDK heap {heap} B "
          f"({heap - start_heap:+d} B)")
if paused_mem:
    rss = sorted(m[0] for m in paused_mem)
    heap = sorted(m[1] for m in paused_mem)
    print(f"box memory at the runs' pauses: VmRSS median {statistics.median(rss):.0f} KiB, highest {rss[-1]} KiB; "
          f"SDK heap median {statistics.median(heap):.0f} B, highest {heap[-1]} B ({len(paused_mem)} runs)")
print(f"box runs failed: {failed}")
