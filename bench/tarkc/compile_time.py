#!/usr/bin/env python3
"""compile_time.py BUILD_DIR [TARKC]: the time tarkc takes over a program of
about 1,000 lines (default options, the kit of the build tree; best of three),
and how much of it is the C compiler. The program is made here from a fixed
pattern: procedures of 20 lines each that mix arithmetic, strings and
scanning, lists, tables, records, generators and co-expressions, called
from main, so that every stage of the compiler has work."""
import os
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
tarkc = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "bin", "tarkc")

BODY = """procedure p{k}(n, s)
   local t, L, c, i, w, r
   t := table(0)
   L := []
   r := pt{k}(n, s)
   every i := 1 to n do {{
      put(L, i * {k} % 97)
      t[i % 7] +:= i
   }}
   s ? while tab(upto(&letters)) do {{
      w := tab(many(&letters))
      t[w] +:= 1
   }}
   c := create (!L | r.x)
   while i := @c do n +:= i % 5
   every w := key(t) do n +:= *string(w)
   if n > {k} then suspend n + *L
   return r.x + *(r.y || s[1:3])
end
record pt{k}(x, y)
"""


def program(path):
    lines = []
    k = 0
    while len(lines) + 22 + k + 6 <= 1000:  # a procedure and record, its call in main
        lines += BODY.format(k=k).splitlines()
        k += 1
    main = ["procedure main()", "   local n, s", "   n := 0", "   s := \"the quick brown fox\""]
    main += [f"   every n +:= p{i}({i % 13 + 1}, s)" for i in range(k)]
    main += ["   write(n)", "end"]
    lines += main
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(lines)


def best_time(argv, cwd):
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    return best


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "big.trk")
        n = program(src)
        whole = best_time([tarkc, "-s", "-r", build, "-o", "big", src], tmp)
        to_c = best_time([tarkc, "-s", "-c", "-r", build, src], tmp)
        size = os.path.getsize(os.path.join(tmp, "big.c"))
        print(f"{n} lines: tarkc {whole:.2f} s, of which translation to C {to_c:.2f} s"
              f" and the C compiler {whole - to_c:.2f} s; {size:,} bytes of C")


if __name__ == "__main__":
    main()
