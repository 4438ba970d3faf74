#!/usr/bin/env python3
"""Writes the kit's operation source for rtgen: one short declaration per
line of the routine lists (vm/*/*.def) and per row of the operator list,
each of whose bodies calls the routine through the kit's adapter.

    rsources.py SOURCE_DIR ABSTRACT_TABLE OUTPUT [HAND_DECLARATIONS]

The abstract clause of every operation comes from the hand-kept table
(rt/abstract.def). An operation without a row, or a row without an
operation, is an error: the kit and the routine lists cannot drift apart.
The hand-written declarations (rt/inline.r: operations with in-line code)
replace the generated stub of the same kind and name; each must name a
routine of the lists, once, with the list's operand count. Declarations
that differ only in a few words are written once, as a template, and
expanded row by row (expand_templates) before they are checked.
"""
import glob
import os
import re
import shlex
import sys

# The operations that the operator list has no row for: the kit's own
# routines for "..." of two operands, for "[...]" and for the conjunction
# "&" (the interpreter's translator makes control code of it instead).

EXTRA_OPERATORS = [("to", "...", 2, "values", "gen"), ("llist", "[...]", -1, "values", "single"),
                   ("conj", "&", 2, "vars", "single")]


def fail(msg):
    sys.stderr.write("rsources: " + msg + "\n")
    sys.exit(1)


def read_lists(src):
    ops = []  # (kind, name, nparams, underef, generator)
    for d in sorted(glob.glob(os.path.join(src, "vm", "*", "*.def"))):
        with open(d, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"(FUNCTION|FUNCTION_V)\((\w+),\s*\w+,\s*(-?\d+),\s*(\d+),\s*(\w+)\)", line)
                if m:
                    ops.append(("f", m.group(2), int(m.group(3)), int(m.group(4)), m.group(5) == "generator"))
                    continue
                m = re.match(r"OPERATOR\((\w+),\s*\w+,\s*(\w+)\)", line)
                if m:
                    ops.append(("o", m.group(1), None, None, m.group(2) == "generator"))
                    continue
                m = re.match(r"KEYWORD_ROUTINE\((\w+),\s*\w+,\s*(\w+)\)", line)
                if m:
                    ops.append(("k", m.group(1), 0, 1, m.group(2) == "generator"))
    return ops


def read_operators(src):
    rows = {}
    with open(os.path.join(src, "support", "operators.def"), encoding="utf-8") as f:
        for m in re.finditer(r'^OPR\((\w+),\s*"((?:[^"\\]|\\.)*)",\s*(\d+),\s*(\w+),\s*(\w+),', f.read(), re.M):
            sym = m.group(2).encode().decode("unicode_escape")
            rows[m.group(1)] = (sym, int(m.group(3)), m.group(4), m.group(5))
    for name, sym, n, passed, kind in EXTRA_OPERATORS:
        rows[name] = (sym, n, passed, kind)
    return rows


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"([fok])\s+(\w+)\s+([-!])\s+(.*)$", line)
            if not m:
                fail(f"{path}:{lineno}: bad row")
            key = (m.group(1), m.group(2))
            if key in table:
                fail(f"{path}:{lineno}: a second row for {key[0]} {key[1]}")
            parts = [p.strip() for p in m.group(4).split(";")]
            table[key] = (m.group(3) == "!", parts[0], parts[1:])
    return table


HEADS = [("f", re.compile(r"^function\{[^}]*\}\s+()(\w+)\(([^)]*)\)", re.M)),
         ("o", re.compile(r"^operator\{[^}]*\}\s+(\S+)\s+(\w+)\(([^)]*)\)", re.M)),
         ("k", re.compile(r"^keyword\{[^}]*\}\s+()(\w+)()", re.M))]


DIRECTIVE = re.compile(r"^@(\S*)\s*(.*)$")
PLACEHOLDER = re.compile(r"\$\{(\w+)\}")


def expand_templates(text, path):
    """The hand-written text with its templates expanded. Lines that begin
    with "@" are directives and leave nothing behind:

        @# a comment
        @template NAME PARAM...   the lines up to "@end" are the template,
        ...                       ${PARAM} marks where an argument goes
        @end
        @NAME ARG...              the template's lines with the arguments

    Arguments are words, or quoted texts with blanks; rows that follow one
    another are parted by a blank line."""
    templates = {}
    out = []
    defining = None
    last_was_row = False
    for number, line in enumerate(text.split("\n"), 1):
        m = DIRECTIVE.match(line)
        where = f"{path}:{number}"
        if defining is not None:
            if m and m.group(1) == "end":
                templates[defining[0]] = (defining[1], defining[2])
                defining = None
            elif m:
                fail(f"{where}: a directive inside a template")
            else:
                defining[2].append(line)
            continue
        if not m:
            out.append(line)
            last_was_row = False
            continue
        word, rest = m.group(1), m.group(2)
        if word == "#":
            continue
        if word == "template":
            head = rest.split()
            if not head or head[0] in templates or head[0] in ("template", "end", "#"):
                fail(f"{where}: a template needs a new name")
            defining = (head[0], head[1:], [])
            continue
        if word not in templates:
            fail(f"{where}: no template {word}")
        params, body = templates[word]
        try:
            args = shlex.split(rest)
        except ValueError as e:
            fail(f"{where}: {e}")
        if len(args) != len(params):
            fail(f"{where}: {word} takes {len(params)} arguments, the row gives {len(args)}")
        values = dict(zip(params, args))

        def fill(mm):
            if mm.group(1) not in values:
                fail(f"{where}: the template {word} has no parameter {mm.group(1)}")
            return values[mm.group(1)]

        if last_was_row:
            out.append("")
        out += [PLACEHOLDER.sub(fill, b) for b in body]
        last_was_row = True
    if defining is not None:
        fail(f"{path}: the template {defining[0]} has no @end")
    return "\n".join(out)


def read_hand(path):
    """The hand-written declarations: their text, and (kind, name) -> the
    operand count (as the routine lists write it: -(fixed + 1) for a
    variable one) and the operator symbol of each."""
    with open(path, encoding="utf-8") as f:
        text = expand_templates(f.read(), path)
    heads = {}
    for kind, rx in HEADS:
        for m in rx.finditer(text):
            params = [p.strip() for p in m.group(3).split(",") if p.strip()]
            count = -len(params) if params and params[-1].endswith("]") else len(params)
            key = (kind, m.group(2))
            if key in heads:
                fail(f"{path}: a second declaration of {kind} {key[1]}")
            heads[key] = (count, m.group(1) if kind == "o" else None)
    if len(heads) != len(re.findall(r"^end\s*$", text, re.M)):
        fail(f"{path}: a declaration whose head is not understood")
    return text, heads


def declaration(kind, name, symbol, nparams, underef, spare, gen, never_fails, result, stores):
    # Parameters x1..xn; a variable count keeps its fixed ones and collects
    # the rest in the last (xk[n]).
    fixed = nparams if nparams >= 0 else -nparams - 1
    params = []
    for i in range(1, fixed + 1):
        params.append(("underef " if underef else "") + f"x{i}")
    if nparams < 0:
        params.append(f"x{fixed + 1}[n]")
    seq = "{*}" if gen else ("{1}" if never_fails else "{0,1}")
    record = {"f": "fn", "o": "op", "k": "kw"}[kind] + "_" + name
    args = [f"&x{i}" for i in range(1, fixed + 1)]
    count = fixed
    if nparams < 0:
        args += [f"x{fixed + 1}", "n"]
        count = -(fixed + 1)
    # A routine that cannot suspend and takes values (or nothing) has a
    # direct entry: no continuation, no mark for the suspension in its frame.
    if gen or (underef and nparams != 0):
        entry, lead = "kit_body", ["&kit_rt_" + record, "r_rslt", "r_s_cont" if gen else "(continuation)NULL"]
    else:
        entry, lead = "kit_direct", ["&kit_rt_" + record, "r_rslt"]
    if 0 <= count <= 4:
        call = f"{entry}{count}(" + ", ".join(lead + args) + ")"
    else:
        call = f"{entry}(" + ", ".join(lead + [str(count)] + args) + ")"
    if kind == "f":
        head = f"function{seq} {name}({', '.join(params)})"
    elif kind == "o":
        head = f"operator{seq} {symbol} {name}({', '.join(params)})"
    else:
        head = f"keyword{seq} {name}"
    # The clause after the call never runs (KitPass returns); it gives the
    # body the signal convention and the declared result sequence.
    if gen:
        tail = ["suspend nulldesc;", "fail;"]
    elif never_fails:
        tail = ["if (kit_never) return nulldesc;", "errorfail;"]
    else:
        tail = ["if (kit_never) return nulldesc;", "fail;"]
    # A direct stub says so in its description: tarkc calls kit_runN on a
    # frame it lays out for such an operation instead of its body.
    which = "direct entry" if entry == "kit_direct" else "entry"
    out = [f'"{name} - the routine of the kit\'s {which} {record}"', head, "   abstract {"]
    out += [f"      {s}" for s in stores]
    out += [f"      return {result}", "      }"]
    out += ["   body {", f"      KitPass({call});"] + [f"      {t}" for t in tail] + ["      }", "end", ""]
    return "\n".join(out)


def main():
    src, table_path, out_path = sys.argv[1:4]
    hand_text, hand = read_hand(sys.argv[4]) if len(sys.argv) > 4 else ("", {})
    ops = read_lists(src)
    oprows = read_operators(src)
    table = read_table(table_path)
    listed = {(k, n) for k, n, *_ in ops} | {("o", n) for n, *_ in EXTRA_OPERATORS}
    errors = []
    for key in sorted(listed - set(table)):
        errors.append(f"{key[0]} {key[1]} has no row in {table_path}")
    for key in sorted(set(table) - listed):
        errors.append(f"the row {key[0]} {key[1]} of {table_path} names no routine")
    counts = {(k, n): (p if k != "o" else oprows[n][1]) for k, n, p, *_ in ops}
    counts.update({("o", n): c for n, _, c, *_ in EXTRA_OPERATORS})
    for key, (count, symbol) in sorted(hand.items()):
        if key not in listed:
            errors.append(f"the hand declaration {key[0]} {key[1]} names no routine")
        elif count != counts[key]:
            errors.append(f"the hand declaration {key[0]} {key[1]} takes {count} operands, its routine {counts[key]}")
        elif symbol is not None and symbol != oprows[key[1]][0]:
            errors.append(f"the hand declaration o {key[1]} is written {symbol}, its operator {oprows[key[1]][0]}")
    if errors:
        fail("\n".join(errors))
    text = ["/*", " * The kit's operations: generated from the routine lists and the abstract", " * table; do not edit.",
            " */", ""]
    for kind, name, nparams, underef, gen in ops + [("o", n, None, None, k == "gen") for n, *_, k in EXTRA_OPERATORS]:
        if (kind, name) in hand:
            continue
        never_fails, result, stores = table[(kind, name)]
        symbol, spare = None, False
        if kind == "o":
            symbol, nparams, passed, _ = oprows[name]
            underef = passed != "values"
        text.append(declaration(kind, name, symbol, nparams, underef, spare, gen, never_fails, result, stores))
    if hand_text:
        text += ["/* The hand-written declarations. */", hand_text]
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
