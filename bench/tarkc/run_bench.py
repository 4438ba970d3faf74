#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: compiles each program of this folder with tarkc
(default options, the run-time kit of the same build tree), and runs it beside
the same program under velmarkx, its lua5.4 twin (NAME.lua) and a hand-written
C twin (NAME.c, gcc -O2). The count each program gets is raised until the C
twin runs 0.1 s or more; then every form runs with it, the best of three
wall-clock times is printed, and outputs that differ are flagged (the runner
then exits with status 1). words is the word frequency of
../strings/wordfreq.trk over a generated text whose line count is the count;
sort sorts count pseudo-random integers; hist counts count pseudo-random keys
in a table. A form that cannot be built or run is shown as -."""
import os
import shutil
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
bench = os.path.dirname(here)
sys.path.insert(0, bench)
from benchlib import best_of_three, make_text  # noqa: E402

# name, source, lua twin, C twin, first count, how the count grows
PROGRAMS = [
    ("loop", "loop.trk", "loop.lua", "loop.c", 10**6, lambda n: n * 2),
    ("fib", "fib.trk", "fib.lua", "fib.c", 25, lambda n: n + 1),
    ("gen", "gen.trk", "gen.lua", "gen.c", 10**6, lambda n: n * 2),
    ("words", os.path.join(bench, "strings", "wordfreq.trk"),
     os.path.join(bench, "strings", "wordfreq.lua"), "words.c", 25000, lambda n: n * 2),
    ("sort", "sort.trk", "sort.lua", "sort.c", 10**5, lambda n: n * 2),
    ("hist", "hist.trk", "hist.lua", "hist.c", 10**5, lambda n: n * 2),
]


def built(argv, cwd):
    """Runs a build command; answers whether it succeeded (its output is
    shown when it fails)."""
    r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        print(f"  ({' '.join(os.path.basename(a) for a in argv[:1])} failed: "
              f"{(r.stderr or r.stdout).strip().splitlines()[-1:]})")
    return r.returncode == 0


def timed(argv, cwd, count, text):
    """The best of three runs of argv with the count (or, for words, a text of
    count lines on standard input)."""
    if text:
        return best_of_three(argv, cwd, text)
    return best_of_three(argv + [str(count)], cwd)


def main():
    differ = []
    print(f"{'program':8s} {'count':>9s} {'tarkc':>9s} {'velmarkx':>9s} {'lua5.4':>9s} {'C':>9s}"
          f" {'tarkc/vm':>8s} {'tarkc/C':>8s}")
    with tempfile.TemporaryDirectory() as tmp:
        for name, src, lua, csrc, count, grow in PROGRAMS:
            src = os.path.join(here, src)
            lua = os.path.join(here, lua)
            text = os.path.join(tmp, f"{name}.txt") if name == "words" else None
            if not built(["gcc", "-O2", "-o", f"{name}_c", os.path.join(here, csrc)], tmp):
                continue
            while True:
                if text:
                    make_text(text, count)
                t, _ = timed([f"./{name}_c"], tmp, count, text)
                if t >= 0.1:
                    break
                count = grow(count)
            forms = []
            if built([f"{build}/bin/tarkc", "-s", "-r", build, "-o", f"{name}_t", src], tmp):
                forms.append([f"./{name}_t"])
            else:
                forms.append(None)
            if built([f"{build}/bin/tarkt", "-s", "-o", f"{name}.q", src], tmp):
                forms.append([f"{build}/bin/velmarkx", f"{name}.q"])
            else:
                forms.append(None)
            forms.append(["lua5.4", lua] if shutil.which("lua5.4") else None)
            forms.append([f"./{name}_c"])
            times, outs = [], set()
            for argv in forms:
                if argv is None:
                    times.append(None)
                    continue
                try:
                    t, out = timed(argv, tmp, count, text)
                except subprocess.CalledProcessError:
                    times.append(None)
                    continue
                times.append(t)
                outs.add(out)
            cells = [f"{t:8.3f}s" if t is not None else "       - " for t in times]
            ratio = [f"{times[0] / times[i]:8.2f}" if times[0] and times[i] else "       -"
                     for i in (1, 3)]
            flag = "" if len(outs) <= 1 else "  (results differ!)"
            if flag:
                differ.append(name)
            print(f"{name:8s} {count:9d} {' '.join(cells)} {' '.join(ratio)}{flag}")
    if differ:
        print(f"outputs differ: {', '.join(differ)}")
        sys.exit(1)


main()
