"""Reading prsgen's outputs, running its tables, and comparing with bison.

- parse_report: the -v report (rules, states with kernels, actions, gotos,
  conflict lines, totals).
- read_tables / simulate: the packed tables of a generated Tark parser and
  the parse loop that the parser runs, on a list of token codes.
- parse_bison_xml / compare_automata: bison's XML report of the same grammar
  and the state-for-state comparison of kernels, shifts, gotos and actions.
- bison_parser: bison's own parser of the grammar, built with its debug trace,
  run on token streams; answers the reductions and the failing token.
- random_grammar / sentences / mutations: seeded test material.
"""
import os
import random
import re
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET

# ------------------------------------------------------------------ report


class Scratch:
    """A scratch folder for one test: files written and read by name."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.path, name)) as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class State:
    def __init__(self, number):
        self.number = number
        self.kernel = []        # (rule, dot)
        self.shifts = {}        # token name -> state
        self.reduces = {}       # token name -> rule
        self.default = None     # rule
        self.gotos = {}         # nonterminal name -> state
        self.accept = False
        self.conflicts = []     # (token name, winner, loser rule), winner ("shift", s) / ("reduce", r) / ("accept",)


class Report:
    def __init__(self):
        self.rules = {}         # number -> (lhs, [rhs names])
        self.states = []
        self.unused = []
        self.summary = []       # "State N contains ..." lines
        self.totals = None


def parse_report(text):
    rep = Report()
    listing, _, rest = text.partition("\f\n")
    lhs = None
    for line in listing.splitlines():
        m = re.match(r"^\s*(\d+)  (.*)$", line)
        if not m:
            continue
        n, body = int(m.group(1)), m.group(2)
        if body.lstrip().startswith("|"):
            rhs = body.lstrip()[1:].split()
        else:
            lhs, _, r = body.partition(" :")
            rhs = r.split()
        rep.rules[n] = (lhs, rhs)
    cur = None
    pending = []
    for line in rest.splitlines():
        m = re.match(r"^(\d+): shift/reduce conflict \(accept, reduce (\d+)\) on \$end$", line)
        if m:
            pending.append(("$end", ("accept",), int(m.group(2))))
            continue
        m = re.match(r"^(\d+): shift/reduce conflict \(shift (\d+), reduce (\d+)\) on (.+)$", line)
        if m:
            pending.append((m.group(4), ("shift", int(m.group(2))), int(m.group(3))))
            continue
        m = re.match(r"^(\d+): reduce/reduce conflict \(reduce (\d+), reduce (\d+)\) on (.+)$", line)
        if m:
            pending.append((m.group(4), ("reduce", int(m.group(2))), int(m.group(3))))
            continue
        m = re.match(r"^state (\d+)$", line)
        if m:
            cur = State(int(m.group(1)))
            cur.conflicts = pending
            pending = []
            rep.states.append(cur)
            continue
        if line == "Rules never reduced:":
            cur = None
            continue
        if line.startswith("State ") and " contains " in line:
            rep.summary.append(line)
            cur = None
            continue
        m = re.match(r"^(\d+) terminals, (\d+) nonterminals$", line)
        if m:
            rep.totals = (int(m.group(1)), int(m.group(2)))
            cur = None
            continue
        m = re.match(r"^\t(.+) :(.*)  \((\d+)\)$", line)
        if m and cur is not None:
            rule = int(m.group(3))
            dot = _dot_of(rep.rules[rule], m.group(2))
            if dot == 0 and rule != 0:
                continue  # an empty rule's item, not part of the kernel
            cur.kernel.append((rule, dot))
            continue
        if cur is None:
            m = re.match(r"^\t(.+) :(.*)  \((\d+)\)$", line)
            if m:
                rep.unused.append(int(m.group(3)))
            continue
        if line == "\t$end  accept":
            cur.accept = True
            continue
        m = re.match(r"^\t(.+)  (shift|reduce|goto) (\d+)$", line)
        if m:
            sym, kind, n = m.group(1), m.group(2), int(m.group(3))
            if sym == "." and kind == "reduce":
                cur.default = n
            elif kind == "shift":
                cur.shifts[sym] = n
            elif kind == "reduce":
                cur.reduces[sym] = n
            else:
                cur.gotos[sym] = n
    return rep


def _dot_of(rule, after_colon):
    """The dot position of a kernel line: the text after "lhs :"."""
    _, rhs = rule
    for d in range(len(rhs) + 1):
        want = "".join(" " + s for s in rhs[:d]) + " ." + "".join(" " + s for s in rhs[d:])
        if after_colon == want:
            return d
    raise ValueError("item %r does not fit rule %r" % (after_colon, rule))


# ------------------------------------------------------------------ tables


class Tables:
    pass


def _table_body(text, name):
    m = re.search(r"^  %s := \[" % name, text, re.M)
    if not m:
        raise ValueError("no table " + name)
    end = re.search(r"^  \]$", text[m.end():], re.M)
    return text[m.end():m.end() + end.start()]


def _strings(body):
    """Entries of a yyname or yyrule list: strings (escapes undone) or None for 0."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            j = i + 1
            s = []
            while body[j] != '"':
                if body[j] == "\\":
                    j += 1
                s.append(body[j])
                j += 1
            out.append("".join(s))
            i = j + 1
        elif c == "0":
            out.append(None)
            i += 1
        else:
            i += 1
    return out


def read_tables(trk_text):
    t = Tables()
    t.defines = {m.group(1): int(m.group(2))
                 for m in re.finditer(r"^\$define (\S+) (-?\d+)$", trk_text, re.M)}
    for name in ("lhs", "len", "defred", "dgoto", "sindex", "rindex", "gindex", "table", "check"):
        body = _table_body(trk_text, "yy" + name)
        setattr(t, name, [int(v) for v in re.findall(r"-?\d+", body)])
    t.name = _strings(_table_body(trk_text, "yyname"))
    t.rule = _strings(_table_body(trk_text, "yyrule"))
    t.size = t.defines["YYTABLESIZE"]
    t.final = t.defines["YYFINAL"]
    t.errcode = t.defines["YYERRCODE"]
    # Token codes by name, from yyname (literals as written in the grammar).
    t.code = {n: v for v, n in enumerate(t.name) if n is not None}
    return t


def _lookup(t, base, index):
    n = base + index
    if base != 0 and 0 <= n <= t.size and t.check[n] == index:
        return t.table[n]
    return None


def simulate(t, codes):
    """Runs the generated parser's loop on token codes (end of input added).
    Answers ("accept", reductions) or ("error", index of the failing token,
    reductions so far)."""
    stack = [0]
    pos = 0
    char = -1
    reductions = []

    def read():
        nonlocal pos
        c = codes[pos] if pos < len(codes) else 0
        pos += 1
        return c

    for _ in range(100000):
        state = stack[-1]
        n = t.defred[state]
        if n == 0:
            if char < 0:
                char = read()
            target = _lookup(t, t.sindex[state], char)
            if target is not None:
                stack.append(target)
                char = -1
                continue
            n = _lookup(t, t.rindex[state], char)
            if n is None:
                return ("error", pos - 1, reductions)
        reductions.append(n)
        m = t.len[n]
        if m:
            del stack[-m:]
        state = stack[-1]
        lhs = t.lhs[n]
        if state == 0 and lhs == 0:
            stack.append(t.final)
            if char < 0:
                char = read()
            if char == 0:
                return ("accept", reductions)
            continue
        target = _lookup(t, t.gindex[lhs], state)
        stack.append(t.dgoto[lhs] if target is None else target)
    raise RuntimeError("parse loop does not end")


# ------------------------------------------------------------------ bison


class BisonState:
    def __init__(self, number):
        self.number = number
        self.items = []
        self.shifts = {}
        self.gotos = {}
        self.errors = set()
        self.reductions = []  # (symbol, rule or "accept", enabled)
        self.resolved = []    # (symbol, rule): conflicts solved by precedence


def parse_bison_xml(path):
    root = ET.parse(path).getroot()
    g = root.find("grammar")
    rules = {}
    for r in g.find("rules"):
        rhs = [s.text for s in r.find("rhs").findall("symbol")]
        rules[int(r.get("number"))] = (r.find("lhs").text, rhs)
    codes = {t.get("name"): int(t.get("token-number")) for t in g.find("terminals")}
    states = []
    for s in root.find("automaton").findall("state"):
        st = BisonState(int(s.get("number")))
        for item in s.find("itemset"):
            st.items.append((int(item.get("rule-number")), int(item.get("dot"))))
        acts = s.find("actions")
        for tr in acts.find("transitions"):
            (st.gotos if tr.get("type") == "goto" else st.shifts)[tr.get("symbol")] = int(tr.get("state"))
        for e in acts.find("errors"):
            st.errors.add(e.get("symbol"))
        for red in acts.find("reductions"):
            rule = red.get("rule")
            st.reductions.append((red.get("symbol"), rule if rule == "accept" else int(rule),
                                  red.get("enabled") == "true"))
        for res in s.find("solved-conflicts"):
            st.resolved.append((res.get("symbol"), int(res.get("rule"))))
        states.append(st)
    return rules, codes, states


def bison_conflicts(stderr_text):
    sr = rr = 0
    m = re.search(r"(\d+) shift/reduce conflicts? \[", stderr_text)
    if m:
        sr = int(m.group(1))
    m = re.search(r"(\d+) reduce/reduce conflicts? \[", stderr_text)
    if m:
        rr = int(m.group(1))
    return sr, rr


def run_bison_xml(grammar_path, workdir):
    xml = os.path.join(workdir, "bison.xml")
    p = subprocess.run(["bison", "-Dlr.default-reduction=accepting", "--xml=" + xml,
                        "-o", os.path.join(workdir, "bison.tab.c"), grammar_path],
                       capture_output=True, text=True, cwd=workdir)
    if p.returncode != 0:
        raise RuntimeError("bison failed: " + p.stderr)
    return parse_bison_xml(xml), bison_conflicts(p.stderr)


def compare_automata(rep, bison, bison_totals, prsgen_totals):
    """Differences between prsgen's report and bison's automaton (empty: none).
    prsgen_totals: (shift/reduce, reduce/reduce) from its standard error."""
    (brules, _, bstates) = bison
    diffs = []
    # Rules by number; names of generated nonterminals differ ($$N / $@N).
    if len(brules) != len(rep.rules):
        return ["%d rules, bison %d" % (len(rep.rules), len(brules))]
    nt_map = {}
    for n, (lhs, rhs) in rep.rules.items():
        blhs, brhs = brules[n]
        if nt_map.setdefault(lhs, blhs) != blhs:
            diffs.append("rule %d: lhs %s is %s in bison" % (n, lhs, blhs))
        if len(rhs) != len(brhs):
            diffs.append("rule %d: %r against %r" % (n, rhs, brhs))
    for n, (lhs, rhs) in rep.rules.items():
        for a, b in zip(rhs, brules[n][1]):
            if nt_map.get(a, a) != b:
                diffs.append("rule %d: symbol %s is %s in bison" % (n, a, b))
    if diffs:
        return diffs

    def name(sym):
        return nt_map.get(sym, sym)

    accept = [s.number for s in bstates if any(r[1] == "accept" for r in s.reductions)]
    if len(accept) != 1:
        return ["bison has %d accept states" % len(accept)]
    kern = {}
    for s in bstates:
        if s.number == accept[0]:
            continue
        k = tuple(sorted((r, d) for r, d in s.items if d > 0 or r == 0))
        kern[k] = s
    # bison drops the states that conflict resolution made unreachable.
    reach = {0}
    todo = [0]
    while todo:
        st = rep.states[todo.pop()]
        for t in list(st.shifts.values()) + list(st.gotos.values()):
            if t not in reach:
                reach.add(t)
                todo.append(t)
    live = [st for st in rep.states if st.number in reach]
    if len(live) != len(bstates) - 1:
        diffs.append("%d states reachable, bison %d less its accept state" % (len(live), len(bstates) - 1))
    to_b = {}
    for st in live:
        k = tuple(sorted(st.kernel))
        if k not in kern:
            diffs.append("state %d: kernel %r not in bison" % (st.number, k))
        else:
            to_b[st.number] = kern[k].number
    if diffs:
        return diffs
    by_number = {s.number: s for s in bstates}
    want_b, want_p, live_p = [0, 0], [0, 0], [0, 0]
    three_way = 0
    for st in live:
        b = by_number[to_b[st.number]]
        mapped = lambda t: to_b.get(t)
        # A token with a shift and two or more reductions, one of them
        # resolved by precedence: prsgen resolves the actions in list order,
        # bison each reduction against the shift first; their winners may
        # differ, so such tokens are left out (and counted).
        skip = set()
        for sym in set(x for x, _ in b.resolved):
            rules = set(r for x, r in b.resolved if x == sym) | set(r for x, r, _ in b.reductions if x == sym)
            if len(rules) >= 2:
                skip.add(sym)
        three_way += len(skip)
        # Shifts on tokens; bison's shift on $end (to its accept state) is prsgen's accept.
        bshift = {s: t for s, t in b.shifts.items() if s != "$end" and s not in skip}
        pshift = {name(s): mapped(t) for s, t in st.shifts.items() if name(s) not in skip}
        if pshift != bshift:
            diffs.append("state %d: shifts %r, bison %r" % (st.number, pshift, bshift))
        if st.accept != ("$end" in b.shifts):
            diffs.append("state %d: accept %r, bison %r" % (st.number, st.accept, "$end" in b.shifts))
        pgoto = {name(s): mapped(t) for s, t in st.gotos.items()}
        if pgoto != b.gotos:
            diffs.append("state %d: gotos %r, bison %r" % (st.number, pgoto, b.gotos))
        # Winning reductions: explicit ones must be bison's; bison's must be
        # prsgen's explicit one or its default reduction.
        bred = {}
        for sym, rule, enabled in b.reductions:
            if enabled and sym not in skip:
                bred[sym] = rule
        for sym, rule in st.reduces.items():
            if sym not in skip and bred.get(sym) != rule:
                diffs.append("state %d: reduce %d on %s, bison %r" % (st.number, rule, sym, bred.get(sym)))
        for sym, rule in bred.items():
            if sym in st.reduces:
                continue
            if sym in pshift or st.default != rule:
                diffs.append("state %d: bison reduces %d on %s" % (st.number, rule, sym))
        if st.default is not None and (bshift or b.errors):
            diffs.append("state %d: default reduction where bison shifts or has errors" % st.number)
        # Losers of the counted conflicts.
        plose = sorted((name(sym), rule) for sym, _, rule in st.conflicts if name(sym) not in skip)
        blose = sorted((sym, rule) for sym, rule, enabled in b.reductions if not enabled and sym not in skip)
        if plose != blose:
            diffs.append("state %d: conflict losers %r, bison %r" % (st.number, plose, blose))
        # bison counts a token with a shift and k losing reductions as one
        # shift/reduce and k - 1 reduce/reduce conflicts, prsgen as k
        # shift/reduce; without a shift both count k reduce/reduce.
        for sym in set(x for x, _ in blose):
            k = sum(1 for x, _ in blose if x == sym)
            if sym in bshift:
                want_b[0] += 1
                want_b[1] += k - 1
                want_p[0] += k
            else:
                want_b[1] += k
                want_p[1] += k
        live_p[0] += sum(1 for x, w, _ in st.conflicts if w[0] != "reduce" and name(x) not in skip)
        live_p[1] += sum(1 for x, w, _ in st.conflicts if w[0] == "reduce" and name(x) not in skip)
    if live_p != want_p:
        diffs.append("prsgen's conflicts %r, expected %r from bison's states" % (live_p, want_p))
    if not three_way and want_b != list(bison_totals):
        diffs.append("bison's totals %r, expected %r from its states" % (bison_totals, want_b))
    psr = sum(1 for st in rep.states for _, w, _ in st.conflicts if w[0] != "reduce")
    prr = sum(1 for st in rep.states for _, w, _ in st.conflicts if w[0] == "reduce")
    if not three_way and (psr, prr) != tuple(prsgen_totals):
        diffs.append("prsgen's totals %r, its report %r" % (prsgen_totals, (psr, prr)))
    compare_automata.three_way = three_way
    compare_automata.unreachable = len(rep.states) - len(live)
    return diffs


def prsgen_totals(stderr_text):
    sr = rr = 0
    m = re.search(r": (\d+) shift/reduce conflicts?", stderr_text)
    if m:
        sr = int(m.group(1))
    m = re.search(r"(\d+) reduce/reduce conflicts?\.", stderr_text)
    if m:
        rr = int(m.group(1))
    return sr, rr


# ------------------------------------------------------------------ bison's parser

BISON_DRIVER = r"""
%%
#include <stdio.h>
#include <stdlib.h>
static int toks[8192], ntoks, pos;
static int yylex(void) { int c = pos < ntoks ? toks[pos] : 0; pos++; return c; }
static void yyerror(const char *s) { (void)s; fprintf(stderr, "@@ error %d\n", pos - 1); }
int main(void) {
  static char line[1 << 17];
  yydebug = 1;
  while (fgets(line, sizeof line, stdin)) {
    char *p = line, *e;
    ntoks = pos = 0;
    for (;;) { long v = strtol(p, &e, 10); if (e == p) break; toks[ntoks++] = (int)v; p = e; }
    fprintf(stderr, "@@ begin\n");
    fprintf(stderr, "@@ end %d\n", yyparse());
  }
  return 0;
}
"""


def bison_version(grammar_text):
    """The grammar for bison's parser: actions emptied, no prologue or
    epilogue, a trace and the driver above as epilogue."""
    decls, _, rest = ("\n" + grammar_text).partition("\n%%")
    decls = re.sub(r"%\{.*?%\}", "", decls, flags=re.S)
    rules = rest.split("\n%%")[0]
    out = []
    i = 0
    depth = 0
    while i < len(rules):
        c = rules[i]
        if depth == 0 and c in "'\"":
            j = i + 1
            while rules[j] != c:
                j += 2 if rules[j] == "\\" else 1
            out.append(rules[i:j + 1])
            i = j + 1
            continue
        if depth == 0 and rules.startswith("/*", i):
            j = rules.index("*/", i) + 2
            out.append(rules[i:j])
            i = j
            continue
        if c == "{":
            depth += 1
            if depth == 1:
                out.append("{}")
        elif c == "}":
            depth -= 1
        elif c in "'\"" and depth > 0:
            j = i + 1
            while rules[j] != c and rules[j] != "\n":
                j += 2 if rules[j] == "\\" else 1
            i = j
        elif depth == 0:
            out.append(c)
        i += 1
    return ("%{\n#define YYDEBUG 1\nstatic int yylex(void);\nstatic void yyerror(const char *);\n%}\n"
            + decls + "\n%%" + "".join(out) + BISON_DRIVER)


def build_bison_parser(grammar_text, workdir):
    """Builds bison's parser; answers the program's path."""
    y = os.path.join(workdir, "bparse.y")
    with open(y, "w") as f:
        f.write(bison_version(grammar_text))
    c = os.path.join(workdir, "bparse.c")
    p = subprocess.run(["bison", "-o", c, y], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("bison failed: " + p.stderr)
    exe = os.path.join(workdir, "bparse")
    p = subprocess.run(["gcc", "-O0", "-w", "-o", exe, c], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("gcc failed: " + p.stderr)
    return exe


def run_bison_parser(exe, streams):
    """Parses each stream of token codes; answers, per stream, ("accept",
    reductions) or ("error", failing token index, reductions before it)."""
    text = "".join(" ".join(str(c) for c in s) + "\n" for s in streams)
    p = subprocess.run([exe], input=text, capture_output=True, text=True)
    results = []
    cur = None
    for line in p.stderr.splitlines():
        if line == "@@ begin":
            cur = {"reductions": [], "error": None}
            continue
        m = re.match(r"^Reducing stack by rule (\d+) ", line)
        if m and cur is not None and cur["error"] is None:
            cur["reductions"].append(int(m.group(1)))
            continue
        m = re.match(r"^@@ error (-?\d+)$", line)
        if m and cur["error"] is None:
            cur["error"] = int(m.group(1))
            continue
        m = re.match(r"^@@ end (\d+)$", line)
        if m:
            if cur["error"] is None and m.group(1) == "0":
                results.append(("accept", cur["reductions"]))
            else:
                results.append(("error", cur["error"], cur["reductions"]))
            cur = None
    if len(results) != len(streams):
        raise RuntimeError("bison's parser answered %d of %d streams" % (len(results), len(streams)))
    return results


# ------------------------------------------------------------------ material

CHARS = "abcdefgh"


def random_grammar(rng):
    """A grammar without useless symbols, without cycles (A =>+ A) and without
    hidden left recursion (A =>+ B A ... with B nullable: with conflicts
    resolved, a parser of such a grammar may reduce empty rules without end), with
    character and named tokens, sometimes precedences, %prec and mid-rule
    actions. Answers its text, its rules [(lhs, [symbols])] and its tokens."""
    while True:
        chars = ["'%s'" % c for c in CHARS[:rng.randint(2, 5)]]
        named = ["T%d" % i for i in range(rng.randint(0, 3))]
        tokens = chars + named
        nts = ["S"] + ["N%d" % i for i in range(1, rng.randint(1, 5))]
        rules = []
        for a in nts:
            for _ in range(rng.randint(1, 3)):
                n = rng.choice([0, 1, 1, 2, 2, 3, 3, 4])
                rhs = [rng.choice(tokens) if rng.random() < 0.55 else rng.choice(nts) for _ in range(n)]
                rules.append((a, rhs))
        if _useless(rules, nts) or _cyclic(rules, nts) or _hidden_left_recursion(rules, nts):
            continue
        decls = []
        if named:
            decls.append("%token " + " ".join(named))
        if rng.random() < 0.4:
            pool = tokens[:]
            rng.shuffle(pool)
            for _ in range(rng.randint(1, 3)):
                if not pool:
                    break
                k = rng.randint(1, min(2, len(pool)))
                decls.append(rng.choice(["%left", "%right", "%nonassoc"]) + " " + " ".join(pool[:k]))
                pool = pool[k:]
        lines = []
        for a, rhs in rules:
            body = list(rhs)
            if len(body) >= 2 and rng.random() < 0.15:
                body.insert(rng.randint(1, len(body) - 1), "{ }")
            if rng.random() < 0.1:
                body += ["%prec", rng.choice(tokens)]
            if rng.random() < 0.2:
                body.append("{ }")
            lines.append("%s : %s ;" % (a, " ".join(body)))
        text = "\n".join(decls) + "\n%%\n" + "\n".join(lines) + "\n"
        return text, rules, tokens


def _useless(rules, nts):
    productive = set()
    changed = True
    while changed:
        changed = False
        for a, rhs in rules:
            if a not in productive and all(s not in nts or s in productive for s in rhs):
                productive.add(a)
                changed = True
    if set(nts) - productive:
        return True
    if any(any(s in nts and s not in productive for s in rhs) for _, rhs in rules):
        return True
    reach = {"S"}
    changed = True
    while changed:
        changed = False
        for a, rhs in rules:
            if a in reach:
                for s in rhs:
                    if s in nts and s not in reach:
                        reach.add(s)
                        changed = True
    return reach != set(nts)


def _cyclic(rules, nts):
    nullable = set()
    changed = True
    while changed:
        changed = False
        for a, rhs in rules:
            if a not in nullable and all(s in nullable for s in rhs):
                nullable.add(a)
                changed = True
    edges = {a: set() for a in nts}
    for a, rhs in rules:
        for i, s in enumerate(rhs):
            if s in nts and all(x in nullable for x in rhs[:i] + rhs[i + 1:]):
                edges[a].add(s)
    for a in nts:
        seen, todo = set(), list(edges[a])
        while todo:
            b = todo.pop()
            if b == a:
                return True
            if b not in seen:
                seen.add(b)
                todo.extend(edges[b])
    return False


def _nullable(rules):
    nullable = set()
    changed = True
    while changed:
        changed = False
        for a, rhs in rules:
            if a not in nullable and all(s in nullable for s in rhs):
                nullable.add(a)
                changed = True
    return nullable


def _hidden_left_recursion(rules, nts):
    nullable = _nullable(rules)
    edges = {a: set() for a in nts}
    hidden = []
    for a, rhs in rules:
        for i, s in enumerate(rhs):
            if s in nts:
                edges[a].add(s)
                if i > 0:
                    hidden.append((a, s))
            if s not in nullable:
                break
    for a, b in hidden:
        seen, todo = set(), [b]
        while todo:
            x = todo.pop()
            if x == a:
                return True
            if x not in seen:
                seen.add(x)
                todo.extend(edges[x])
    return False


def sentences(rng, rules, start, count, budget=40):
    """Random sentences (lists of token names) derived from start."""
    nts = {a for a, _ in rules}
    by_lhs = {}
    for a, rhs in rules:
        by_lhs.setdefault(a, []).append(rhs)
    # Cost of the cheapest sentence of each nonterminal, to end derivations.
    cost = {a: None for a in nts}
    changed = True
    while changed:
        changed = False
        for a, rhs in rules:
            if all(s not in nts or cost[s] is not None for s in rhs):
                c = 1 + sum(cost[s] if s in nts else 1 for s in rhs)
                if cost[a] is None or c < cost[a]:
                    cost[a] = c
                    changed = True

    def cheapest(a):
        return min(by_lhs[a], key=lambda r: sum(cost[s] if s in nts else 1 for s in r))

    out = []
    for _ in range(count):
        words = []
        todo = [start]
        steps = 0
        while todo:
            s = todo.pop()
            if s not in nts:
                words.append(s)
                continue
            steps += 1
            rhs = rng.choice(by_lhs[s]) if steps < budget else cheapest(s)
            todo.extend(reversed(rhs))
        out.append(words)
    return out


def mutations(rng, sentence, tokens):
    """Copies with one token deleted, inserted or swapped."""
    out = []
    if sentence:
        i = rng.randrange(len(sentence))
        out.append(sentence[:i] + sentence[i + 1:])
        j = rng.randrange(len(sentence))
        out.append(sentence[:j] + [rng.choice(tokens)] + sentence[j + 1:])
    k = rng.randrange(len(sentence) + 1)
    out.append(sentence[:k] + [rng.choice(tokens)] + sentence[k:])
    if len(sentence) >= 2:
        i = rng.randrange(len(sentence) - 1)
        s = list(sentence)
        s[i], s[i + 1] = s[i + 1], s[i]
        out.append(s)
    return out


def copies_of(text, k):
    """k copies of a grammar under one start symbol: the nonterminals of
    copy i end in _i, the tokens are shared, and copy i is entered by a token
    of its own, ENTERi: start : ENTER1 program_1 | ENTER2 program_2 | ..."""
    decls, _, rest = ("\n" + text).partition("\n%%")
    rules = rest.split("\n%%")[0]
    start = re.search(r"^%start\s+(\S+)", decls, re.M)
    first = re.search(r"^\s*([A-Za-z_.][\w.]*)\s*:", rules, re.M).group(1)
    goal = start.group(1) if start else first
    nts = sorted(set(re.findall(r"^\s*([A-Za-z_.][\w.]*)\s*:", rules, re.M)), key=len, reverse=True)
    pattern = re.compile(r"(?<![\w.'\"])(%s)(?![\w.])" % "|".join(re.escape(n) for n in nts))
    decls = re.sub(r"^%start.*\n?", "", decls, flags=re.M)
    out = [decls.strip("\n"), "%token " + " ".join("ENTER%d" % i for i in range(1, k + 1)), "%start start",
           "%%", "start : " + "\n      | ".join("ENTER%d %s_%d" % (i, goal, i) for i in range(1, k + 1)) + " ;"]
    for i in range(1, k + 1):
        out.append(pattern.sub(lambda m: "%s_%d" % (m.group(1), i), rules))
    return "\n".join(out) + "\n"
