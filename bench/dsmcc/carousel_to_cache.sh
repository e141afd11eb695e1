#!/bin/sh
# The CarouselToCache benchmark beside the reference reader: runs the benchmark case, then
# times oc_reference_read.py --extract of the same stream into a temporary folder, and prints
# the benchmark's figures with the ratio of the box's time to the reference reader's.
#   bench/dsmcc/carousel_to_cache.sh [BUILD_DIR]   (build by default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build}
stream=$build/bench/dsmcc/fixtures/carousel_2mib_half_compressed.ts
work=$(mktemp -d /tmp/carousel-to-cache-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/../bench_smoke.sh"
# The reference's read of the same stream, timed; a smoke run has it beside the cache's run (no
# figure is judged).
read_reference() {
  local start end
  start=$(date +%s%N)
  /usr/bin/python3 "$source_dir/tools/oc_reference_read.py" "$stream" --pid 0x1F0 --extract "$work/extracted" > /dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 )) > "$work/reference_ms"
}
reference=
if bench_smoke; then read_reference & reference=$!; fi
"$build/bench/dsmcc/dsmcc_bench" --benchmark_filter=CarouselToCache --benchmark_format=json \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json > /dev/null
if [ -n "$reference" ]; then wait "$reference"; else read_reference; fi
/usr/bin/python3 - "$work/bench.json" "$(cat "$work/reference_ms")" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
reference_ms = float(sys.argv[2])
if "error_message" in run:
    sys.exit("CarouselToCache: " + run["error_message"])
for key in ("cache_ms", "straight_ms", "files_ready", "file_bytes", "module_bytes", "file_bytes_per_s",
            "module_bytes_per_s", "heap_peak_bytes", "pool_peak_bytes", "peak_rss_kib"):
    print("%-20s %14.1f" % (key, run[key]))
print("%-20s %14.1f" % ("reference_ms", reference_ms))
print("%-20s %14.2f" % ("cache_over_straight", run["cache_ms"] / run["straight_ms"]))
print("%-20s %14.2f" % ("cache_over_reference", run["cache_ms"] / reference_ms))
PY
