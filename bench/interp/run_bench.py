#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each benchmark program of this
folder, runs it under velmarkx, and runs its python3 and lua5.4 equivalents
(NAME.py, NAME.lua) in the same run; prints the best of three wall-clock
times of each and checks that all print the same result."""
import os
import sys

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import compare_with_twins  # noqa: E402

compare_with_twins(build, here)
