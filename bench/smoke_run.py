#!/usr/bin/env python3
"""One smoke run of a benchmark, as the `bench` CTest label runs them: the benchmark with
BOX_BENCH_SMOKE=1 in its environment (one iteration, its smallest sizes), checked only for
running to its end and printing its figures; no figure is judged.

Usage: smoke_run.py [--needs PROGRAM]... [--figures REGEX] [--timeout S] -- COMMAND [ARGS...]

  --needs    a program the benchmark starts as its reference or its stage (ffplay, Xvfb, ...):
             when it is not installed the run is skipped, saying so (exit 77).
  --figures  a line of the output that shows the figures were printed; by default a Google
             Benchmark result line (name, time, CPU time, iterations).
  --timeout  seconds the run may take (default 100); then it is stopped and fails.

Exit: 0 ran to its end and printed its figures; 77 skipped (a missing program, or the
benchmark itself exited 77 after saying why); 1 anything else, with the reason last.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SKIPPED = 77
GOOGLE_BENCHMARK_LINE = r"^\S+\s+[\d.e+-]+ (ns|us|ms|s)\s+[\d.e+-]+ (ns|us|ms|s)\s+\d+"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--needs", action="append", default=[])
    parser.add_argument("--figures", default=GOOGLE_BENCHMARK_LINE)
    parser.add_argument("--timeout", type=float, default=100)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    for program in args.needs:
        if shutil.which(program) is None:
            print(f"smoke: skipped: {program} is not installed")
            return SKIPPED

    env = dict(os.environ, BOX_BENCH_SMOKE="1")
    # The output goes to a file, not a pipe: a process the benchmark leaves behind (a web
    # process, a server) would hold a pipe open past the benchmark's end. The benchmark runs in
    # a process group of its own, and what is left of the group goes when it has ended.
    with tempfile.TemporaryFile(mode="w+", errors="replace") as out:
        proc = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            returncode = proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            returncode = None
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        proc.wait()
        out.seek(0)
        text = out.read()
    sys.stdout.write(text)
    if returncode is None:
        print(f"smoke: failed: {os.path.basename(command[0])} did not end within {args.timeout} s")
        return 1
    run = subprocess.CompletedProcess(command, returncode, text)
    if run.returncode == SKIPPED:
        print("smoke: skipped (the benchmark said why above)")
        return SKIPPED
    if run.returncode != 0:
        print(f"smoke: failed: {os.path.basename(command[0])} exited with {run.returncode}")
        return 1
    # Google Benchmark reports a case that gave up (SkipWithError) and still exits 0.
    if "ERROR OCCURRED" in run.stdout:
        print("smoke: failed: a benchmark case reported an error")
        return 1
    if not re.search(args.figures, run.stdout, re.MULTILINE):
        print(f"smoke: failed: no figures printed (no line matching {args.figures!r})")
        return 1
    print("smoke: ran to its end and printed its figures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
