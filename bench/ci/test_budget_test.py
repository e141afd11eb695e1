#!/usr/bin/env python3
"""test_budget.py on a small hand-written cost file: names with spaces, a skipped test, a
RUN_SERIAL one, a failed test listed after the "---" line, a full and a partial last run."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "test_budget.py")
FIXTURES = os.path.join(HERE, "fixtures")
PARAM0 = "P/Seek.Lands/0  # GetParam() = (1, 2)"
PARAM1 = "P/Seek.Lands/1  # GetParam() = (3, 4)"


TREE = ["A.Fast", PARAM0, PARAM1, "Box.Serial", "Skipped.One", "B.Mid", "C.Long"]


def last_test_log(names):
    """A LastTest.log of a run of these tests, as CTest writes it: each test as "i/N", its
    number in the tree and the tree's count, also in a run of a few (ctest -L, -R)."""
    lines = ["Start testing: Dec 31 21:37 UTC", "-" * 58]
    for name in names:
        i = TREE.index(name) + 1
        lines += [f"{i}/{len(TREE)} Testing: {name}", f"{i}/{len(TREE)} Test: {name}",
                  'Command: "/usr/bin/true"', "Output:", "-" * 58, "<end of output>",
                  "Test time =   0.01 sec", "-" * 58, "Test Passed.", "-" * 58, ""]
    return "\n".join(lines + ["End testing: Dec 31 21:38 UTC", ""])


class TestBudget(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="test-budget-")
        self.addCleanup(shutil.rmtree, self.build)
        self.temporary = os.path.join(self.build, "Testing", "Temporary")

    def with_cost_file(self, last_run=None):
        os.makedirs(self.temporary)
        shutil.copy(os.path.join(FIXTURES, "budget_cost.txt"),
                    os.path.join(self.temporary, "CTestCostData.txt"))
        if last_run is not None:
            with open(os.path.join(self.temporary, "LastTest.log"), "w") as f:
                f.write(last_test_log(last_run))

    def report(self, *extra):
        run = subprocess.run([sys.executable, SCRIPT, self.build, "--tests-json",
                              os.path.join(FIXTURES, "budget_tests.json"), *extra],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout

    def figure(self, out, pattern):
        m = re.search(pattern, out, re.MULTILINE)
        self.assertIsNotNone(m, f"no line matching {pattern!r} in:\n{out}")
        return m.groups()

    def test_a_full_run_adds_up_labels_and_packs_the_slots(self):
        self.with_cost_file(last_run=TREE)
        status, out = self.report("--slots", "2", "--slots", "4")
        self.assertEqual(status, 0, out)
        self.assertNotIn("partial", out)
        # The skipped test (0 runs, 0 s) is counted apart, not as a fast test; the failed test
        # named again after "---" is not counted twice.
        self.assertEqual(self.figure(out, r"^added up: ([\d,.]+) s over (\d+) tests, (\d+) skipped"),
                         ("98.0", "6", "1"))
        self.assertEqual(self.figure(out, r"^over 10 s: (\d+) tests, ([\d.]+) s \(([\d.]+) %\)"),
                         ("4", "88.0", "89.8"))
        self.assertEqual(self.figure(out, r"^over 30 s: (\d+) tests, ([\d.]+) s \(([\d.]+) %\)"),
                         ("1", "31.0", "31.6"))

        longest = re.findall(r"^ +([\d.]+) s  (.+?)  \[(.*)\]", out.split("longest 30:")[1]
                             .split("per label")[0], re.MULTILINE)
        self.assertEqual(longest, [("31.0", PARAM1, "vod"), ("25.0", "C.Long", "alpha"),
                                   ("20.0", "Box.Serial", "box"), ("12.0", PARAM0, "alpha,vod"),
                                   ("8.5", "B.Mid", "-"), ("1.5", "A.Fast", "alpha")])

        labels = dict((name, (seconds, count)) for seconds, name, count in re.findall(
            r"^ +([\d.]+) s  (\S+(?: label\))?)  \((\d+) tests\)", out, re.MULTILINE))
        self.assertEqual(labels, {"vod": ("43.0", "2"), "alpha": ("38.5", "3"),
                                  "box": ("20.0", "1"), "(no label)": ("8.5", "1")})

        # RUN_SERIAL's 20 s run alone; the other 78 s: on two slots at least 39 s, greedy
        # 31+8.5 beside 25+12+1.5; on four the 31 s test is the bound and the packing.
        self.assertEqual(self.figure(out, r"^  2 slots.*?: ([\d.]+) s \([\d.]+ min\) / ([\d.]+) s"),
                         ("59.0", "59.5"))
        self.assertEqual(self.figure(out, r"^  4 slots.*?: ([\d.]+) s \([\d.]+ min\) / ([\d.]+) s"),
                         ("51.0", "51.0"))
        self.assertIn("(1 RUN_SERIAL tests counted alone)", out)
        self.assertIn(f"failed in the last run: 1 ({PARAM1})", out)

    def test_a_partial_run_reports_on_what_it_ran(self):
        self.with_cost_file(last_run=["A.Fast", PARAM0, "Box.Serial"])
        status, out = self.report("--slots", "2")
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"partial run: the last run ran 3 of the tree's 7 tests")
        self.assertEqual(self.figure(out, r"^added up: ([\d,.]+) s over (\d+) tests, (\d+) skipped"),
                         ("33.5", "3", "0"))
        self.assertNotIn("C.Long", out)
        # 20 s alone, then 12 s beside 1.5 s.
        self.assertEqual(self.figure(out, r"^  2 slots.*?: ([\d.]+) s .* / ([\d.]+) s"), ("32.0", "32.0"))

    def test_a_tree_that_never_ran_its_tests_says_so_in_one_line(self):
        for case, prepare in [("no record", lambda: None),
                              ("empty record", lambda: (os.makedirs(self.temporary),
                                                        open(os.path.join(self.temporary,
                                                                          "CTestCostData.txt"),
                                                             "w").close()))]:
            with self.subTest(case):
                shutil.rmtree(self.build, ignore_errors=True)
                os.makedirs(self.build)
                prepare()
                status, out = self.report()
                self.assertNotEqual(status, 0)
                self.assertEqual(len(out.strip().splitlines()), 1, out)
                self.assertIn("no record of a test run", out)


if __name__ == "__main__":
    unittest.main()
