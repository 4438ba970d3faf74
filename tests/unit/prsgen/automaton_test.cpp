// The LR(0) automaton, the look-aheads, the parse actions with their
// conflicts and defaults, and the report that shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prsgen/closure.h"
#include "prsgen_fixture.h"

using prsgen_test::gen;

namespace {

std::vector<int> kernel(const gen &g, int s) { return g.ctx.lr0.states[s].items; }

// The tokens of a state's look-ahead slot for a rule (by the report's number).
std::vector<std::string> lookahead(const gen &g, int state, int rule) {
  const prsgen::lookaheads &la = g.ctx.la;
  std::vector<std::string> out;
  for (int sl = la.first_slot[state]; sl < la.first_slot[state + 1]; sl++) {
    if (la.slot_rule[sl] != rule + 2) continue;
    for (int t = 0; t < g.ctx.gram.ntokens; t++)
      if (prsgen::bit_is_set(la.set(sl), t)) out.push_back(g.ctx.gram.symbol_name[t]);
  }
  return out;
}

TEST(Lr0, StatesInCreationOrder) {
  gen g("%%\nS : 'a' ;\n");
  ASSERT_EQ(g.run(gen::automaton), 0);
  const prsgen::automaton &a = g.ctx.lr0;
  ASSERT_EQ(a.nstates(), 3);
  EXPECT_EQ(kernel(g, 0), (std::vector<int>{1}));
  EXPECT_EQ(a.states[1].accessing_symbol, 2);  // 'a', the token numbered below S
  EXPECT_EQ(kernel(g, 1), (std::vector<int>{5}));
  EXPECT_EQ(a.states[2].accessing_symbol, g.ctx.gram.start_symbol);
  EXPECT_EQ(kernel(g, 2), (std::vector<int>{2}));
  EXPECT_EQ(a.shifts[0], (std::vector<int>{1, 2}));
  EXPECT_EQ(a.reduces[1], (std::vector<int>{3}));
}

TEST(Lr0, NullableNonterminals) {
  gen g("%%\nD : B | C ;\nA : ;\nB : A A ;\nC : A 'x' ;\nE : D E | ;\n");
  ASSERT_EQ(g.run(gen::automaton), 0);
  const prsgen::grammar &gr = g.ctx.gram;
  std::vector<std::string> nullable;
  for (int s = 0; s < gr.nsyms; s++)
    if (g.ctx.lr0.nullable[s]) nullable.push_back(gr.symbol_name[s]);
  EXPECT_EQ(nullable, (std::vector<std::string>{"D", "B", "A", "E"}));
}

// Two paths to the same kernel give one state; successors are made in the
// order of their symbols' numbers.
TEST(Lr0, SharedKernelsAndBreadthFirstNumbers) {
  gen g("%token x a b\n%%\nS : a X | b X | X ;\nX : x ;\n");
  ASSERT_EQ(g.run(gen::automaton), 0);
  const prsgen::automaton &a = g.ctx.lr0;
  // State 0 goes on x, a, b (token order), then S and X.
  std::vector<std::string> on;
  for (int t : a.shifts[0]) on.push_back(g.ctx.gram.symbol_name[a.states[t].accessing_symbol]);
  EXPECT_EQ(on, (std::vector<std::string>{"x", "a", "b", "S", "X"}));
  EXPECT_EQ(a.shifts[0], (std::vector<int>{1, 2, 3, 4, 5}));
  // States 2 (after a) and 3 (after b) reach the same "X : x ." as state 0.
  EXPECT_EQ(a.shifts[2][0], 1);
  EXPECT_EQ(a.shifts[3][0], 1);
  EXPECT_EQ(a.nstates(), 8);
}

TEST(Lalr, LookaheadsOfEveryReduction) {
  // A state with one reduction and no shift still gets its set; a nullable
  // nonterminal lets the token after it through; the mutually recursive
  // includes of A and B give both the same follow set.
  gen g("%%\nS : A 'x' | B 'y' | 'z' N 'w' ;\nA : 'a' B | 'a' ;\nB : 'b' A | 'b' ;\nN : ;\n");
  ASSERT_EQ(g.run(gen::automaton), 0) << g.err();
  int after_z = -1, after_a = -1;
  for (int s = 0; s < g.ctx.lr0.nstates(); s++) {
    int sym = g.ctx.lr0.states[s].accessing_symbol;
    if (g.ctx.gram.symbol_name[sym] == "'z'") after_z = s;
    if (g.ctx.gram.symbol_name[sym] == "'a'" && after_a < 0) after_a = s;
  }
  ASSERT_GE(after_z, 0);
  EXPECT_EQ(lookahead(g, after_z, 8), (std::vector<std::string>{"'w'"}));  // N : .
  // A : 'a' . B | 'a' .  -- A is followed by 'x' from S, and by B's followers
  // ('y') through the cycle A -> 'a' B, B -> 'b' A.
  EXPECT_EQ(lookahead(g, after_a, 5), (std::vector<std::string>{"'x'", "'y'"}));
  // Goto 0 is the start symbol from state 0: $end follows it.
  EXPECT_EQ(g.ctx.la.from_state[0], 0);
}

const char *const ambiguous = "%%\nE : E '+' E | 'n'\n;\n";

TEST(Report, AmbiguousSumWithoutPrecedence) {
  gen g(ambiguous);
  g.ctx.set.verbose = true;
  ASSERT_EQ(g.run(gen::report_written), 0);
  EXPECT_EQ(g.err(), "prsgen: 1 shift/reduce conflict.\n");
  EXPECT_EQ(g.report(),
            "   0  $accept : E $end\n\n"
            "   1  E : E '+' E\n"
            "   2    | 'n'\n"
            "\f\n"
            "state 0\n\t$accept : . E $end  (0)\n\n\t'n'  shift 1\n\t.  error\n\n\tE  goto 2\n\n\n"
            "state 1\n\tE : 'n' .  (2)\n\n\t.  reduce 2\n\n\n"
            "state 2\n\t$accept : E . $end  (0)\n\tE : E . '+' E  (1)\n\n"
            "\t$end  accept\n\t'+'  shift 3\n\t.  error\n\n\n"
            "state 3\n\tE : E '+' . E  (1)\n\n\t'n'  shift 1\n\t.  error\n\n\tE  goto 4\n\n\n"
            "4: shift/reduce conflict (shift 3, reduce 1) on '+'\n"
            "state 4\n\tE : E . '+' E  (1)\n\tE : E '+' E .  (1)\n\n"
            "\t'+'  shift 3\n\t$end  reduce 1\n\n\n"
            "State 4 contains 1 shift/reduce conflict.\n\n\n"
            "4 terminals, 2 nonterminals\n"
            "3 grammar rules, 5 states\n");
}

// State 4 of the same grammar with each associativity of '+'.
TEST(Report, PrecedenceResolvesTheConflict) {
  struct {
    const char *decl, *state4;
  } cases[] = {
      {"%left '+'\n", "state 4\n\tE : E . '+' E  (1)\n\tE : E '+' E .  (1)\n\n\t.  reduce 1\n"},
      {"%right '+'\n",
       "state 4\n\tE : E . '+' E  (1)\n\tE : E '+' E .  (1)\n\n\t'+'  shift 3\n\t$end  reduce 1\n"},
      // No action on '+', and so no default reduction either: a second '+'
      // must be an error.
      {"%nonassoc '+'\n",
       "state 4\n\tE : E . '+' E  (1)\n\tE : E '+' E .  (1)\n\n\t$end  reduce 1\n"},
  };
  for (const auto &c : cases) {
    gen g(std::string(c.decl) + ambiguous);
    g.ctx.set.verbose = true;
    ASSERT_EQ(g.run(gen::report_written), 0);
    EXPECT_EQ(g.err(), "") << c.decl;
    std::string r = g.report();
    EXPECT_NE(r.find(c.state4), std::string::npos) << c.decl << r;
    EXPECT_EQ(r.find("conflict"), std::string::npos) << c.decl;
    // No conflicts and no unused rules: the totals follow the last state.
    std::string end = "\n\n4 terminals, 2 nonterminals\n3 grammar rules, 5 states\n";
    EXPECT_EQ(r.substr(r.size() - end.size()), end);
    EXPECT_NE(r.find(c.state4 + std::string(end)), std::string::npos) << r;
  }
}

// A token with a shift and two reductions counts two shift/reduce
// conflicts; lower-numbered rules win reduce/reduce conflicts, and rules
// that never win are reported.
TEST(Report, ConflictTotalsAndRulesNeverReduced) {
  struct {
    const char *grammar, *err, *summary;
  } cases[] = {
      {"%%\nS : 'a' 'b' | A 'b' 'c' | B 'b' 'd' ;\nA : 'a' ;\nB : 'a' ;\n",
       "prsgen: 2 rules never reduced\nprsgen: 2 shift/reduce conflicts.\n",
       "\n\nState 1 contains 2 shift/reduce conflicts.\n\n\n"},
      {"%%\nS : A 'x' | B 'x' | 'c' C ;\nA : 'a' ;\nB : 'a' ;\nC : 'd' | 'd' 'e' | D 'e' ;\nD : "
       "'d' ;\n",
       "prsgen: 2 rules never reduced\nprsgen: 1 shift/reduce conflict, 1 reduce/reduce "
       "conflict.\n",
       " contains 1 reduce/reduce conflict.\nState 6 contains 1 shift/reduce conflict.\n\n\n"},
  };
  for (const auto &c : cases) {
    gen g(c.grammar);
    g.ctx.set.verbose = true;
    ASSERT_EQ(g.run(gen::report_written), 0);
    EXPECT_EQ(g.err(), c.err) << c.grammar;
    std::string r = g.report();
    EXPECT_NE(r.find(c.summary), std::string::npos) << r;
    EXPECT_NE(r.find("\n\nRules never reduced:\n"), std::string::npos) << r;
  }
  gen g("%%\nS : A 'x' | B 'x' ;\nA : 'a' ;\nB : 'a' ;\n");
  g.ctx.set.verbose = true;
  ASSERT_EQ(g.run(gen::report_written), 0);
  std::string r = g.report();
  EXPECT_NE(r.find("1: reduce/reduce conflict (reduce 3, reduce 4) on 'x'\nstate 1\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Rules never reduced:\n\tB : 'a'  (4)\n"), std::string::npos) << r;
}

// Default reductions: one rule and no shift; not on "error" alone; not where
// %nonassoc made a token an error.
TEST(Actions, DefaultReductions) {
  gen g("%nonassoc '+'\n%%\nS : E | 'x' error ;\nE : E '+' E | 'n' ;\n");
  ASSERT_EQ(g.run(gen::actions_built), 0) << g.err();
  const prsgen::parse_actions &pa = g.ctx.act;
  const prsgen::automaton &a = g.ctx.lr0;
  int checked = 0;
  for (int s = 0; s < a.nstates(); s++) {
    const auto &items = a.states[s].items;
    if (a.reduces[s].size() == 1 && a.shifts[s].empty()) {
      // 'x' error . reduces on $end; E : 'n' . on '+' and $end.
      EXPECT_NE(pa.default_rule[s], 0) << "state " << s;
      checked++;
    }
    // E : E '+' E . with E : E . '+' E: '+' lost both actions.
    if (items.size() == 2 && a.reduces[s].size() == 1 && !a.shifts[s].empty()) {
      EXPECT_EQ(pa.default_rule[s], 0) << "state " << s;
      checked++;
    }
  }
  EXPECT_GE(checked, 3);
  // A state whose only reduction is on "error" has no default.
  gen e("%%\nS : 'a' A error 'b' ;\nA : ;\n");
  ASSERT_EQ(e.run(gen::actions_built), 0) << e.err();
  int state_a = e.ctx.lr0.shifts[0][0];
  EXPECT_EQ(e.ctx.act.default_rule[state_a], 0);
  EXPECT_EQ(lookahead(e, state_a, 2), (std::vector<std::string>{"error"}));
}

TEST(Closure, BitMatrixClosures) {
  // 0 -> 1 -> 2, 3 alone: transitive closure adds 0 -> 2; reflexive adds the diagonal.
  std::vector<uint32_t> m(4, 0);
  prsgen::set_bit(&m[0], 1);
  prsgen::set_bit(&m[1], 2);
  std::vector<uint32_t> t = m;
  prsgen::bitmatrix_closure(t.data(), 4);
  EXPECT_EQ(t, (std::vector<uint32_t>{0b0110, 0b0100, 0, 0}));
  prsgen::bitmatrix_refl_closure(m.data(), 4);
  EXPECT_EQ(m, (std::vector<uint32_t>{0b0111, 0b0110, 0b0100, 0b1000}));
}

}  // namespace
