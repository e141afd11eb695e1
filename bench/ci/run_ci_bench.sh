#!/usr/bin/env bash
# CI benchmark: what `make test` costs on a fresh clone, cold and with a warm ccache.
#
# Clones the repository's HEAD (commit what you want measured) twice into temporary folders
# and runs `make test` in each:
#   cold   the first clone with ccache emptied (CCACHE_DIR pointed at an empty folder);
#   warm   the second clone, in another folder, with the cache the first filled (CI's case:
#          the developer built the same commit before).
# For each it reports the wall time, the user+system CPU seconds of `make test` and of all
# its children (/usr/bin/time), the ccache hit rate of the run and the number of tests CTest
# ran, and checks the goals: cold CPU at most 4,000 s, warm hit rate at least 90 %, warm wall
# time at most a quarter of the cold one.
#
# Usage: bench/ci/run_ci_bench.sh [--two-cores] [--cold-two-cores] [--no-pair] [--keep]
#   --two-cores       also runs `taskset -c 0,1 make test JOBS=2` on the second clone again
#                     (its build folder removed first, the cache warm): goal at most 30 min
#   --cold-two-cores  also runs the same on a third clone with an empty cache (reported only)
#   --no-pair         leaves out the cold and warm runs (with --cold-two-cores: only that one)
#   --keep            leaves the clones and caches in place (their folder is printed)
# Needs git, ccache and /usr/bin/time (Debian's time package); scripts/install-deps.sh is run by
# make test itself.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

two_cores=0 cold_two_cores=0 pair=1 keep=0
for arg in "$@"; do
  case "$arg" in
    --two-cores) two_cores=1 ;;
    --cold-two-cores) cold_two_cores=1 ;;
    --no-pair) pair=0 ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--two-cores] [--cold-two-cores] [--no-pair] [--keep]" >&2; exit 2 ;;
  esac
done
command -v ccache >/dev/null || { echo "ccache is missing" >&2; exit 2; }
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
  CCACHE_DIR="$cache" ccache -z >/dev/null
  local log="$work/$name.log" times="$work/$name.time"
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && CCACHE_DIR="$cache" /usr/bin/time -f "%U %S" -o "$times" "$@") >"$log" 2>&1
  local status=$?
  end=$(date +%s.%N)
  local wall cpu hits misses rate tests
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$times" 2>/dev/null || echo "?")
  read -r hits misses < <(cache_counts "$cache")
  rate=$(awk -v h="$hits" -v m="$misses" 'BEGIN { if (h + m) printf "%.1f", 100 * h / (h + m); else print "0" }')
  tests=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1 | sed -E 's/.*out of ([0-9]+).*/\1/')
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  printf '%-16s status %d, wall %.0f s, cpu %s s (user+system), ccache hits %s of %s (%s %%), tests %s: %s\n' \
    "$name" "$status" "$wall" "$cpu" "$hits" "$((hits + misses))" "$rate" "${tests:-?}" "${summary:-no summary}"
  eval "${name//-/_}_wall=$wall ${name//-/_}_cpu=$cpu ${name//-/_}_rate=$rate"
}

verdict() { if awk "BEGIN { exit !($1) }"; then echo "holds"; else echo "MISSED"; fi; }
if [ "$pair" -eq 1 ]; then
  git clone -q --no-hardlinks "$root" "$work/first"
  git clone -q --no-hardlinks "$root" "$work/second"
  mkdir -p "$work/cache"

  run cold "$work/first" "$work/cache" make test
  run warm "$work/second" "$work/cache" make test

  echo "goal: cold cpu $cold_cpu s <= 4000 s: $(verdict "$cold_cpu <= 4000")"
  echo "goal: warm hit rate $warm_rate % >= 90 %: $(verdict "$warm_rate >= 90")"
  echo "goal: warm wall $(printf '%.0f' "$warm_wall") s <= cold wall / 4 = $(awk -v c="$cold_wall" 'BEGIN { printf "%.0f", c / 4 }') s: $(verdict "$warm_wall <= $cold_wall / 4")"
fi

if [ "$two_cores" -eq 1 ] && [ "$pair" -eq 1 ]; then
  rm -rf "$work/second/build"
  run two-cores "$work/second" "$work/cache" taskset -c 0,1 make test JOBS=2
  echo "goal: two cores, warm, wall $(printf '%.0f' "$two_cores_wall") s <= 1800 s: $(verdict "$two_cores_wall <= 1800")"
fi
if [ "$cold_two_cores" -eq 1 ]; then
  git clone -q --no-hardlinks "$root" "$work/third"
  mkdir -p "$work/cache-cold"
  run cold-two-cores "$work/third" "$work/cache-cold" taskset -c 0,1 make test JOBS=2
fi
