#!/usr/bin/env bash
# Boot benchmark: exec of the box to its first painted home page, beside a bare WebKitGTK
# launcher loading the same init.htm from a file, alternated run by run under one private Xvfb;
# then the total RSS of the box with its frames loaded (box, its watchdog copy and its WebKit
# child processes). Prints every run and the medians.
#
# Usage: bench/boot/run_boot_bench.sh [build-dir] [runs]      (defaults: build, 10)
# Needs a build with benchmarks (BOX_BUILD_BENCH, the default) and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
box_dir="$build/platform/box"
launcher="$build/bench/boot/boot_bare_launcher"
page="$root/ui/init.htm"
for f in "$box_dir/box" "$box_dir/xbrowser.dat" "$launcher" "$page"; do
  [ -e "$f" ] || { echo "run_boot_bench: missing $f (build first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "run_boot_bench: Xvfb is not installed" >&2; exit 1; }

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

DISPLAY=":$display" python3 - "$box_dir" "$launcher" "$page" "$runs" "$work" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, time

box_dir, launcher, page, runs, work = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
MARK = "first paint of MainFrame after load"
EVENT_LOADED = "finished url 'ui://eventpage.htm'"
LIMIT = 120.0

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

def stop(proc):
    pids = descendants(proc.pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()

def log_has(path, text):
    try:
        with open(path, errors="replace") as f:
            return text in f.read()
    except OSError:
        return False

def run_box(i):
    d = os.path.join(work, f"box{i}")
    os.mkdir(d)
    for name in os.listdir(box_dir):
        if name in ("box", "xbrowser.dat") or name.endswith(".so"):
            shutil.copy2(os.path.join(box_dir, name), d)
    log = os.path.join(d, "debug.log")
    t0 = time.time_ns()
    proc = subprocess.Popen([os.path.join(d, "box")], cwd=d, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    boot = rss = pss = None
    parts = {}
    try:
        end = time.monotonic() + LIMIT
        while time.monotonic() < end and proc.poll() is None:
            if log_has(log, MARK):
                boot = (time.time_ns() - t0) / 1e6
                break
            time.sleep(0.005)
        if boot is not None:
            # Memory once both frames hold their pages and the engine has settled.
            while time.monotonic() < end and not log_has(log, EVENT_LOADED):
                time.sleep(0.05)
            time.sleep(2.0)
            rss = pss = 0
            for p in descendants(proc.pid):
                kb = field_kb(f"/proc/{p}/status", "VmRSS")
                rss += kb
                pss += field_kb(f"/proc/{p}/smaps_rollup", "Pss")
                parts[comm(p)] = parts.get(comm(p), 0) + kb
    finally:
        stop(proc)
    return boot, rss, pss, parts

def run_launcher():
    t0 = time.time_ns()
    try:
        out = subprocess.run([launcher, page], capture_output=True, text=True, timeout=LIMIT).stdout
    except subprocess.TimeoutExpired:
        return None
    for line in out.splitlines():
        if line.startswith("first-paint-ns "):
            return (int(line.split()[1]) - t0) / 1e6
    return None

boxes, bares, rsses, psses = [], [], [], []
for i in range(runs):
    boot, rss, pss, parts = run_box(i)
    bare = run_launcher()
    print(f"run {i + 1:2}: box {boot if boot is None else f'{boot:8.1f}'} ms   "
          f"bare launcher {bare if bare is None else f'{bare:8.1f}'} ms   "
          f"box RSS {rss} kB (PSS {pss} kB) {parts}", flush=True)
    if boot is not None:
        boxes.append(boot)
        rsses.append(rss)
        psses.append(pss)
    if bare is not None:
        bares.append(bare)

def med(values, unit):
    return f"{statistics.median(values):.1f} {unit} (n={len(values)})" if values else "no result"

print(f"median boot, box (exec -> first painted home page): {med(boxes, 'ms')}")
print(f"median boot, bare WebKitGTK launcher (exec -> first paint after load): {med(bares, 'ms')}")
print(f"median total RSS of the box with its frames (VmRSS summed): {med([r / 1024 for r in rsses], 'MiB')}")
print(f"median total PSS of the same processes: {med([p / 1024 for p in psses], 'MiB')}")
sys.exit(0 if boxes and bares else 1)
PY
