#!/usr/bin/env python3
"""prsgen's files as a process sees them: scratch files in TMPDIR removed after
every kind of run (a signal included), outputs replaced only by a run that
succeeds, and a failing write reported as fatal.

Usage: test_driver.py BINDIR
"""
import os
import signal
import subprocess
import sys
import time
import unittest

import oracle

BIN = None

SUM = "%%\nE : E '+' E | 'n' ;\n"
GOOD = "%token NUM\n%%\ns : NUM { write($1) } | s '+' NUM ;\n"


def prsgen(args, cwd, env=None, **kw):
    return subprocess.run(["prsgen"] + args, executable=os.path.join(BIN, "prsgen"), cwd=cwd,
                          env=env, capture_output=True, text=True, **kw)


class Dir(oracle.Scratch):
    """A scratch folder with a grammar in it, and a TMPDIR of its own."""

    def __init__(self, grammar=GOOD):
        super().__init__("prsgen-test-")
        self.tmp = os.path.join(self.path, "tmp")
        os.mkdir(self.tmp)
        self.write("gram.y", grammar)
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def files(self):
        return sorted(n for n in os.listdir(self.path) if n != "tmp")


class ScratchFiles(unittest.TestCase):
    def test_tmpdir_stays_empty(self):
        cases = [
            ("a success", GOOD, ["-v", "gram.y"], 0),
            ("a grammar error", "%token A\n%%\ns : A {\n", ["gram.y"], 1),
            ("a fatal error", GOOD, ["-v", "-b", "nodir/out", "gram.y"], 2),
        ]
        for what, grammar, args, status in cases:
            d = Dir(grammar)
            try:
                p = prsgen(args, d.path, env=d.env)
                self.assertEqual(p.returncode, status, what + ": " + p.stderr)
                self.assertEqual(os.listdir(d.tmp), [], what)
                if status:
                    self.assertEqual(d.files(), ["gram.y"], what)
            finally:
                d.close()

    def test_fatal_error_names_the_report(self):
        d = Dir()
        try:
            p = prsgen(["-v", "-b", "nodir/out", "gram.y"], d.path, env=d.env)
            self.assertEqual(p.stderr,
                             'prsgen: f - cannot open "nodir/out.output" -Error: No such file or directory\n')
        finally:
            d.close()

    def test_sigterm_removes_what_the_run_made(self):
        d = Dir()
        try:
            p = subprocess.Popen(["prsgen", "-v", "-"], executable=os.path.join(BIN, "prsgen"),
                                 cwd=d.path, env=d.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdin.write(b"%%\ns : 'a' ;\n")
            p.stdin.flush()
            # Scratch files, report and parser are all made before the grammar is read.
            deadline = time.time() + 20
            while (len(os.listdir(d.tmp)) < 2 or len(d.files()) < 3) and time.time() < deadline:
                time.sleep(0.01)
            self.assertEqual(len(os.listdir(d.tmp)), 2)
            self.assertEqual(len(d.files()), 3, d.files())  # gram.y and two prepared outputs
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=20)
            p.stdin.close()
            p.stdout.close()
            p.stderr.close()
            self.assertEqual(p.returncode, 1)
            self.assertEqual(os.listdir(d.tmp), [])
            self.assertEqual(d.files(), ["gram.y"])
        finally:
            d.close()

    def test_an_ignored_sigterm_stays_ignored(self):
        d = Dir()
        try:
            p = subprocess.Popen(["prsgen", "-"], executable=os.path.join(BIN, "prsgen"), cwd=d.path,
                                 env=d.env, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN))
            deadline = time.time() + 20
            while len(os.listdir(d.tmp)) < 2 and time.time() < deadline:
                time.sleep(0.01)
            p.send_signal(signal.SIGTERM)
            time.sleep(0.2)
            self.assertIsNone(p.poll())
            p.communicate(b"%%\ns : 'a' ;\n", timeout=20)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(os.listdir(d.tmp), [])
            self.assertEqual(d.files(), [".trk", "gram.y"])
        finally:
            d.close()


class Outputs(unittest.TestCase):
    def test_failed_runs_keep_the_last_good_parser(self):
        d = Dir()
        try:
            self.assertEqual(prsgen(["-v", "gram.y"], d.path, env=d.env).returncode, 0)
            parser, report = d.read("gram.trk"), d.read("y.output")
            # A grammar error.
            d.write("gram.y", "%token NUM\n%%\ns : NUM { write($1) \n")
            p = prsgen(["-v", "gram.y"], d.path, env=d.env)
            self.assertEqual(p.returncode, 1, p.stderr)
            # A write that fails: the file size limit, its signal ignored.
            d.write("gram.y", GOOD)
            p = subprocess.run(["sh", "-c", "trap '' XFSZ; ulimit -f 4; exec prsgen -v gram.y"],
                               cwd=d.path, env=dict(d.env, PATH=BIN + os.pathsep + d.env["PATH"]),
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 2)
            self.assertEqual(p.stderr, 'prsgen: f - cannot write "gram.trk" -Error: File too large\n')
            self.assertEqual(d.read("gram.trk"), parser)
            self.assertEqual(d.read("y.output"), report)
            self.assertEqual(d.files(), ["gram.trk", "gram.y", "y.output"])
            self.assertEqual(os.listdir(d.tmp), [])
        finally:
            d.close()

    def test_permissions_of_the_outputs(self):
        d = Dir()
        try:
            p = subprocess.run(["sh", "-c", "umask 027; exec prsgen gram.y"], cwd=d.path,
                               env=dict(d.env, PATH=BIN + os.pathsep + d.env["PATH"]))
            self.assertEqual(p.returncode, 0)
            self.assertEqual(os.stat(os.path.join(d.path, "gram.trk")).st_mode & 0o7777, 0o640)
            os.chmod(os.path.join(d.path, "gram.trk"), 0o600)
            self.assertEqual(prsgen(["gram.y"], d.path, env=d.env).returncode, 0)
            self.assertEqual(os.stat(os.path.join(d.path, "gram.trk")).st_mode & 0o7777, 0o600)
        finally:
            d.close()

    def test_standard_input(self):
        d = Dir()
        try:
            p = prsgen(["-"], d.path, env=d.env, input=SUM)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(p.stderr, "prsgen: 1 shift/reduce conflict.\n")
            self.assertIn("procedure init()", d.read(".trk"))
        finally:
            d.close()


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
