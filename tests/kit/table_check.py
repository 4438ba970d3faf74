#!/usr/bin/env python3
"""The kit's operation source and the abstract table cannot drift apart:
rsources.py refuses a table that lacks a routine's row and one with a row
that names no routine, and writes one declaration per routine otherwise.

    table_check.py SOURCE_DIR WORK_DIR
"""
import os
import subprocess
import sys


def run(src, table, out):
    gen = os.path.join(src, "rt", "gen", "rsources.py")
    return subprocess.run([sys.executable, gen, src, table, out], capture_output=True, text=True)


def main():
    src, work = sys.argv[1:3]
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(src, "rt", "abstract.def"), encoding="utf-8") as f:
        rows = f.read().splitlines()
    out = os.path.join(work, "kit.r")
    ok = True
    cases = [
        ("without the row of find", [r for r in rows if not r.startswith("f find ")], "f find has no row"),
        ("with a row for nosuch", rows + ["f nosuch - integer"], "the row f nosuch"),
        ("with a second row for put", rows + ["f put ! null"], "a second row for f put"),
        ("with a bad row", rows + ["f broken"], "bad row"),
    ]
    for what, table, message in cases:
        path = os.path.join(work, "table.def")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(table) + "\n")
        r = run(src, path, out)
        if r.returncode == 0 or message not in r.stderr:
            print(f"{what}: status {r.returncode}, message {r.stderr.strip()!r}")
            ok = False
    r = run(src, os.path.join(src, "rt", "abstract.def"), out)
    if r.returncode != 0:
        print("the kept table is refused: " + r.stderr)
        return 1
    with open(out, encoding="utf-8") as f:
        text = f.read()
    n = sum(1 for line in text.splitlines() if line == "end")
    print(f"{n} declarations")
    for needle in ("function{*} find(x1, x2, x3, x4)", "function{1} put(x1, x2[n])",
                   "store[type(x1).lst_elem] = type(x2)", "operator{0,1} := asgn(underef x1, underef x2)",
                   "operator{*} ... to(x1, x2)", "operator{1} [...] llist(x1[n])", "keyword{1} pos"):
        if needle not in text:
            print(f"the source lacks: {needle}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
