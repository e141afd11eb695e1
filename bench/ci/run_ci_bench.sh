#!/usr/bin/env bash
# CI benchmark: what `make test` costs on a fresh clone, cold and with a warm ccache.
#
# Clones the repository's HEAD (commit what you want measured) twice into temporary folders
# and runs `make test` in each:
#   cold   the first clone with ccache emptied (CCACHE_DIR pointed at an empty folder);
#   warm   the second clone, in another folder, with the cache the first filled (CI's case:
#          the developer built the same commit before).
# For each it reports the wall time, the user+system CPU seconds of `make test` and of all
# its children (/usr/bin/time), the ccache hit rate of the run, the number of tests CTest ran,
# the tests that passed only when run again (scripts/ctest-once-more.sh) and the tests' time
# added up (bench/ci/test_budget.py on the clone's build tree). Goals, on a machine of two
# cores (the runs below): a cold `make test` at most 75 minutes, a warm one (second clone, the
# cache filled) at most 35 minutes, both passing, and the tests at most 3,000 s added up.
#
# Usage: bench/ci/run_ci_bench.sh [--two-cores] [--cold-two-cores] [--no-pair] [--keep]
#                                 [--cores=LIST] [--warm-cache=DIR]
#   --cold-two-cores  runs `taskset -c 0,1 make test JOBS=2` on a fresh clone with an empty
#                     cache: goal at most 75 min, passing
#   --two-cores       runs the same on another clone with the cache warm (the one the cold
#                     two-core run filled, else the pair's): goal at most 35 min, passing
#   --no-pair         leaves out the cold and warm runs on all cores (reported, no goal)
#   --keep            leaves the clones and caches in place (their folder is printed)
#   --cores=LIST      the two cores the two-core runs are pinned to (taskset's list; 0,1 if not
#                     given): two runs side by side on a larger machine take two lists
#   --warm-cache=DIR  the warm two-core run takes its objects from this cache (one a build of
#                     the same commit filled, the developer's own for example) instead of one
#                     this run fills first; its counters are reset, its objects kept (so a
#                     cold run still using that cache reports the warm run's hits: read the
#                     cold run's own from ccache before starting the warm one)
# With --two-cores alone the pair runs first, to fill the cache.
# Needs git, ccache and /usr/bin/time (Debian's time package); scripts/install-deps.sh is run by
# make test itself.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

two_cores=0 cold_two_cores=0 pair=1 keep=0 cores=0,1 given_cache=
for arg in "$@"; do
  case "$arg" in
    --two-cores) two_cores=1 ;;
    --cold-two-cores) cold_two_cores=1 ;;
    --no-pair) pair=0 ;;
    --keep) keep=1 ;;
    --cores=*) cores=${arg#--cores=} ;;
    --warm-cache=*) given_cache=${arg#--warm-cache=} ;;
    *) echo "usage: $0 [--two-cores] [--cold-two-cores] [--no-pair] [--keep] [--cores=LIST] [--warm-cache=DIR]" >&2; exit 2 ;;
  esac
done
command -v ccache >/dev/null || { echo "ccache is missing" >&2; exit 2; }
cache_size=${CI_BENCH_CACHE_SIZE:-20G}  # room for the objects of one whole tree
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 2; }

work=$(mktemp -d /tmp/ci-bench.XXXXXX)
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi
commit=$(git -C "$root" rev-parse HEAD)
echo "ci-bench: commit $commit, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), in $work"

# ccache's counters of one cache folder: hits and misses of compilations.
cache_counts() {
  CCACHE_DIR="$1" ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
    $1 == "cache_miss" { miss += $2 }
    END { printf "%d %d\n", hit, miss }'
}

# run <name> <clone folder> <cache folder> <make arguments...>: one measured make test.
run() {
  local name=$1 dir=$2 cache=$3
  shift 3
  # With CCACHE_DIR set, ccache reads the configuration in that folder only (not the user's):
  # without a size there it keeps 5 GB, less than one tree's objects, and the cold run would
  # evict what the warm one is to find.
  [ -f "$cache/ccache.conf" ] || echo "max_size = $cache_size" >"$cache/ccache.conf"
  CCACHE_DIR="$cache" ccache -z >/dev/null
  local log="$work/$name.log" times="$work/$name.time"
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && CCACHE_DIR="$cache" /usr/bin/time -f "%U %S" -o "$times" "$@") >"$log" 2>&1
  local status=$?
  end=$(date +%s.%N)
  local wall cpu hits misses rate tests added
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$times" 2>/dev/null || echo "?")
  read -r hits misses < <(cache_counts "$cache")
  rate=$(awk -v h="$hits" -v m="$misses" 'BEGIN { if (h + m) printf "%.1f", 100 * h / (h + m); else print "0" }')
  tests=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1 | sed -E 's/.*out of ([0-9]+).*/\1/')
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  printf '%-16s status %d, wall %.0f s, cpu %s s (user+system), ccache hits %s of %s (%s %%), tests %s: %s\n' \
    "$name" "$status" "$wall" "$cpu" "$hits" "$((hits + misses))" "$rate" "${tests:-?}" "${summary:-no summary}"
  grep -E '^ctest-once-more: (passed when run again|failed again): ' "$log" | sed "s/^/$name: /"
  python3 "$root/bench/ci/test_budget.py" "$dir/build" >"$work/$name.budget" 2>&1
  sed "s/^/$name budget: /" "$work/$name.budget" | grep -E 'budget: (added up|over|partial|  [0-9]+ slots)'
  added=$(sed -nE 's/^added up: ([0-9,.]+) s .*/\1/p' "$work/$name.budget" | tr -d ,)
  eval "${name//-/_}_wall=$wall ${name//-/_}_status=$status ${name//-/_}_added=${added:-999999}"
}

verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }
# goals <name> <wall limit in s>: the run's wall time, its passing and its tests' time.
goals() {
  local name=${1//-/_} limit=$2
  local wall status added
  eval "wall=\$${name}_wall status=\$${name}_status added=\$${name}_added"
  echo "goal: $1 wall $(printf '%.0f' "$wall") s <= $limit s ($((limit / 60)) min): $(verdict "$wall <= $limit")"
  echo "goal: $1 passes (make test status $status): $(verdict "$status == 0")"
  echo "goal: $1 tests added up $added s <= 3000 s: $(verdict "$added <= 3000")"
}

if [ -n "$given_cache" ] && [ ! -d "$given_cache" ]; then
  echo "no cache folder $given_cache" >&2; exit 2
fi
[ "$two_cores" -eq 1 ] && [ "$cold_two_cores" -eq 0 ] && [ -z "$given_cache" ] && pair=1
if [ "$pair" -eq 1 ]; then
  git clone -q --no-hardlinks "$root" "$work/first"
  git clone -q --no-hardlinks "$root" "$work/second"
  mkdir -p "$work/cache"

  run cold "$work/first" "$work/cache" make test
  run warm "$work/second" "$work/cache" make test
fi

warm_cache="$work/cache"
if [ "$cold_two_cores" -eq 1 ]; then
  git clone -q --no-hardlinks "$root" "$work/third"
  mkdir -p "$work/cache-cold"
  run cold-two-cores "$work/third" "$work/cache-cold" taskset -c "$cores" make test JOBS=2
  goals cold-two-cores 4500
  warm_cache="$work/cache-cold"
fi
[ -n "$given_cache" ] && warm_cache=$given_cache
if [ "$two_cores" -eq 1 ]; then
  git clone -q --no-hardlinks "$root" "$work/fourth"
  run two-cores "$work/fourth" "$warm_cache" taskset -c "$cores" make test JOBS=2
  goals two-cores 2100
fi
