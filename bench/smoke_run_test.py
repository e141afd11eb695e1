#!/usr/bin/env python3
"""smoke_run.py's verdicts on small stand-in benchmarks: what passes, what is skipped with its
reason and what fails, and a benchmark that leaves a process behind still ends its run."""
import os
import subprocess
import sys
import time
import unittest

SMOKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smoke_run.py")
FIGURE = "BM_Case/iterations:1         1.00 ms        0.90 ms            1"


def smoke(*args, timeout=60):
    return subprocess.run([sys.executable, SMOKE, *args], capture_output=True, text=True, timeout=timeout)


class SmokeRun(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # (what, smoke_run arguments, exit status, last line's text)
            ("figures printed", ["--", "sh", "-c", f"echo '{FIGURE}'"], 0, "ran to its end"),
            ("smoke mode set", ["--figures", "^smoke 1$", "--", "sh", "-c", "echo smoke $BOX_BENCH_SMOKE"], 0,
             "ran to its end"),
            ("reference missing", ["--needs", "no-such-program-here", "--", "true"], 77,
             "skipped: no-such-program-here is not installed"),
            ("benchmark skips itself", ["--", "sh", "-c", "echo 'no Xvfb'; exit 77"], 77, "skipped"),
            ("non-zero exit", ["--", "sh", "-c", f"echo '{FIGURE}'; exit 3"], 1, "exited with 3"),
            ("case gave up", ["--", "sh", "-c", f"echo '{FIGURE}'; echo 'BM_X ERROR OCCURRED: no display'"], 1,
             "reported an error"),
            ("no figures", ["--", "sh", "-c", "echo done"], 1, "no figures printed"),
            # A fifth of a second: a sleep of 30 s cannot have ended by then either.
            ("too slow", ["--timeout", "0.2", "--", "sleep", "30"], 1, "did not end within 0.2 s"),
        ]
        for what, args, status, last in cases:
            with self.subTest(what):
                run = smoke(*args)
                self.assertEqual(run.returncode, status, run.stdout)
                self.assertIn(last, run.stdout.strip().splitlines()[-1])

    def test_a_process_left_behind_does_not_hold_the_run(self):
        started = time.monotonic()
        run = smoke("--", "sh", "-c", f"sleep 30 & echo '{FIGURE}'")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertLess(time.monotonic() - started, 20)


if __name__ == "__main__":
    unittest.main()
