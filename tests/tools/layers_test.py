#!/usr/bin/env python3
"""The layer check (layers.py) over its fixture trees: a sound tree passes,
a tree with an upward include in every layer fails with one line each, and
a bad command line is refused."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "layers.py")
TREES = os.path.join(HERE, "layers")

UPWARD = """\
rt/kit/calls.cpp:1: includes compiler/cemit.h (only tarkc, its tests and its tools include compiler/)
translator/tlex.cpp:1: includes compiler/ctree.h (only tarkc, its tests and its tools include compiler/)
vm/builtins/fload.cpp:1: includes vm/interp/interp.h (vm/interp is above vm/builtins)
vm/io/fsignal.cpp:1: includes vm/interp/interp.h (vm/interp is above vm/io)
vm/patterns/pmatch.cpp:1: includes vm/interp/qload.h (vm/interp is above vm/patterns)
vm/services/queues.cpp:1: includes vm/builtins/flist.h (vm/builtins is above vm/services)
vm/values/descrip.h:2: includes vm/services/coexpr.h (vm/services is above vm/values)
"""

# (arguments, exit status, stdout)
CASES = [
    ([os.path.join(TREES, "sound")], 0, ""),
    ([os.path.join(TREES, "upward")], 1, UPWARD),
    ([], 2, ""),
    ([os.path.join(TREES, "no-such-tree")], 2, ""),
]


def main():
    failed = 0
    for args, status, out in CASES:
        r = subprocess.run([sys.executable, CHECK] + args, capture_output=True, text=True)
        if r.returncode != status or r.stdout != out:
            failed += 1
            print(f"layers.py {' '.join(args)}: exit {r.returncode} (want {status})")
            print(r.stdout + r.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
