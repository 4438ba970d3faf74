// The grammar reader: messages, declarations, literals, actions and their
// value references, mid-rule actions, numbering and the grammar arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prsgen/reader.h"
#include "prsgen_fixture.h"

using prsgen_test::gen;

namespace {

// One grammar with the exact text expected on the error stream. The status is 0 when the run only
// warns and 1 when an error stops it.
struct message_case {
  const char *grammar;
  const char *err;
  int status;
};

// Every grammar message, from a small fixture: its line, the file, and the
// shown line with its caret (tabs kept).
TEST(Reader, MessagesWithLineFileAndCaret) {
  const message_case cases[] = {
      {"%token A\n", "prsgen: e - line 1 of \"g.y\", unexpected end-of-file\n", 1},
      {"%token A\n+\n%%\n", "prsgen: e - line 2 of \"g.y\", syntax error\n+\n^\n", 1},
      {"%token A\n%%\ns : A ;\n/* open\n\n",
       "prsgen: e - line 4 of \"g.y\", unmatched /*\n/* open\n^\n", 1},
      {"%token \t'ab\n%%\n",
       "prsgen: e - line 1 of \"g.y\", unterminated string\n%token \t'ab\n       \t^\n", 1},
      {"%{\nglobal x\n", "prsgen: e - line 1 of \"g.y\", unmatched %{\n%{\n^\n", 1},
      {"  %union { int i;\n",
       "prsgen: e - line 1 of \"g.y\", unterminated %union declaration\n  %union { int i;\n  ^\n",
       1},
      {"%union { int i; }\n %union { int j; }\n",
       "prsgen: e - line 2 of \"g.y\", too many %union declarations\n %union { int j; }\n ^\n", 1},
      {"%token <1x> A\n", "prsgen: e - line 1 of \"g.y\", illegal tag\n%token <1x> A\n       ^\n",
       1},
      {"%token 'a\\x' \n",
       "prsgen: e - line 1 of \"g.y\", illegal character\n%token 'a\\x' \n         ^\n", 1},
      {"%token 'a\\400'\n",
       "prsgen: e - line 1 of \"g.y\", illegal character\n%token 'a\\400'\n         ^\n", 1},
      {"%token 'a\\x1234567890123'\n",
       "prsgen: e - line 1 of \"g.y\", illegal character\n%token 'a\\x1234567890123'\n         ^\n",
       1},
      {"%token $end\n", "prsgen: e - line 1 of \"g.y\", illegal use of reserved symbol $end\n", 1},
      {"%token $$12\n", "prsgen: e - line 1 of \"g.y\", illegal use of reserved symbol $$12\n", 1},
      {"%start s\n%token s\n",
       "prsgen: e - line 2 of \"g.y\", the start symbol s cannot be declared to be a token\n", 1},
      {"%token A\n%start A\n", "prsgen: e - line 2 of \"g.y\", the start symbol A is a token\n", 1},
      {"%token A\n%%\nA : ;\n", "prsgen: e - line 3 of \"g.y\", the start symbol A is a token\n",
       1},
      {"%%\n%%\n", "prsgen: e - line 2 of \"g.y\", no grammar has been specified\n", 1},
      {"%%\n", "prsgen: e - line 1 of \"g.y\", syntax error\n", 1},
      {"%token A\n%%\ns : A ;\nA : s ;\n",
       "prsgen: e - line 4 of \"g.y\", a token appears on the lhs of a production\n", 1},
      {"%%\ns : 'a' {\n x := 1\n",
       "prsgen: e - line 2 of \"g.y\", unterminated action\ns : 'a' {\n        ^\n", 1},
      {"%%\ns : 'a' { $<t>x }\n",
       "prsgen: e - line 2 of \"g.y\", illegal $-name\ns : 'a' { $<t>x }\n          ^\n", 1},
      {"%%\ns : 'a' u ;\n", "prsgen: w - the symbol u is undefined\n", 0},
      {"%type <v> s\n%%\ns : t { $$ := 1 } ;\nt : 'b' { $$ := 1 } ;\n",
       "prsgen: e - line 4 of \"g.y\", $$ is untyped\n", 1},
      {"%type <v> s\n%%\ns : t { $$ := $1 } ;\nt : 'b' ;\n",
       "prsgen: e - line 3 of \"g.y\", $1 (t) is untyped\n", 1},
      {"%type <v> s\n%%\ns : 'a' { $$ := $2 } ;\n",
       "prsgen: e - line 3 of \"g.y\", $2 is untyped\n", 1},
      {"%type <v> s\n%%\ns : 'a' { $$ := $-1 } ;\n",
       "prsgen: e - line 3 of \"g.y\", $-1 is untyped\n", 1},
      {"%start s\n%%\nt : 'a' ;\n", "prsgen: e - the start symbol s is undefined\n", 1},
      {"%%\ns : 'a' { $$ := $40000 } ;\n",
       "prsgen: e - line 2 of \"g.y\", syntax error\ns : 'a' { $$ := $40000 } ;\n                "
       "^\n",
       1},
      {"%token A 32768\n",
       "prsgen: e - line 1 of \"g.y\", syntax error\n%token A 32768\n         ^\n", 1},
  };
  for (const message_case &c : cases) {
    // Each case needs a new gen, because the context and its error stream collect state over a
    // run.
    gen g(c.grammar);
    EXPECT_EQ(g.run(gen::read), c.status) << c.grammar;
    EXPECT_EQ(g.err(), c.err) << c.grammar;
  }
}

// Warnings leave the run going with the later declaration in force.
TEST(Reader, WarningsAndTheDeclarationInForce) {
  // X is declared four times over: its tag goes from a to b, its precedence from level 1 left to
  // level 2 right, and its value from 300 to 301. Each change warns at the line of the later
  // declaration. In u's rule the second %prec likewise replaces the first.
  gen g(
      "%token <a> X 300\n%type <b> X\n%left X\n%right X\n%token X 301\n%start s\n%start t\n"
      "%%\nt : X s 'c' %prec X { x := 1 } ;\ns : 'c' ;\nu : 'd' %prec X %prec 'd' ;\n");
  EXPECT_EQ(g.run(gen::read), 0);
  EXPECT_EQ(g.err(),
            "prsgen: w - line 2 of \"g.y\", the type of X has been redeclared\n"
            "prsgen: w - line 4 of \"g.y\", the precedence of X has been redeclared\n"
            "prsgen: w - line 5 of \"g.y\", the value of X has been redeclared\n"
            "prsgen: w - line 7 of \"g.y\", the start symbol has been redeclared\n"
            "prsgen: w - line 11 of  \"g.y\", conflicting %prec specifiers\n");
  const prsgen::grammar &gr = g.ctx.gram;
  int x = 2;  // the first token after "error"
  EXPECT_EQ(gr.symbol_name[x], "X");
  EXPECT_EQ(gr.symbol_value[x], 301);
  EXPECT_EQ(*gr.symbol_tag[x], "b");
  EXPECT_EQ(gr.symbol_assoc[x], prsgen::assoc_right);
  EXPECT_EQ(gr.symbol_prec[x], 2);
  EXPECT_EQ(gr.symbol_name[gr.start_symbol], "t");
  // Rule 1 (t) took X's precedence by %prec; rule 3 (u) 'd''s, which has none.
  EXPECT_EQ(gr.rprec[3], 2);
  EXPECT_EQ(gr.rassoc[3], prsgen::assoc_right);
  // Rule arrays are indexed two above the report's rule numbers, so rule 3 is entry 5. It is 0 and
  // not 2 because 'd' came last.
  EXPECT_EQ(gr.rprec[5], 0);

  // A reference past the end only warns, and code is still made for it. The rule has one symbol,
  // so $3 becomes 1 - 3 + 1 = -1.
  gen w("%%\ns : 'a' { x := $3 } ;\n");
  EXPECT_EQ(w.run(gen::read), 0);
  EXPECT_EQ(w.err(),
            "prsgen: w - line 2 of \"g.y\", $3 references beyond the end of the current rule\n");
  EXPECT_NE(w.actions().find(" x := valstk[-1] "), std::string::npos) << w.actions();
}

TEST(Reader, DefaultActionWarnsOnTagMismatch) {
  const message_case cases[] = {
      {"%type <a> s\n%type <b> u\n%%\ns : u ;\nu : 'x' { $$ := 1 } ;\n",
       "prsgen: w - line 5 of \"g.y\", the default action assigns an undefined value to $$\n", 0},
      {"%type <a> s\n%%\ns : ;\n",
       "prsgen: w - line 3 of \"g.y\", the default action assigns an undefined value to $$\n", 0},
      {"%type <a> s t\n%%\ns : t ;\nt : 'x' { $$ := 1 } ;\n", "", 0},
  };
  for (const message_case &c : cases) {
    gen g(c.grammar);
    EXPECT_EQ(g.run(gen::read), c.status) << c.grammar;
    EXPECT_EQ(g.err(), c.err) << c.grammar;
  }
}

// The Tark target stores "$$=" as "$$:=" anywhere in a line; a blank
// between them leaves the text alone.
TEST(Reader, DollarDollarEqualsBecomesAssignment) {
  // The colon goes in when the line is stored, before the action is scanned, so comments and
  // strings get it as well. Turning $$ into yyval happens later and passes those over, which is
  // why they keep "$$:=". In "$$==" only the first equals sign takes part.
  struct {
    const char *action, *text;
  } cases[] = {
      {"{ $$=1 }", " yyval:=1 "},
      {"{ $$ =1 }", " yyval =1 "},
      {"{ $$==1 }", " yyval:==1 "},
      {"{ x := 1 /* $$= */ }", " x := 1 /* $$:= */ "},
      {"{ s := \"$$=\" }", " s := \"$$:=\" "},
  };
  for (const auto &c : cases) {
    gen g(std::string("%%\ns : 'a' ") + c.action + " ;\n");
    ASSERT_EQ(g.run(gen::read), 0) << g.err();
    EXPECT_EQ(g.actions(),
              std::string("procedure action_1()\n#line 2 \"g.y\"\n") + c.text + "\nend\n\n")
        << c.action;
  }
  // The prologue is changed in the same way, but there $$ itself stays, since value references
  // mean something only in actions.
  gen p("%{\nx := $$=1\n%}\n%%\ns : 'a' ;\n");
  ASSERT_EQ(p.run(gen::read), 0);
  EXPECT_EQ(p.text(), "#line 2 \"g.y\"\nx := $$:=1\n");
}

TEST(Reader, ActionTextAndValueReferences) {
  // The second alternative uses the "=" form, which ends at the semicolon and keeps it in the
  // text. In the third, the brace inside the string doesn't close the action.
  gen g(
      "%token t\n%%\ne : e '+' t { $$ := $1 + $3 }\n  | t = $$ := $1 + $0 + $- + $-2 + x$1 + $y;\n"
      "  | t { s := \"}$1\" || '$2' # $3\n      x := $<v>1 } ;\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  // In a rule of n symbols, $i becomes valstk[n - i + 1], so with n = 3, $1 is valstk[3] and $3 is
  // valstk[1]. Zero and negative numbers reach below the rule: with n = 1, $0 gives 2 and $-2
  // gives 4, and a bare "$-" counts as $0. A "$" inside an identifier or before a letter is left
  // alone, as is quoted text. A "#" doesn't start a comment for the reader, so the $3 after it is
  // still replaced.
  EXPECT_EQ(g.actions(),
            "procedure action_1()\n#line 3 \"g.y\"\n yyval := valstk[3] + valstk[1] \nend\n\n"
            "procedure action_2()\n#line 4 \"g.y\"\n"
            " yyval := valstk[1] + valstk[2] + valstk[2] + valstk[4] + x$1 + $y;\nend\n\n"
            "procedure action_3()\n#line 5 \"g.y\"\n"
            " s := \"}$1\" || '$2' # valstk[-1]\n      x := valstk[1] \nend\n\n");
}

// a : b {x} c {y}: the first action becomes the empty rule of "$$1", placed
// before the rule and taking its number; in y, $2 is $$1.
TEST(Reader, MidRuleActions) {
  gen g("%%\na : b { x := $1 } c { y := $1 + $2 + $3 } ;\nb : 'b' ;\nc : 'c' { } { z := $1 } ;\n");
  // The rule listing is written while the grammar is loaded, so it can be checked without running
  // the later phases.
  g.ctx.set.verbose = true;
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  EXPECT_EQ(g.report(),
            "   0  $accept : a $end\n"
            "\n   1  $$1 :\n"
            "\n   2  a : b $$1 c\n"
            "\n   3  b : 'b'\n"
            "\n   4  $$2 :\n"
            "\n   5  c : 'c' $$2\n");
  // A mid-rule action counts only the symbols before it, so $1 in x is valstk[1], while in y, with
  // three symbols, it is valstk[3]. In c's rule the empty action becomes $$2 only because another
  // action follows, which makes $1 in z valstk[2]. Procedures are named by rule number, and
  // action_3 is absent because b's rule has no action.
  EXPECT_EQ(
      g.actions(),
      "procedure action_1()\n#line 2 \"g.y\"\n x := valstk[1] \nend\n\n"
      "procedure action_2()\n#line 2 \"g.y\"\n y := valstk[3] + valstk[2] + valstk[1] \nend\n\n"
      "procedure action_4()\n#line 4 \"g.y\"\n \nend\n\n"
      "procedure action_5()\n#line 4 \"g.y\"\n z := valstk[2] \nend\n\n");
  const prsgen::grammar &gr = g.ctx.gram;
  // The listing shows rules 0 to 5, and the two entries in front of them make eight. Entry 3 is
  // the empty rule $$1 and entry 4 is a's rule with its three symbols.
  EXPECT_EQ(gr.nrules, 8);
  EXPECT_EQ(gr.rule_length(3), 0);
  EXPECT_EQ(gr.rule_length(4), 3);
}

// Token values: "error" 256; explicit values passed over; the rest from 257.
TEST(Reader, TokenNumberingAndValues) {
  // B finds 257 taken by A and gets 258. D passes over C's 259 and gets 260. F goes on from there
  // with 261, not from E's 300. A character literal has its byte as value, so 'x' is 120.
  gen g("%token A 257 B C 259\n%token D\n%token E 300 F\n%%\ns : A B C D E F 'x' ;\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  const prsgen::grammar &gr = g.ctx.gram;
  std::vector<std::string> names(gr.symbol_name.begin(), gr.symbol_name.begin() + gr.ntokens);
  EXPECT_EQ(names,
            (std::vector<std::string>{"$end", "error", "A", "B", "C", "D", "E", "F", "'x'"}));
  std::vector<int> values(gr.symbol_value.begin(), gr.symbol_value.begin() + gr.ntokens);
  EXPECT_EQ(values, (std::vector<int>{0, 256, 257, 258, 259, 260, 300, 261, 120}));
  // Nonterminals follow the tokens, beginning with $accept. Their values are a separate count that
  // starts at -1.
  EXPECT_EQ(gr.symbol_name[gr.ntokens], "$accept");
  EXPECT_EQ(gr.symbol_value[gr.ntokens], -1);
  EXPECT_EQ(gr.symbol_value[gr.start_symbol], 0);
}

// Literals: the same byte written three ways is one token; a literal of two
// letters is a multi-character token without a value.
TEST(Reader, LiteralTokensAndTheirNames) {
  gen g(
      "%token 'a' \"a\" '\\141' '\\x41' 'A' \"ab\" '\\n' '\\\\' '\\'' '\"' \"q\\\"\" '\\001' \"\"\n"
      "%%\ns : 'a' ;\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  const prsgen::grammar &gr = g.ctx.gram;
  // Skips $end and "error", which come before the declared tokens.
  std::vector<std::string> names(gr.symbol_name.begin() + 2, gr.symbol_name.begin() + gr.ntokens);
  EXPECT_EQ(names, (std::vector<std::string>{"'a'", "'A'", "\"ab\"", "'\\n'", "'\\\\'", "'\\''",
                                             "'\"'", "\"q\\\"\"", "'\\001'", "\"\""}));
  std::vector<int> values(gr.symbol_value.begin() + 2, gr.symbol_value.begin() + gr.ntokens);
  // One-character literals have their byte as value, however they were written: '\x41' and 'A'
  // share 65. The longer ones are numbered from 257 in order of appearance, so "ab" is 257 and the
  // q literal 258.
  EXPECT_EQ(values, (std::vector<int>{97, 65, 257, 10, 92, 39, 34, 258, 1, 259}));
  // The length is passed explicitly so that exactly three bytes are named. Bytes outside printable
  // ASCII become three octal digits, unless they have a letter escape as the tab does, and a name
  // of several characters gets double quotes.
  EXPECT_EQ(prsgen::literal_name(std::string("\x7f\x80\t", 3)), "\"\\177\\200\\t\"");
}

// Keywords in any case, the one-character forms, a backslash for '%', and
// precedence levels one per line.
TEST(Reader, KeywordsAndPrecedenceLevels) {
  // Each precedence line opens the next level, whichever spelling it uses, so six of them give
  // levels 1 to 6. %0 and %Term declare tokens without opening a level, and "\%" ends the
  // declarations as "%%" does.
  gen g(
      "%LEFT '+' '-'\n\\left '*'\n%< '/'\n%binary '='\n%2 '<'\n%> '^'\n%0 X\n%Term Y\n"
      "\\%\ns : 'a' ;\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  const prsgen::grammar &gr = g.ctx.gram;
  // Answers -1 for an unknown name, so the ASSERT_GE below has to come before s is used as an
  // index.
  auto sym = [&](const char *name) {
    for (int i = 0; i < gr.nsyms; i++)
      if (gr.symbol_name[i] == name) return i;
    return -1;
  };
  struct {
    const char *name;
    int prec, assoc;
  } want[] = {{"'+'", 1, 1}, {"'-'", 1, 1}, {"'*'", 2, 1}, {"'/'", 3, 1}, {"'='", 4, 3},
              {"'<'", 5, 3}, {"'^'", 6, 2}, {"X", 0, 0},   {"Y", 0, 0}};
  for (const auto &w : want) {
    int s = sym(w.name);
    ASSERT_GE(s, 0) << w.name;
    EXPECT_LT(s, gr.ntokens) << w.name;
    EXPECT_EQ(gr.symbol_prec[s], w.prec) << w.name;
    EXPECT_EQ(gr.symbol_assoc[s], w.assoc) << w.name;
  }
}

// The prologue: strings, comments and "//" comments; the union; the epilogue.
TEST(Reader, PrologueUnionAndEpilogue) {
  gen g(
      "%{ global a # x\ns := \"%}\" // c */ d\n/* %} */ %}\n%union { int i; /* } */ }\n"
      "%%\ns : 'a' ;\n%% rest\nprocedure main()\nend\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  EXPECT_EQ(g.text(),
            "#line 1 \"g.y\"\n global a # x\ns := \"%}\" /* c * / d*/\n/* %} */ \n"
            "#line 4 \"g.y\"\ntypedef union { int i; /* } */ } YYSTYPE;\n");
  EXPECT_TRUE(g.ctx.epilogue.present);
  // Only the remainder of the "%%" line is held here; the lines after it aren't part of rest. The
  // line number is that of the "%%" line itself.
  EXPECT_EQ(g.ctx.epilogue.rest, " rest\n");
  EXPECT_EQ(g.ctx.epilogue.lineno, 7);
}

// Without the directives, the prologue and the action text directly follow what comes before them.
TEST(Reader, NoLineDirectivesWithL) {
  gen g("%{\nx\n%}\n%%\ns : 'a' { y } ;\n");
  g.ctx.set.no_lines = true;
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  EXPECT_EQ(g.text(), "x\n");
  EXPECT_EQ(g.actions(), "procedure action_1()\n y \nend\n\n");
}

// A line longer than the reader's first buffer is read whole; commas and
// semicolons between declared symbols are ignored.
TEST(Reader, LongLinesAndSeparators) {
  std::string names;
  // Alternates semicolons and commas, giving a declaration line of nearly 300 characters.
  for (int i = 0; i < 60; i++) names += " T" + std::to_string(i) + (i % 2 ? "," : ";");
  gen g("%token" + names + "\n%%\ns : T59 ;\n");
  ASSERT_EQ(g.run(gen::read), 0) << g.err();
  // The 60 names come after $end and "error", so the count is 62 and T59 has the last number, 61.
  EXPECT_EQ(g.ctx.gram.ntokens, 62);
  EXPECT_EQ(g.ctx.gram.symbol_name[61], "T59");
}

// Nothing wraps at the 16-bit limits of the tables.
TEST(Reader, SixteenBitLimitsAreFatal) {
  std::string tokens = "%token";
  // 32770 is just above 32767, the largest signed 16-bit number, so each grammar below crosses a
  // limit by a small margin.
  for (int i = 0; i < 32770; i++) tokens += " T" + std::to_string(i);
  // Every rule takes an item for its end, so many rules meet the item limit
  // first; rule numbers stay below it.
  std::string rules = "%%\ns :";
  for (int i = 0; i < 32770; i++) rules += " |";
  std::string items = "%%\ns :";
  // One rule with 32770 symbols reaches the item limit by its length, where the grammar above
  // reaches it by the number of its rules.
  for (int i = 0; i < 32770; i++) items += " 'a'";
  const struct {
    std::string grammar;
    const char *err;
  } cases[] = {
      {tokens + "\n%%\ns : T1 ;\n", "prsgen: f - too many symbols\n"},
      {rules + " ;\n", "prsgen: f - too many items\n"},
      {items + " ;\n", "prsgen: f - too many items\n"},
  };
  for (const auto &c : cases) {
    gen g(c.grammar);
    // Passing a limit is fatal and gives status 2, not the 1 of a grammar error, and the message
    // names no line.
    EXPECT_EQ(g.run(gen::read), 2);
    EXPECT_EQ(g.err(), c.err);
  }
}

}  // namespace
