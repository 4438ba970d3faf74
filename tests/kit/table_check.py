#!/usr/bin/env python3
"""The kit's operation source and the abstract table cannot drift apart:
rsources.py refuses a table that lacks a routine's row and one with a row
that names no routine, and writes one declaration per routine otherwise.
The hand-written declarations are checked against the routines after their
templates are expanded, so that a row naming a wrong operator is refused.

    table_check.py SOURCE_DIR WORK_DIR
"""
import os
import subprocess
import sys


def run(src, table, out, hand=None):
    gen = os.path.join(src, "rt", "gen", "rsources.py")
    return subprocess.run([sys.executable, gen, src, table, out] + ([hand] if hand else []),
                          capture_output=True, text=True)


# A template of the hand-written declarations, and rows that are refused.
TEMPLATE = """@template cmp NAME SYM
operator{0,1} ${SYM} ${NAME}(x, y)
   abstract { return integer }
   inline { return C_integer y; }
end
@end
"""
HAND_CASES = [
    ("a row naming no routine", "@cmp nosuch <", "the hand declaration o nosuch names no routine"),
    ("a row with another operator", "@cmp numlt <=", "is written <=, its operator <"),
    ("a row with an argument short", "@cmp numlt", "cmp takes 2 arguments, the row gives 1"),
    ("a row of no template", "@cmpx numlt <", "no template cmpx"),
    ("a placeholder of no parameter", "@template t A\n${B}\n@end\n@t x", "has no parameter B"),
    ("a template without its end", "@template t A\nend", "has no @end"),
]


def check_hand(src, work, out):
    """The hand-written declarations through their templates: 1 when all
    cases went as they should."""
    ok = True
    path = os.path.join(work, "hand.r")
    table = os.path.join(src, "rt", "abstract.def")
    for what, rows, message in HAND_CASES:
        with open(path, "w", encoding="utf-8") as f:
            f.write(TEMPLATE + rows + "\n")
        r = run(src, table, out, path)
        if r.returncode == 0 or message not in r.stderr:
            print(f"{what}: status {r.returncode}, message {r.stderr.strip()!r}")
            ok = False
    with open(path, "w", encoding="utf-8") as f:
        f.write(TEMPLATE + "@cmp numlt <\n@cmp numle <=\n")
    r = run(src, table, out, path)
    with open(out, encoding="utf-8") as f:
        text = f.read()
    want = "operator{0,1} < numlt(x, y)\n   abstract { return integer }\n   inline { return C_integer y; }\nend\n\n" \
           "operator{0,1} <= numle(x, y)\n"
    if r.returncode != 0 or want not in text or "@" in text.split("/* The hand-written declarations. */")[1]:
        print("two rows of a template are not two declarations parted by a blank line: " + r.stderr)
        ok = False
    # The kit's own hand-written declarations expand and pass the check.
    r = run(src, table, out, os.path.join(src, "rt", "inline.r"))
    with open(out, encoding="utf-8") as f:
        text = f.read()
    for needle in ("operator{1} + plus(x, y)", "if (!__builtin_mul_overflow(x, y, &r))", "r = __builtin_fmod(x, y);",
                   "operator{0,1} ~= numne(x, y)", "            if (x != y)", "inline { return cset(&k_ucase); }"):
        if r.returncode != 0 or needle not in text:
            print(f"rt/inline.r: status {r.returncode}, the source lacks: {needle} {r.stderr}")
            ok = False
    return ok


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
    ok = check_hand(src, work, out) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
