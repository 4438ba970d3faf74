"""rtgen's grammar for the parser-table writer (cmake/parser_tables.py).

Checks bison's automaton of rgram.y rule by rule against the grammar's
rules and their actions (the "@name" comments of rgram.y), and writes a C++
source with the action, goto and reduction tables that rparse.cpp runs, the
action of every rule and the syntax-error messages of the parse situations;
and a header with the enumeration of the action names.
"""
import re

import parser_tables as pt

# Syntax-error messages by parse situation. An item is "lhs : before . after"
# with the grammar's symbol names; "..." at the end of the part after the dot
# matches any rest. A message is a text, or a list of two (token, text) pairs
# chosen by the look-ahead with a default text. Every situation must match a
# state, and no state may get two different messages.
SITUATIONS = [
    # Declarator lists and member declarator lists.
    ("init_declarator_list : init_declarator_list ',' . init_declarator", "bad declaration list"),
    ("struct_declarator_list : struct_declarator_list ',' . struct_declarator", "bad declaration list"),
    # Struct and union bodies.
    ("struct_or_union_specifier : struct_or_union '{' . struct_declaration_list '}'",
     "illegal structure declaration"),
    ("struct_or_union_specifier : struct_or_union tag '{' . struct_declaration_list '}'",
     "illegal structure declaration"),
    ("struct_or_union_specifier : struct_or_union '{' struct_declaration_list . '}'",
     "illegal structure declaration"),
    ("struct_or_union_specifier : struct_or_union tag '{' struct_declaration_list . '}'",
     "illegal structure declaration"),
    # After enum, and in enum bodies.
    ("enum_specifier : ENUM . enum_open '{' enumerator_list '}' enum_close", "bad enumeration type"),
    ("enum_specifier : ENUM enum_open . '{' enumerator_list '}' enum_close", "bad enumeration type"),
    ("enum_specifier : ENUM enum_open '{' . enumerator_list '}' enum_close", "bad enumeration"),
    ("enum_specifier : ENUM tag enum_open '{' . enumerator_list '}' enum_close", "bad enumeration"),
    ("enumerator_list : enumerator_list ',' . enumerator", "bad enumeration"),
    # After an operation's description: function, keyword or operator.
    ("operation : op_open description . fo_head ...",
     ([("STRLIT", "global declaration expected"), ("DBLCONST", "global declaration expected")],
      "global declaration expected")),
    # An array declarator's size.
    ("direct_declarator : direct_declarator '[' . constant_expression ']'",
     ([("ARROW", "illegal array declaration"), ("TYPEDEFNAME", "syntax error")],
      "illegal array declaration")),
    # A function declarator's parameters.
    ("direct_declarator : direct_declarator '(' param_open . parameter_type_list ')'",
     ([("STRLIT", "bad function prototype"), ("ARROW", "syntax error")], "bad function prototype")),
    # After a declarator, where the list goes on or the declaration ends.
    ("declarator : direct_declarator .",
     ([("IDENT", "syntax error"), ("TYPEDEFNAME", "syntax error")], "bad declaration list")),
    ("declarator : pointer direct_declarator .",
     ([("IDENT", "syntax error"), ("TYPEDEFNAME", "syntax error")], "bad declaration list")),
    ("init_declarator : declarator .",
     ([("IDENT", "syntax error"), ("TYPEDEFNAME", "syntax error")], "bad declaration list")),
]

EXPECTED_CONFLICTS = 2  # the dangling else of C and of the action language

# The actions that close a scope or switch the lexer's mode: their rules
# must be reduced without reading the next token, which has to be lexed
# with the scope closed or the mode set.
BEFORE_NEXT_TOKEN = {
    "abstract_on", "opsym_on", "mode_normal", "block_open", "scope_close",
    "compound0", "compound_d", "compound_s", "compound_ds", "block_action", "func_def",
    "func_dcl", "func_dcl0", "abs_dcl", "abs_dcl0", "abs_func", "abs_func0",
    "op_def", "kw_const", "decl", "decl_nodcl", "tended_decl",
}


def grammar_alternatives(path, fail):
    """The rules of the .y file in order: (lhs, [symbols], action or None)."""
    with open(path) as f:
        text = f.read()
    parts = text.split("%%")
    if len(parts) < 2:
        fail("no rules in %s" % path)
    body = parts[1]
    tok = re.compile(r"/\*(.*?)\*/|('(?:[^'\\]|\\.)')|([A-Za-z_][A-Za-z_0-9]*|%empty)|([:|;])|(\S)", re.S)
    rules = []
    lhs = None
    cur = None
    pending = None  # an identifier that may be the next lhs
    for m in tok.finditer(body):
        comment, char, word, punct, other = m.groups()
        if comment is not None:
            tags = re.findall(r"@(\w+)", comment)
            if tags and cur is not None:
                cur[2] = tags[0]
            continue
        if other is not None:
            fail("unexpected %r in the rules" % other)
        if word is not None or char is not None:
            sym = word if word is not None else char
            if cur is None:
                if pending is not None:
                    fail("rule expected near %s" % sym)
                pending = sym
            elif sym != "%empty":
                cur[1].append(sym)
            continue
        if punct == ":":
            if pending is None:
                fail("':' without a rule name")
            lhs, pending = pending, None
            cur = [lhs, [], None]
        elif punct == "|":
            rules.append(tuple(cur))
            cur = [lhs, [], None]
        elif punct == ";":
            rules.append(tuple(cur))
            cur = None
    return rules


class Grammar:
    pass


def prepare(auto, args, fail):
    g = Grammar()
    g.alts = grammar_alternatives(args["grammar"], fail)
    g.term_index = {name: num for name, num, _ in auto.terminals}
    g.term_code = {name: code for name, _, code in auto.terminals}
    g.ncols = max(g.term_index.values()) + 1  # bison's undefined token leaves a gap
    g.column = g.term_index
    g.rules = auto.rules
    if len(g.rules) != len(g.alts) + 1:
        fail("%d rules in the report, %d in the grammar" % (len(g.rules) - 1, len(g.alts)))
    for i, (lhs, rhs, _) in enumerate(g.alts):
        if g.rules[i + 1] != (lhs, rhs):
            fail("rule %d of the report is not the grammar's %s" % (i + 1, lhs))
    g.actions = ["default"] + sorted({a for _, _, a in g.alts if a})
    act_index = {a: i for i, a in enumerate(g.actions)}
    g.rule_act = [0] + [act_index[a] if a else 0 for _, _, a in g.alts]
    if auto.resolved != EXPECTED_CONFLICTS:
        fail("%d conflicts resolved by shifting, expected %d" % (auto.resolved, EXPECTED_CONFLICTS))
    for n in range(auto.nstates):
        for sym, rule in auto.reductions[n].items():
            act = g.alts[rule - 1][2] if rule > 0 else None
            if act in BEFORE_NEXT_TOKEN and sym != "$default":
                fail("state %d reduces %s only after reading the next token" % (n, act))
    known = set(g.actions)
    for act in BEFORE_NEXT_TOKEN:
        if act not in known:
            fail("no rule has the action %s" % act)
    return g


def write(g, t, args):
    c_string = pt.c_string
    out = []
    w = out.append
    pt.source_head(w, "rgram.y", "rtgen/rgram_tab.h", "rtgen", "rg", t)
    w("const int rg_nterms = %d;" % g.ncols)
    w("const int rg_nnonterms = %d;" % len(t.nonterms))
    codes = [-1] * 372
    for name, code in g.term_code.items():
        if 0 <= code < 372:
            codes[code] = g.term_index[name]
    pt.array(w, "const short rg_termindex[372]", codes)
    pt.array(w, "const short rg_defred[%d]" % t.nstates, t.defred)
    pt.array(w, "const short rg_action[%d]" % (t.nstates * g.ncols), sum(t.action, []), g.ncols)
    pt.array(w, "const short rg_goto[%d]" % (t.nstates * len(t.nonterms)), sum(t.goto, []), len(t.nonterms))
    pt.rule_arrays(w, "rg", t, g.rules)
    pt.array(w, "const unsigned char rg_ract[%d]" % len(g.rules), g.rule_act, len(g.rules))
    w("const char *const rg_rule_text[%d] = {" % len(g.rules))
    for l, r in g.rules:
        w("  %s," % c_string(l + ":" + "".join(" " + x for x in r)))
    w("};")
    entries = []
    for n in range(t.nstates):
        msg = t.errmsg[n]
        if msg is None:
            continue
        if isinstance(msg, str):
            entries.append("{%d, %s, 0, nullptr, 0, nullptr}" % (n, c_string(msg)))
        else:
            (t1, m1), (t2, m2) = msg[0]
            entries.append("{%d, %s, %d, %s, %d, %s}" % (n, c_string(msg[1]), g.term_code[t1], c_string(m1),
                                                       g.term_code[t2], c_string(m2)))
    w("const parse_msg rg_msgs[%d] = {" % len(entries))
    for e in entries:
        w("  %s," % e)
    w("};")
    w("const int rg_nmsgs = %d;" % len(entries))
    pt.save(args["out"], "rtgen", out)

    hdr = ["// Generated by cmake/parser_tables.py from rgram.y; do not edit.",
           "// The actions of the rules, by the names written in the grammar.",
           "#pragma once", "", "namespace rtgen {", "", "enum rg_act : int {"]
    hdr += ["  A_%s = %d," % (a, i) for i, a in enumerate(g.actions)]
    hdr += ["};", "", "}  // namespace rtgen"]
    with open(args["header"], "w") as f:
        f.write("\n".join(hdr) + "\n")
