#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: the cost of being watched. Runs bench/interp's loop
and fib programs under velmarkx plain, loaded by another program but not
watched, watched for procedure calls (mask 'C') and watched for line numbers
(code 188), and their python3 twins plain and under sys.settrace (calls;
lines); prints the best of three wall-clock times of whole runs, beside the
plain figures recorded in bench/interp/README.md, and flags a program whose
runs print different results."""
import os
import re
import sys

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
interp_dir = os.path.join(os.path.dirname(here), "interp")
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402
import tempfile  # noqa: E402


def recorded(name):
    """The plain 'velmarkx after' wall-clock figure of bench/interp's README."""
    with open(os.path.join(interp_dir, "README.md"), encoding="utf-8") as f:
        for line in f:
            m = re.match(rf"\|\s*{name}\s*\|\s*[0-9.]+ s\s*\|\s*([0-9.]+) s", line)
            if m:
                return f"{float(m.group(1)):8.3f}s"
    return "      -  "


vm = f"{build}/bin/velmarkx"
cols = ["plain", "loaded", "watch C", "watch line", "python3", "py calls", "py lines", "recorded"]
print(f"{'program':8s} " + " ".join(f"{c:>10s}" for c in cols))
with tempfile.TemporaryDirectory() as tmp:
    link(build, os.path.join(here, "watch.trk"), tmp)
    for name in ("loop", "fib"):
        link(build, os.path.join(interp_dir, name + ".trk"), tmp)
        py = os.path.join(interp_dir, name + ".py")
        runs = [[vm, f"{name}.q"],
                [vm, "watch.q", f"{name}.q", "unwatched"],
                [vm, "watch.q", f"{name}.q", "calls"],
                [vm, "watch.q", f"{name}.q", "lines"],
                ["python3", py],
                ["python3", os.path.join(here, "settrace.py"), "calls", py],
                ["python3", os.path.join(here, "settrace.py"), "lines", py]]
        row, results = [], set()
        for argv in runs:
            t, out = best_of_three(argv, tmp)
            results.add(out)
            row.append(f"{t:9.3f}s")
        row.append(f"{recorded(name):>10s}")
        flag = "" if len(results) <= 1 else "  (results differ!)"
        print(f"{name:8s} " + " ".join(row) + flag)
