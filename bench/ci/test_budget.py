#!/usr/bin/env python3
"""What the tests of a build tree cost: a report from CTest's own record of its runs.

Usage: bench/ci/test_budget.py [build-dir] [--tests-json FILE]

Reads build-dir/Testing/Temporary/CTestCostData.txt (default build-dir: build). Each line
before the "---" line is one test: its name (which may hold spaces: a parameterised test's name
ends in "# GetParam() = ..."), then the number of runs CTest has recorded and its seconds, the
last two fields. A test with 0 runs was never run to a time (skipped or disabled) and is counted
as skipped, not as fast. CTest keeps every test's last time across runs; the tests the last run
ran are named in Testing/Temporary/LastTest.log, and a run of part of the tests (ctest -L, -R)
is reported as partial, on the tests it ran.

Labels and RUN_SERIAL come from `ctest --show-only=json-v1` in the build tree (or FILE, the same
JSON saved). The report prints the tests' time added up, the tests over 10 s and 30 s, the 30
longest with their labels, the time per label, and the wall time two, four and nproc CTest
slots need: the lower bound (the larger of the time over the slots and the longest test) and a
greedy packing, longest first onto the least loaded slot. A RUN_SERIAL test runs alone, so its
time is added to both whole.

It is a report, not a check: it fails only when there is nothing to report on.
"""
import argparse
import heapq
import json
import os
import re
import subprocess
import sys


class Test:
    def __init__(self, name, runs, seconds):
        self.name = name
        self.runs = runs
        self.seconds = seconds
        self.labels = []
        self.serial = False


def read_cost_file(path):
    """The tests of a cost file, in its order (lines that are not a test are left out), and the
    names of the tests that failed, listed after its "---" line."""
    tests, failed = [], set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip() == "---":
                failed = {name.rstrip("\n") for name in f if name.strip()}
                break
            parts = line.rsplit(None, 2)
            if len(parts) != 3:
                continue
            name, runs, seconds = parts
            try:
                tests.append(Test(name, int(runs), float(seconds)))
            except ValueError:
                continue
    return tests, failed


def read_last_run(path):
    """The names of the tests the last ctest run ran, or None. Each is logged as "i/N Test:
    name", i its number in the tree and N the tree's count, whatever the run selected."""
    if not os.path.exists(path):
        return None
    names = set()
    pattern = re.compile(r"^(\d+)/(\d+) Test: (.*)$")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line.rstrip("\n"))
            if m:
                names.add(m.group(3))
    return names


def read_properties(build, tests_json):
    """Each test's labels and RUN_SERIAL by name, and the number of tests the tree has."""
    if tests_json:
        with open(tests_json, encoding="utf-8") as f:
            data = json.load(f)
    else:
        # Even a listing rewrites LastTest.log: the last run's is put back after it.
        log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
        kept = open(log, "rb").read() if os.path.exists(log) else None
        try:
            out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True,
                                 text=True, timeout=600, check=True).stdout
            data = json.loads(out)
        except (OSError, subprocess.SubprocessError, ValueError):
            return None, None
        finally:
            if kept is not None:
                with open(log, "wb") as f:
                    f.write(kept)
    props = {}
    for t in data.get("tests", []):
        labels, serial = [], False
        for p in t.get("properties", []):
            if p.get("name") == "LABELS":
                labels = list(p.get("value") or [])
            elif p.get("name") == "RUN_SERIAL":
                serial = bool(p.get("value"))
        props[t.get("name")] = (labels, serial)
    return props, len(props)


def slot_figures(tests, slots):
    """The lower bound and the greedy longest-first packing of the tests on `slots` slots."""
    serial = sum(t.seconds for t in tests if t.serial)
    parallel = sorted((t.seconds for t in tests if not t.serial), reverse=True)
    bound = serial + max(sum(parallel) / slots, parallel[0] if parallel else 0.0)
    loads = [0.0] * slots
    for seconds in parallel:
        heapq.heapreplace(loads, loads[0] + seconds)
    return bound, serial + max(loads)


def seconds_text(s):
    return f"{s:,.1f} s"


def wall_text(s):
    return f"{s:,.1f} s ({s / 60:.1f} min)"


def main():
    parser = argparse.ArgumentParser(description="the time the tests of a build tree take")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--tests-json", help="the output of ctest --show-only=json-v1, saved")
    parser.add_argument("--slots", type=int, action="append",
                        help="the slot counts to pack for (default 2, 4 and nproc)")
    args = parser.parse_args()

    temporary = os.path.join(args.build, "Testing", "Temporary")
    cost_path = os.path.join(temporary, "CTestCostData.txt")
    tests, failed = read_cost_file(cost_path) if os.path.exists(cost_path) else ([], set())
    if not tests:
        print(f"test_budget: {args.build} has no record of a test run ({cost_path} is missing "
              f"or empty): run its tests first")
        return 1

    last = read_last_run(os.path.join(temporary, "LastTest.log"))
    props, tree_count = read_properties(args.build, args.tests_json)
    for t in tests:
        if props and t.name in props:
            t.labels, t.serial = props[t.name]

    print(f"test budget of {os.path.abspath(args.build)}: {len(tests):,} tests in CTest's record")
    if last is not None:
        in_tree = tree_count if tree_count else len(tests)
        if len(last) < in_tree:
            print(f"partial run: the last run ran {len(last):,} of the tree's {in_tree:,} tests; "
                  f"the figures are of those {len(last):,}")
            tests = [t for t in tests if t.name in last]
    if props is None:
        print("labels unknown: `ctest --show-only=json-v1` gave no test list (RUN_SERIAL unknown too)")

    # CTest records no time for a test that failed its first run (0 runs, like a skipped one).
    skipped = [t for t in tests if t.runs == 0 and t.name not in failed]
    ran = [t for t in tests if t.runs > 0]
    total = sum(t.seconds for t in ran)
    print(f"added up: {seconds_text(total)} over {len(ran):,} tests, {len(skipped):,} skipped "
          f"(0 runs)")
    failed_now = sorted(t.name for t in tests if t.name in failed)
    if failed_now:
        print(f"failed in the last run: {len(failed_now):,} ({', '.join(failed_now[:5])}"
              f"{', ...' if len(failed_now) > 5 else ''})")
    share = lambda part: 100 * part / total if total else 0.0
    for limit in (10, 30):
        over = [t for t in ran if t.seconds > limit]
        part = sum(t.seconds for t in over)
        print(f"over {limit} s: {len(over):,} tests, {seconds_text(part)} ({share(part):.1f} %)")

    print("longest 30:")
    for t in sorted(ran, key=lambda t: (-t.seconds, t.name))[:30]:
        labels = ",".join(t.labels) if t.labels else "-"
        serial = " RUN_SERIAL" if t.serial else ""
        print(f"  {t.seconds:9,.1f} s  {t.name}  [{labels}]{serial}")

    per_label = {}
    for t in ran:
        for label in t.labels or ["(no label)"]:
            seconds, count = per_label.get(label, (0.0, 0))
            per_label[label] = (seconds + t.seconds, count + 1)
    print("per label (a test counts under each of its labels):")
    for label, (seconds, count) in sorted(per_label.items(), key=lambda kv: (-kv[1][0], kv[0])):
        print(f"  {seconds:9,.1f} s  {label}  ({count:,} tests)")

    slots = args.slots or sorted({2, 4, os.cpu_count() or 1})
    serial_count = sum(1 for t in ran if t.serial)
    print(f"wall time on N slots: lower bound / greedy longest first ({serial_count} RUN_SERIAL "
          f"tests counted alone):")
    for n in slots:
        bound, greedy = slot_figures(ran, n)
        name = f"{n} slots" + (" (nproc)" if n == os.cpu_count() else "")
        print(f"  {name}: {wall_text(bound)} / {wall_text(greedy)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
