#!/usr/bin/env python3
"""prsgen's Java parsers compiled by javac and run by java: the calculator
with the value class, with -s types and with another base class; the names
of the files; the translator's grammar, whose Java tables equal the Tark
parser's value for value.

Usage: test_java.py BINDIR SOURCEDIR
"""
import os
import re
import subprocess
import sys
import unittest

import oracle

BIN = SRC = None
HERE = os.path.dirname(os.path.abspath(__file__))

CALC_INPUT = "1 + 2 * 3\n(1 + 2) * 3\n2 ^ 3 ^ 2\n8 - 3 - 2\n- 2 * 3\n2 ^ 10\n1 + * 2\n4 + 4\n"
CALC_OUTPUT = "7\n9\n512\n3\n-6\n1024\nsyntax error\n8\n"

# Value styles: the prologue and how an action reads and makes a value.
STYLES = {
    "class": ("", lambda x: x + ".ival", lambda e: "new Calcval(" + e + ")"),
    "int": ("", lambda x: x, lambda e: e),
    "Num": ("class Num\n{\n  int v;\n  Num(int v) { this.v = v; }\n}",
            lambda x: x + ".v", lambda e: "new Num(" + e + ")"),
}
PLAIN_MAIN = "  new Calc().yyparse();"


def calculator(style, prologue_extra="", main=PLAIN_MAIN):
    prologue, get, make = STYLES[style]
    with open(os.path.join(HERE, "java", "calc.y.in")) as f:
        text = f.read()
    text = text.replace("@PROLOGUE@", prologue + prologue_extra).replace("@MAIN@", main)
    # Innermost first: @GET(x)@ holds no '@'.
    text = re.sub(r"@GET\((\$\d)\)@", lambda m: get(m.group(1)), text)
    while "@MAKE(" in text:
        text = re.sub(r"@MAKE\(([^@]*)\)@", lambda m: make(m.group(1)), text)
    return text


def run(args, cwd, stdin=None, exe=None):
    return subprocess.run(args, executable=exe, cwd=cwd, input=stdin, capture_output=True, text=True,
                          timeout=240)


def prsgen(args, cwd):
    return run(["prsgen"] + args, cwd, exe=os.path.join(BIN, "prsgen"))


class Work(oracle.Scratch):
    def __init__(self):
        super().__init__("prsgen-java-")

    def files(self):
        return sorted(os.listdir(self.path))


class Calculator(unittest.TestCase):
    def build(self, w, grammar, args, sources=("Calc.java", "Calcval.java")):
        w.write("calc.y", grammar)
        p = prsgen(["-j", "-f", "Calc"] + args + ["calc.y"], w.path)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        c = run(["javac", "-nowarn"] + list(sources), w.path)
        self.assertEqual(c.returncode, 0, c.stderr)

    def test_value_forms(self):
        cases = [
            ("class", [], ("Calc.java", "Calcval.java")),
            ("class", ["-l"], ("Calc.java", "Calcval.java")),
            ("int", ["-s", "int"], ("Calc.java",)),
            ("Num", ["-s", "Num"], ("Calc.java",)),
        ]
        for style, args, sources in cases:
            with self.subTest(style=style, args=args), Work() as w:
                self.build(w, calculator(style), args, sources)
                self.assertEqual(os.path.exists(os.path.join(w.path, "Calcval.java")), style == "class")
                r = run(["java", "Calc"], w.path, CALC_INPUT)
                self.assertEqual((r.stdout, r.stderr), (CALC_OUTPUT, ""))
                # 2,000 nested parentheses: both stacks grow past their first size.
                r = run(["java", "Calc"], w.path, "(" * 2000 + "6*7" + ")" * 2000 + "\n")
                self.assertEqual((r.stdout, r.stderr), ("42\n", ""))
                text = w.read("Calc.java")
                self.assertEqual("//#line" in text, "-l" not in args)
                if style == "class" and not args:
                    self.assertIn("case 4:\n//#line 14 \"calc.y\"\n{ System.out.println(val_peek(1).ival); }"
                                  "\nbreak;\n", text)

    def test_empty_rule_value(self):
        # The default $$ of an empty rule is the value below the bottom of the
        # stack, never a place past its top.
        grammar = ("%%\ns : e e { System.out.println(@GET($1)@ + \" \" + @GET($2)@); } ;\ne : ;\n%%\n"
                   "int yylex() { return 0; }\nvoid yyerror(String s) { }\n"
                   "public static void main(String args[]) { new Calc().yyparse(); }\n")
        for style, args in (("class", []), ("int", ["-s", "int"])):
            with self.subTest(style=style), Work() as w:
                get = STYLES[style][1]
                text = re.sub(r"@GET\((\$\d)\)@", lambda m: get(m.group(1)), grammar)
                self.build(w, text, args, ("Calc.java", "Calcval.java") if style == "class" else ("Calc.java",))
                r = run(["java", "Calc"], w.path)
                self.assertEqual((r.stdout, r.stderr), ("-1 -1\n", ""))

    def test_base_class(self):
        with Work() as w:
            main = "  Calc c = new Calc(true);\n  c.start();\n  c.join();"
            self.build(w, calculator("class", main=main), [])
            r = run(["java", "Calc"], w.path, "2 + 3\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("\n5\n", r.stdout)
            self.assertIn("state 1, reading 257 (NUM)", r.stdout)
            self.assertIn("public void run()", w.read("Calc.java"))
        with Work() as w:
            self.build(w, calculator("class", prologue_extra="class Runner\n{\n}\n"), ["-x", "Runner"])
            text = w.read("Calc.java")
            self.assertIn("public class Calc extends Runner\n", text)
            self.assertNotIn("run()", text)
            self.assertNotIn("public Calc(", text)
            r = run(["java", "Calc"], w.path, CALC_INPUT)
            self.assertEqual((r.stdout, r.stderr), (CALC_OUTPUT, ""))


class Names(unittest.TestCase):
    def test_files_written(self):
        grammar = "%token NUM\n%%\ns : NUM ;\n"
        cases = [
            (["-j"], ["g.y", "parser.java", "parserval.java"]),
            (["-j", "-f", "Calc", "-d"], ["Calc.java", "Calcval.java", "g.y", "ytab.java"]),
            (["-j", "-f", "Calc", "-d", "-b", "out"], ["Calc.java", "Calcval.java", "g.y", "outtab.java"]),
            (["-j", "-s", "int"], ["g.y", "parser.java"]),
            (["-j", "-i"], ["g.trk", "g.y"]),
            (["-i", "-j"], ["g.y", "parser.java", "parserval.java"]),
            (["-vj"], ["g.y", "parser.java", "parserval.java", "y.output"]),
            (["-ddd"], ["g.trk", "g.y", "g_tab.trk"]),
        ]
        for args, files in cases:
            with self.subTest(args=args), Work() as w:
                w.write("g.y", grammar)
                p = prsgen(args + ["g.y"], w.path)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertEqual(w.files(), files)
        with Work() as w:
            w.write("g.y", grammar)
            prsgen(["-ddd", "g.y"], w.path)
            self.assertEqual(w.read("g_tab.trk"), "class Parser(NUM)\ninitially\n   NUM := 257\nend\n")
            prsgen(["-j", "-dd", "g.y"], w.path)
            self.assertEqual(w.read("ytab.java"), "#define NUM 257\n")

    def test_refused(self):
        grammar = "%token NUM\n%%\ns : NUM ;\n"
        with Work() as w:
            w.write("g.y", grammar)
            # A Java parser is one class: its tables cannot go to a file of their own.
            p = prsgen(["-j", "-r", "g.y"], w.path)
            self.assertEqual(p.returncode, 1)
            self.assertTrue(p.stderr.startswith("usage: prsgen"), p.stderr)
            # The value class cannot be created: fatal, and nothing is left.
            os.mkdir(os.path.join(w.path, "parserval.java"))
            p = prsgen(["-j", "g.y"], w.path)
            self.assertEqual((p.returncode, p.stderr),
                             (2, 'prsgen: f - cannot open "parserval.java" -Error: Is a directory\n'))
            self.assertEqual(w.files(), ["g.y", "parserval.java"])

    def test_hash_lines_are_comments(self):
        # javac rejects '#': the renaming lines of -p and the %ident lines
        # are comments in Java.
        with Work() as w:
            w.write("g.y", "%ident \"v1\"\n%token NUM\n%%\ns : NUM ;\n%%\n"
                           "int yylex() { return 0; }\nvoid yyerror(String s) { }\n")
            p = prsgen(["-j", "-p", "xx", "g.y"], w.path)
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            text = w.read("parser.java")
            self.assertIn("\n//#define yyparse xxparse\n//#define yylex xxlex\n", text)
            self.assertNotIn("YYPREFIX", text)
            # So is an %ident line.
            self.assertIn("\n//#ident \"v1\"\n", text)
            c = run(["javac", "-nowarn", "parser.java", "parserval.java"], w.path)
            self.assertEqual(c.returncode, 0, c.stderr)

    def test_java_keyword_token(self):
        with Work() as w:
            w.write("g.y", "%token NUM while\n%%\ns : NUM | while ;\n%%\n"
                           "int yylex() { return 0; }\nvoid yyerror(String s) { }\n")
            p = prsgen(["-j", "g.y"], w.path)
            self.assertEqual((p.returncode, p.stderr),
                             (0, "prsgen: w - the token while is a reserved word and gets no definition\n"))
            text = w.read("parser.java")
            self.assertIn("public final static short NUM=257;\n", text)
            self.assertNotIn("short while", text)
            c = run(["javac", "-nowarn", "parser.java", "parserval.java"], w.path)
            self.assertEqual(c.returncode, 0, c.stderr)


def without_actions(text):
    """A grammar with its prologue, union, tags, actions and epilogue taken
    out, so that its parser compiles in any target language."""
    decls, rules = text.split("\n%%\n", 1)[:2]
    rules = rules.split("\n%%\n", 1)[0]
    decls = re.sub(r"%\{.*?%\}", "", decls, flags=re.S)
    decls = re.sub(r"%union\s*\{.*?\n\}", "", decls, flags=re.S)
    decls = re.sub(r"<\w+>", "", decls)
    decls = "\n".join(l for l in decls.split("\n") if not re.match(r"%(type|code|parse-param|lex-param)\b", l))
    out, i, depth = [], 0, 0
    while i < len(rules):
        c = rules[i]
        if c in "'\"" and depth == 0:
            j = rules.index(c, i + 1)
            out.append(rules[i:j + 1])
            i = j + 1
            continue
        if c == "/" and rules.startswith("/*", i):
            i = rules.index("*/", i) + 2
            continue
        if depth > 0 and c in "'\"":
            j = i + 1
            while rules[j] != c:
                j += 2 if rules[j] == "\\" else 1
            i = j + 1
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0:
            out.append(c)
        i += 1
    return decls + "\n%%\n" + "".join(out)


DUMP = """public class Dump
{
  static void show(String name, short[] a)
  {
    StringBuilder b = new StringBuilder(name);
    for (short v : a) b.append(' ').append(v);
    System.out.println(b);
  }
  public static void main(String args[])
  {
    show("lhs", parser.yylhs); show("len", parser.yylen); show("defred", parser.yydefred);
    show("dgoto", parser.yydgoto); show("sindex", parser.yysindex); show("rindex", parser.yyrindex);
    show("gindex", parser.yygindex); show("table", parser.yytable); show("check", parser.yycheck);
    System.out.println("size " + parser.YYTABLESIZE + " final " + parser.YYFINAL + " errcode "
                       + parser.YYERRCODE + " names " + parser.yyname.length + " rules " + parser.yyrule.length);
    for (String n : parser.yyname) System.out.println(n == null ? "-" : "=" + n);
    for (String r : parser.yyrule) System.out.println("=" + r);
  }
}
"""


class SameTables(unittest.TestCase):
    def check(self, grammar, packed):
        grammar += "\n%%\nint yylex() { return 0; }\nvoid yyerror(String s) { }\n"
        with Work() as w:
            w.write("g.y", grammar)
            p = prsgen(["g.y"], w.path)
            self.assertEqual(p.returncode, 0, p.stderr)
            tark = oracle.read_tables(w.read("g.trk"))
            p = prsgen(["-j", "g.y"], w.path)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual("yyunpack(" in w.read("parser.java"), packed)
            w.write("Dump.java", DUMP)
            c = run(["javac", "-nowarn", "parser.java", "parserval.java", "Dump.java"], w.path)
            self.assertEqual(c.returncode, 0, c.stderr)
            r = run(["java", "Dump"], w.path)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.split("\n")
            for line, name in zip(lines, ("lhs", "len", "defred", "dgoto", "sindex", "rindex", "gindex",
                                          "table", "check")):
                values = line.split()
                self.assertEqual(values[0], name)
                self.assertEqual([int(v) for v in values[1:]], getattr(tark, name), name)
            self.assertEqual(lines[9], "size %d final %d errcode %d names %d rules %d" %
                             (tark.size, tark.final, tark.errcode, len(tark.name), len(tark.rule)))
            strings = [None if l == "-" else l[1:] for l in lines[10:-1]]
            self.assertEqual(strings, tark.name + tark.rule)
            return tark

    def test_translator_grammar(self):
        with open(os.path.join(SRC, "translator", "tgram.y")) as f:
            text = f.read()
        text = re.sub(r"^%(define|expect).*\n", "", text, flags=re.M).replace("%empty", "")
        text = re.sub(r'^(%token \w+ \d+) "(?:[^"\\]|\\.)*"', r"\1", text, flags=re.M)
        self.check(without_actions(text), True)

    def test_small_grammar(self):
        self.check(without_actions(calculator("class")), False)

    def test_large_token_value(self):
        # yyname has an entry for every value up to the largest token's.
        self.check("%token BIG 30000\n%%\ns : BIG | s '+' BIG ;\n", True)

    def test_near_the_table_limit(self):
        # Four copies of the translator's grammar: about 25,000 locations.
        with open(os.path.join(SRC, "translator", "tgram.y")) as f:
            text = f.read()
        text = re.sub(r"^%(define|expect).*\n", "", text, flags=re.M).replace("%empty", "")
        text = re.sub(r'^(%token \w+ \d+) "(?:[^"\\]|\\.)*"', r"\1", text, flags=re.M)
        tables = self.check(oracle.copies_of(without_actions(text), 4), True)
        self.assertGreater(tables.size, 24000)


if __name__ == "__main__":
    SRC = os.path.abspath(sys.argv.pop(2))
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
