#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: the file reading and writing programs of this
folder under velmarkx and their python3 twins (NAME.py) in one run, on the
same generated files: 10^6 lines read by read, 100 MB read by
reads(f, 65536), 10^6 lines written. Prints the best of three wall-clock
times of each and checks that both print the same result.

The python3 writer flushes after every line, as write does (each write
call ends by flushing its file)."""
import glob
import os
import random
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402

LINES = 1000000
BLOCK_BYTES = 100 * 1000 * 1000


def make_files(tmp):
    rnd = random.Random(20261227)
    with open(os.path.join(tmp, "lines.txt"), "w", encoding="ascii") as f:
        for i in range(LINES):
            f.write("x" * rnd.randint(0, 80) + "\n")
    chunk = bytes(rnd.getrandbits(8) for _ in range(1 << 20))
    with open(os.path.join(tmp, "blocks.bin"), "wb") as f:
        left = BLOCK_BYTES
        while left > 0:
            k = min(left, len(chunk))
            f.write(chunk[:k])
            left -= k


with tempfile.TemporaryDirectory() as tmp:
    make_files(tmp)
    print(f"{'program':12s} {'velmarkx':>9s} {'python3':>9s}")
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = link(build, src, tmp)
        row, results = [], set()
        for argv in ([f"{build}/bin/velmarkx", f"{base}.q"], ["python3", os.path.join(here, base + ".py")]):
            t, out = best_of_three(argv, tmp)
            results.add(out)
            row.append(f"{t:8.3f}s")
        flag = "" if len(results) == 1 else "  (results differ!)"
        print(f"{base:12s} {' '.join(row)}{flag}")
