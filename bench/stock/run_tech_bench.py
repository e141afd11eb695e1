#!/usr/bin/env python3
"""Times the viewer's indicators beside the same computation in numpy, in one run.

  run_tech_bench.py BENCH_BINARY [--repeat N]

Writes 240 daily bars (a fixed random walk), runs stock_tech_bench over them (STOCK_TECH_BARS)
and the numpy computation of stock/stock/tests/tech_index_reference.py (float32, window
operations vectorised, the recursive averages a loop) over the same bars, and prints both
times of the three calculations after a K-line file and of all seventeen, with their ratio.
"""

import argparse
import importlib.util
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "..", "..", "stock", "stock", "tests", "tech_index_reference.py")
DEFAULTS = [[-1, 0, 0], [12, 26, 9], [26, 6, 0], [6, 12, 24], [10, 6, 0], [9, 3, 3], [12, 6, 0], [10, 0, 0],
            [10, 50, 6], [9, 3, 3], [14, 6, 0], [5, 10, 20], [6, 6, 0], [26, 0, 0], [26, 5, 10], [12, 0, 0],
            [5, 20, 0], [10, 20, 6]]


def walk(count):
    state, bars, close = 88172645463325252, [], 10000
    for i in range(count):
        state ^= (state << 13) & (2 ** 64 - 1)
        state ^= state >> 7
        state ^= (state << 17) & (2 ** 64 - 1)
        open_ = close + state % 100 - 50
        close = max(100, open_ + (state >> 8) % 300 - 150)
        high, low = max(open_, close) + (state >> 20) % 80, max(1, min(open_, close) - (state >> 28) % 80)
        volume = 100000 + (state >> 36) % 50000
        bars.append((20240101 + i, high, low, close, open_, volume, volume // 10 * (close // 100)))
    return bars[::-1]  # newest first


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args(argv)
    found = importlib.util.spec_from_file_location("tech_index_reference", REFERENCE)
    reference = importlib.util.module_from_spec(found)
    found.loader.exec_module(reference)
    bars = walk(240)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bars.dat")
        with open(path, "wb") as f:
            f.write(b"".join(struct.pack("<7i", *b) for b in bars))
        run = subprocess.run([args.binary, "--benchmark_format=json"], env=dict(os.environ, STOCK_TECH_BARS=path),
                             check=True, capture_output=True, text=True)
    native = {b["name"]: b["real_time"] for b in json.loads(run.stdout)["benchmarks"]}

    routines = [reference.macd, reference.vr, reference.rsi, reference.wr, reference.kdj, reference.roc,
                reference.bias, reference.dma, lambda b, p: reference.kdj(b, p, with_j=False), reference.dmi,
                reference.expma, reference.mtm, reference.brar, reference.cr, reference.psy]

    def after_file():
        reference.macd(bars, DEFAULTS[1])
        reference.averages(bars, DEFAULTS[16][:2], 3, 3, False)
        reference.averages(bars, DEFAULTS[17][:2], 5, 6, True)

    def all_seventeen():
        for id_, routine in enumerate(routines, start=1):
            routine(bars, DEFAULTS[id_])
        after_file()

    def best(work):
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            work()
            times.append(time.perf_counter() - start)
        return min(times) * 1e6

    numpy_times = {"AfterAKLineFile": best(after_file), "AllSeventeen": best(all_seventeen)}
    for name in ("AfterAKLineFile", "AllSeventeen"):
        print("%-16s C++ %9.1f us   numpy %10.1f us   numpy / C++ %7.1f" %
              (name, native[name], numpy_times[name], numpy_times[name] / native[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
