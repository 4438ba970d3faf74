#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each co-expression benchmark
of this folder, runs it under velmarkx, and runs its python3 (generators) and
lua5.4 (coroutines) equivalents (NAME.py, NAME.lua) in the same run; prints
the best of three wall-clock times of each and checks that all print the
same result. lua5.4 is skipped, with a note, where it is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, compare_with_twins, link  # noqa: E402

if shutil.which("lua5.4") is None:
    print("lua5.4 not found: its column is skipped")
compare_with_twins(build, here)

# How creation scales with the number alive: live.trk for 80,000, 160,000
# and 320,000 co-expressions kept at once (the time per co-expression must
# stay about the same).
with tempfile.TemporaryDirectory() as tmp:
    base = link(build, os.path.join(here, "live.trk"), tmp)
    print(f"{'live':10s} {'velmarkx':>9s} {'per 1000':>9s}")
    for n in (80000, 160000, 320000):
        t, out = best_of_three([f"{build}/bin/velmarkx", f"{base}.q", str(n)], tmp)
        flag = "" if out == str(n) else f"  (printed {out}!)"
        print(f"{n:<10d} {t:8.3f}s {1000 * t / n * 1000:7.2f}ms{flag}")

# The machine switch on its own, built from its source with the system's
# compiler (not with the build's flags: it needs nothing else).
root = os.path.dirname(os.path.dirname(here))
cxx = shutil.which("g++") or shutil.which("c++")
if cxx:
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "switch_bench")
        subprocess.run([cxx, "-std=c++20", "-O2", f"-I{root}", os.path.join(here, "switch_bench.cpp"),
                        os.path.join(root, "vm/services/coswitch.cpp"), "-o", exe], check=True)
        print("switch alone:", subprocess.run([exe], check=True, capture_output=True, text=True).stdout.strip())
else:
    print("no C++ compiler found: the switch-alone figure is skipped")
