# Sourced by bench scripts: their smoke mode, BOX_BENCH_SMOKE=1 in the environment (as
# `ctest -L bench` runs them, through bench/smoke_run.py): one run at the smallest sizes, to
# show the script still runs to its end and prints its figures.
#   bench_smoke            true in a smoke run
#   bench_pick FULL SMOKE  prints FULL, or SMOKE in a smoke run
#   bench_skip NAME WHY    a reference the run needs is missing: in a smoke run says so and
#                          exits 77 (skipped), otherwise exits 1
bench_smoke() { [ -n "${BOX_BENCH_SMOKE:-}" ] && [ "$BOX_BENCH_SMOKE" != 0 ]; }
bench_pick() { if bench_smoke; then echo "$2"; else echo "$1"; fi; }
bench_skip() {
  echo "$1: $2" >&2
  if bench_smoke; then exit 77; fi
  exit 1
}
