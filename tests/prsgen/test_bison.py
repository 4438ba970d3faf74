#!/usr/bin/env python3
"""prsgen against bison, on fixtures, the translator's grammar and a few
hundred seeded random grammars:

- the automaton: prsgen's states are bison's less its accept state (and
  less the states that conflict resolution left unreachable, which bison
  drops), with the same kernels, shifts, gotos, winning actions and counted
  conflicts;
- the parser: prsgen's packed tables, run by the parse loop of its Tark
  parser (oracle.simulate), and bison's own parser with its debug trace
  parse random sentences of the grammar and copies with one token deleted,
  inserted or swapped: valid ones give the same reductions, invalid ones
  fail at the same token.

Usage: test_bison.py BINDIR SOURCEDIR
"""
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import oracle

BIN = SRC = None
HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = range(1, 301)


def prsgen(args, cwd):
    return subprocess.run(["prsgen"] + args, executable=os.path.join(BIN, "prsgen"), cwd=cwd,
                          capture_output=True, text=True)


def translator_grammar():
    """translator/tgram.y without the directives and token aliases that
    prsgen does not read."""
    with open(os.path.join(SRC, "translator", "tgram.y")) as f:
        s = f.read()
    s = re.sub(r"^%define.*\n", "", s, flags=re.M)
    s = re.sub(r"^%expect.*\n", "", s, flags=re.M)
    s = s.replace("%empty", "")
    return re.sub(r'^(%token \w+ \d+) "(?:[^"\\]|\\.)*"', r"\1", s, flags=re.M)


class Outcome:
    def __init__(self):
        self.diffs = []
        self.streams = self.accepted = self.failed = 0
        self.three_way = 0


def check_grammar(text, seed, sentences=8):
    """Runs both tools on one grammar; answers an Outcome."""
    out = Outcome()
    work = tempfile.mkdtemp(prefix="prsgen-bison-")
    try:
        with open(os.path.join(work, "g.y"), "w") as f:
            f.write(text)
        p = prsgen(["-v", "g.y"], work)
        if p.returncode != 0:
            out.diffs.append("prsgen failed: " + p.stderr)
            return out
        with open(os.path.join(work, "y.output")) as f:
            rep = oracle.parse_report(f.read())
        # Bison reads the same rules; its parser gets empty actions.
        btext = oracle.bison_version(text).split("\n%%\n#include")[0] + "\n"
        with open(os.path.join(work, "b.y"), "w") as f:
            f.write(btext)
        bison, btotals = oracle.run_bison_xml(os.path.join(work, "b.y"), work)
        out.diffs += oracle.compare_automata(rep, bison, btotals, oracle.prsgen_totals(p.stderr))
        out.three_way = oracle.compare_automata.three_way
        if out.diffs:
            return out
        with open(os.path.join(work, "g.trk")) as f:
            tables = oracle.read_tables(f.read())
        bcodes = bison[1]
        rules = [rep.rules[n] for n in sorted(rep.rules) if n > 0]
        nts = {a for a, _ in rules}
        tokens = sorted(set(s for _, r in rules for s in r if s not in nts and s != "error"))
        # Sentences avoid the error token, which a lexer never returns.
        usable = [(a, r) for a, r in rules if "error" not in r]
        rng = random.Random(seed)
        streams = []
        for s in oracle.sentences(rng, usable, rep.rules[0][1][0], sentences):
            streams.append(s)
            if tokens:
                streams += oracle.mutations(rng, s, tokens)

        def code(table, name):
            return table[name] if name in table else ord(name[1])

        mine = [oracle.simulate(tables, [code(tables.code, x) for x in s]) for s in streams]
        exe = oracle.build_bison_parser(text, work)
        theirs = oracle.run_bison_parser(exe, [[code(bcodes, x) for x in s] for s in streams])
        for s, a, b in zip(streams, mine, theirs):
            out.streams += 1
            if a[0] == "accept" or b[0] == "accept":
                if a != b:
                    out.diffs.append("%s: prsgen %r, bison %r" % (" ".join(s), a, b))
                out.accepted += a[0] == "accept"
            else:
                if a[1] != b[1]:
                    out.diffs.append("%s: prsgen fails at %d, bison at %d" % (" ".join(s), a[1], b[1]))
                out.failed += 1
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


class AgainstBison(unittest.TestCase):
    def assert_agrees(self, name, text, sentences=8):
        out = check_grammar(text, 1, sentences)
        self.assertEqual(out.diffs, [], name)
        self.assertGreater(out.accepted, 0, name)
        return out

    def test_fixtures(self):
        fixtures = sorted(os.path.join(HERE, "grammars", n) for n in os.listdir(os.path.join(HERE, "grammars")))
        fixtures.append(os.path.join(SRC, "tests", "e2e", "prsgen", "fixtures", "calc.y"))
        for path in fixtures:
            with open(path) as f:
                out = self.assert_agrees(os.path.basename(path), f.read(), 20)
            self.assertGreater(out.failed, 0, path)

    def test_translator_grammar(self):
        text = translator_grammar()
        work = tempfile.mkdtemp(prefix="prsgen-tgram-")
        try:
            with open(os.path.join(work, "tgram.y"), "w") as f:
                f.write(text)
            p = prsgen(["-v", "tgram.y"], work)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(p.stderr, "prsgen: 474 shift/reduce conflicts.\n")
            with open(os.path.join(work, "y.output")) as f:
                report = f.read()
            self.assertTrue(report.endswith("\n\n117 terminals, 54 nonterminals\n220 grammar rules, 382 states\n"),
                            report[-200:])
            self.assertEqual(len(oracle.parse_report(report).states), 382)
            t = subprocess.run([os.path.join(BIN, "tarkt"), "-s", "-c", "tgram.trk"], cwd=work,
                               capture_output=True, text=True)
            self.assertEqual((t.returncode, t.stderr), (0, ""))
            self.assertTrue(os.path.exists(os.path.join(work, "tgram.u")))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        out = self.assert_agrees("tgram.y", text, 30)
        self.assertGreater(out.failed, 0)

    def test_tables_beyond_one_list_literal(self):
        # Two copies of the translator's grammar: a yytable of more than
        # 12,000 values, which one list literal cannot hold for tarkt.
        text = oracle.copies_of(translator_grammar(), 2)
        work = tempfile.mkdtemp(prefix="prsgen-copies-")
        try:
            with open(os.path.join(work, "two.y"), "w") as f:
                f.write(text)
            p = prsgen(["two.y"], work)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(work, "two.trk")) as f:
                tables = oracle.read_tables(f.read())
            self.assertGreater(tables.size, 12000)
            self.assertEqual(len(tables.table), tables.size + 1)
            self.assertEqual(len(tables.check), tables.size + 1)
            t = subprocess.run([os.path.join(BIN, "tarkt"), "-s", "-c", "two.trk"], cwd=work,
                               capture_output=True, text=True)
            self.assertEqual((t.returncode, t.stderr), (0, ""))
            # Six copies do not fit in the 32500 locations.
            with open(os.path.join(work, "six.y"), "w") as f:
                f.write(oracle.copies_of(translator_grammar(), 6))
            p = prsgen(["six.y"], work)
            self.assertEqual(p.returncode, 2)
            self.assertTrue(p.stderr.endswith("prsgen: f - maximum table size exceeded\n"), p.stderr)
            self.assertFalse(os.path.exists(os.path.join(work, "six.trk")))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assert_agrees("two copies of tgram.y", text, 10)

    def test_random_grammars(self):
        def one(seed):
            text, _, _ = oracle.random_grammar(random.Random(seed))
            return seed, text, check_grammar(text, seed)

        totals = Outcome()
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for seed, text, out in pool.map(one, SEEDS):
                self.assertEqual(out.diffs, [], "seed %d:\n%s" % (seed, text))
                totals.streams += out.streams
                totals.accepted += out.accepted
                totals.failed += out.failed
                totals.three_way += out.three_way > 0
        # The material is worth its name: many sentences parse, many copies
        # fail, and few grammars need the three-way allowance.
        self.assertGreater(totals.accepted, 2000)
        self.assertGreater(totals.failed, 2000)
        self.assertLess(totals.three_way, len(SEEDS) // 10)


class ThreeWayCounting(unittest.TestCase):
    """A token with a shift and two reductions: bison counts one
    shift/reduce and one reduce/reduce conflict, prsgen two shift/reduce."""

    def test_counts(self):
        work = tempfile.mkdtemp(prefix="prsgen-3way-")
        try:
            shutil.copy(os.path.join(HERE, "grammars", "three_way.y"), work)
            p = prsgen(["three_way.y"], work)
            self.assertEqual(p.stderr, "prsgen: 2 rules never reduced\nprsgen: 2 shift/reduce conflicts.\n")
            _, totals = oracle.run_bison_xml(os.path.join(work, "three_way.y"), work)
            self.assertEqual(totals, (1, 1))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    SRC = os.path.abspath(sys.argv.pop(2))
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
