#!/usr/bin/env python3
"""prsgen against bison on the translator's grammar and on k copies of it
under one start symbol (each copy entered by its own token), from one copy up
to as many as the 32500 locations of prsgen's packed tables allow. Prints the
wall time (best of three) and the peak memory of each program per grammar.

Usage: run_bench.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "prsgen"))
import oracle  # noqa: E402
import test_bison  # noqa: E402


# A child's peak memory includes what the process that started it had before
# exec, so the programs are started by this small C starter rather than by
# python; it prints the child's peak resident size in KB.
STARTER = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char **argv) {
  pid_t pid = fork();
  if (pid == 0) { execvp(argv[1], argv + 1); _exit(127); }
  int st; struct rusage ru;
  wait4(pid, &st, 0, &ru);
  fprintf(stderr, "@@ %ld\n", ru.ru_maxrss);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}
"""


def make_starter(tmp):
    src, exe = os.path.join(tmp, "starter.c"), os.path.join(tmp, "starter")
    with open(src, "w") as f:
        f.write(STARTER)
    subprocess.run(["gcc", "-O2", "-o", exe, src], check=True)
    return exe


def measure(starter, argv, cwd):
    """Best wall time of three runs, the largest peak resident size (KB), and
    the last run's status and error output."""
    best, peak, status, err = None, 0, 0, ""
    for _ in range(3):
        t = time.perf_counter()
        p = subprocess.run([starter] + argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
        lines = p.stderr.splitlines()
        peak = max(peak, int(lines[-1].split()[1]))
        status, err = p.returncode, "\n".join(lines[:-1])
    return best, peak, status, err


def main():
    build = os.path.abspath(sys.argv[1])
    test_bison.SRC = ROOT
    base = test_bison.translator_grammar()
    prsgen = os.path.join(build, "bin", "prsgen")
    print("%-8s %8s %8s | %9s %9s | %9s %9s" % ("copies", "states", "table", "prsgen", "memory",
                                                "bison", "memory"))
    with tempfile.TemporaryDirectory() as tmp:
        starter = make_starter(tmp)
        k = 1
        while True:
            path = os.path.join(tmp, "g%d.y" % k)
            with open(path, "w") as f:
                f.write(oracle.copies_of(base, k) if k > 1 else base)
            t, mem, status, err = measure(starter, [prsgen, "-v", path], tmp)
            if status != 0:
                print("%-8d prsgen stops: %s" % (k, err.strip().splitlines()[-1].split(": ", 1)[1]))
                break
            with open(os.path.join(tmp, "g%d.trk" % k)) as f:
                tables = oracle.read_tables(f.read())
            with open(os.path.join(tmp, "y.output")) as f:
                states = len(oracle.parse_report(f.read()).states)
            bt, bmem, bstatus, berr = measure(starter, ["bison", "-o", os.path.join(tmp, "g.tab.c"), path], tmp)
            if bstatus != 0:
                print("bison failed on %d copies: %s" % (k, berr))
                return 1
            print("%-8d %8d %8d | %8.3fs %7dKB | %8.3fs %7dKB" % (k, states, tables.size, t, mem, bt, bmem))
            k += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
