#!/usr/bin/env python3
"""Runs one case of the run-time kit: the program built from a C file of
tests/kit, checked against the expectations written in that file.

    run_kit.py PROGRAM SOURCE

Expectations in SOURCE, each on a line of its own:
    //= TEXT        the next line of standard output (all lines, in order)
    //status N      the exit status (default 0)
    //stderr TEXT   standard error holds TEXT
    //args A B ...  arguments given to the program
"""
import subprocess
import sys


def main():
    prog, src = sys.argv[1], sys.argv[2]
    out, errs, status, args = [], [], 0, []
    with open(src, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("//= ") or line == "//=":
                out.append(line[4:])
            elif line.startswith("//status "):
                status = int(line.split()[1])
            elif line.startswith("//stderr "):
                errs.append(line[len("//stderr "):])
            elif line.startswith("//args "):
                args = line.split()[1:]
    r = subprocess.run([prog] + args, capture_output=True, text=True, timeout=50)
    got = r.stdout.splitlines()
    ok = True
    if got != out:
        ok = False
        print("standard output differs\n--- expected\n" + "\n".join(out) + "\n--- got\n" + "\n".join(got))
    if r.returncode != status:
        ok = False
        print(f"exit status {r.returncode}, expected {status}")
    for e in errs:
        if e not in r.stderr:
            ok = False
            print(f"standard error lacks: {e}")
    if not ok:
        print("--- standard error\n" + r.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
