#!/usr/bin/env bash
# Key-to-screen benchmark: under one private Xvfb, the same key typed through X (XTest) into
# the box's TV window and into a bare WebKitGTK launcher, both showing the same page whose
# key-down handler repaints most of it; each timed until a probe pixel of the window has
# changed colour on the X server (key_to_screen), so that a redraw of the old picture does not
# count. Then both again on a page that animates a CSS transition meanwhile.
# Prints the four runs and their medians, deliveries and losses.
#
# Usage: bench/events/run_key_bench.sh [build-dir] [keys]      (defaults: build, 20; 1 key in a
# smoke run, BOX_BENCH_SMOKE=1, with the box's start-up key lock at 0.5 s and 1.5 s, not 3 s,
# for the launcher's first paint)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/bench_smoke.sh"
keys=${2:-$(bench_pick 20 1)}
box_dir="$build/platform/box"
launcher="$build/bench/boot/boot_bare_launcher"
meter="$build/bench/events/key_to_screen"
for f in "$box_dir/box" "$box_dir/FS-ROOT/xbrowser.dat" "$launcher" "$meter"; do
  [ -e "$f" ] || { echo "run_key_bench: missing $f (build first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || bench_skip run_key_bench "Xvfb is not installed"
command -v xdotool >/dev/null || bench_skip run_key_bench "xdotool is not installed"

work=$(mktemp -d /tmp/keybench-XXXXXX)
pids=()
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  for p in "${pids[@]}"; do pkill -KILL -P "$p" 2>/dev/null || true; kill -KILL "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
display=""
for _ in $(seq 100); do
  display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "run_key_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# The pages: each key-down paints the whole view another colour. The second one also
# animates a CSS transition all the time (a square sliding across the middle, turned back at
# each transitionend), so that its window is drawn every frame; the probe pixel lies away from
# the square. Both pages write to the console how long
# after the key handler the engine ran its next animation frame (its rendering update); the
# console goes to each program's output, and the median of those waits is printed per run.
cat > "$work/keys.htm" <<'HTML'
<!DOCTYPE html><html><body style="margin:0">
<div id="d" style="position:fixed;left:0;top:0;width:100%;height:100%;background:#000"></div>
<script>var n = 0; document.addEventListener('keydown', function () {
  n++; document.getElementById('d').style.background = n % 2 ? '#f00' : '#00f'; frameAfter(); });
function frameAfter() { var t0 = performance.now();
  requestAnimationFrame(function () { console.log('KEY-FRAME ' + (performance.now() - t0).toFixed(1)); }); }
window.addEventListener('load', function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () { console.log('KEYS-PAGE-DRAWN'); }); }); });</script>
</body></html>
HTML
cat > "$work/anim.htm" <<'HTML'
<!DOCTYPE html><html><body style="margin:0">
<div id="d" style="position:fixed;left:0;top:0;width:100%;height:100%;background:#000"></div>
<div id="s" style="position:fixed;left:300px;top:300px;width:120px;height:120px;background:#0f0;
  transition:transform 1s linear"></div>
<script>var n = 0; document.addEventListener('keydown', function () {
  n++; document.getElementById('d').style.background = n % 2 ? '#f00' : '#00f'; frameAfter(); });
function frameAfter() { var t0 = performance.now();
  requestAnimationFrame(function () { console.log('KEY-FRAME ' + (performance.now() - t0).toFixed(1)); }); }
var s = document.getElementById('s'), right = false;
function turn() { right = !right; s.style.transform = right ? 'translateX(560px)' : 'translateX(0)'; }
s.addEventListener('transitionend', turn);
requestAnimationFrame(function () { requestAnimationFrame(turn); });</script>
</body></html>
HTML
probe=40,40

# The box, from a private folder, with the page as its home page: run_box <page> <label> [probe]
mkdir "$work/box"
mkdir "$work/box/FS-ROOT"
cp "$box_dir/box" "$work/box/"
cp "$box_dir/FS-ROOT/xbrowser.dat" "$work/box/FS-ROOT/"
cp "$box_dir"/*.so "$work/box/" 2>/dev/null || true
# A copied build carries its web-process extension beside the box (found there before the build's).
if [ -d "$box_dir/webprocess-extension" ]; then cp -r "$box_dir/webprocess-extension" "$work/box/"; fi
run_box() {
  rm -f "$work/box/debug.log"
  printf 'homepage = file://%s/%s\nsystem.window.daemon = no\n' "$work" "$1" > "$work/box/config.ini"
  # A smoke run's start-up hands the keys over after half a second, not 8 s; it reads no EIT
  # and tunes the main delivery to a stream with the time on the file tuner (the tests' built
  # chan_259.ts, when there): without a stream it would wait out the windows of both.
  if bench_smoke; then
    printf 'startup-key-lock-ms = 500\nexternal-config = /dvb-conf.xml\n' >> "$work/box/config.ini"
    sed -e '/<EITDelivery>/,/<\/EITDelivery>/d' "$root/ui/dvb-conf.xml" > "$work/box/FS-ROOT/dvb-conf.xml"
    local stream="$build/tools/dvbsi_dump/fixtures/chan_259.ts"
    if [ -e "$stream" ]; then
      mkdir -p "$work/tuner"
      ln -sf "$stream" "$work/tuner/chan_259.ts"
      printf 'system.window.daemon = no\ntransport.interface = 1\ntransport.interface[0].device = FILELIST\ntransport.interface[0].type = cable\ntransport.interface[0].path = %s\n' \
        "$work/tuner" > "$work/box/windevice.ini"
    fi
  fi
  (cd "$work/box" && exec ./box >"$work/box.out" 2>&1) &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 1200); do
    grep -q "first paint of MainFrame after load" "$work/box/debug.log" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "first paint of MainFrame after load" "$work/box/debug.log" 2>/dev/null ||
    { echo "run_key_bench: the box did not show its page" >&2; exit 1; }
  # The DVB start-up holds the key lock (only navigation keys pass) until its scans are done:
  # keys typed before it lets go would be timed as lost.
  for _ in $(seq 400); do
    [ "$(grep -c "dvbcore_restrain_key value:1" "$work/box/debug.log")" -le \
      "$(grep -c "dvbcore_restrain_key value:0" "$work/box/debug.log")" ] && break
    sleep 0.05
  done
  sleep "$(bench_pick 1 0.3)"
  echo "== box (TV window)$2 =="
  "$meter" "Tavrix Brellian" "$keys" 1 ${3:-} | tee "$work/box$2.txt"
  frame_wait "$work/box.out" | tee -a "$work/box$2.txt"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The median of the engine's waits from the key handler to its next frame: frame_wait <output>
frame_wait() {
  grep -a -o 'KEY-FRAME [0-9.]*' "$1" | awk '{print $2}' | sort -n |
    awk '{v[NR] = $1} END {if (NR) printf "frame after the handler: %d keys, median %.1f ms\n", NR, v[int((NR + 1) / 2)];
                           else print "frame after the handler: none reported"}'
}

# The bare launcher with the same page: run_launcher <page> <label> [probe]
run_launcher() {
  "$launcher" "$work/$1" --stay --console >"$work/launcher.out" 2>&1 &
  local pid=$!
  pids+=($pid)
  # Its window, then the page's first paint: a loaded machine can take well over the 3 s. A
  # smoke run waits for the page's first frame instead (its line on the console), 10 s at most.
  for _ in $(seq 600); do
    xdotool search --name "$(basename "$launcher")" >/dev/null 2>&1 && break
    sleep 0.1
  done
  if bench_smoke; then
    for _ in $(seq 200); do
      grep -q "KEYS-PAGE-DRAWN" "$work/launcher.out" 2>/dev/null && break
      sleep 0.05
    done
    sleep 0.2
  else
    sleep 3
  fi
  echo "== bare WebKitGTK launcher$2 =="
  "$meter" "$(basename "$launcher")" "$keys" 1 ${3:-} | tee "$work/launcher$2.txt"
  frame_wait "$work/launcher.out" | tee -a "$work/launcher$2.txt"
  pkill -KILL -P "$pid" 2>/dev/null || true
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

run_box keys.htm "" "$probe"
run_launcher keys.htm "" "$probe"
runs=(box launcher)
# A smoke run leaves out the second page.
if ! bench_smoke; then
  run_box anim.htm " during a CSS transition" "$probe"
  run_launcher anim.htm " during a CSS transition" "$probe"
  runs+=("box during a CSS transition" "launcher during a CSS transition")
fi

echo "== summary =="
for run in "${runs[@]}"; do
  printf '%-34s %s\n' "$run:" "$(grep '^delivered' "$work/$run.txt")"
  printf '%-34s %s\n' "" "$(grep '^frame after' "$work/$run.txt")"
done
