#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each string program of this
folder, runs it under velmarkx, and runs its python3 equivalent (NAME.py)
and its lua5.4 twin (NAME.lua, where lua5.4 is installed) in the same run;
prints the best of three wall-clock times of each and checks that all print
the same result. Every program gets the same generated text
on standard input: 200,000 lines of words from a fixed seed, in mixed case
with punctuation between them (programs that read nothing ignore it)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link, make_text  # noqa: E402
LINES = 200000


with tempfile.TemporaryDirectory() as tmp:
    text = os.path.join(tmp, "text.txt")
    make_text(text, LINES)
    print(f"input: {LINES} lines, {os.path.getsize(text)} bytes")
    print(f"{'program':10s} {'velmarkx':>9s} {'python3':>9s} {'lua5.4':>9s}")
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = link(build, src, tmp)
        row, results = [], set()
        for argv in ([f"{build}/bin/velmarkx", f"{base}.q"],
                     ["python3", os.path.join(here, base + ".py")],
                     ["lua5.4", os.path.join(here, base + ".lua")]):
            if shutil.which(argv[0]) is None or not os.path.exists(os.path.join(tmp, argv[-1])):
                row.append("      -  ")
                continue
            t, out = best_of_three(argv, tmp, text)
            results.add(out)
            row.append(f"{t:8.3f}s")
        flag = "" if len(results) <= 1 else "  (results differ!)"
        print(f"{base:10s} {' '.join(row)}{flag}")
