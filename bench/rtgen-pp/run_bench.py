#!/usr/bin/env python3
"""run_bench.py BUILD_DIR: preprocesses the header corpus with rtgen -E and
with gcc -E, with the options of the comparison in tests/tools/ppcompare.py,
each header alone and all of them in one file; prints the best of three
wall-clock times of whole runs of each, and flags a case whose two token
streams differ."""
import os
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(root, "tests", "tools"))
from benchlib import best_of_three  # noqa: E402
import ppcompare  # noqa: E402

HEADERS = ("stdio.h string.h stdlib.h ctype.h errno.h setjmp.h signal.h time.h math.h assert.h "
           "locale.h wchar.h stdint.h inttypes.h fcntl.h unistd.h limits.h float.h stddef.h "
           "stdarg.h zlib.h gmp.h gdbm.h ndbm.h sql.h sqlext.h").split()


def main():
    rtgen = os.path.join(build, "bin", "rtgen")
    inc = ppcompare.include_dirs()
    rtgen_argv = [rtgen, "-E", "-P", "-r", "kit/", "-D__STDC__=1", "-D__STDC_HOSTED__=1"] + ppcompare.D + inc
    gcc_argv = (["gcc", "-E", "-P", "-w", "-undef", "-nostdinc", "-trigraphs", "-std=gnu89"]
                + ppcompare.GCC_BUILTINS + ["-DCOMPILER=1"] + ppcompare.D + inc)
    print(f"{'case':14s} {'tokens':>7s} {'rtgen':>9s} {'gcc':>9s}")
    with tempfile.TemporaryDirectory(prefix="velmar-bench-pp-") as tmp:
        os.makedirs(os.path.join(tmp, "kit"))
        os.makedirs(os.path.join(tmp, "src", "h"))
        open(os.path.join(tmp, "src", "h", "grtgenin.h"), "w").close()
        for name, headers in [(h, [h]) for h in HEADERS] + [("all headers", HEADERS)]:
            text = "".join(f"#include <{h}>\n" for h in headers)
            for f in ("h.r", "h.c"):
                with open(os.path.join(tmp, f), "w") as out:
                    out.write(text)
            t_rtgen, out_rtgen = best_of_three(rtgen_argv + ["h.r"], tmp)
            t_gcc, out_gcc = best_of_three(gcc_argv + ["h.c"], tmp)
            a = ppcompare.lex(out_rtgen, lambda ln: ln.strip().startswith("[TARKC VRTGEN] "))
            b = ppcompare.lex(out_gcc, lambda ln: ln.lstrip().startswith("#") and "pragma" in ln)
            flag = "" if a == b else "  (token streams differ!)"
            print(f"{name:14s} {len(b):7d} {t_rtgen:8.3f}s {t_gcc:8.3f}s{flag}")


if __name__ == "__main__":
    main()
