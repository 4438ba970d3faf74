"""Helpers shared by the benchmark runners: linking a program with tarkt and
timing whole runs."""
import glob
import os
import random
import shutil
import subprocess
import tempfile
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


def compare_with_twins(build, here):
    """Links every NAME.trk of the folder here, runs it under velmarkx and its
    python3 and lua5.4 twins (NAME.py, NAME.lua; a missing program or twin is
    shown as -), and prints one row of best-of-three times per program,
    flagging a program whose runs print different results."""
    print(f"{'program':10s} {'velmarkx':>9s} {'python3':>9s} {'lua5.4':>9s}")
    with tempfile.TemporaryDirectory() as tmp:
        for src in sorted(glob.glob(os.path.join(here, "*.trk"))):
            base = link(build, src, tmp)
            row, results = [], set()
            for argv in ([f"{build}/bin/velmarkx", f"{base}.q"],
                         ["python3", os.path.join(here, base + ".py")],
                         ["lua5.4", os.path.join(here, base + ".lua")]):
                if shutil.which(argv[0]) is None or not os.path.exists(os.path.join(tmp, argv[-1])):
                    row.append("      -  ")
                    continue
                t, out = best_of_three(argv, tmp)
                results.add(out)
                row.append(f"{t:8.3f}s")
            flag = "" if len(results) <= 1 else "  (results differ!)"
            print(f"{base:10s} {' '.join(row)}{flag}")


def make_text(path, lines):
    """Writes lines of words to path: a Zipf-like spread over 20,000 random
    lower-case words from a fixed seed, some capitalised or in upper case, with
    spaces, punctuation and numbers between them."""
    rnd = random.Random(20261221)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = sorted({"".join(rnd.choice(letters) for _ in range(rnd.randint(1, 10)))
                    for _ in range(20000)})
    cum, total = [], 0.0
    for i in range(len(vocab)):                              # a Zipf-like spread
        total += 1.0 / (i + 1)
        cum.append(total)
    rnd.shuffle(vocab)
    seps = [" "] * 8 + [", ", ". ", "; ", " - ", "  ", " (", ") ", "'", " 42 "]
    with open(path, "w", encoding="ascii") as f:
        for _ in range(lines):
            words = rnd.choices(vocab, cum_weights=cum, k=rnd.randint(0, 16))
            parts = []
            for w in words:
                r = rnd.random()
                if r < 0.1:
                    w = w.capitalize()
                elif r < 0.12:
                    w = w.upper()
                parts.append(w)
                parts.append(rnd.choice(seps))
            f.write("".join(parts).rstrip() + "\n")
