#!/usr/bin/env python3
"""Checks that rt.a defines an entry for every line of the routine lists:
kit_fn_NAME for FUNCTION and FUNCTION_V, kit_op_OPERATION for OPERATOR
(and the three operations without an operator row, to, llist and conj),
kit_kw_KEYWORD for KEYWORD_ROUTINE; that rt.h declares the same set; that
the lists give every operator of support/operators.def a routine; and that
rt.db holds a record for each of them whose entry (F, O or K, its prefix and
name) rt.a defines, each with an abstract clause and one call in its in-line
tree, except the hand-written declarations of rt/inline.r, whose trees are
in-line code (with an abstract clause on each path).

    entries_check.py NM RT_A RT_H RT_DB SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys


def main():
    nm, rt_a, rt_h, rt_db, src = sys.argv[1:6]
    want = set()
    for d in glob.glob(os.path.join(src, "vm", "*", "*.def")):
        with open(d, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"\s*(FUNCTION|FUNCTION_V|OPERATOR|KEYWORD_ROUTINE)\((\w+),", line)
                if not m:
                    continue
                kind = {"FUNCTION": "fn", "FUNCTION_V": "fn", "OPERATOR": "op", "KEYWORD_ROUTINE": "kw"}[m.group(1)]
                want.add(f"kit_{kind}_{m.group(2)}")
    want |= {"kit_op_to", "kit_op_llist", "kit_op_conj"}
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
    records = read_db(rt_db)
    expect = {"functions": set(), "operators": set(), "keywords": set()}
    for w in want:
        kind, name = w[4:6], w[7:]
        if kind == "fn":
            expect["functions"].add(name)
        elif kind == "op":
            expect["operators"].add(name)
        elif kind == "kw":
            expect["keywords"].add(name)
    letters = {"functions": "F", "operators": "O", "keywords": "K"}
    # The hand-written declarations as the kit's source holds them, with
    # their templates expanded.
    sys.path.insert(0, os.path.join(src, "rt", "gen"))
    import rsources
    inline_r = os.path.join(src, "rt", "inline.r")
    with open(inline_r, encoding="utf-8") as f:
        text = rsources.expand_templates(f.read(), inline_r)
    hand = set(re.findall(r"^(?:function|operator)\{[^}]*\}\s+(?:\S+\s+)?(\w+)\(", text, re.M))
    hand |= set(re.findall(r"^keyword\{[^}]*\}\s+(\w+)", text, re.M))
    for section, names in expect.items():
        got = {name for name, _, _ in records[section]}
        for name in sorted(names - got):
            print(f"rt.db's {section} lack {name}")
            ok = False
        for name in sorted(got - names):
            print(f"rt.db's {section} have {name}, which no routine list names")
            ok = False
        for name, prefix, tree in records[section]:
            entry = f"{letters[section]}{prefix}_{name}"
            if entry not in defined:
                print(f"rt.a lacks {entry}")
                ok = False
            if name in hand:
                if not any("abstr" in l for l in tree):
                    print(f"the in-line tree of {entry} has no abstract clause")
                    ok = False
            elif sum(1 for l in tree if l.startswith("lst abstr")) != 1 or sum(1 for l in tree if l.startswith("call ")) != 1:
                print(f"the in-line tree of {entry} is not an abstract clause and one call")
                ok = False
    print(" ".join(f"{len(records[s])} {s}" for s in expect))
    return 0 if ok else 1


def read_db(path):
    """The records of rt.db's three sections: (name, prefix, body lines)."""
    records = {"functions": [], "operators": [], "keywords": []}
    section, cur = None, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line in records:
                section = line
                continue
            if section is None:
                continue
            if line == "$endsect":
                section = None
                continue
            if line == "$end":
                cur = None
                continue
            if cur is not None:
                cur[2].append(line.strip())
                continue
            fields = line.split("\t")
            if section == "operators" and len(fields) >= 3:
                cur = (fields[1], fields[2].split()[0], [])
            elif section != "operators" and len(fields) >= 2 and fields[0]:
                cur = (fields[0], fields[1].split()[0], [])
            if cur is not None:
                records[section].append(cur)
    return records


if __name__ == "__main__":
    sys.exit(main())
