#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: translates and links each pattern program of this
folder, runs it under velmarkx, and runs its python3 equivalent (NAME.py, with
the re module) in the same run; prints the best of three wall-clock times of
each and checks that both print the same count. Every program gets the same
generated text of about 5 MB on standard input: words in mixed case, numbers
and number pairs such as 3.14 and 10.5.2, with punctuation between them."""
import glob
import os
import random
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from benchlib import best_of_three, link  # noqa: E402
SIZE = 5 * 1000 * 1000


def make_text(path):
    rnd = random.Random(20261227)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    seps = [" "] * 8 + [", ", ". ", "; ", " - ", " (", ") ", "'"]
    written = 0
    with open(path, "w", encoding="ascii") as f:
        while written < SIZE:
            parts = []
            for _ in range(rnd.randint(0, 14)):
                r = rnd.random()
                if r < 0.8:
                    parts.append("".join(rnd.choice(letters) for _ in range(rnd.randint(1, 9))))
                elif r < 0.9:
                    parts.append(f"{rnd.randint(0, 999)}.{rnd.randint(0, 99)}")
                elif r < 0.95:
                    parts.append(f"{rnd.randint(0, 99)}.{rnd.randint(0, 9)}.{rnd.randint(0, 9)}")
                else:
                    parts.append(str(rnd.randint(0, 9999)))
                parts.append(rnd.choice(seps))
            line = "".join(parts).rstrip() + "\n"
            f.write(line)
            written += len(line)


with tempfile.TemporaryDirectory() as tmp:
    text = os.path.join(tmp, "text.txt")
    make_text(text)
    print(f"input: {os.path.getsize(text)} bytes")
    print(f"{'program':10s} {'velmarkx':>9s} {'python3':>9s}  count")
    for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
        base = link(build, src, tmp)
        row, results = [], []
        for argv in ([f"{build}/bin/velmarkx", f"{base}.q"],
                     ["/usr/bin/python3", os.path.join(here, base + ".py")]):
            t, out = best_of_three(argv, tmp, text)
            results.append(out)
            row.append(f"{t:8.3f}s")
        flag = "" if len(set(results)) <= 1 else f"  (counts differ: {results})"
        print(f"{base:10s} {' '.join(row)}  {results[0]}{flag}")
