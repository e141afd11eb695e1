#!/usr/bin/env bash
# Thumbnail page benchmark: the running box shows a trusted file page of 50 JPEG photos of
# 4000 x 3000 (quality 90) in thumbnail mode from a folder under FS-ROOT. Measured inside the
# page, from the start of its load (performance.now() counts from the navigation's start) to
# the frame painted after the last thumbnail loaded. The first visit decodes every photo,
# encodes its thumbnail and grows the folder's Thumbs.db (written when the box stops); the
# second visit, a new start of the box, reads every thumbnail from that Thumbs.db. Prints both
# times, the ratio and the number of decodes each visit made ("[THUMB] decode" lines).
#
# Usage: bench/imagemanager/run_thumbnail_page_bench.sh [build-dir] [visits]
#   build-dir defaults to build; visits (default 2) counts the first and the later visits.
#   A smoke run (BOX_BENCH_SMOKE=1) shows 4 photos of 400 x 300.
# Needs a build with the box, Xvfb and python3 with Pillow.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
visits=${2:-2}
box="$build/platform/box/box"
[ -x "$box" ] || { echo "run_thumbnail_page_bench: missing $box (build first)" >&2; exit 1; }
source "$root/bench/bench_smoke.sh"
command -v Xvfb >/dev/null || bench_skip run_thumbnail_page_bench "Xvfb is not installed"

work=$(mktemp -d /tmp/thumbpagebench-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
# The system's python3 first: it is the one with Pillow.
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || command -v python3 )
"$python" - "$box" "$work" "$visits" <<'PY'
import os, shutil, signal, subprocess, sys, time
from PIL import Image, ImageChops

box, work, visits = sys.argv[1], sys.argv[2], int(sys.argv[3])
COUNT, W, H = (4, 400, 300) if os.environ.get("BOX_BENCH_SMOKE", "0") not in ("", "0") else (50, 4000, 3000)
# A visit's deadline: generous, a visit takes about a second; a smoke run's fits its own limit.
LIMIT = 100.0 if COUNT == 4 else 600.0

def start_xvfb():
    """A private X server: (process, display number), or (None, "") when it ended at its start.
    Xvfb writes the number and then its newline in two writes: the pipe is read to the newline,
    since a reader that closed it after the number alone makes the server's second write fail
    and the server end (seen on a loaded machine). Two servers starting at once may also pick
    the same number, and one of them ends."""
    readable, writable = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writable), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                              pass_fds=(writable,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writable)
    got = b""
    while b"\n" not in got:
        chunk = os.read(readable, 32)
        if not chunk:
            break
        got += chunk
    os.close(readable)
    if b"\n" not in got:
        server.wait()
        return None, ""
    return server, got.decode().strip()

for attempt in range(5):
    xvfb, display = start_xvfb()
    if xvfb:
        break
    time.sleep(0.2 * (attempt + 1))
else:
    sys.exit("run_thumbnail_page_bench: Xvfb did not start")

photos = os.path.join(work, "FS-ROOT", "usb", "photos")
os.makedirs(photos)
# Photo-like pictures: gradients under noise, each shifted so that no two are alike.
noise = Image.effect_noise((W, H), 48)
ramp = Image.linear_gradient("L").resize((W, H))
across = ramp.rotate(90).resize((W, H))
for i in range(COUNT):
    r = ImageChops.add(ramp, ImageChops.offset(noise, i * 37, i * 11), 1.6)
    g = ImageChops.add(across, ImageChops.offset(noise, i * 53, i * 29), 1.6)
    b = ImageChops.add(ImageChops.offset(ramp, i * 71, 0), ImageChops.offset(noise, i * 13, i * 67), 1.6)
    Image.merge("RGB", (r, g, b)).save(os.path.join(photos, "p%02d.jpg" % i), "JPEG", quality=90)
size = sum(os.path.getsize(os.path.join(photos, n)) for n in os.listdir(photos))
print("photos: %d of %dx%d, %.1f MB in all" % (COUNT, W, H, size / 1e6))

imgs = "".join('<img thumbnail src="file://%s/p%02d.jpg">' % (photos, i) for i in range(COUNT))
with open(os.path.join(work, "gallery.htm"), "w") as f:
    f.write("<html><body>" + imgs + """<script>
var left = document.images.length;
function painted() {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    Tavrix.debug('thumbpage ' + performance.now().toFixed(1)); }); });
}
function check() {
  for (var i = 0; i < document.images.length; ++i) {
    var img = document.images[i];
    if (!img.complete || !img.naturalWidth || img.naturalWidth > 400) { setTimeout(check, 5); return; }
  }
  painted();
}
check();
</script></body></html>""")
with open(os.path.join(work, "event.htm"), "w") as f:
    f.write("<html><body></body></html>")
with open(os.path.join(work, "config.ini"), "w") as f:
    f.write("homepage = file://%s/gallery.htm\neventframe = file://%s/event.htm\n"
            "js-trusted-origins = file\nuse-tavrix-debug-print = yes\ndebug-webcore-level = 7\n" % (work, work))
shutil.copy(box, os.path.join(work, "box"))

def visit():
    log = os.path.join(work, "debug.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", DISPLAY=":" + display)
    p = subprocess.Popen([os.path.join(work, "box")], cwd=work, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ms, text, end = None, "", time.time() + LIMIT
    while time.time() < end and ms is None:
        time.sleep(0.1)
        try:
            text = open(log, errors="replace").read()
        except OSError:
            continue
        if "[WEB] no display: the engine cannot start" in text:
            print("visit: the box found no display (the X server did not answer it)")
            break
        at = text.find("thumbpage ")
        if at >= 0:
            tail = text[at + 10:].split(")")[0].split()[0]
            try:
                ms = float(tail)
            except ValueError:
                pass
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    return ms, text.count("[THUMB] decode " + photos)

results = []
for n in range(visits):
    # A box that found no display (seen on a machine at a load of 70) is started again.
    for attempt in range(3):
        ms, decodes = visit()
        log = os.path.join(work, "debug.log")
        if ms is not None or not os.path.exists(log) or "[WEB] no display" not in open(log, errors="replace").read():
            break
    db = os.path.join(photos, "Thumbs.db")
    print("visit %d: %s ms, %d decodes, Thumbs.db %s" % (
        n + 1, "no result" if ms is None else "%.1f" % ms, decodes,
        "%d bytes" % os.path.getsize(db) if os.path.exists(db) else "absent"))
    results.append(ms)
if len(results) >= 2 and results[0] and results[1]:
    print("first/second: %.1f" % (results[0] / results[1]))
print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
xvfb.terminate()
xvfb.wait()
PY
