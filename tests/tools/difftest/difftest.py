#!/usr/bin/env python3
"""Differential test of tarkc's compiled programs against velmarkx.

Writes random, valid, deterministic Velmar programs from a seed (generators
and goal-directed evaluation, string scanning, lists, tables, sets, records,
co-expressions, large integers, string invocation, error conversion), runs
each on velmarkx (tarkt -s -o v p.trk; ./v) and compiled by tarkc in each
option set (tarkc -s OPTS -o c p.trk; ./c), and compares standard output,
standard error and exit status.  The first difference is reduced (delta
debugging over the statement lists, then replacing expressions by smaller
ones of their kind) while the same option set still differs in the same
way, and printed with its program.

    difftest.py --bin BUILD/bin [--seed N] [--count K | --minutes M]
                [--seeds 3,7,10-20] [--opts default,fa,na,nt,ne,nc,ns]
                [--jobs J] [--work DIR] [--keep-going] [--no-reduce] [--known]
    difftest.py --show SEED        prints the program of SEED

--known adds statements in the shapes of compiled-code faults found by
hand: a numeric string as callee, &errornumber before any error, apply over
a generator, a limitation of a direct call.

Option sets: default (no option), fa (-fa), and na, nt, ne, nc, ns (that
optimisation off); each gets the -f features the program needs (-fl where it
computes large integers, -fe where it converts errors).  Every program ends
normally on velmarkx: loops and recursion are bounded, infinite generators
are limited, and the only run-time errors are those that &error turns into
failure.  The program of a seed depends on the seed alone.

Exit status: 0 no difference, 1 a difference (reported), 2 bad usage, 3 a
program that velmarkx itself does not run cleanly (a fault of the generator
or of the machine; reported too).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

OPTION_SETS = {
    "default": [], "fa": ["-fa"], "na": ["-na"], "nt": ["-nt"],
    "ne": ["-ne"], "nc": ["-nc"], "ns": ["-ns"],
}
RUN_TIMEOUT = 20

# ---------------------------------------------------------------------------
# Program trees.  A node has a kind (what may replace it when reducing), a
# format whose {0}, {1}, ... are its children, and a leaf: the smallest text
# of its kind.  A "keep" node guards what is below it (a bound on a value, a
# limitation of an infinite generator): reduction never lifts a child above
# it.  A Seq is a list of statements or declarations that reduction thins.


class Node:
    __slots__ = ("kind", "fmt", "kids", "keep")

    def __init__(self, kind, fmt, kids=(), keep=False):
        self.kind, self.fmt, self.kids, self.keep = kind, fmt, list(kids), keep

    def render(self):
        return self.fmt.format(*[k.render() for k in self.kids])


class Seq:
    __slots__ = ("items", "sep")

    def __init__(self, items, sep="\n"):
        self.items, self.sep = list(items), sep

    def render(self):
        return self.sep.join(i.render() for i in self.items)


LEAVES = {"i": "1", "g": "1", "s": '"a"', "L": "[1]", "c": "'ab'", "b": "(2 ^ 70)", "cond": "&null"}


def leaf(kind):
    return Node(kind, LEAVES[kind])


class Program:
    """Declarations (records, procedures, globals) and main's statements."""

    def __init__(self, decls, main, features):
        self.decls, self.main, self.features = decls, main, features

    def render(self):
        body = self.main.render()
        parts = [d for d in self.decls.items]
        # Only the declarations the program names: a reduced main drops the
        # procedures and records it no longer uses.
        text_of = {id(d): d.render() for d in parts}
        used, frontier = set(), [body]
        names = {id(d): d.name for d in parts}
        while frontier:
            t = frontier.pop()
            for d in parts:
                if id(d) not in used and re.search(r"\b%s\b" % names[id(d)], t):
                    used.add(id(d))
                    frontier.append(text_of[id(d)])
        out = []
        if "strinv" in self.features and re.search(r'"\(|proc\(|:= "gen\d', body):
            out.append("invocable all")
        out += [text_of[id(d)] for d in parts if id(d) in used]
        out.append("procedure main()\n" + indent(body) + "\nend")
        return "\n".join(out) + "\n"

    def flags(self):
        text = self.render()
        f = []
        if "big" in self.features and re.search(r"\^ ?\d|[0-9]{19}|fact|\*:=", text):
            f.append("-fl")
        if re.search(r"&error\b", text):
            f.append("-fe")
        return f


class Decl(Node):
    __slots__ = ("name",)

    def __init__(self, name, fmt, kids=()):
        super().__init__("decl", fmt, kids)
        self.name = name


def indent(text):
    return "\n".join("  " + line if line else line for line in text.split("\n"))


# ---------------------------------------------------------------------------
# The generator.


class Gen:
    def __init__(self, seed, known=False):
        self.r = random.Random(seed)
        self.known = known
        self.decls = []
        self.features = set()
        self.nstmt = 0
        self.gen_procs = []      # (name, arity): finite generators
        self.fun_procs = []      # (name): one int argument, an int result or failure
        self.records = []        # (name, fields)
        self.nvar = 0

    def pick(self, *xs):
        return self.r.choice(xs)

    def chance(self, p):
        return self.r.random() < p

    def var(self):
        self.nvar += 1
        return "v%d" % self.nvar

    # -- integers (bounded magnitude, may fail) ----------------------------
    def lit(self, lo=-3, hi=20):
        n = self.r.randint(lo, hi)
        return Node("i", "(%d)" % n if n < 0 else str(n)), abs(n)

    def int_(self, d=0, env=()):
        """(node, bound): an integer expression whose magnitude stays below bound."""
        r = self.r.random()
        if d >= 3 or r < 0.25:
            if env and self.chance(0.5):
                return Node("i", self.r.choice(env)), 1000
            return self.lit()
        d += 1
        choices = [
            ("bin", 6), ("neg", 1), ("div", 2), ("cmp", 2), ("size", 2), ("max", 1),
            ("bits", 1), ("fun", 2 if self.fun_procs else 0), ("gen1", 1), ("conv", 1),
            ("if", 1), ("pow", 1), ("ord", 1), ("rec", 1 if self.records else 0),
        ]
        k = self.wpick(choices)
        if k == "bin":
            (a, ba), (b, bb) = self.int_(d, env), self.int_(d, env)
            op = self.pick("+", "-", "*")
            n, bound = Node("i", "({0} %s {1})" % op, [a, b]), (ba * bb if op == "*" else ba + bb)
        elif k == "neg":
            a, ba = self.int_(d, env)
            n, bound = Node("i", "-({0})", [a]), ba
        elif k == "div":
            (a, ba), (b, _) = self.int_(d, env), self.int_(d, env)
            op = self.pick("/", "%")
            n = Node("i", "({0} %s {1})" % op, [a, Node("i", "(({0}) % 7 + 8)", [b], keep=True)])
            bound = ba
        elif k == "cmp":
            (a, ba), (b, bb) = self.int_(d, env), self.int_(d, env)
            op = self.pick("<", "<=", ">", ">=", "=", "~=")
            n, bound = Node("i", "({0} %s {1})" % op, [a, b]), bb
        elif k == "size":
            if self.chance(0.5):
                n, bound = Node("i", "*{0}", [self.str_(d, env)]), 1000
            else:
                n, bound = Node("i", "*{0}", [self.list_(d, env)]), 1000
        elif k == "max":
            (a, ba), (b, bb) = self.int_(d, env), self.int_(d, env)
            n, bound = Node("i", "%s({0}, {1})" % self.pick("max", "min"), [a, b]), max(ba, bb)
            if self.chance(0.3):
                n, bound = Node("i", "abs({0})", [a]), ba
        elif k == "bits":
            (a, ba), (b, bb) = self.int_(d, env), self.int_(d, env)
            f = self.pick("iand", "ior", "ixor")
            n, bound = Node("i", "%s({0}, {1})" % f, [a, b]), 2 * max(ba, bb) + 2
            if self.chance(0.3):
                s = self.r.randint(-3, 4)
                n, bound = Node("i", "ishift({0}, %d)" % s, [a]), ba * 16 + 1
        elif k == "fun":
            name = self.r.choice(self.fun_procs)
            a, _ = self.int_(d, env)
            n, bound = Node("i", "%s({0})" % name, [a]), 100000
        elif k == "gen1":
            n, bound = Node("i", "({0})", [self.gen(d, env)]), 10000
        elif k == "conv":
            a, ba = self.int_(d, env)
            n, bound = Node("i", "integer(string({0}))", [a]), ba
            if self.chance(0.4):
                n = Node("i", "integer({0} || \"\")", [a])
        elif k == "if":
            c = self.cond(d, env)
            (a, ba), (b, bb) = self.int_(d, env), self.int_(d, env)
            n, bound = Node("i", "(if {0} then {1} else {2})", [c, a, b]), max(ba, bb)
        elif k == "pow":
            a, ba = self.int_(d, env)
            e = self.r.randint(1, 3)
            n, bound = Node("i", "({0} ^ %d)" % e, [Node("i", "(({0}) % 30)", [a], keep=True)]), 30 ** e
        elif k == "ord":
            n, bound = Node("i", "ord({0}[1])", [self.str_(d, env)]), 256
        else:  # a record field
            rname, fields = self.r.choice(self.records)
            args = [self.int_(d, env)[0] for _ in fields]
            f = self.r.choice(fields)
            n = Node("i", "%s(%s).%s" % (rname, ", ".join("{%d}" % i for i in range(len(fields))), f), args)
            bound = 100000
        if bound > 100000:
            n, bound = Node("i", "(({0}) % 1009)", [n], keep=True), 1009
        return n, bound

    def wpick(self, choices):
        total = sum(w for _, w in choices)
        x = self.r.uniform(0, total)
        for k, w in choices:
            x -= w
            if x < 0 and w:
                return k
        return [k for k, w in choices if w][-1]

    def sint(self, d=0, env=()):
        return self.int_(d, env)[0]

    def small(self, lo=0, hi=6):
        return Node("i", str(self.r.randint(lo, hi)))

    # -- integer generators (finite, few results) ---------------------------
    def gen(self, d=0, env=()):
        d += 1
        choices = [("to", 4), ("alt", 3), ("bang", 2), ("find", 1), ("user", 2 if self.gen_procs else 0),
                   ("limit", 2), ("arith", 2 if d < 3 else 0), ("conj", 1 if d < 3 else 0),
                   ("seq", 1), ("upto", 1), ("ifg", 1 if d < 3 else 0), ("filter", 2 if d < 3 else 0),
                   ("coexp", 1 if d < 3 else 0), ("key", 1)]
        k = self.wpick(choices)
        if k == "to":
            a = self.r.randint(-2, 4)
            b = a + self.r.randint(-1, 5)
            if self.chance(0.3):
                s = self.pick(1, 2, 3, -1, -2)
                if s < 0:
                    a, b = b, a
                return Node("g", "(%d to %d by %d)" % (a, b, s))
            return Node("g", "(%d to %d)" % (a, b))
        if k == "alt":
            xs = [self.sint(d + 1, env) for _ in range(self.r.randint(2, 3))]
            if self.chance(0.3) and d < 3:
                xs[0] = self.gen(d, env)
            return Node("g", "(" + " | ".join("{%d}" % i for i in range(len(xs))) + ")", xs)
        if k == "bang":
            return Node("g", "!{0}", [self.list_(d, env)])
        if k == "find":
            return Node("g", "find({0}, {1})", [self.str_(d + 1, env), self.str_(d + 1, env)])
        if k == "upto":
            return Node("g", "upto({0}, {1})", [self.cset(), self.str_(d, env)])
        if k == "user":
            name, arity = self.r.choice(self.gen_procs)
            return Node("g", "%s(%s)" % (name, ", ".join(str(self.r.randint(0, 5)) for _ in range(arity))))
        if k == "limit":
            return Node("g", "({0} \\ %d)" % self.r.randint(0, 4), [self.gen(d, env)])
        if k == "arith":
            op = self.pick("+", "-", "*")
            return Node("g", "({0} %s {1})" % op, [self.gen(d + 1, env), self.gen(d + 1, env)])
        if k == "conj":
            return Node("g", "({0} & {1})", [self.gen(d + 1, env), self.gen(d + 1, env)])
        if k == "seq":
            return Node("g", "(seq(%d%s) \\ %d)" % (self.r.randint(-2, 3), self.pick("", ", 2", ", -1"),
                                                      self.r.randint(1, 5)), keep=True)
        if k == "ifg":
            return Node("g", "(if {0} then {1} else {2})", [self.cond(d, env), self.gen(d, env), self.gen(d, env)])
        if k == "filter":
            op = self.pick("<", ">", "~=", "=", ">=")
            return Node("g", "(%d %s {0})" % (self.r.randint(-1, 4), op), [self.gen(d, env)])
        if k == "coexp":
            return Node("g", "(@create {0})", [self.gen(d, env)])
        # key of a table built on the spot, in sorted order
        return Node("g", "key({0})", [self.table_expr(d, env)])

    def table_expr(self, d, env):
        xs = [self.sint(d + 1, env) for _ in range(self.r.randint(1, 3))]
        return Node("T", "table(0, " + ", ".join("{%d}, %d" % (i, i) for i in range(len(xs))) + ")", xs)

    # -- strings ------------------------------------------------------------
    def strlit(self):
        s = "".join(self.r.choice("abcab,. x") for _ in range(self.r.randint(0, 6)))
        return Node("s", '"%s"' % s)

    def cset(self):
        return Node("c", self.pick("'ab'", "'a'", "'bc'", "' .,'", "&lcase", "'xyz'", "&letters", "'a' ++ 'c'"))

    def str_(self, d=0, env=()):
        if d >= 3 or self.chance(0.3):
            return self.strlit()
        d += 1
        k = self.wpick([("cat", 4), ("repl", 1), ("rev", 1), ("sub", 2), ("map", 1), ("str", 2), ("pad", 1),
                        ("trim", 1), ("image", 1), ("cmp", 1), ("char", 1), ("tabscan", 1), ("rec", 1)])
        if k == "cat":
            return Node("s", "({0} || {1})", [self.str_(d, env), self.str_(d, env)])
        if k == "repl":
            return Node("s", "repl({0}, %d)" % self.r.randint(0, 3), [self.str_(d, env)])
        if k == "rev":
            return Node("s", "reverse({0})", [self.str_(d, env)])
        if k == "sub":
            if self.chance(0.5):
                return Node("s", "{0}[{1}]", [self.str_(d, env), Node("i", str(self.r.randint(-3, 4)))])
            return Node("s", "{0}[%d:%d]" % (self.r.randint(-3, 4), self.r.randint(-3, 5)), [self.str_(d, env)])
        if k == "map":
            return Node("s", 'map({0}, "abc", "%s")' % self.pick("xyz", "ABC", "aaa"), [self.str_(d, env)])
        if k == "str":
            return Node("s", "string({0})", [self.sint(d, env)])
        if k == "pad":
            f = self.pick("left", "right", "center")
            return Node("s", '%s({0}, %d, "%s")' % (f, self.r.randint(0, 7), self.pick("*", "-+", " ")),
                        [self.str_(d, env)])
        if k == "trim":
            return Node("s", "trim({0}, %s)" % self.pick("' '", "'a'", "'x '"), [self.str_(d, env)])
        if k == "image":
            return Node("s", "image({0})", [self.pick(self.str_(d, env), self.sint(d, env))])
        if k == "cmp":
            op = self.pick("<<", "==", ">>=", "~==", "<<=")
            return Node("s", "({0} %s {1})" % op, [self.str_(d, env), self.str_(d, env)])
        if k == "char":
            return Node("s", "char(({0}) % 26 + 97)", [self.sint(d, env)], keep=True)
        if k == "tabscan":
            return Node("s", "({0} ? (tab(upto({1})) | tab(0)))", [self.str_(d, env), self.cset()])
        return Node("s", "string(*({0}))", [self.list_(d, env)])

    # -- lists of integers ----------------------------------------------------
    def list_(self, d=0, env=()):
        if d >= 3 or self.chance(0.4):
            xs = [self.sint(d + 1, env) for _ in range(self.r.randint(0, 4))]
            return Node("L", "[" + ", ".join("{%d}" % i for i in range(len(xs))) + "]", xs)
        d += 1
        k = self.wpick([("cat", 2), ("sort", 2), ("sub", 1), ("list", 1), ("every", 1), ("copy", 1)])
        if k == "cat":
            return Node("L", "({0} ||| {1})", [self.list_(d, env), self.list_(d, env)])
        if k == "sort":
            return Node("L", "sort({0})", [self.list_(d, env)])
        if k == "sub":
            return Node("L", "{0}[%d:%d]" % (self.r.randint(1, 3), self.r.randint(1, 4)), [self.list_(d, env)])
        if k == "list":
            return Node("L", "list(%d, {0})" % self.r.randint(0, 3), [self.sint(d, env)])
        if k == "every":
            v = self.var()
            return Node("L", "{{ %s := []; every put(%s, {0}); %s }}" % (v, v, v), [self.gen(d, env)])
        return Node("L", "copy({0})", [self.list_(d, env)])

    # -- conditions -----------------------------------------------------------
    def cond(self, d=0, env=()):
        d += 1
        k = self.wpick([("cmp", 3), ("not", 1), ("null", 1), ("gen", 2), ("str", 1), ("and", 1), ("or", 1)])
        if k == "cmp":
            op = self.pick("<", "<=", ">", "=", "~=")
            return Node("cond", "({0} %s {1})" % op, [self.sint(d, env), self.sint(d, env)])
        if k == "not":
            return Node("cond", "not {0}", [self.cond(d, env) if d < 3 else leaf("cond")])
        if k == "null":
            return Node("cond", self.pick("/&null", "\\&null", "/{0}", "\\{0}"), [self.sint(d, env)])
        if k == "gen":
            return Node("cond", "({0} = {1})", [self.gen(d, env), self.sint(d, env)])
        if k == "str":
            return Node("cond", "({0} == {1})", [self.str_(d, env), self.str_(d, env)])
        if k == "and" and d < 3:
            return Node("cond", "({0} & {1})", [self.cond(d, env), self.cond(d, env)])
        if d < 3:
            return Node("cond", "({0} | {1})", [self.cond(d, env), self.cond(d, env)])
        return leaf("cond")

    # -- large integers -------------------------------------------------------
    def big(self, d=0):
        self.features.add("big")
        if d >= 2 or self.chance(0.3):
            k = self.wpick([("pow", 3), ("lit", 2), ("fact", 1)])
            if k == "pow":
                return Node("b", "(%d ^ %d)" % (self.pick(2, 3, 7, 10, -3), self.r.randint(40, 130)))
            if k == "lit":
                return Node("b", "%s%d" % (self.pick("", "-"), self.r.randint(10 ** 19, 10 ** 30)))
            self.need_fact()
            return Node("b", "fact(%d)" % self.r.randint(21, 40))
        d += 1
        k = self.wpick([("bin", 4), ("neg", 1), ("div", 2), ("mix", 2), ("conv", 1)])
        if k == "bin":
            return Node("b", "({0} %s {1})" % self.pick("+", "-", "*"), [self.big(d), self.big(d)])
        if k == "neg":
            return Node("b", "-({0})", [self.big(d)])
        if k == "div":
            return Node("b", "({0} %s {1})" % self.pick("/", "%"),
                        [self.big(d), self.pick(Node("b", "(({0}) % 1000 + 1001)", [self.big(d)], keep=True),
                                                Node("i", str(self.r.randint(2, 99))))])
        if k == "mix":
            return Node("b", "({0} %s {1})" % self.pick("+", "-", "*"), [self.big(d), self.sint(2)])
        return Node("b", "integer(string({0}))", [self.big(d)])

    # -- statements -----------------------------------------------------------
    def stmt(self, depth=0):
        self.nstmt += 1
        tag = '"s%d"' % self.nstmt
        k = self.wpick([
            ("write", 4), ("every", 4), ("scan", 3), ("list", 2), ("table", 2), ("set", 2), ("record", 2),
            ("coexp", 2), ("big", 2), ("strinv", 2), ("error", 2), ("loop", 2), ("case", 1),
            ("sum", 2), ("strs", 2), ("assign", 2), ("nested", 1 if depth == 0 else 0),
            ("more", 6), ("more2", 5), ("known", 3 if self.known else 0),
        ])
        return getattr(self, "st_" + k)(tag, depth)

    def st_write(self, tag, depth):
        e = self.pick(self.sint(0), self.str_(0), self.sint(0))
        return Node("st", "write(%s, \" \", {0}) | write(%s, \" fails\")" % (tag, tag), [e])

    def st_every(self, tag, depth):
        if self.chance(0.5):
            return Node("st", "every writes(\" \", {0}) do &null\nwrite(%s)" % tag, [self.gen()])
        v = self.var()
        body = self.sint(1, (v,))
        return Node("st", "every %s := {0} do write(%s, \" \", %s, \" \", {1}) | write(%s, \" -\")" % (v, tag, v, tag),
                    [self.gen(), body])

    def st_scan(self, tag, depth):
        s, c = self.str_(1), self.cset()
        k = self.r.randint(0, 5)
        if k == 0:
            body = 'while writes(tab(upto({1})), "|") do move(1)\nwrite(%s, " ", tab(0))' % tag
            kids = [s, c]
        elif k == 1:
            body = 'write(%s, " ", tab(many({1})) | "none", " ", &pos, " ", move({2}) | "short")' % tag
            kids = [s, c, self.small(-2, 4)]
        elif k == 2:
            body = 'every writes(%s, " ", upto({1})) do &null\nwrite(" ", *&subject)' % tag
            kids = [s, c]
        elif k == 3:
            body = ('write(%s, " ", (tab(find({1})) || "<" || move(*{1}) || ">") | "nf", " ", pos(0) | &pos)'
                    % tag)
            kids = [s, self.str_(2)]
        elif k == 4:
            body = ('write(%s, " ", ="%s" | "nomatch", " ", match({1}) | 0, " ", any({2}) | 0)'
                    % (tag, self.pick("a", "ab", "", "x")))
            kids = [s, self.str_(2), self.cset()]
        else:
            body = ('while tab(upto({1})) do {{ writes(move(1) || "") ; if pos({2}) then break }}\n'
                    'write(%s, " ", &pos)' % tag)
            kids = [s, c, self.small(-3, 6)]
        return Node("st", "{0} ? {{\n" + indent(body) + "\n}}", kids)

    def st_list(self, tag, depth):
        v = self.var()
        ops = []
        kids = [self.list_(1)]
        for _ in range(self.r.randint(1, 4)):
            i = len(kids)
            k = self.r.randint(0, 7)
            if k == 0:
                ops.append("put(%s, {%d})" % (v, i)); kids.append(self.sint(1))
            elif k == 1:
                ops.append("push(%s, {%d})" % (v, i)); kids.append(self.sint(1))
            elif k == 2:
                ops.append('writes(" ", pop(%s) | "e")' % v)
            elif k == 3:
                ops.append('writes(" ", pull(%s) | "e")' % v)
            elif k == 4:
                ops.append('writes(" ", %s[{%d}] | "oob")' % (v, i)); kids.append(self.small(-3, 4))
            elif k == 5:
                ops.append('(%s[{%d}] := {%d}) | writes(" noset")' % (v, i, i + 1))
                kids += [self.small(-2, 3), self.sint(1)]
            elif k == 6:
                ops.append('every !%s +:= 1' % v)
            else:
                ops.append('writes(" ", get(%s) | "e")' % v)
        ops.append('every writes(" ", !%s)' % v)
        ops.append('write(" ", %s, " ", *%s)' % (tag, v))
        return Node("st", "%s := {0} | []\n" % v + "\n".join(ops), kids)

    def st_table(self, tag, depth):
        v, x = self.var(), self.var()
        dflt = self.pick("0", "\"\"", "&null")
        upd = {"0": "+:= {1}", "\"\"": "||:= \"x\"", "&null": ":= {1}"}[dflt]
        body = ("%s := table(%s)\n"
                "every %s[{0}] %s\n"
                "every %s := !sort(%s, %d) do writes(\" \", %s[1], \":\", image(%s[2]))\n"
                "write(\" \", %s, \" \", *%s, \" \", image(%s[99]), \" \", member(%s, {2}) | \"no\")"
                % (v, dflt, v, upd, x, v, self.r.randint(1, 2), x, x, tag, v, v, v))
        kids = [self.gen(), self.sint(1), self.sint(1)]
        if self.chance(0.4):
            body += "\ndelete(%s, {3})\nwrite(%s, \" \", *%s)" % (v, tag, v)
            kids.append(self.sint(1))
        return Node("st", body, kids)

    def st_set(self, tag, depth):
        a, b = self.var(), self.var()
        op = self.pick("++", "--", "**")
        body = ("%s := set({0}) | set()\n%s := set({1}) | set()\ninsert(%s, {2})\n"
                "every writes(\" \", !sort(%s %s %s))\n"
                "write(\" \", %s, \" \", *%s, \" \", member(%s, {3}) | \"no\")"
                % (a, b, a, a, op, b, tag, a, b))
        return Node("st", body, [self.list_(1), self.list_(1), self.sint(1), self.sint(1)])

    def st_record(self, tag, depth):
        if not self.records:
            self.new_record()
        rname, fields = self.r.choice(self.records)
        v = self.var()
        args = [self.sint(1) for _ in fields]
        f = self.r.choice(fields)
        body = ("%s := %s(%s) | %s(%s)\n" % (v, rname, ", ".join("{%d}" % i for i in range(len(args))), rname,
                                                ", ".join("0" for _ in fields)) +
                "%s.%s %s {%d}\n" % (v, f, self.pick(":=", "+:=", "-:="), len(args)) +
                "every writes(\" \", !%s)\n" % v +
                "write(\" \", %s, \" \", *%s, \" \", %s[%d], \" \", type(%s))"
                % (tag, v, v, self.r.randint(1, len(fields)), v))
        return Node("st", body, args + [self.sint(1)])

    def st_coexp(self, tag, depth):
        c, x = self.var(), self.var()
        k = self.r.randint(0, 3)
        if k == 0:
            body = ("%s := create {0}\nwhile writes(\" \", @%s)\nwrite(\" \", %s, \" \", *%s)" % (c, c, tag, c))
            kids = [self.gen()]
        elif k == 1:
            body = ("%s := create {0}\n%s := @%s | 0\n%s := ^%s\nwrite(%s, \" \", %s, \" \", @%s | \"done\", \" \", *%s)"
                    % (c, x, c, c, c, tag, x, c, c))
            kids = [self.gen()]
        elif k == 2:
            body = ("%s := create (%s := {0}) * 2\nevery writes(\" \", |@%s \\ 9)\nwrite(\" \", %s, \" \", image(%s))"
                    % (c, x, c, tag, x))
            kids = [self.gen()]
        else:
            body = ("%s := create ((%s := {0}) > {1} | -\\%s)\n"
                    "every writes(\" \", |@%s)\nwrite(\" \", %s, \" \", *%s)" % (c, x, x, c, tag, c))
            kids = [self.gen(), self.sint(2)]
        return Node("st", body, kids)

    def st_big(self, tag, depth):
        self.features.add("big")
        v = self.var()
        self.need_fact()
        k = self.r.randint(0, 3)
        if k == 0:
            return Node("st", "write(%s, \" \", {0})" % tag, [self.big()])
        if k == 1:
            return Node("st", "%s := {0} | 0\nwrite(%s, \" \", %s > {1} | \"le\", \" \", *string(%s), \" \", %s %% 1000, \" \", type(%s))"
                        % (v, tag, v, v, v, v), [self.big(), self.big()])
        if k == 2:
            w = self.var()
            return Node("st", "%s := 1\nevery %s := 1 to %d do %s *:= {0}\nwrite(%s, \" \", %s)"
                        % (v, w, self.r.randint(5, 25), v, tag, v), [self.sint(1, (w,))])
        return Node("st", "%s := {0} | 0\nwrite(%s, \" \", %s / {1}, \" \", -%s, \" \", abs(%s) = %s | \"neg\")"
                    % (v, tag, v, v, v, v), [self.big(), Node("i", str(self.r.randint(1, 50)))])

    def st_strinv(self, tag, depth):
        self.features.add("strinv")
        k = self.r.randint(0, 4)
        if k == 0:
            op = self.pick("+", "-", "*", "<", "||", "|||" if False else "~=", "%")
            if op == "%":
                return Node("st", "write(%s, \" \", \"%%\"({0}, 5) | \"f\")" % tag, [self.sint(1)])
            if op == "||":
                return Node("st", "write(%s, \" \", \"||\"({0}, {1}))" % tag, [self.str_(1), self.str_(1)])
            return Node("st", "write(%s, \" \", \"%s\"({0}, {1}) | \"f\")" % (tag, op), [self.sint(1), self.sint(1)])
        if k == 1:
            op = self.pick("-", "*", "/", "\\")
            if op in ("*",):
                return Node("st", "write(%s, \" \", \"*\"({0}))" % tag, [self.str_(1)])
            if op == "/":
                return Node("st", "write(%s, \" \", image(\"/\"(&null)) | \"f\")" % tag)
            if op == "\\":
                return Node("st", "write(%s, \" \", \"\\\\\"({0}) | \"f\")" % tag, [self.sint(1)])
            return Node("st", "write(%s, \" \", \"-\"({0}))" % tag, [self.sint(1)])
        if k == 2:
            f = self.pick("repl", "reverse", "left", "map")
            args = {"repl": "({0}, 2)", "reverse": "({0})", "left": "({0}, 4)", "map": "({0}, \"ab\", \"ba\")"}[f]
            return Node("st", "write(%s, \" \", \"%s\"%s)" % (tag, f, args), [self.str_(1)])
        if k == 3:
            if not self.gen_procs:
                self.new_gen_proc()
            name, arity = self.r.choice(self.gen_procs)
            p = self.var()
            return Node("st", "%s := \"%s\"\nevery writes(\" \", %s(%s))\nwrite(\" \", %s)"
                        % (p, name, p, ", ".join(str(self.r.randint(0, 4)) for _ in range(arity)), tag))
        op = self.pick("+", "*", "-")
        return Node("st", "write(%s, \" \", proc(\"%s\", 2)({0}, {1}), \" \", image(proc(\"%s\", 2)))"
                    % (tag, op, op), [self.sint(1), self.sint(1)])

    ERRORS = [
        '"abc" + {0}', "[] + {0}", "({0}).a", '"xq"("y")', "repl(\"a\", -1 - ({0} % 2 + 1))",
        "table(0)[[]] + \"q\"", '"a" < {0}', "list(-1 - abs({0}))", "pop({0})", "get(\"s\")",
        "&null + {0}", "-[]", "({0} || [])", "(create 1) + {0}",
    ]

    def st_error(self, tag, depth):
        n = self.r.randint(1, 3)
        errs = [self.r.choice(self.ERRORS) for _ in range(n)]
        lines = ["&error := %d" % self.r.randint(200, 210)]
        kids = []
        for e in errs:
            i = len(kids)
            kids.append(self.sint(2))
            lines.append("(%s) | write(%s, \" \", &errornumber, \" \", &errortext, \" \", image(&errorvalue))"
                         % (e.replace("{0}", "{%d}" % i), tag))
        lines.append("write(%s, \" \", &error)" % tag)
        lines.append("&error := 0")
        return Node("st", "\n".join(lines), kids)

    def st_loop(self, tag, depth):
        v = self.var()
        k = self.r.randint(0, 3)
        n = self.r.randint(0, 6)
        if k == 0:
            return Node("st", "%s := 0\nwhile (%s +:= 1) <= %d do {{ if {0} then next; writes(\" \", %s) }}\nwrite(\" \", %s)"
                        % (v, v, n, v, tag), [self.cond(1, (v,))])
        if k == 1:
            return Node("st", "%s := 0\nrepeat {{ %s +:= 1; if %s > %d | {0} then break; writes(\" \", %s) }}\nwrite(\" \", %s, \" \", %s)"
                        % (v, v, v, n, v, tag, v), [self.cond(1, (v,))])
        if k == 2:
            return Node("st", "%s := %d\nuntil %s <= 0 do writes(\" \", %s -:= 1)\nwrite(\" \", %s)"
                        % (v, n, v, v, tag))
        return Node("st", "%s := 0\nevery %s +:= {0}\nwrite(%s, \" \", %s)" % (v, v, tag, v), [self.gen()])

    def st_case(self, tag, depth):
        return Node("st", "case {0} of {{\n  %d: write(%s, \" a\")\n  \"%s\": write(%s, \" b\")\n  {1}: write(%s, \" c\")\n"
                    "  default: write(%s, \" d\")\n}}" % (self.r.randint(0, 3), tag, self.pick("1", "a", "2"), tag, tag, tag),
                    [self.pick(self.sint(1), self.str_(1)), self.sint(2)])

    def st_sum(self, tag, depth):
        v = self.var()
        return Node("st", "%s := 0\nevery %s +:= {0} do &null\nwrite(%s, \" \", %s, \" \", *[{1}])"
                    % (v, v, tag, v), [self.gen(), self.gen()])

    def st_strs(self, tag, depth):
        v = self.var()
        k = self.r.randint(0, 2)
        if k == 0:
            return Node("st", "%s := {0} | \"\"\n(%s[{1}] := {2}) | writes(\"nosub \")\nwrite(%s, \" \", image(%s))"
                        % (v, v, tag, v), [self.str_(1), self.small(-2, 4), self.str_(2)])
        if k == 1:
            return Node("st", "every write(%s, \" \", {0} || \"=\" || {1})" % tag, [self.str_(1), self.gen()])
        return Node("st", "%s := {0} | \"\"\nwrite(%s, \" \", *%s, \" \", image(%s[2:0] | \"\"), \" \", %s == {1} | \"ne\")"
                    % (v, tag, v, v, v), [self.str_(1), self.str_(1)])

    def st_assign(self, tag, depth):
        a, b = self.var(), self.var()
        k = self.r.randint(0, 2)
        if k == 0:
            return Node("st", "%s := {0} | 0\n%s := {1} | \"\"\n%s :=: %s\nwrite(%s, \" \", %s, \" \", %s)"
                        % (a, b, a, b, tag, a, b), [self.sint(1), self.str_(1)])
        if k == 1:
            return Node("st", "%s := {0} | 0\nevery (%s <- {1}) & write(%s, \" \", %s)\nwrite(%s, \" \", %s)"
                        % (a, a, tag, a, tag, a), [self.sint(1), self.gen()])
        return Node("st", "%s := 1\n%s %s:= {0}\n%s := %s\nwrite(%s, \" \", %s, \" \", %s)"
                    % (a, a, self.pick("+", "-", "*"), b, a, tag, a, b), [self.sint(1)])

    def st_nested(self, tag, depth):
        inner = Seq([self.stmt(depth + 1) for _ in range(self.r.randint(1, 3))])
        k = self.r.randint(0, 1)
        if k == 0:
            return Node("st", "if {0} then {{\n{1}\n}} else write(%s, \" else\")" % tag, [self.cond(1), IndentSeq(inner)])
        v = self.var()
        return Node("st", "every %s := %s do {{\n{0}\n}}" % (v, "(1 to %d)" % self.r.randint(1, 2)), [IndentSeq(inner)])

    def st_more(self, tag, depth):
        v, w = self.var(), self.var()
        k = self.r.randint(0, 15)
        if k == 0:  # apply with a list of values
            if not self.fun_procs:
                self.new_fun_proc()
            return Node("st", "write(%s, \" \", %s ! [{0}]) | write(%s, \" f\")" % (tag, self.r.choice(self.fun_procs), tag),
                        [self.sint(1)])
        if k == 1:  # a procedure with a list parameter
            self.need_decl("va", "procedure va(a, b[])\n  local s\n  s := \\a | 0\n  every s +:= !b\n  return s * 10 + *b\nend")
            xs = [self.sint(2) for _ in range(self.r.randint(0, 4))]
            return Node("st", "write(%s, \" \", va(%s)) | write(%s, \" f\")"
                        % (tag, ", ".join("{%d}" % i for i in range(len(xs))), tag), xs)
        if k == 2:  # reversible exchange and assignment
            return Node("st", "%s := {0} | 0\n%s := {1} | 1\nevery (%s <-> %s) & write(%s, \" \", %s, \" \", %s) & (%s > %s)\n"
                        "write(%s, \" \", %s, \" \", %s)" % (v, w, v, w, tag, v, w, v, w, tag, v, w),
                        [self.sint(1), self.sint(1)])
        if k == 3:  # sections
            return Node("st", "%s := {0} | \"\"\nwrite(%s, \" \", %s[%d+:%d] | \"-\", \" \", %s[%d-:%d] | \"-\", \" \", %s[-1] | \"-\")"
                        % (v, tag, v, self.r.randint(1, 4), self.r.randint(0, 3), v, self.r.randint(1, 6),
                           self.r.randint(0, 3), v), [self.str_(1)])
        if k == 4:  # transmission to and from a co-expression
            return Node("st", "%s := create {{ every %s := {0} do %s @ &source }}\n%s := []\nevery 1 to %d do put(%s, @%s)\n"
                        "every writes(\" \", image(!%s))\nwrite(\" \", %s)"
                        % (v, w, w, w, self.r.randint(1, 6), w, v, w, tag), [self.gen()])
        if k == 5:  # nested scanning
            return Node("st", "{0} ? {{\n  %s := tab(upto({1}) | 0)\n  %s ? write(%s, \" \", tab(many({1})) | \"none\", \" \", &pos)\n"
                        "  write(%s, \" \", &pos, \" \", image(&subject))\n}}" % (v, v, tag, tag),
                        [self.str_(1), self.cset()])
        if k == 6:  # &pos and &subject assigned
            return Node("st", "{0} ? {{\n  (&pos := {1}) | writes(\"nopos \")\n  write(%s, \" \", tab(0), \" \", &pos)\n"
                        "  &subject := {2}\n  write(%s, \" \", &pos, \" \", move(1) | \"end\")\n}}" % (tag, tag),
                        [self.str_(1), self.small(-3, 5), self.str_(1)])
        if k == 7:  # numeric strings
            return Node("st", "write(%s, \" \", \"%d\" + {0}, \" \", +\" %d \", \" \", numeric(\"%s\") | \"nn\", \" \", \"3\" < {0} | \"ge\")"
                        % (tag, self.r.randint(-50, 50), self.r.randint(0, 99), self.pick("12", "x", "-4", "3.5", "1e2", "")),
                        [self.sint(1)])
        if k == 8:  # reals
            return Node("st", "write(%s, \" \", {0} / 4.0, \" \", real({0}) * 1.5, \" \", integer({0} * 1.7), \" \", {0} < 2.5 | \"ge\")"
                        % tag, [self.sint(1)])
        if k == 9:  # mutual recursion
            self.need_decl("iseven", "procedure iseven(n)\n  if n <= 0 then return \"even\"\n  return isodd(n - 1)\nend")
            self.need_decl("isodd", "procedure isodd(n)\n  if n <= 0 then return \"odd\"\n  return iseven(n - 1)\nend")
            return Node("st", "write(%s, \" \", iseven(({0}) %% 40))" % tag, [self.sint(1)])
        if k == 10:  # a global changed by a procedure
            self.need_decl("gcount", "global gcount")
            self.need_decl("bump", "procedure bump(n)\n  /gcount := 0\n  gcount +:= n\n  return gcount\nend")
            return Node("st", "every bump({0})\nwrite(%s, \" \", gcount, \" \", bump(1))" % tag, [self.gen()])
        if k == 11:  # structures in structures
            return Node("st", "%s := table()\nevery %s := {0} do {{ /%s[%s %% 3] := []; put(%s[%s %% 3], %s) }}\n"
                        "every %s := !sort(%s) do writes(\" \", %s[1], \":\", *%s[2], \":\", %s[2][1])\nwrite(\" \", %s)"
                        % (v, w, v, w, v, w, w, w, v, w, w, w, tag), [self.gen()])
        if k == 12:  # assignment through generated variables
            return Node("st", "%s := {0} | []\nevery !%s := {1}\nevery %s[1 to 2] +:= 1\nevery writes(\" \", !%s)\nwrite(\" \", %s)"
                        % (v, v, v, v, tag), [self.list_(1), self.sint(1)])
        if k == 13:  # sortf on records
            if not self.records:
                self.new_record()
            rname, fields = self.r.choice(self.records)
            return Node("st", "%s := []\nevery %s := {0} do put(%s, %s(%s))\nevery writes(\" \", (!sortf(%s, %d))[%d])\nwrite(\" \", %s)"
                        % (v, w, v, rname, ", ".join("-%s * %d" % (w, i + 1) for i in range(len(fields))), v,
                           self.r.randint(1, len(fields)), self.r.randint(1, len(fields)), tag), [self.gen()])
        if k == 14:  # string generators and concatenation in place
            return Node("st", "%s := \"\"\nevery %s ||:= !{0} || \"-\"\nwrite(%s, \" \", %s, \" \", *%s, \" \", (/%s := 3) | \"set\")"
                        % (v, v, tag, v, v, w), [self.str_(1)])
        return Node("st", "%s := repeat {{ if {0} then break {1}; break -1 }}\nwrite(%s, \" \", %s)" % (v, tag, v),
                    [self.cond(1), self.sint(1)])

    EDGES = ["9223372036854775807 + {0}", "-9223372036854775807 - 1 - {0}", "-(-9223372036854775807 - {0})",
             "9223372036854775807 * ({0} + 2)", "(-9223372036854775807 - 1) / -1", "(-9223372036854775807 - 1) % -1",
             "(2 ^ 63) - {0}", "-(2 ^ 63) + {0}", "4611686018427387904 * 2", "(2 ^ 31 + 1) * (2 ^ 32)",
             "abs(-9223372036854775807 - 1)", "(2 ^ 64) / (2 ^ 32)", "(2 ^ 62 + 2 ^ 62) - 1"]

    def st_more2(self, tag, depth):
        v, w = self.var(), self.var()
        k = self.r.randint(0, 10)
        if k == 0:  # a co-expression works on copies of the locals
            return Node("st", "%s := {0} | 0\n%s := create (%s +:= 1)\nwrite(%s, \" \", @%s, \" \", @%s | \"done\", \" \", %s)"
                        % (v, w, v, tag, w, w, v), [self.sint(1)])
        if k == 1:  # a generator that scans its argument
            self.need_decl("words", "procedure words(s)\n  local w\n  s ? while tab(upto(&letters)) do {\n    w := tab(many(&letters))\n    suspend w\n  }\nend")
            return Node("st", "every writes(\" \", words({0}))\nwrite(\" \", %s)" % tag, [self.str_(1)])
        if k == 2:  # a recursive generator
            self.need_decl("rgen", "procedure rgen(n)\n  if n > 0 then {\n    suspend n\n    suspend rgen(n - 1) * 2\n  }\nend")
            return Node("st", "every writes(\" \", rgen({0}))\nwrite(\" \", %s)" % tag, [self.small(0, 6)])
        if k == 3:  # record fields by name and generated
            if not self.records:
                self.new_record()
            rname, fields = self.r.choice(self.records)
            return Node("st", "%s := %s(%s)\n%s[\"%s\"] := {0}\nevery !%s +:= 1\nwrite(%s, \" \", %s[\"%s\"], \" \", %s[-1], \" \", %s[\"zz\"] | \"nofield\")"
                        % (v, rname, ", ".join("%d" % i for i in range(len(fields))), v, self.r.choice(fields), v,
                           tag, v, self.r.choice(fields), v, v), [self.sint(1)])
        if k == 4:  # large integers by the word's edges
            self.features.add("big")
            e = self.r.choice(self.EDGES)
            return Node("st", "write(%s, \" \", %s)" % (tag, e.replace("{0}", "{0}")), [self.small(0, 3)])
        if k == 5:  # ranges and bits of large integers
            self.features.add("big")
            return Node("st", "every writes(\" \", (2 ^ %d) + (0 to {0}))\nwrite(\" \", %s, \" \", iand(2 ^ 70 + {1}, 255), \" \", ishift(1, %d), \" \", ixor(2 ^ 65, 2 ^ 65 + {1}))"
                        % (self.r.randint(62, 66), tag, self.r.randint(60, 70)), [self.small(0, 3), self.sint(1)])
        if k == 6:  # an error converted inside a procedure
            self.need_decl("bad", "procedure bad(x)\n  return x + \"z\"\nend")
            return Node("st", "&error := 100\nbad({0}) | write(%s, \" \", &errornumber, \" \", image(&errorvalue), \" \", &error)\n&error := 0"
                        % tag, [self.sint(1)])
        if k == 7:  # radix and real literals
            return Node("st", "write(%s, \" \", 16rFF + {0}, \" \", 2r101 * 36rZ, \" \", \"8r17\" + 0, \" \", 1e3, \" \", 2.5e-1 * 4)" % tag,
                        [self.sint(1)])
        if k == 8:  # sorting values of several types
            return Node("st", "every writes(\" \", image(!sort([{0}, {1}, 2.5, &null, 'c', \"b\", -1])))\nwrite(\" \", %s)" % tag,
                        [self.sint(1), self.str_(1)])
        if k == 9:  # large integers and reals, strings and comparisons
            self.features.add("big")
            return Node("st", "%s := {0}\nwrite(%s, \" \", real(%s) > 0.0 | \"neg\", \" \", *string(%s), \" \", %s = %s + 0, \" \", %s ~= -%s | \"zero\", \" \", integer(string(%s) || \"0\") / 10 = %s)"
                        % (v, tag, v, v, v, v, v, v, v, v), [self.big()])
        return Node("st", "%s := [{0}, {1}] | [1, 2]\nwrite(%s, \" \", (%s[1] < %s[2]) | \"ge\", \" \", max(%s[1], %s[2]), \" \", image(%s[1] === %s[1]))"
                    % (v, tag, v, v, v, v, v, v), [self.big(), self.big()])

    def st_known(self, tag, depth):
        """The shapes of compiled-code faults known today (run with --known)."""
        k = self.r.randint(0, 4)
        if k == 0:
            self.features.add("strinv")
            return Node("st", "write(%s, \" \", \"%d\"({0}, {1}) | \"f\")" % (tag, self.r.randint(1, 2)),
                        [self.str_(1), self.str_(1)])
        if k == 1:
            return Node("st", "write(%s, \" \", image(&errornumber) | \"fails\")" % tag)
        self.need_decl("add2", "procedure add2(a, b)\n  return a + b\nend")
        if k == 2:
            return Node("st", "every write(%s, \" \", add2 ! [{0}, {1}])" % tag, [self.gen(1), self.sint(1)])
        if k == 3:
            return Node("st", "every write(%s, \" \", {0} || (add2 ! [{1}, {2}]))" % tag,
                        [self.str_(1), self.gen(1), self.sint(1)])
        self.need_decl("ident", "procedure ident(x)\n  return x\nend")
        return Node("st", "write(%s, \" \", ident({0}) \\ 1)" % tag, [self.sint(1)])

    def need_decl(self, name, text):
        if not any(getattr(d, "name", "") == name for d in self.decls):
            self.decls.append(Decl(name, text.replace("{", "{{").replace("}", "}}")))

    # -- declarations ---------------------------------------------------------
    def new_record(self):
        name = "rec%d" % (len(self.records) + 1)
        fields = ["f%d" % i for i in range(1, self.r.randint(2, 4))]
        self.records.append((name, fields))
        self.decls.append(Decl(name, "record %s(%s)" % (name, ", ".join(fields))))

    def new_gen_proc(self):
        name = "gen%d" % (len(self.gen_procs) + 1)
        arity = self.r.randint(1, 2)
        self.gen_procs.append((name, arity))
        k = self.r.randint(0, 2)
        if k == 0:
            b = "b" if arity == 2 else "a + 2"
            body = ("every i := a to %s do\n    if i %% 2 = 0 then suspend i * {0} else suspend -i" % b)
            kids = [self.small(1, 4)]
        elif k == 1:
            body = "suspend a | (a + 1) | {0}\n  if a > 2 then fail\n  suspend 100 + a"
            kids = [self.small(-2, 9)]
        else:
            body = "local x\n  x := a\n  while x > 0 do {{ suspend x; x -:= 2 }}\n  return {0}"
            kids = [self.small(0, 5)]
        params = "a" if arity == 1 else "a, b"
        self.decls.append(Decl(name, "procedure %s(%s)\n  %s\nend" % (name, params, body), kids))

    def new_fun_proc(self):
        name = "fun%d" % (len(self.fun_procs) + 1)
        k = self.r.randint(0, 3)
        if k == 0:  # bounded recursion
            body = ("if n <= 0 then return {0}\n  if n > 15 then n := n %% 15\n  return %s(n - 1) %s n"
                    % (name, self.pick("+", "-")))
            kids = [self.small(0, 9)]
        elif k == 1:  # fails for some arguments
            body = "if n > {0} then return n * 2\n  else if n < -1 then return -n"
            kids = [self.small(0, 5)]
        elif k == 2:  # static counter
            body = "static k\n  initial k := {0}\n  k +:= 1\n  return k + n % 10"
            kids = [self.small(0, 5)]
        else:  # a local list and a generator
            body = "local l\n  l := []\n  every put(l, (1 to 3) + n % 50)\n  return l[2] + *l"
            kids = []
        self.fun_procs.append(name)
        self.decls.append(Decl(name, "procedure %s(n)\n  %s\nend" % (name, body), kids))

    def need_fact(self):
        self.need_decl("fact", "procedure fact(n)\n  local f\n  f := 1\n  every f *:= 2 to n\n  return f\nend")

    def program(self):
        for _ in range(self.r.randint(0, 2)):
            self.new_gen_proc()
        for _ in range(self.r.randint(0, 2)):
            self.new_fun_proc()
        for _ in range(self.r.randint(0, 2)):
            self.new_record()
        main = Seq([self.stmt() for _ in range(self.r.randint(6, 14))])
        return Program(Seq(self.decls), main, self.features)


class IndentSeq(Node):
    """A statement list inside braces: indented."""

    def __init__(self, seq):
        super().__init__("block", "", [])
        self.seq = seq

    def render(self):
        return indent(self.seq.render())


def program_of(seed, known=False):
    return Gen(seed, known).program()


# ---------------------------------------------------------------------------
# Running.


class Runner:
    def __init__(self, bindir, work, jobs):
        self.bindir, self.work = os.path.abspath(bindir), work
        self.slots = threading.BoundedSemaphore(jobs)   # programs that run at once
        self.env = dict(os.environ)
        self.env["PATH"] = self.bindir + os.pathsep + self.env.get("PATH", "")
        for k in ("TRACE", "VELMAR_TRACE"):
            self.env.pop(k, None)

    def run(self, text, optset, flags):
        """(kind, stdout, stderr, status) of text on velmarkx (optset None) or compiled."""
        with self.slots:
            return self.run1(text, optset, flags)

    def run1(self, text, optset, flags):
        d = tempfile.mkdtemp(prefix="dt", dir=self.work)
        try:
            src = os.path.join(d, "p.trk")
            with open(src, "w") as f:
                f.write(text)
            if optset is None:
                build = [os.path.join(self.bindir, "tarkt"), "-s", "-o", "v", "p.trk"]
                exe = "./v"
            else:
                build = [os.path.join(self.bindir, "tarkc"), "-s"] + OPTION_SETS[optset] + flags + ["-o", "c", "p.trk"]
                exe = "./c"
            try:
                b = subprocess.run(build, cwd=d, env=self.env, capture_output=True, timeout=300)
            except subprocess.TimeoutExpired:
                return ("build", "", "build timed out", -1)
            if b.returncode != 0:
                return ("build", b.stdout.decode(errors="replace"), b.stderr.decode(errors="replace"), b.returncode)
            try:
                p = subprocess.run([exe], cwd=d, env=self.env, capture_output=True, timeout=RUN_TIMEOUT,
                                   stdin=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                return ("timeout", "", "", -1)
            return ("ran", p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), p.returncode)
        finally:
            shutil.rmtree(d, ignore_errors=True)


def difference(ref, got):
    """None, or what differs between velmarkx's result ref and got, as a signature."""
    if got[0] != "ran":
        return (got[0], got[3])
    if ref[3] != got[3]:
        return ("status", got[3])
    if ref[2] != got[2]:
        return ("stderr",)
    if ref[1] != got[1]:
        return ("stdout",)
    return None


def clean(ref):
    return ref[0] == "ran" and ref[3] == 0 and ref[2] == ""


# ---------------------------------------------------------------------------
# Reduction: ddmin over each statement list, then each expression replaced by
# a smaller one of its kind, until nothing changes.


def slots(prog):
    """Every place in prog's tree: (getter, setter) pairs, outermost first."""
    out = []

    def walk(node):
        if isinstance(node, Seq):
            out.append(("seq", node))
            for it in node.items:
                walk(it)
        elif isinstance(node, IndentSeq):
            walk(node.seq)
        elif isinstance(node, Node):
            for i, k in enumerate(node.kids):
                out.append(("kid", node, i))
                walk(k)
    walk(prog.decls)
    walk(prog.main)
    return out


def same_kind_below(node, kind):
    """The nodes of kind below node, not past a keep node."""
    found = []

    def walk(n):
        if isinstance(n, Node) and not isinstance(n, IndentSeq):
            for k in n.kids:
                if isinstance(k, Node) and not isinstance(k, IndentSeq):
                    if k.kind == kind or (kind == "g" and k.kind == "i"):
                        found.append(k)
                    if not k.keep:
                        walk(k)
    if not node.keep:
        walk(node)
    return found


def size(node):
    if isinstance(node, Seq):
        return sum(size(i) for i in node.items) + 1
    if isinstance(node, IndentSeq):
        return size(node.seq)
    if isinstance(node, Node):
        return 1 + sum(size(k) for k in node.kids)
    return 1


class Reducer:
    def __init__(self, prog, test, pool):
        self.prog, self.test, self.pool = prog, test, pool
        self.seen = set()

    def first_true(self, candidates):
        """The index of the first candidate (an apply and an undo) that keeps the difference."""
        now = self.prog.render()
        futures = []
        for apply, undo in candidates:
            apply()
            text, flags = self.prog.render(), self.prog.flags()
            undo()
            if text == now or text in self.seen:
                futures.append(None)   # no change, or tried before and lost the difference
            else:
                futures.append((text, self.pool.submit(self.test, text, flags)))
        for i, fu in enumerate(futures):
            if fu is None:
                continue
            if fu[1].result():
                for g in futures[i + 1:]:
                    if g:
                        g[1].cancel()
                return i
            self.seen.add(fu[0])
        return None

    def ddmin(self, seq):
        n = 2
        changed = False
        while len(seq.items) >= 1:
            items = seq.items
            chunk = max(1, (len(items) + n - 1) // n)
            parts = [items[i:i + chunk] for i in range(0, len(items), chunk)]
            cands = []
            for i in range(len(parts)):
                keep = [x for j, p in enumerate(parts) if j != i for x in p]
                cands.append(self.setter(seq, keep, items))
            if len(parts) > 1:
                for p in parts:
                    cands.append(self.setter(seq, p, items))
            i = self.first_true(cands)
            if i is not None:
                cands[i][0]()
                changed = True
                if i >= len(parts):
                    n = 2
                else:
                    n = max(n - 1, 2)
                continue
            if chunk == 1:
                break
            n = min(len(items), n * 2)
        return changed

    @staticmethod
    def setter(seq, new, old):
        def apply():
            seq.items = list(new)

        def undo():
            seq.items = list(old)
        return apply, undo

    def replace_pass(self):
        changed = False
        for s in slots(self.prog):
            if s[0] != "kid":
                continue
            _, parent, i = s
            old = parent.kids[i]
            if not isinstance(old, Node) or isinstance(old, IndentSeq) or old.kind not in LEAVES:
                continue
            repl = []
            if old.render() != LEAVES[old.kind]:
                repl.append(leaf(old.kind))
            repl += sorted(same_kind_below(old, old.kind), key=size)
            cands = []
            for r in repl:
                def apply(p=parent, i=i, r=r):
                    p.kids[i] = r

                def undo(p=parent, i=i, o=old):
                    p.kids[i] = o
                cands.append((apply, undo))
            if not cands:
                continue
            j = self.first_true(cands)
            if j is not None:
                cands[j][0]()
                changed = True
        return changed

    def run(self):
        while True:
            changed = False
            for s in slots(self.prog):
                if s[0] == "seq":
                    changed |= self.ddmin(s[1])
            changed |= self.replace_pass()
            if not changed:
                return self.prog


# ---------------------------------------------------------------------------


def show(result):
    kind, out, err, status = result
    if kind == "build":
        return "build failed (status %s)\n%s%s" % (status, out, err)
    if kind == "timeout":
        return "timed out after %d s" % RUN_TIMEOUT
    return "status %s\n--- stdout\n%s--- stderr\n%s" % (status, out, err)


def parse_seeds(text):
    """The seeds of "3,7,10-20"."""
    seeds = []
    for part in text.split(","):
        lo, sep, hi = part.strip().partition("-")
        if sep:
            seeds += range(int(lo), int(hi) + 1)
        elif part.strip():
            seeds.append(int(lo))
    return seeds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", help="the build's bin folder (tarkt, tarkc, velmarkx)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=10)
    ap.add_argument("--seeds", help="seeds and ranges, as 3,7,10-20 (instead of --seed/--count)")
    ap.add_argument("--minutes", type=float, help="run seeds from --seed on for this long")
    ap.add_argument("--opts", default="default,fa,na,nt,ne,nc,ns")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--work", help="scratch folder (default: a temporary one)")
    ap.add_argument("--keep-going", action="store_true", help="report every difference, not the first")
    ap.add_argument("--no-reduce", action="store_true")
    ap.add_argument("--known", action="store_true",
                    help="also write the shapes of the compiled-code faults known today")
    ap.add_argument("--show", type=int, metavar="SEED", help="print the program of SEED and its tarkc flags")
    a = ap.parse_args()
    if a.show is not None:
        p = program_of(a.show, a.known)
        sys.stdout.write("# tarkc: %s\n" % " ".join(p.flags()) + p.render())
        return 0
    if not a.bin:
        ap.error("--bin is required")
    if a.jobs < 1:
        ap.error("--jobs: at least 1")
    opts = [o for o in a.opts.split(",") if o]
    for o in opts:
        if o not in OPTION_SETS:
            ap.error("--opts: no option set %s (%s)" % (o, " ".join(OPTION_SETS)))
    for prog in ("tarkt", "tarkc"):
        if not os.access(os.path.join(a.bin, prog), os.X_OK):
            ap.error("--bin: no %s in %s" % (prog, a.bin))
    work = a.work or tempfile.mkdtemp(prefix="difftest")
    os.makedirs(work, exist_ok=True)
    runner = Runner(a.bin, os.path.abspath(work), a.jobs)
    if a.seeds:
        try:
            seeds = parse_seeds(a.seeds)
        except ValueError:
            ap.error("--seeds: a comma-separated list of seeds and ranges (3,7,10-20) expected")
    elif a.minutes:
        seeds = None
    else:
        seeds = list(range(a.seed, a.seed + a.count))
    deadline = time.time() + a.minutes * 60 if a.minutes else None
    status = 0
    ran = 0
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs)
    try:
        def seed_iter():
            if seeds is not None:
                yield from seeds
            else:
                s = a.seed
                while time.time() < deadline:
                    yield s
                    s += 1

        def check(seed):
            prog = program_of(seed, a.known)
            text, flags = prog.render(), prog.flags()
            ref = runner.run(text, None, flags)
            if not clean(ref):
                return seed, prog, ref, None, None
            futs = [(o, pool_inner.submit(runner.run, text, o, flags)) for o in opts]
            for o, f in futs:
                got = f.result()
                if difference(ref, got):
                    return seed, prog, ref, o, got
            return seed, prog, ref, None, "ok"

        pool_inner = concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs)
        it = seed_iter()
        pending = []
        outer = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs // 2))
        done_all = False
        while True:
            while not done_all and len(pending) < max(2, a.jobs):
                try:
                    pending.append(outer.submit(check, next(it)))
                except StopIteration:
                    done_all = True
            if not pending:
                break
            fu = pending.pop(0)
            seed, prog, ref, o, got = fu.result()
            ran += 1
            if got == "ok":
                print("seed %d: same in %s" % (seed, ",".join(opts)), flush=True)
                continue
            if o is None:
                print("seed %d: velmarkx does not run the program cleanly: %s" % (seed, show(ref)))
                print(prog.render(), flush=True)
                status = 3
            else:
                report(seed, prog, ref, o, got, runner, pool, a.no_reduce)
                status = status or 1
            if not a.keep_going:
                for p in pending:
                    p.cancel()
                break
        outer.shutdown(wait=False, cancel_futures=True)
        pool_inner.shutdown(wait=False, cancel_futures=True)
    finally:
        pool.shutdown(wait=False, cancel_futures=True)
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    print("%d program(s) run, %s" % (ran, "no difference" if status == 0 else "differences found"))
    return status


def report(seed, prog, ref, optset, got, runner, pool, no_reduce):
    sig = difference(ref, got)
    print("seed %d: option set %s differs (%s)" % (seed, optset, " ".join(map(str, sig))), flush=True)
    if not no_reduce:
        def test(text, flags):
            r = runner.run(text, None, flags)
            if not clean(r):
                return False
            return difference(r, runner.run(text, optset, flags)) == sig
        prog = Reducer(prog, test, pool).run()
        ref = runner.run(prog.render(), None, prog.flags())
        got = runner.run(prog.render(), optset, prog.flags())
    flags = " ".join(OPTION_SETS[optset] + prog.flags())
    print("--- program (%s; tarkc -s %s)" % ("reduced" if not no_reduce else "as generated", flags))
    sys.stdout.write(prog.render())
    print("--- velmarkx:", show(ref), sep="\n")
    print("--- compiled (%s):" % (optset), show(got), sep="\n", flush=True)


if __name__ == "__main__":
    sys.exit(main())
