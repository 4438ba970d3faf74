#!/usr/bin/env python3
"""The layer check: reads the #include lines of a source tree and fails when
one reaches above its own layer.

    layers.py ROOT

The virtual machine's folders are layers (vm/CMakeLists.txt), each including
only itself and the layers below it:

    vm/values  <-  vm/services  <-  vm/builtins, vm/io, vm/patterns  <-  vm/interp

so nothing below the interpreter includes vm/interp/. compiler/ (tarkc) is
included only by itself, its unit tests (tests/unit/compiler/) and its dump
tool (tests/tools/tarkcdump.cpp).

A quoted include is taken relative to the including file when that file
exists, else relative to ROOT. Each fault is one line on stdout,
"FILE:LINE: includes PATH (WHY)"; the exit status is 1 when there is any,
2 on a bad command line, else 0. Build trees (a folder holding
CMakeCache.txt), .git and the check's own fixture trees are not read.
"""
import os
import re
import sys

# The rank of each folder of the virtual machine: a file may include a
# folder of its own rank or lower.
RANKS = {
    "vm/values": 0,
    "vm/services": 1,
    "vm/builtins": 2,
    "vm/io": 2,
    "vm/patterns": 2,
    "vm/interp": 3,
}

# Who may include compiler/: prefixes of paths from the root.
COMPILER_USERS = ("compiler/", "tests/unit/compiler/", "tests/tools/tarkcdump.cpp")

# The fixture trees of this check, which hold faults on purpose.
FIXTURES = "tests/tools/layers"

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".def", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def vm_folder(path):
    """The vm/<folder> of a root-relative path, or None."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] == "vm":
        folder = parts[0] + "/" + parts[1]
        if folder in RANKS:
            return folder
    return None


def fault(src, target):
    """Why src may not include target (both root-relative), or None."""
    if target.startswith("compiler/") and not src.startswith(COMPILER_USERS):
        return "only tarkc, its tests and its tools include compiler/"
    have, want = vm_folder(src), vm_folder(target)
    if have is None or want is None:
        return None
    if RANKS[want] > RANKS[have]:
        return f"{want} is above {have}"
    return None


def sources(root):
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root).replace(os.sep, "/")
        rel = "" if rel == "." else rel + "/"
        dirs[:] = sorted(d for d in dirs
                         if d != ".git" and (rel + d) != FIXTURES
                         and not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                yield rel + f


def resolve(root, src, name):
    beside = os.path.normpath(os.path.join(os.path.dirname(src), name)).replace(os.sep, "/")
    if not beside.startswith("../") and os.path.isfile(os.path.join(root, beside)):
        return beside
    return os.path.normpath(name).replace(os.sep, "/")


def check(root):
    faults = []
    for src in sources(root):
        try:
            with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError as e:
            faults.append(f"{src}: cannot read: {e.strerror}")
            continue
        for n, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(root, src, m.group(1))
            why = fault(src, target)
            if why:
                faults.append(f"{src}:{n}: includes {target} ({why})")
    return faults


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: layers.py ROOT", file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
