#!/usr/bin/env python3
"""Writes a tool's parser tables from bison's XML report on its grammar.

    parser_tables.py DESCRIPTION xml=REPORT grammar=Y out=CPP [NAME=VALUE...]

Reads the automaton (lalr_report.py), builds the action, goto and default
reduction tables and finds the syntax-error message of each parse
situation by the kernel items of the states; the grammar's description
(translator/tgram_grammar.py, rtgen/rgram_grammar.py), a module loaded from
its path, says what is the grammar's own:

    SITUATIONS            the messages by parse situation (lalr_report)
    prepare(auto, args, fail) -> grammar
                          checks the report against the grammar's sources
                          and gives grammar.rules (the rules with the
                          symbol names of the situations), grammar.ncols
                          and grammar.column (bison's terminal name -> its
                          column of the action table)
    write(grammar, tables, args)
                          writes the sources that the tool's parser reads,
                          with the helpers of this script (c_string, rows,
                          array, rule_arrays)

Every argument after the description is NAME=VALUE and passed on in args.
"""
import importlib.util
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the shared modules
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lalr_report  # noqa: E402


class Tables:
    """nstates, final, nonterms, nt_index; action[state][column] (a state
    to shift to, -rule to reduce, 0 for an error), goto[state][nonterminal]
    (-1 for none), defred[state] (-1 for none); errmsg[state] (None, a text,
    or ([(token, text)...], default))."""


def c_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def rows(values, per_line):
    """The values as lines of an initialiser, per_line to a line."""
    values = [str(v) for v in values]
    return ["  " + ",".join(values[i:i + per_line]) + "," for i in range(0, len(values), per_line)]


def array(w, decl, values, per_line=24):
    """An initialised array: decl is its declaration up to the "=" sign."""
    w(decl + " = {")
    for line in rows(values, per_line):
        w(line)
    w("};")


def rule_arrays(w, prefix, tables, rules):
    """The left-hand side (its nonterminal) and length of every rule."""
    array(w, "const short %s_r1[%d]" % (prefix, len(rules)), [tables.nt_index[lhs] for lhs, _ in rules], len(rules))
    array(w, "const short %s_r2[%d]" % (prefix, len(rules)), [len(rhs) for _, rhs in rules], len(rules))


def build(auto, grammar, fail):
    t = Tables()
    t.nstates, t.final = auto.nstates, auto.final
    t.nonterms = auto.nonterms
    t.nt_index = {n: i for i, n in enumerate(t.nonterms)}
    t.action = [[0] * grammar.ncols for _ in range(t.nstates)]
    t.goto = [[-1] * len(t.nonterms) for _ in range(t.nstates)]
    t.defred = [-1] * t.nstates
    for n in range(t.nstates):
        for sym, target in auto.shifts[n].items():
            t.action[n][grammar.column[sym]] = target
        for sym, target in auto.gotos[n].items():
            t.goto[n][t.nt_index[sym]] = target
        for sym, rule in auto.reductions[n].items():
            if sym == "$default":
                t.defred[n] = rule
            else:
                t.action[n][grammar.column[sym]] = -rule
    t.errmsg = lalr_report.situation_messages(grammar.rules, auto.kernels, grammar.situations, fail)
    return t


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: parser_tables.py DESCRIPTION xml=REPORT grammar=Y out=CPP [NAME=VALUE...]\n")
        sys.exit(2)
    path = sys.argv[1]
    name = os.path.splitext(os.path.basename(path))[0]

    def fail(msg):
        sys.stderr.write("parser_tables.py (%s): %s\n" % (name, msg))
        sys.exit(1)

    args = {}
    for a in sys.argv[2:]:
        if "=" not in a:
            fail("an argument is not NAME=VALUE: %s" % a)
        k, v = a.split("=", 1)
        args[k] = v
    for k in ("xml", "grammar", "out"):
        if k not in args:
            fail("no %s= argument" % k)
    spec = importlib.util.spec_from_file_location(name, path)
    desc = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(desc)
    auto = lalr_report.read(args["xml"], fail)
    grammar = desc.prepare(auto, args, fail)
    grammar.situations = desc.SITUATIONS
    tables = build(auto, grammar, fail)
    desc.write(grammar, tables, args)


if __name__ == "__main__":
    main()
