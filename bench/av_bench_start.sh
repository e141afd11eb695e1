# Sourced by the A/V bench scripts (after `set -euo pipefail`): av_bench_start NAME [BUILD] [RUNS]
# sets $root, $build (default $root/build), $runs (default 20, 1 in a smoke run: BOX_BENCH_SMOKE=1)
# and $probe (the build's av_probe), checks that Xvfb, ffmpeg, ffplay and python3 are there (a
# smoke run without one is skipped), makes the folder $work
# (/tmp/NAME-XXXXXX), starts the private Xvfb ($display; both go on exit) and prints the
# machine's line.
av_bench_start() {
  local name=$1
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$(cd "${2:-$root/build}" && pwd)
  source "$root/bench/bench_smoke.sh"
  runs=${3:-$(bench_pick 20 1)}
  probe="$build/bench/av/av_probe"
  [ -x "$probe" ] || { echo "$name: missing $probe (build av_probe first)" >&2; exit 1; }
  for c in Xvfb ffmpeg ffplay python3; do
    command -v "$c" >/dev/null || bench_skip "$name" "$c is not installed"
  done
  work=$(mktemp -d "/tmp/$name-XXXXXX")
  source "$root/bench/private_xvfb.sh"
  private_xvfb "$name" "$work"
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
}
