#!/usr/bin/env bash
# Boot benchmark: the box against a bare WebKitGTK launcher showing the same init.htm from a
# file, alternated run by run under one private Xvfb. For each: exec -> first painted page,
# then, with everything loaded (the box: both frames, its dialog pages waiting for a first
# dialog; the launcher: its page), the total RSS and PSS of its process tree. Each run also starts
# the box with that page from a loopback server of an origin it does not trust as its home page
# (its untrusted pages run in web processes apart from its own): its boot time, memory and web
# processes beside those of the box with its own portal. Prints every run, the medians, the
# box/launcher ratios, and the runs that gave no result.
#
# Usage: bench/boot/run_boot_bench.sh [build-dir] [runs] [config] [page-scripts]
#   build-dir  defaults to build; runs defaults to 10 (1 in a smoke run, BOX_BENCH_SMOKE=1,
#              which reads the memory 0.5 s after the load, not 2 s);
#   config     text for the box's config.ini (e.g. $'debug-level = 0\ndebug-boot-level = 7'
#              to measure the box with its log quiet); the box reports its stages under
#              "debug-boot-level", which must stay at 7 or more.
#   page-scripts  the word "page-scripts": each run also starts the box with its page scripts
#              switched off ("page-scripts = no"), and the medians of both and the time the
#              scripts add are printed.
#              Or the words "style-keys": each run starts the box with the four style keys
#              ("get-compute-style", "anti-opacity", "use-force-focus", "use-css-text-shadow")
#              on and off (in turns which goes first), each to its first painted home page
#              and to the last paint of a page that adds 2,000 styled elements by script, and
#              the time that page's script and its mutation observers take; the medians of
#              both and the time the keys add are printed.
# Needs a build with benchmarks (BOX_BUILD_BENCH, the default) and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/bench_smoke.sh"
runs=${2:-$(bench_pick 10 1)}
config=${3:-}
compare=${4:-}
box_dir="$build/platform/box"
launcher="$build/bench/boot/boot_bare_launcher"
page="$root/ui/init.htm"
for f in "$box_dir/box" "$box_dir/FS-ROOT/xbrowser.dat" "$launcher" "$page"; do
  [ -e "$f" ] || { echo "run_boot_bench: missing $f (build first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || bench_skip run_boot_bench "Xvfb is not installed"

work=$(mktemp -d /tmp/bootbench-XXXXXX)
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
display=""
for _ in $(seq 100); do
  display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "run_boot_bench: Xvfb did not start" >&2; exit 1; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
DISPLAY=":$display" python3 - "$box_dir" "$launcher" "$page" "$runs" "$work" "$config" "$compare" <<'PY'
import functools, http.server, os, select, shutil, signal, statistics, subprocess, sys, threading, time

box_dir, launcher, page, runs, work, config, compare = sys.argv[1:8]
styles = compare == "style-keys"
compare = compare == "page-scripts"
STYLE_KEYS = "get-compute-style = yes\nanti-opacity = yes\nuse-force-focus = yes\nuse-css-text-shadow = yes\n"
# The page of 2,000 styled elements: it reports the time from its first element to the frame
# after its last one was painted, and the time its script and the page's mutation observers
# took (to the microtask after theirs), by going on to done.htm?ms=<time>&script=<time>.
STYLED_PAGE = """<!DOCTYPE html><html><head><style>.c{opacity:0.5;width:20px;height:10px}
.c:focus{outline-width:0}</style></head><body><script>
window.addEventListener('load', function () {
  var t0 = performance.now(), box = document.createElement('div');
  for (var i = 0; i < 2000; ++i) {
    var d = document.createElement('div');
    d.className = 'c';
    d.style.opacity = String((i % 10) / 10);
    d.style.width = (10 + i % 50) + 'px';
    d.style.marginLeft = String(i % 7);
    d.setAttribute('style', d.getAttribute('style') + ';text-shadow:1px 1px #000');
    d.textContent = i;
    box.appendChild(d);
  }
  document.body.appendChild(box);
  var script = 0;
  Promise.resolve().then(function () { script = performance.now() - t0; });
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    location.href = 'done.htm?ms=' + (performance.now() - t0).toFixed(1) + '&script=' + script.toFixed(1);
  }); });
});
</script></body></html>"""
runs = int(runs)
FIRST_PAINT = "ms since exec: first paint of MainFrame"
LOADED = ("ms since exec: EventFrame's page loaded",)
LIMIT = 120.0
# After everything has loaded, before memory is read; half a second in a smoke run, whose
# memory figures are not judged.
SETTLE = 0.5 if os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0") else 2.0

def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found

def field_kb(path, name):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"

def memory(pid):
    """Total RSS and PSS (kB) of the tree, RSS by command name, and the web processes."""
    rss = pss = 0
    parts = {}
    webs = 0
    for p in descendants(pid):
        kb = field_kb(f"/proc/{p}/status", "VmRSS")
        rss += kb
        pss += field_kb(f"/proc/{p}/smaps_rollup", "Pss")
        parts[comm(p)] = parts.get(comm(p), 0) + kb
        webs += comm(p).startswith("WebKitWebProces")
    return rss, pss, parts, webs

# The page from a loopback server: an origin the box does not trust.
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(type("Quiet", (http.server.SimpleHTTPRequestHandler,),
                                             {"log_message": lambda *a: None}), directory=os.path.dirname(page)))
threading.Thread(target=server.serve_forever, daemon=True).start()
UNTRUSTED_HOME = f"homepage = http://127.0.0.1:{server.server_address[1]}/{os.path.basename(page)}\n"

def stop(proc):
    for p in descendants(proc.pid):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()

class Log:
    """Reads a growing log file from where it stopped last time."""
    def __init__(self, path):
        self.path, self.at, self.text = path, 0, ""
    def has(self, mark):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.at)
                more = f.read()
        except OSError:
            return False
        self.at += len(more)
        self.text += more.decode("utf-8", "replace")
        return mark in self.text

def run_box(i, extra=""):
    d = os.path.join(work, f"box{i}{'-' if extra else ''}")
    os.mkdir(d)
    for name in os.listdir(box_dir):
        if name == "box" or name.endswith(".so"):
            shutil.copy2(os.path.join(box_dir, name), d)
    os.makedirs(os.path.join(d, "FS-ROOT"), exist_ok=True)
    shutil.copy2(os.path.join(box_dir, "FS-ROOT", "xbrowser.dat"), os.path.join(d, "FS-ROOT"))
    # The build's own web-process extension beside the copy, which the box takes before the
    # one of the tree it was built in: two builds compared each run their own.
    shutil.copytree(os.path.join(box_dir, "..", "..", "webprocess-extension"), os.path.join(d, "webprocess-extension"))
    if config or extra:
        with open(os.path.join(d, "config.ini"), "w") as f:
            f.write(config + "\n" + extra)
    log = Log(os.path.join(d, "debug.log"))
    t0 = time.time_ns()
    proc = subprocess.Popen([os.path.join(d, "box")], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    boot = mem = None
    try:
        end = time.monotonic() + LIMIT
        while time.monotonic() < end and proc.poll() is None:
            if log.has(FIRST_PAINT):
                boot = (time.time_ns() - t0) / 1e6
                break
            time.sleep(0.005)
        if boot is not None:
            while time.monotonic() < end and not all(log.has(m) for m in LOADED):
                time.sleep(0.05)
            if all(log.has(m) for m in LOADED):
                time.sleep(SETTLE)
                mem = memory(proc.pid)
    finally:
        stop(proc)
    stages = [l for l in log.text.splitlines() if l.startswith("[BOOT]")]
    return boot, mem, stages

def run_styled_page(i, extra):
    """The box showing the page of 2,000 styled elements: its time to the last paint and the
    time of its script and observers (ms), or None for both."""
    d = os.path.join(work, f"page{i}{'-keys' if extra else ''}")
    os.mkdir(d)
    for name in os.listdir(box_dir):
        if name == "box" or name.endswith(".so"):
            shutil.copy2(os.path.join(box_dir, name), d)
    os.makedirs(os.path.join(d, "FS-ROOT"), exist_ok=True)
    shutil.copy2(os.path.join(box_dir, "FS-ROOT", "xbrowser.dat"), os.path.join(d, "FS-ROOT"))
    # The build's own web-process extension beside the copy, which the box takes before the
    # one of the tree it was built in: two builds compared each run their own.
    shutil.copytree(os.path.join(box_dir, "..", "..", "webprocess-extension"), os.path.join(d, "webprocess-extension"))
    with open(os.path.join(d, "styled.htm"), "w") as f:
        f.write(STYLED_PAGE)
    with open(os.path.join(d, "done.htm"), "w") as f:
        f.write("<html><body>done</body></html>")
    with open(os.path.join(d, "config.ini"), "w") as f:
        f.write(config + "\n" + extra + f"homepage = file://{d}/styled.htm\ndebug-webclient-level = 7\n")
    log = Log(os.path.join(d, "debug.log"))
    proc = subprocess.Popen([os.path.join(d, "box")], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = None
    try:
        end = time.monotonic() + LIMIT
        while time.monotonic() < end and proc.poll() is None:
            if log.has("done.htm?ms="):
                at = log.text.index("done.htm?ms=") + len("done.htm?ms=")
                text = log.text[at:at + 64].split("'")[0].split()[0]
                ms, _, script = text.partition("&script=")
                try:
                    times = (float(ms), float(script))
                except ValueError:
                    times = None
                break
            time.sleep(0.02)
    finally:
        stop(proc)
    return times

def run_launcher():
    t0 = time.time_ns()
    proc = subprocess.Popen([launcher, page, "--stay"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    boot = mem = None
    try:
        end = time.monotonic() + LIMIT
        while boot is None and time.monotonic() < end and proc.poll() is None:
            ready, _, _ = select.select([proc.stdout], [], [], 0.1)
            if not ready:
                continue
            line = proc.stdout.readline()
            if line.startswith("first-paint-ns "):
                boot = (int(line.split()[1]) - t0) / 1e6
        if boot is not None:
            time.sleep(SETTLE)
            mem = memory(proc.pid)
    finally:
        stop(proc)
    return boot, mem

def mib(kb):
    return f"{kb / 1024:7.1f}"

boxes, bares = [], []
box_mem, bare_mem = [], []
remote_boots, remote_mem = [], []  # the box with the untrusted home page
lost = []
last_stages = []
all_stages = []  # of every run that painted
without = []  # the box with its page scripts off
keys_on, keys_off, page_on, page_off = [], [], [], []
script_on, script_off = [], []
for i in range(runs):
    if styles:
        # Keys on first in even runs, off first in odd ones: neither always finds the files cached.
        first = i % 2 == 0
        if first:
            on, _, _ = run_box(i, STYLE_KEYS)
        off, _, _ = run_box(1000 + i)
        if not first:
            on, _, _ = run_box(i, STYLE_KEYS)
        if first:
            pon = run_styled_page(i, STYLE_KEYS)
        poff = run_styled_page(1000 + i, "")
        if not first:
            pon = run_styled_page(i, STYLE_KEYS)
        for value, where in ((on, keys_on), (off, keys_off)):
            if value is not None:
                where.append(value)
        for value, where, scripts in ((pon, page_on, script_on), (poff, page_off, script_off)):
            if value is not None:
                where.append(value[0])
                scripts.append(value[1])
        fmt = lambda v: "-" if v is None else f"{v:7.1f}"
        fmt2 = lambda v: "-" if v is None else f"{v[0]:7.1f} (script {v[1]:5.1f})"
        print(f"run {i + 1:2}: home page keys on {fmt(on)} ms, off {fmt(off)} ms | "
              f"2,000 styled elements keys on {fmt2(pon)} ms, off {fmt2(poff)} ms", flush=True)
        continue
    boot, mem, stages = run_box(i)
    if compare:
        off, _, _ = run_box(i, "page-scripts = no\n")
        if off is not None:
            without.append(off)
        print(f"run {i + 1:2}: box without page scripts {'-' if off is None else f'{off:7.0f}'} ms", flush=True)
    rboot, rmem, _ = run_box(2000 + i, UNTRUSTED_HOME)
    if rboot is not None:
        remote_boots.append(rboot)
    if rmem is not None:
        remote_mem.append(rmem)
    print(f"run {i + 1:2}: box with an untrusted home page {'-' if rboot is None else f'{rboot:7.0f}'} ms"
          f"{'' if rmem is None else f', RSS {mib(rmem[0])} MiB, PSS {mib(rmem[1])} MiB, {rmem[3]} web processes'}",
          flush=True)
    bare, bmem = run_launcher()
    print(f"run {i + 1:2}: box {'-' if boot is None else f'{boot:7.0f}'} ms"
          f"{'' if mem is None else f', RSS {mib(mem[0])} MiB, PSS {mib(mem[1])} MiB, {mem[3]} web processes'} | "
          f"launcher {'-' if bare is None else f'{bare:7.0f}'} ms"
          f"{'' if bmem is None else f', RSS {mib(bmem[0])} MiB, PSS {mib(bmem[1])} MiB'}", flush=True)
    if boot is not None:
        boxes.append(boot)
        last_stages = stages
        all_stages.append(stages)
    else:
        lost.append(f"run {i + 1}: the box did not paint its home page")
    if mem is not None:
        box_mem.append(mem)
    elif boot is not None:
        lost.append(f"run {i + 1}: the box did not load all its pages")
    if bare is not None:
        bares.append(bare)
        if bmem is not None:
            bare_mem.append(bmem)
    else:
        lost.append(f"run {i + 1}: the launcher did not paint")
    if rboot is None:
        lost.append(f"run {i + 1}: the box did not paint its untrusted home page")

def med(values):
    return statistics.median(values) if values else None

if styles:
    def added(label, on, off):
        a, b = med(on), med(off)
        share = "-" if a is None or not b else f"{(a - b) / b * 100:+.1f} %"
        print(f"{label}: median keys on {'-' if a is None else f'{a:.1f} ms'} (n={len(on)}), "
              f"off {'-' if b is None else f'{b:.1f} ms'} (n={len(off)}): {share}")
    added("exec -> first painted home page", keys_on, keys_off)
    added("2,000 styled elements -> last paint", page_on, page_off)
    added("2,000 styled elements: script and observers", script_on, script_off)
    with open("/proc/loadavg") as f:
        print("load average at the end: " + " ".join(f.read().split()[:3]))
    sys.exit(0 if keys_on and keys_off and page_on and page_off else 1)

def show(label, b, l, unit, scale=1.0):
    bs = "-" if b is None else f"{b / scale:.1f} {unit}"
    ls = "-" if l is None else f"{l / scale:.1f} {unit}"
    ratio = "-" if b is None or not l else f"{b / l:.2f}x"
    print(f"{label:<38} box {bs:>12}   launcher {ls:>12}   ratio {ratio}")

print(f"\nmedians (box n={len(boxes)}, launcher n={len(bares)}; memory box n={len(box_mem)}, launcher n={len(bare_mem)})")
show("exec -> first painted page", med(boxes), med(bares), "ms")
show("total RSS, everything loaded", med([m[0] for m in box_mem]), med([m[0] for m in bare_mem]), "MiB", 1024)
show("total PSS, everything loaded", med([m[1] for m in box_mem]), med([m[1] for m in bare_mem]), "MiB", 1024)
def beside(label, own, remote, unit, scale=1.0):
    a = "-" if own is None else f"{own / scale:.1f} {unit}"
    b = "-" if remote is None else f"{remote / scale:.1f} {unit}"
    more = "-" if own is None or remote is None else f"{(remote - own) / scale:+.1f} {unit}"
    print(f"{label:<38} own portal {a:>12}   untrusted home page {b:>12}   {more}")
print(f"the box with its own portal (n={len(boxes)}, memory n={len(box_mem)}) and with an untrusted home page"
      f" (n={len(remote_boots)}, memory n={len(remote_mem)}), medians")
beside("exec -> first painted page", med(boxes), med(remote_boots), "ms")
beside("total RSS, everything loaded", med([m[0] for m in box_mem]), med([m[0] for m in remote_mem]), "MiB", 1024)
beside("total PSS, everything loaded", med([m[1] for m in box_mem]), med([m[1] for m in remote_mem]), "MiB", 1024)
beside("web processes, everything loaded", med([m[3] for m in box_mem]), med([m[3] for m in remote_mem]), "")
if remote_mem:
    parts = remote_mem[-1][2]
    print("box processes with the untrusted home page (RSS of the last run): " +
          ", ".join(f"{k} {mib(v).strip()} MiB" for k, v in sorted(parts.items())))
if compare:
    on, off = med(boxes), med(without)
    added = "-" if on is None or not off else f"{(on - off) / off * 100:+.1f} %"
    print(f"page scripts: exec -> first painted page, median with {'-' if on is None else f'{on:.1f} ms'}"
          f" (n={len(boxes)}), without {'-' if off is None else f'{off:.1f} ms'} (n={len(without)}): {added}")
if box_mem:
    parts = box_mem[-1][2]
    print("box processes (RSS of the last run): " + ", ".join(f"{k} {mib(v).strip()} MiB" for k, v in sorted(parts.items())))
if bare_mem:
    parts = bare_mem[-1][2]
    print("launcher processes (RSS of the last run): " + ", ".join(f"{k} {mib(v).strip()} MiB" for k, v in sorted(parts.items())))
if last_stages:
    print("box stages of the last run:")
    for line in last_stages:
        print("  " + line)
    # Each stage's median over the runs, in the order of its first appearance.
    at = {}
    for stages in all_stages:
        for line in stages:
            head, _, name = line.partition(" ms since exec: ")
            try:
                at.setdefault(name, []).append(int(head.split()[-1]))
            except (ValueError, IndexError):
                pass
    print(f"box stages, medians of {len(all_stages)} runs (ms since exec):")
    for name, times in at.items():
        print(f"  {statistics.median(times):7.1f}  {name}")
for line in lost:
    print("lost: " + line)
with open("/proc/loadavg") as f:
    print("load average at the end: " + " ".join(f.read().split()[:3]))
sys.exit(0 if boxes and bares else 1)
PY
