#!/bin/bash
# EIT from the broadcast through the whole stack: the SI dump tool searches a 259 MHz stream
# made at bench time (make_eit_stream.py, the section writer), enters the "EPG" mode as a page
# does, tunes the stream on the file tuner and waits for its schedule. Two streams, one run each:
#   intake:   50 services, present/following and 7 days of schedule (8 events a day);
#   schedule: 8 services, 2 days.
# Timed from the tool's "epg tune" line: P/F ready (1035 with 0xFFFF0000 | transport_stream_id)
# and schedule ready (1035 with the transport_stream_id). Beside it, the floor: an independent
# walk of the file's EIT (eit_section_walk.py: reassembly, CRC, event loop) and the reference
# decoder (ts_reference_dump) over the same file. Printed: the distinct EIT sections and events
# of the stream, the sections per second from the tune to schedule ready, the events the store
# holds afterwards (the dump's "epg" key), the walker's sections per second and the raw section
# bytes per event. From the EIT handle's own counts (the dump's "engine" key): the sections it
# received, filed, took as duplicates and refused, the sections filed per second to schedule
# ready, the event pool's bytes in use per event held and the section cache's bytes, and the
# two ratios to the walker (filed per second over the walker's, pool bytes per event over raw
# section bytes per event). The file tuner's cycle floor beside schedule ready: the stream's own
# clock span (first to last PCR, from ffprobe) and one pass of the file at the tuner's nominal
# burst rate (the dump tool's tuner is burst-paced at 41943040 bit/s, not by the stream clock).
#   bench/epg/run_eit_intake_bench.sh [build-dir]
# A smoke run (BOX_BENCH_SMOKE=1) makes one stream, of 4 services and 1 day at 8 Mbit/s, and
# gives the start-up's key lock and the schedule's collection window half a second each.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../bench_smoke.sh"
tool=$build/tools/dvbsi_dump/dvbsi-dump
writer=$build/tools/ts_sections/ts_sections
reference=$build/tools/ts_reference_dump/ts_reference_dump
for f in "$tool" "$writer" "$reference"; do
  [ -x "$f" ] || { echo "missing $f (build dvbsi-dump, ts_sections and ts_reference_dump)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # name services days [muxrate]
  local name=$1 dir=$work/$1
  mkdir -p "$dir"
  python3 "$here/make_eit_stream.py" "$2" "$3" "$dir/desc.json" ${4:+"$4"}
  (cd "$dir" && "$writer" --description desc.json --out chan_259.ts --sidecar sidecar.json)
  local walk
  walk=$(python3 "$here/eit_section_walk.py" "$dir/chan_259.ts")
  local r0 r1
  r0=$(date +%s%N); "$reference" "$dir/chan_259.ts" > /dev/null; r1=$(date +%s%N)
  local bytes span
  bytes=$(stat -c %s "$dir/chan_259.ts")
  span=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/chan_259.ts" || echo "")
  (cd "$dir" && TMPDIR=$dir python3 - "$tool" ${lock:+--startup-lock-ms "$lock"} ${window:+--eit-window-ms "$window"} \
     > "$dir/times.json" <<'PY'
import json, subprocess, sys, time
t0 = time.monotonic()
p = subprocess.Popen([sys.argv[1], "--epg", "--engine", *sys.argv[2:], "chan_259.ts"], stdout=open("dump.json", "w"),
                     stderr=subprocess.PIPE, text=True)
tune = pf = schedule = None
for line in p.stderr:
    now = time.monotonic() - t0
    if line.startswith("dvbsi-dump: epg tune"): tune = now
    elif "EIT ready (1035) 0xffff" in line and pf is None: pf = now
    elif "EIT ready (1035) 0x" in line and schedule is None: schedule = now
rc = p.wait()
dump = json.load(open("dump.json")) if rc == 0 else {}
epg = dump.get("epg", [])
intake = dump.get("engine", {}).get("epg", {}).get("intake", {})
held = sum(len(s["schedule"]) + (s["present"] is not None) + (s["following"] is not None) for s in epg)
ms = lambda t: round((t - tune) * 1000) if t is not None and tune is not None else None
print(json.dumps({"rc": rc, "pf_ready_ms": ms(pf), "schedule_ready_ms": ms(schedule), "events_held": held,
                  "intake": intake}))
PY
  )
  python3 - "$name" "$walk" "$(cat "$dir/times.json")" $(( (r1 - r0) / 1000000 )) "$bytes" "$span" <<'PY'
import json, sys
name, walk, times, ref_ms = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), int(sys.argv[4])
file_bytes, span = int(sys.argv[5]), sys.argv[6].strip()
out = {"bench": name, **times, "eit_sections": walk["distinct_sections"], "eit_events": walk["events"]}
out["file_bytes"] = file_bytes
out["stream_clock_span_ms"] = round(float(span) * 1000) if span and span != "N/A" else None
out["burst_cycle_floor_ms"] = round(file_bytes * 8 * 1000 / 41943040)
if times["schedule_ready_ms"]:
    out["sections_per_s_to_ready"] = round(walk["distinct_sections"] / (times["schedule_ready_ms"] / 1000), 1)
out["walker_sections_per_s"] = round(walk["sections"] / walk["seconds"], 1) if walk["seconds"] else None
out["walker_crc_failures"] = walk["crc_failures"]
out["raw_bytes_per_event"] = round(walk["distinct_bytes"] / walk["events"], 1) if walk["events"] else None
out["reference_decode_ms"] = ref_ms
intake, held = out.pop("intake", {}), times["events_held"]
if intake:
    out.update({k: intake[k] for k in ("received", "filed", "duplicate", "refused", "section_cache_bytes")})
    if times["schedule_ready_ms"]:
        out["filed_per_s_to_ready"] = round(intake["filed"] / (times["schedule_ready_ms"] / 1000), 1)
    if held:
        out["pool_bytes_per_event"] = round(intake["event_pool_bytes"] / held, 1)
    if out.get("filed_per_s_to_ready") and out["walker_sections_per_s"]:
        out["filed_rate_over_walker"] = round(out["filed_per_s_to_ready"] / out["walker_sections_per_s"], 4)
    if out.get("pool_bytes_per_event") and out["raw_bytes_per_event"]:
        out["pool_over_raw_bytes_per_event"] = round(out["pool_bytes_per_event"] / out["raw_bytes_per_event"], 2)
print(json.dumps(out))
PY
}

lock=""
window=""
if bench_smoke; then
  lock=500  # the programmes are collected after the start-up's end: its key lock at 0.5 s, not 8 s
  # The schedule's collection window at 0.5 s, not 3 s: a day of 4 services comes whole within
  # a pass of the file, so the window only waits.
  window=500
  run schedule 4 1 8000000
else
  run intake 50 7
  run schedule 8 2
fi
