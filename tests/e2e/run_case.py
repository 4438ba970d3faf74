#!/usr/bin/env python3
"""Runs one end-to-end case through the real programs and compares what it did.

A case is tests/e2e/<feature>/<case>.trk.  Its expectations are comment lines
in the program itself, or files beside it:

    # run: tarkt -E %f          command to run (repeatable; default: tarkt -s %f -x)
    # stdin: text               a line of standard input
    # env: NAME=value           set an environment variable (NAME= unsets it)
    # stdout: text              a line of expected standard output
    # stderr: text              a line of expected standard error
    # exit: N                   expected exit status of the last command (default 0)
    # exists: path              a file that must exist afterwards
    # absent: path              a file that must not exist afterwards
    # tarkc: -fl -fe            tarkc's flags for this case when the suite runs compiled

<case>.stdout / <case>.stderr beside the case replace the stdout/stderr lines.
A command that exits with 77 before the last one skips the case (a service
it needs cannot run here): the runner prints its standard error as the
reason and exits with 77, which CTest reports as skipped.
"# stdout:" alone (nothing after the colon) is an empty line.  In expected
text and in commands, {tmp} is the case's scratch folder and %f the case file;
in commands, {scale} is the build's loop scale (VELMAR_TEST_SCALE: 100 in the
plain build, less in the sanitizer and stress builds), for cases whose loop
counts must shrink where every allocation collects.
The case's folder (fixtures in subfolders included) is copied to a scratch
folder, and the commands run there, with the built programs first on PATH.

run_case.py BINDIR CASE --compiled "FLAGS" runs the case compiled: tarkt and
velmarkx on PATH become compiled_shim.py, so that building the case's source
compiles it with tarkc (FLAGS and the case's "# tarkc:" flags added) and
running its image runs the compiled program; the case's own expectations are
checked, except the lines of a traceback after "Traceback:" (compiled code
keeps no record of the expression the last of them names).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r"^\s*#\s*(run|stdin|env|stdout|stderr|exit|exists|absent|tarkc):\s?(.*)$")


def parse(case_path):
    spec = {k: [] for k in ("run", "stdin", "env", "stdout", "stderr", "exit", "exists", "absent", "tarkc")}
    with open(case_path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            m = DIRECTIVE.match(line.rstrip("\r\n"))
            if m:
                spec[m.group(1)].append(m.group(2))
    return spec


def expected_text(case_path, spec, stream):
    side = os.path.splitext(case_path)[0] + "." + stream
    if os.path.exists(side):
        with open(side, encoding="utf-8", errors="surrogateescape") as f:
            return f.read()
    return "".join(line + "\n" for line in spec[stream])


TRACEBACK_ENTRY = re.compile(r"^\s")


def without_traceback_entries(text):
    """text without the indented lines that follow a "Traceback:" line."""
    kept, inside = [], False
    for line in text.splitlines(keepends=True):
        if inside and TRACEBACK_ENTRY.match(line):
            continue
        inside = line.rstrip("\r\n") == "Traceback:"
        kept.append(line)
    return "".join(kept)


def compiled_shims(scratch, bindir, flags, spec, env):
    """Puts tarkt and velmarkx shims first on env's PATH for a compiled run;
    answers the file where a shim writes why the case cannot run compiled."""
    shims = os.path.join(scratch, "shims")
    os.mkdir(shims)
    shim = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compiled_shim.py")
    for name in ("tarkt", "velmarkx"):
        path = os.path.join(shims, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} {shlex.quote(shim)} {name} \"$@\"\n")
        os.chmod(path, 0o755)
    skip = os.path.join(scratch, "compiled-skip")
    env["PATH"] = shims + os.pathsep + env["PATH"]
    env["VELMAR_COMPILED_BIN"] = bindir
    env["VELMAR_COMPILED_FLAGS"] = " ".join([flags] + spec["tarkc"])
    env["VELMAR_COMPILED_SKIP"] = skip
    return skip


def main():
    bindir, case_path = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    compiled = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--compiled" else None
    spec = parse(case_path)
    case_dir, case_file = os.path.split(case_path)
    scratch = tempfile.mkdtemp(prefix="velmar-e2e-")
    try:
        work = os.path.join(scratch, "w")
        shutil.copytree(case_dir, work)
        env = dict(os.environ)
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
        skip = compiled_shims(scratch, bindir, compiled, spec, env) if compiled is not None else None
        for e in spec["env"]:
            name, _, value = e.partition("=")
            if value == "":
                env.pop(name, None)
            else:
                env[name] = value.replace("{tmp}", work).replace("{bin}", bindir)
        runs = spec["run"] or ["tarkt -s %f -x"]
        stdin = "".join(line + "\n" for line in spec["stdin"]).encode()
        out, err, status = b"", b"", 0
        for n_cmd, cmd in enumerate(runs):
            cmd = cmd.replace("%f", case_file).replace("{tmp}", work).replace("{bin}", bindir)
            cmd = cmd.replace("{scale}", os.environ.get("VELMAR_TEST_SCALE", "100"))
            argv = shlex.split(cmd)
            prog = shutil.which(argv[0], path=env["PATH"]) if "/" not in argv[0] else argv[0]
            if prog is None:
                print(f"FAIL: program not found: {argv[0]}")
                return 1
            try:
                p = subprocess.run([prog] + argv[1:], cwd=work, env=env, input=stdin,
                                   capture_output=True, timeout=50)
            except subprocess.TimeoutExpired:
                print(f"FAIL: timed out: {cmd}")
                return 1
            if p.returncode == 77 and n_cmd < len(runs) - 1:
                print("SKIP: " + p.stderr.decode("utf-8", "replace").strip())
                return 77
            out += p.stdout
            err += p.stderr
            status = p.returncode
        if skip is not None and os.path.exists(skip):
            with open(skip, encoding="utf-8") as f:
                print("SKIP: " + f.read().strip())
            return 77
        ok = True

        def check(what, want, got):
            nonlocal ok
            want = want.replace("{tmp}", work)
            if compiled is not None and what == "stderr":
                want, got = without_traceback_entries(want), without_traceback_entries(got)
            if want != got:
                ok = False
                print(f"--- {what}: expected ---\n{want}--- {what}: got ---\n{got}--- end {what}")

        check("stdout", expected_text(case_path, spec, "stdout"), out.decode("utf-8", "surrogateescape"))
        check("stderr", expected_text(case_path, spec, "stderr"), err.decode("utf-8", "surrogateescape"))
        want_status = int(spec["exit"][-1]) if spec["exit"] else 0
        if status != want_status:
            ok = False
            print(f"exit status: expected {want_status}, got {status}")
        for path in spec["exists"]:
            if not os.path.exists(os.path.join(work, path)):
                ok = False
                print(f"missing file: {path}")
        for path in spec["absent"]:
            if os.path.exists(os.path.join(work, path)):
                ok = False
                print(f"file should not exist: {path}")
        print("PASS" if ok else "FAIL")
        return 0 if ok else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
