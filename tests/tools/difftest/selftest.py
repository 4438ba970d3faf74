#!/usr/bin/env python3
"""Checks that difftest.py finds and reduces a difference it is shown.

    selftest.py BINDIR DIFFTEST WORK

A folder of programs is made with BINDIR's tarkt and velmarkx and, as
tarkc, a wrapper of BINDIR's tarkc whose programs write one line more when
their source calls upto(), or exit with status 3 when it calls find(): a
fault planted in the compiler.  difftest.py over seeds whose programs call
each must report the difference (status 1), and its reduced program must
keep the call and little else.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

WRAPPER = r'''#!/usr/bin/env python3
import os, re, subprocess, sys
real = %r
args = sys.argv[1:]
r = subprocess.run([real] + args)
if r.returncode:
    sys.exit(r.returncode)
out = args[args.index("-o") + 1]
src = open(args[-1]).read()
fault = "upto" if re.search(r"\bupto\(", src) else "find" if re.search(r"\bfind\(", src) else None
if fault:
    os.rename(out, out + ".real")
    with open(out, "w") as f:
        f.write("#!/bin/sh\n\"$0.real\" \"$@\"\ns=$?\n")
        f.write("echo planted\n" if fault == "upto" else "exit 3\n")
        f.write("exit $s\n")
    os.chmod(out, 0o755)
'''

# (what the planted fault is keyed on, seed, expected signature text)
CASES = [
    ("upto(", 4, "differs (stdout)"),
    ("find(", 17, "differs (status 3)"),
]


def main():
    bindir, difftest, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    fake = tempfile.mkdtemp(prefix="fakebin", dir=work)
    for prog in ("tarkt", "velmarkx"):
        os.symlink(os.path.join(os.path.abspath(bindir), prog), os.path.join(fake, prog))
    with open(os.path.join(fake, "tarkc"), "w") as f:
        f.write(WRAPPER % os.path.join(os.path.abspath(bindir), "tarkc"))
    os.chmod(os.path.join(fake, "tarkc"), 0o755)
    failures = 0
    for call, seed, sig in CASES:
        shown = subprocess.run([sys.executable, difftest, "--show", str(seed)], capture_output=True, text=True).stdout
        if call not in shown:
            print("seed %d's program no longer calls %s: choose another seed" % (seed, call))
            failures += 1
            continue
        r = subprocess.run([sys.executable, difftest, "--bin", fake, "--seeds", str(seed), "--opts", "nc",
                            "--jobs", "4", "--work", os.path.join(work, "run")], capture_output=True, text=True)
        out = r.stdout
        prog = out.partition("--- program (reduced")[2].partition("\n")[2].partition("--- velmarkx:")[0]
        main_body = prog.partition("procedure main()")[2]
        lines = [l for l in main_body.splitlines() if l.strip() and l.strip() != "end"]
        problems = []
        if r.returncode != 1:
            problems.append("status %d, not 1" % r.returncode)
        if sig not in out:
            problems.append("no %r in the report" % sig)
        if call not in main_body and call not in prog:
            problems.append("the reduced program lost the call of %s" % call)
        if len(lines) > 4:
            problems.append("the reduced main keeps %d lines" % len(lines))
        if problems:
            failures += 1
            print("seed %d (%s): %s\n%s%s" % (seed, call, "; ".join(problems), out, r.stderr))
        else:
            print("seed %d (%s): reduced to\n%s" % (seed, call, prog))
    shutil.rmtree(fake, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
