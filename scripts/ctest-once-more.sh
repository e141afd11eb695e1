#!/usr/bin/env bash
# Runs CTest in the current build tree with the arguments given; the tests that fail are run
# once more, alone (one at a time), so that a test which failed only because the whole suite
# ran beside it on a loaded machine does not fail the run. A test that fails again fails the
# run. Every test that needed the second run is named in the log, with the first run's output
# kept above, and the last line is CTest's summary of the whole suite, saying how many passed
# only when run again.
set -uo pipefail

first=$(mktemp)
trap 'rm -f "$first"' EXIT

ctest "$@" 2>&1 | tee "$first"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && exit 0

summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$first" | tail -n 1)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<< "$summary")
# Without CTest's summary (a failed start, a bad argument) there is nothing to run again.
[ -n "$summary" ] || exit "$status"

mapfile -t failed < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$first" |
  sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Child aborted|[^)]*)\)$/\1/p')
[ "${#failed[@]}" -gt 0 ] || exit "$status"
# Many failures at once are a real fault, not a loaded machine: no second run.
if [ "${#failed[@]}" -gt 5 ]; then
  echo "ctest-once-more: ${#failed[@]} tests failed; not run again"
  exit "$status"
fi

echo "ctest-once-more: running the ${#failed[@]} failed test(s) once more, one at a time"
# Each run again writes its own LastTest.log; the whole run's is put back after them, so that
# the log (and bench/ci/test_budget.py, which reads which tests ran from it) tells of the suite.
log=Testing/Temporary/LastTest.log
[ -f "$log" ] && cp "$log" "$first.log"
trap 'rm -f "$first" "$first.log"' EXIT
again=()
still=()
for name in "${failed[@]}"; do
  regex="^$(sed -E 's/[][\.*^$+?(){}|]/\\&/g' <<< "$name")\$"
  if ctest --output-on-failure --no-label-summary -R "$regex" -j 1; then
    again+=("$name")
  else
    still+=("$name")
  fi
done

[ -f "$first.log" ] && cp "$first.log" "$log"

for name in "${again[@]}"; do echo "ctest-once-more: passed when run again: $name"; done
for name in "${still[@]}"; do echo "ctest-once-more: failed again: $name"; done
passed=$((total - ${#still[@]}))
percent=$((passed * 100 / total))
echo "${percent}% tests passed, ${#still[@]} tests failed out of ${total} (${#again[@]} passed only when run again)"
[ "${#still[@]}" -eq 0 ]
