"""Helpers shared by the benchmark runners: linking a program with tarkt and
timing whole runs."""
import os
import subprocess
import time


def link(build, src, cwd):
    """Translates and links src into NAME.q in cwd; answers NAME."""
    base = os.path.splitext(os.path.basename(src))[0]
    subprocess.run([f"{build}/bin/tarkt", "-s", "-o", f"{base}.q", src], cwd=cwd, check=True)
    return base


def best_of_three(argv, cwd, stdin_path=None):
    """The best wall-clock time of three runs of argv, and its output."""
    best, out = None, None
    for _ in range(3):
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            t = time.perf_counter()
            out = subprocess.run(argv, cwd=cwd, check=True, stdin=stdin, capture_output=True,
                                 text=True).stdout
            t = time.perf_counter() - t
        finally:
            if stdin_path:
                stdin.close()
        best = t if best is None else min(best, t)
    return best, out.strip()
