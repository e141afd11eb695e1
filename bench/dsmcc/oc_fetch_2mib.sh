#!/bin/sh
# oc-fetch --all of the 2 MiB carousel of 200 files (fixtures/oc_fetch_2mib_259.json, made at
# build time), the file tuner unpaced: each run's ms from the carousel's first DSI to the last
# file written; beside it the floor, the ms the file tuner takes to deliver one carousel cycle
# (the stream carries the carousel once per loop of the file) at the rate it delivered while
# the carousel was fetched in the same run; and the DVB core heap's and the carousel pool's
# high-water, as oc-fetch --stats prints them; then the median of the runs, the load average,
# and a check that the last run's folder equals the reference reader's extraction of the same
# stream.
#   bench/dsmcc/oc_fetch_2mib.sh [BUILD_DIR] [RUNS]   (build and 5 by default; 1 with BOX_BENCH_SMOKE=1)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build}
source "$here/../bench_smoke.sh"
runs=${2:-$(bench_pick 5 1)}
work=$(mktemp -d /tmp/oc-fetch-2mib-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The tool takes the frequency from the file's name.
cp "$build/bench/dsmcc/fixtures/oc_fetch_2mib_259.ts" "$work/chan_259.ts"
# The reference's own read of the carousel (it reads only the file); a smoke run has it beside
# the fetch (whose figure is not judged).
read_reference() {
  /usr/bin/python3 "$source_dir/tools/oc_reference_read.py" "$work/chan_259.ts" --pid 0x1F0 --extract "$work/reference" > /dev/null
}
reference=
if bench_smoke; then read_reference & reference=$!; fi
i=0
while [ "$i" -lt "$runs" ]; do
  rm -rf "$work/out"
  "$build/tools/oc_fetch/oc-fetch" --timeout 300 --stats --all dvb://1.1.2/ "$work/out" "$work/chan_259.ts" \
    >> "$work/stats.jsonl" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
  i=$((i + 1))
done
if [ -n "$reference" ]; then wait "$reference"; else read_reference; fi
diff -r "$work/reference" "$work/out" > /dev/null && same=yes || same=no
/usr/bin/python3 - "$work/stats.jsonl" "$same" <<'PY'
import json, os, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
for r in runs:
    print("run: %(first_dsi_to_last_file_ms)d ms, tuner cycle %(tuner_cycle_ms)d ms, %(files)d files, %(bytes)d bytes, heap peak %(heap_peak_bytes)d, pool peak %(pool_peak_bytes)d" % r)
for key in ("first_dsi_to_last_file_ms", "tuner_cycle_ms", "heap_peak_bytes", "pool_peak_bytes"):
    print("%-28s %12.1f (median of %d)" % (key, statistics.median(r[key] for r in runs), len(runs)))
print("%-28s %s" % ("load_average", " ".join("%.2f" % x for x in os.getloadavg())))
print("%-28s %s" % ("equal_to_reference", sys.argv[2]))
PY
