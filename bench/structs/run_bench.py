#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each set and table program of
this folder, runs it under velmarkx, and runs its python3 equivalent
(NAME.py) in the same run; prints the best of three wall-clock times of each
and checks that both print the same result."""
import glob
import os
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402



print(f"{'program':14s} {'velmarkx':>9s} {'python3':>9s}")
with tempfile.TemporaryDirectory() as tmp:
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = link(build, src, tmp)
        row, results = [], set()
        for argv in ([f"{build}/bin/velmarkx", f"{base}.q"],
                     ["python3", os.path.join(here, base + ".py")]):
            t, out = best_of_three(argv, tmp)
            results.add(out)
            row.append(f"{t:8.3f}s")
        flag = "" if len(results) <= 1 else "  (results differ!)"
        print(f"{base:14s} {' '.join(row)}{flag}")
