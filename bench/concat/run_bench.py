#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each append program of this
folder, runs it under velmarkx with 100,000 and 1,000,000 appends, and runs
its python3 equivalent (NAME.py) in the same run; prints the best of three
wall-clock times at each size, the ratio of the two (10 means linear), and
checks that both print the same result."""
import glob
import os
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402
sizes = (100000, 1000000)



print(f"{'program':14s} {'run':9s} {'10^5':>8s} {'10^6':>8s} {'ratio':>6s}")
with tempfile.TemporaryDirectory() as tmp:
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = link(build, src, tmp)
        results = {n: set() for n in sizes}
        for label, argv in (("velmarkx", [f"{build}/bin/velmarkx", f"{base}.q"]),
                            ("python3", ["python3", os.path.join(here, base + ".py")])):
            times = []
            for n in sizes:
                t, out = best_of_three(argv + [str(n)], tmp)
                results[n].add(out)
                times.append(t)
            print(f"{base:14s} {label:9s} {times[0]:7.3f}s {times[1]:7.3f}s {times[1] / times[0]:6.1f}")
        if any(len(r) > 1 for r in results.values()):
            print(f"{base:14s} (results differ!)")
