#!/usr/bin/env python3
"""Writes a kit case with the operations' rt.db names filled in:
@F:name@, @O:name@ and @K:name@ become the entry of that function,
operator or keyword (its letter, prefix and name), @F0:name@ the
function's first body function.

    dbnames.py RT_DB TEMPLATE OUTPUT
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from entries_check import read_db  # noqa: E402


def main():
    db, template, out = sys.argv[1:4]
    recs = read_db(db)
    prefix = {}
    for section, letter in (("functions", "F"), ("operators", "O"), ("keywords", "K")):
        for name, p, _ in recs[section]:
            prefix[(letter, name)] = p
    with open(template, encoding="utf-8") as f:
        text = f.read()

    def name(m):
        letter, body, op = m.group(1), m.group(2), m.group(3)
        p = prefix.get((letter, op))
        if p is None:
            sys.exit(f"dbnames: rt.db has no {letter} {op}")
        return f"{letter}{p}{body}_{op}"

    text = re.sub(r"@([FOK])(0?):(\w+)@", name, text)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
