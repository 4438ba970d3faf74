#!/usr/bin/env python3
"""Checks that rt.a defines an entry for every line of the routine lists:
kit_fn_NAME for FUNCTION and FUNCTION_V, kit_op_OPERATION for OPERATOR
(and the two operations without an operator row, to and llist),
kit_kw_KEYWORD for KEYWORD_ROUTINE; that rt.h declares the same set; and
that the lists give every operator of support/operators.def a routine.

    entries_check.py NM RT_A RT_H SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys


def main():
    nm, rt_a, rt_h, src = sys.argv[1:5]
    want = set()
    for d in glob.glob(os.path.join(src, "vm", "*", "*.def")):
        with open(d, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"\s*(FUNCTION|FUNCTION_V|OPERATOR|KEYWORD_ROUTINE)\((\w+),", line)
                if not m:
                    continue
                kind = {"FUNCTION": "fn", "FUNCTION_V": "fn", "OPERATOR": "op", "KEYWORD_ROUTINE": "kw"}[m.group(1)]
                want.add(f"kit_{kind}_{m.group(2)}")
    want |= {"kit_op_to", "kit_op_llist"}
    with open(os.path.join(src, "support", "operators.def"), encoding="utf-8") as f:
        rows = {m.group(1) for m in re.finditer(r"^OPR\((\w+),", f.read(), re.M)}
    ok = True
    for r in sorted(rows):
        if f"kit_op_{r}" not in want:
            print(f"operator {r} has no routine")
            ok = False
    out = subprocess.run([nm, "--defined-only", rt_a], capture_output=True, text=True, check=True).stdout
    defined = {parts[2] for parts in (l.split() for l in out.splitlines()) if len(parts) == 3 and parts[1] == "T"}
    with open(rt_h, encoding="utf-8") as f:
        declared = set(re.findall(r"^int (kit_(?:fn|op|kw)_\w+)\(int r_nargs", f.read(), re.M))
    for name in sorted(want - defined):
        print(f"rt.a lacks {name}")
        ok = False
    for name in sorted(want ^ declared):
        print(f"rt.h and the lists differ on {name}")
        ok = False
    print(f"{len(want)} entries")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
