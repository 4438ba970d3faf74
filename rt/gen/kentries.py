#!/usr/bin/env python3
"""Writes the keyword entries of rt.db, which rtgen writes no operation
file for: K<prefix>_<name> for every record of the database's keywords
section, each calling the kit's entry of that keyword.

    kentries.py RT_DB OUTPUT
"""
import os
import re
import sys


def main():
    db, out = sys.argv[1:3]
    names = []
    section = None
    with open(db, encoding="utf-8") as f:
        for line in f:
            if line.strip() in ("functions", "operators", "keywords", "types", "components"):
                section = line.strip()
                continue
            if section == "keywords":
                m = re.match(r"(\w+)\t(\w\w) ", line)
                if m:
                    names.append((m.group(2), m.group(1)))
    text = ["/* The keyword entries of rt.db: generated from it; do not edit. */", '#include "rt.h"', ""]
    for prefix, name in names:
        text.append(f"int K{prefix}_{name}(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);")
        text.append(f"int K{prefix}_{name}(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {{")
        text.append(f"   return kit_kw_{name}(r_nargs, r_args, r_rslt, r_s_cont);")
        text.append("   }")
    if not names:
        sys.stderr.write(f"kentries: {db} has no keywords\n")
        return 1
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(text) + "\n")
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
