#!/usr/bin/env python3
"""Stands in for tarkt and velmarkx when run_case.py runs the suite compiled
(run_case.py --compiled): run as `compiled_shim.py tarkt ARGS` it builds the
program with tarkc instead, with the same -s, -o and -x arguments plus the
flags of the pass; run as `compiled_shim.py velmarkx IMAGE ARGS` it runs the
compiled IMAGE itself. Whatever has no compiled form (another tarkt option,
ucode files, an option of velmarkx) is not guessed at: the shim writes the
reason to the file VELMAR_COMPILED_SKIP names, and run_case.py reports the
case as skipped.

Environment: VELMAR_COMPILED_BIN, the folder of the real programs (tarkc is
taken from there, and its run-time root is the build tree above it);
VELMAR_COMPILED_FLAGS, tarkc's options of this pass."""
import os
import shlex
import subprocess
import sys

# The C compile of every program: every warning of -Wall -Wextra is an
# error. tarkc's own command turns -Wreturn-type and -Wunused-value off;
# they are turned on again here, so that the C is held to both. A case whose
# program recurses without end on purpose turns -Winfinite-recursion off in
# its own "# tarkc:" line.
C_OPTIONS = "-Wall -Wextra -Werror -Wreturn-type -Wunused-value"


def sanitizer_options(tarkc):
    """-fsanitize=... when tarkc (and so the run-time kit beside it) was built
    with the sanitizers: compiled programs link with that kit."""
    try:
        libs = subprocess.run(["ldd", tarkc], capture_output=True, text=True).stdout
    except OSError:
        return ""
    return "-fsanitize=address,undefined " if "libasan" in libs else ""


def give_up(reason):
    with open(os.environ["VELMAR_COMPILED_SKIP"], "a", encoding="utf-8") as f:
        f.write(reason + "\n")
    sys.stderr.write(f"compiled mode: {reason}\n")
    sys.exit(77)


def tarkt(args):
    bindir = os.environ["VELMAR_COMPILED_BIN"]
    tarkc = os.path.join(bindir, "tarkc")
    out = [tarkc, "-r", os.path.dirname(bindir), "-p", sanitizer_options(tarkc) + C_OPTIONS]
    out += shlex.split(os.environ.get("VELMAR_COMPILED_FLAGS", ""))
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-x":
            out += args[i:]
            break
        if a in ("-s", "-t", "-u"):
            out.append(a)
        elif a == "-B":
            pass  # tarkc's output is always an executable
        elif a == "-o":
            if i + 1 == len(args):
                give_up("tarkt -o without a name")
            out += ["-o", args[i + 1]]
            i += 1
        elif a.startswith("-o"):
            out += ["-o", a[2:]]
        elif a.startswith("-") and len(a) > 1:
            give_up(f"tarkt option {a} has no compiled form")
        elif not a.lower().endswith(".trk") and "." in os.path.basename(a):
            give_up(f"tarkt file {a} is not a source")
        else:
            out.append(a)
        i += 1
    os.execv(out[0], out)


def velmarkx(args):
    if not args or args[0].startswith("-"):
        give_up("velmarkx " + (args[0] if args else "without an image") + " has no compiled form")
    image = args[0] if "/" in args[0] else "./" + args[0]
    os.execv(image, [image] + args[1:])


if __name__ == "__main__":
    {"tarkt": tarkt, "velmarkx": velmarkx}[sys.argv[1]](sys.argv[2:])
