"""Reads bison's XML report of an LALR(1) automaton, for the script that
turns it into the parser tables of the tools (parser_tables.py, with
translator/tgram_grammar.py and rtgen/rgram_grammar.py), and finds the
states of parse situations by their kernel items.

The accept state is dropped and the other states are renumbered densely;
the state that shifts the end of input into it is the final state (the
parser accepts there at the end of input).
"""
import xml.etree.ElementTree as ET


class Automaton:
    """terminals: (name, symbol number, token number) in report order;
    nonterms: names; rules: (lhs, [rhs names]) by rule number, rule 0 the
    start rule; per state: shifts {terminal: state}, gotos {nonterminal:
    state}, reductions {terminal or "$default": rule} (enabled ones only),
    kernels [(rule, dot)]; final; resolved: the reductions that a conflict
    disabled."""


def read(xml_path, fail):
    root = ET.parse(xml_path).getroot()
    grammar = root.find("grammar")
    a = Automaton()
    a.terminals = [(t.get("name"), int(t.get("symbol-number")), int(t.get("token-number")))
                   for t in grammar.find("terminals")]
    a.nonterms = [n.get("name") for n in grammar.find("nonterminals")]
    a.rules = []
    for r in grammar.find("rules"):
        a.rules.append((r.find("lhs").text, [s.text for s in r.find("rhs").findall("symbol")]))

    xstates = root.find("automaton").findall("state")
    accept = [int(s.get("number")) for s in xstates
              if any(r.get("rule") == "accept" for r in s.iter("reduction"))]
    if len(accept) != 1:
        fail("no single accept state")
    renum = {}
    for s in xstates:
        n = int(s.get("number"))
        if n != accept[0]:
            renum[n] = len(renum)
    a.nstates = len(renum)
    a.shifts = [{} for _ in range(a.nstates)]
    a.gotos = [{} for _ in range(a.nstates)]
    a.reductions = [{} for _ in range(a.nstates)]
    a.kernels = [[] for _ in range(a.nstates)]
    a.final = -1
    a.resolved = 0
    for s in xstates:
        old = int(s.get("number"))
        if old not in renum:
            continue
        n = renum[old]
        for item in s.find("itemset"):
            rule, dot = int(item.get("rule-number")), int(item.get("dot"))
            if dot > 0 or rule == 0:
                a.kernels[n].append((rule, dot))
        for tr in s.iter("transition"):
            target = int(tr.get("state"))
            sym = tr.get("symbol")
            if tr.get("type") == "goto":
                a.gotos[n][sym] = renum[target]
            elif target == accept[0]:
                a.final = n
            else:
                a.shifts[n][sym] = renum[target]
        for red in s.iter("reduction"):
            if red.get("enabled") != "true":
                a.resolved += 1
                continue
            a.reductions[n][red.get("symbol")] = int(red.get("rule"))
        if "$default" in a.reductions[n] and a.shifts[n]:
            fail("state %d has a default reduction and shifts" % n)
    return a


def situation_messages(rules, kernels, situations, fail):
    """The message of each state, or None. rules: (lhs, [rhs]) by number, in
    the names the situations use. A situation is (item, message) with the
    item written "lhs : before . after" and "..." at the end of the part
    after the dot matching any rest. Every situation must match a state,
    and no state may get two different messages."""

    def matches(item, rule, dot):
        lhs, rest = [x.strip() for x in item.split(":", 1)]
        if " . " not in " " + rest + " ":
            fail("bad situation %s" % item)
        before, after = [x.split() for x in (" " + rest + " ").split(" . ", 1)]
        open_end = after and after[-1] == "..."
        if open_end:
            after = after[:-1]
        rlhs, rrhs = rules[rule]
        if rlhs != lhs or rrhs[:dot] != before:
            return False
        return rrhs[dot:dot + len(after)] == after if open_end else rrhs[dot:] == after

    used = [False] * len(situations)
    errmsg = [None] * len(kernels)
    for n, kernel in enumerate(kernels):
        for i, (item, msg) in enumerate(situations):
            if any(matches(item, r, d) for r, d in kernel):
                used[i] = True
                if errmsg[n] is not None and errmsg[n] != msg:
                    fail("state %d has two messages: %r and %r" % (n, errmsg[n], msg))
                errmsg[n] = msg
    for i, u in enumerate(used):
        if not u:
            fail("no state for the situation %s" % situations[i][0])
    return errmsg
