#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates, links and times each churn program of
this folder under velmarkx (best of three runs), once with the default
region sizes and once with 20,000-byte first regions (STRSIZE, BLKSIZE),
which makes the collector run thousands of times."""
import glob
import os
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
settings = [("default", {}), ("small", {"STRSIZE": "20000", "BLKSIZE": "20000"})]
with tempfile.TemporaryDirectory() as tmp:
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = os.path.splitext(os.path.basename(src))[0]
        subprocess.run([f"{build}/bin/tarkt", "-s", "-o", f"{base}.q", src], cwd=tmp, check=True)
        for label, env in settings:
            best = None
            for _ in range(3):
                t = time.perf_counter()
                subprocess.run([f"{build}/bin/velmarkx", f"{base}.q"], cwd=tmp, check=True,
                               stdout=subprocess.DEVNULL, env={**os.environ, **env})
                t = time.perf_counter() - t
                best = t if best is None else min(best, t)
            print(f"{base:10s} {label:8s} {best:8.3f} s")
