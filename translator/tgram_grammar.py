"""The translator's grammar for the parser-table writer (cmake/parser_tables.py).

Checks bison's automaton of tgram.y against the token list (ttoken.def) and
the production numbers written in tgram.y, names the terminals by their
token names, and writes the C++ source with the action, goto and reduction
tables that tparse.cpp runs, plus the syntax-error message of each parse
state.
"""
import re

import parser_tables as pt

# Syntax-error messages by parse situation. An item is "lhs : before . after",
# with terminals written as the token names of ttoken.def; "..." at the end
# of the part after the dot matches any rest. A message is a text, or a list
# of (token name, text) pairs with a default text.
AUGMENTED = ["AUGCONCAT", "AUGLCONCAT", "AUGDIFF", "AUGUNION", "AUGPLUS", "AUGMINUS",
             "AUGSTAR", "AUGINTER", "AUGSLASH", "AUGMOD", "AUGCARET", "AUGNMEQ", "AUGEQUIV",
             "AUGNMGE", "AUGNMGT", "AUGNMLE", "AUGNMLT", "AUGNMNE", "AUGNEQUIV", "AUGSEQ",
             "AUGSGE", "AUGSGT", "AUGSLE", "AUGSLT", "AUGSNE", "AUGQMARK", "AUGAND", "AUGAT"]
PREFIX_OPS = ["NOT", "BANG", "STAR", "INTER", "PLUS", "UNION", "MINUS", "DIFF", "DOT", "SLASH",
              "NMEQ", "SEQ", "EQUIV", "QMARK", "AT", "BACKSLASH", "CARET", "BAR", "CONCAT",
              "LCONCAT", "TILDE", "NMNE", "SNE", "NEQUIV"]
COMPARISONS = ["SEQ", "SGE", "SGT", "SLE", "SLT", "SNE", "NMEQ", "NMGE", "NMGT", "NMLE",
               "NMLT", "NMNE", "EQUIV", "NEQUIV"]

SITUATIONS = [
    ("$accept : . program $end", "invalid declaration"),
    ("invocable_declaration : INVOCABLE . invocable_list", "invocable list expected"),
    ("link_declaration : LINK . link_list", "link list expected"),
    ("procedure_head : PROCEDURE . IDENT ...", "identifier (procedure name) expected"),
    ("record_declaration : RECORD . IDENT ...", "identifier (record name) expected"),
    ("procedure_declaration : procedure_head . SEMICOL ...", "missing semi-colon"),
    ("global_declaration : GLOBAL mark_global . identifier_list", "invalid global declaration"),
    ("global_declaration : GLOBAL mark_global identifier_list .",
     ([("IDENT", "comma expected"), ("END", "invalid declaration")], "invalid declaration")),
    ("invocable_item : STRINGLIT COLON . INTLIT", "missing number of arguments"),
    ("invocable_list : invocable_list COMMA . invocable_item", "missing operation name"),
    ("link_list : link_list COMMA . link_item", "missing link file name"),
    ("procedure_head : PROCEDURE IDENT mark_parameters . LPAREN ...",
     "missing parameter list in procedure declaration"),
    ("record_declaration : RECORD IDENT mark_fields . LPAREN ...",
     "missing field list in record declaration"),
    ("record_declaration : RECORD IDENT mark_fields LPAREN . field_list RPAREN",
     "missing identifier or right parenthesis"),
    ("field_list : identifier_list .", "missing comma or right parenthesis"),
    ("parameter_list : identifier_list .", "invalid parameter list"),
    ("parameter_list : identifier_list LBRACK . RBRACK", "missing right bracket"),
    ("identifier_list : identifier_list COMMA . IDENT", "missing identifier"),
    ("procedure_declaration : procedure_head SEMICOL local_declarations . initial_clause ...",
     "invalid procedure body"),
    ("local_declarations : local_declarations retention . identifier_list SEMICOL",
     "invalid local declaration"),
    ("local_declarations : local_declarations retention identifier_list . SEMICOL",
     "invalid declaration or missing semicolon"),
    ("initial_clause : INITIAL . expr SEMICOL", "invalid initial expression"),
    ("procedure_body : optional_expr . SEMICOL procedure_body", "too many closing curly braces"),
    ("procedure_body : optional_expr SEMICOL . procedure_body",
     ([("PROCEDURE", "invalid expression"), ("THEN", "invalid expression")], "invalid expression")),
    ("prefix_expr : primary .",
     ([("LINK", "missing semicolon or \"end\""), ("END", "missing semicolon or operator")],
      "missing semicolon or operator")),
    ("primary : BREAK . optional_expr", "invalid break expression"),
    ("case_expr : CASE . expr ...", "invalid case control expression"),
    ("case_expr : CASE expr . OF ...", "missing of"),
    ("case_expr : CASE expr OF . LBRACE ...", "missing left brace"),
    ("case_expr : CASE expr OF LBRACE . case_list RBRACE", "invalid case clause"),
    ("case_clause : DEFAULT . COLON expr", "missing colon"),
    ("case_clause : DEFAULT COLON . expr", "invalid default clause"),
    ("case_clause : expr . COLON expr", "missing colon or ampersand"),
    ("case_clause : expr COLON . expr", "invalid case clause"),
    ("case_list : case_list SEMICOL . case_clause", "invalid case clause"),
    ("primary : CREATE . expr", "invalid create expression"),
    ("every_expr : EVERY . expr", "invalid every control expression"),
    ("if_expr : IF . expr THEN expr", "invalid if control expression"),
    ("if_expr : IF expr . THEN expr", "missing then"),
    ("if_expr : IF expr THEN . expr", "invalid then clause"),
    ("if_expr : IF expr THEN expr ELSE . expr", "invalid else clause"),
    ("repeat_expr : REPEAT . expr", "invalid repeat expression"),
    ("return_expr : RETURN . optional_expr", "invalid return expression"),
    ("return_expr : SUSPEND . optional_expr", "invalid suspend expression"),
    ("until_expr : UNTIL . expr", "invalid until control expression"),
    ("while_expr : WHILE . expr", "invalid while control expression"),
    ("every_expr : EVERY expr DO . expr", "invalid do clause"),
    ("return_expr : SUSPEND expr DO . expr", "invalid do clause"),
    ("until_expr : UNTIL expr DO . expr", "invalid do clause"),
    ("while_expr : WHILE expr DO . expr", "invalid do clause"),
] + [("prefix_expr : %s . prefix_expr" % op, "invalid argument for unary operator")
     for op in PREFIX_OPS] + [
    ("primary : AND . FAIL", "invalid keyword construction"),
    ("primary : LPAREN . expr_list RPAREN", "invalid expression list"),
    ("primary : LBRACK . expr_list RBRACK", "invalid expression list"),
    ("primary : LBRACE . compound RBRACE", "invalid compound expression"),
    ("primary : primary DOT . IDENT", "invalid field name"),
    ("primary : primary LPAREN . expr_list RPAREN", "invalid expression list"),
    ("primary : primary LPAREN expr_list . RPAREN", "missing right parenthesis"),
    ("primary : primary LBRACK . expr_list RBRACK", "invalid subscript"),
    ("section : primary LBRACK expr . section_op expr RBRACK", "missing right bracket"),
    ("section : primary LBRACK expr section_op . expr RBRACK", "invalid section"),
    ("section : primary LBRACK expr section_op expr . RBRACK", "missing right bracket"),
    ("primary : primary LBRACE . RBRACE", "invalid pdco list"),
    ("pdco_list : pdco_list COMMA . optional_expr", "invalid pdco list"),
    ("primary : primary LBRACE pdco_list . RBRACE", "missing right brace"),
    ("to_expr : to_expr TO . alt_expr", "invalid to clause"),
    ("to_expr : to_expr TO alt_expr BY . alt_expr", "invalid by clause"),
    ("assign_expr : to_expr ASSIGN . assign_expr", "invalid argument in assignment"),
    ("assign_expr : to_expr SWAP . assign_expr", "invalid argument in swap"),
    ("assign_expr : to_expr REVASSIGN . assign_expr", "invalid argument in reversible assignment"),
    ("assign_expr : to_expr REVSWAP . assign_expr", "invalid argument in reversible swap"),
] + [("assign_expr : to_expr %s . assign_expr" % op, "invalid argument in augmented assignment")
     for op in AUGMENTED] + [
    ("alt_expr : relational_expr BAR . alt_expr", "invalid argument in alternation"),
    ("expr : expr AND . scan_expr", "invalid argument"),
    ("scan_expr : scan_expr QMARK . assign_expr", "invalid argument"),
] + [("relational_expr : relational_expr %s . concat_expr" % op, "invalid argument")
     for op in COMPARISONS] + [
    ("concat_expr : concat_expr %s . additive_expr" % op, "invalid argument")
    for op in ["CONCAT", "LCONCAT"]] + [
    ("additive_expr : additive_expr %s . multiplicative_expr" % op, "invalid argument")
    for op in ["PLUS", "UNION", "MINUS", "DIFF"]] + [
    ("multiplicative_expr : multiplicative_expr %s . power_expr" % op, "invalid argument")
    for op in ["MOD", "STAR", "INTER", "SLASH"]] + [
    ("infix_expr : infix_expr %s . prefix_expr" % op, "invalid argument")
    for op in ["BANG", "AT", "BACKSLASH"]] + [
    ("power_expr : infix_expr CARET . power_expr", "invalid argument"),
]

EXPECTED_RULES = 220
EXPECTED_STATES = 382  # without bison's accept state


def read_tokens(path, fail):
    """ttoken.def: token number -> (name, text), and operator name -> arity."""
    tokens = {}
    arity = {}
    pat = re.compile(r'^(TOKCLASS|OPERATOR)\((\w+), (\d+), "((?:[^"\\]|\\.)*)", \d(?:, (\d))?\)')
    with open(path) as f:
        for line in f:
            m = pat.match(line)
            if m:
                if (m.group(1) == "OPERATOR") != (m.group(5) is not None):
                    fail("ttoken.def: %s: an arity belongs to every OPERATOR row and no other"
                         % m.group(2))
                text = m.group(4).replace('\\\\', '\\')
                tokens[int(m.group(3))] = (m.group(2), text)
                if m.group(5) is not None:
                    arity[m.group(2)] = int(m.group(5))
    return tokens, arity


# The productions whose operator token stands for a run-time operation: the
# compiler binds binary ones (lhs : lhs OP rhs, and the message operators with
# an omitted operand) to the operator's binary operation and the prefix ones
# to its unary operation. The arity column of ttoken.def must say exactly that.
BINARY_RULES = [45, 49, 50, 51, 52] + list(range(87, 101)) + [102, 103] + \
    list(range(105, 109)) + list(range(110, 114)) + [116] + list(range(117, 121)) + \
    list(range(124, 128)) + list(range(131, 135)) + list(range(167, 171))
UNARY_RULES = [139, 140, 142, 143, 144, 145, 147, 148, 149, 155, 157]


def check_arity(rules, arity, fail):
    """The arity of each operator from the operator productions."""
    derived = {name: 0 for name in arity}
    for p in BINARY_RULES:
        ops = [sym for sym in rules[p][1] if sym in derived]
        if len(ops) != 1:
            fail("production %d has no single operator token" % p)
        derived[ops[0]] |= 2
    for p in UNARY_RULES:
        lhs, rhs = rules[p]
        if lhs != "prefix_expr" or len(rhs) != 2 or rhs[0] not in derived:
            fail("production %d is not a prefix operator" % p)
        derived[rhs[0]] |= 1
    for name in sorted(arity):
        if arity[name] != derived[name]:
            fail("ttoken.def: %s has arity %d, the grammar gives %d" % (name, arity[name], derived[name]))


def check_rule_numbers(path, fail):
    """The /* n */ comments of tgram.y must run 1, 2, ... in file order."""
    with open(path) as f:
        body = f.read().split("%%")[1]
    numbers = [int(n) for n in re.findall(r"/\*\s*(\d+)\s*\*/", body)]
    if numbers != list(range(1, len(numbers) + 1)):
        fail("rules of tgram.y are not numbered 1, 2, ... in order")
    return len(numbers)


class Grammar:
    pass


def prepare(auto, args, fail):
    g = Grammar()
    g.tokens, arity = read_tokens(args["tokens"], fail)
    nnumbered = check_rule_numbers(args["grammar"], fail)
    # Terminals: bison name -> token number; symbols written as token names.
    sym_name = {}
    term_number = {}
    for name, _, num in auto.terminals:
        term_number[name] = num
        if num in g.tokens:
            tname, text = g.tokens[num]
            if name != '"%s"' % text.replace('\\', '\\\\'):
                fail("token %d is %s in the grammar but %s in ttoken.def" % (num, name, text))
            sym_name[name] = tname
        else:
            sym_name[name] = name  # $end, error
    for num in g.tokens:
        if num not in term_number.values():
            fail("token %d of ttoken.def is not in the grammar" % num)
    for n in auto.nonterms:
        sym_name[n] = n
    g.rules = [(lhs, [sym_name[s] for s in rhs]) for lhs, rhs in auto.rules]
    if len(g.rules) != EXPECTED_RULES or nnumbered != EXPECTED_RULES - 1:
        fail("%d rules (%d numbered), expected %d" % (len(g.rules), nnumbered, EXPECTED_RULES))
    check_arity(g.rules, arity, fail)
    if auto.nstates != EXPECTED_STATES:
        fail("%d states, expected %d" % (auto.nstates, EXPECTED_STATES))
    # The columns of the action table: end of input, then the token numbers.
    tok_index = {t: i for i, t in enumerate([0] + list(range(256, 372)))}
    g.ncols = len(tok_index)
    g.column = {name: tok_index[num] for name, num in term_number.items() if num in tok_index}
    return g


def write(g, t, args):
    c_string = pt.c_string
    name_number = {v[0]: k for k, v in g.tokens.items()}
    out = []
    w = out.append
    pt.source_head(w, "tgram.y", "translator/tgram_tab.h", "translator", "yy", t)
    w("const int yy_nrules = %d;" % len(g.rules))
    w("const int yy_nnonterms = %d;" % len(t.nonterms))
    w("const int yy_program = %d;" % t.nt_index["program"])
    w("")
    pt.array(w, "const short yy_defred[%d]" % t.nstates, t.defred)
    w("")
    w("const short yy_action[%d][yy_ntokens] = {" % t.nstates)
    for n in range(t.nstates):
        w("  {" + ",".join(str(v) for v in t.action[n]) + "},")
    w("};")
    w("")
    pt.array(w, "const short yy_goto[%d]" % (t.nstates * len(t.nonterms)), sum(t.goto, []), len(t.nonterms))
    w("")
    pt.rule_arrays(w, "yy", t, g.rules)
    w("")
    w("const char *const yy_nonterm_names[%d] = {" % len(t.nonterms))
    w("  " + ", ".join(c_string(n) for n in t.nonterms))
    w("};")
    w("")
    pairs = []
    entries = []
    for n in range(t.nstates):
        msg = t.errmsg[n]
        if msg is None:
            entries.append("{0, nullptr, nullptr}")
        elif isinstance(msg, str):
            entries.append("{1, %s, nullptr}" % c_string(msg))
        else:
            lst, default = msg
            entries.append("{%d, %s, &yy_errpairs[%d]}" % (len(lst), c_string(default), len(pairs)))
            for tname, text in lst:
                pairs.append("{%d, %s}" % (name_number[tname], c_string(text)))
    w("const yyerrpair yy_errpairs[%d] = {" % max(len(pairs), 1))
    for p in pairs:
        w("  %s," % p)
    w("};")
    w("const yyerrentry yy_errtab[%d] = {" % t.nstates)
    for e in entries:
        w("  %s," % e)
    w("};")
    pt.save(args["out"], "translator", out)
