// The ucode generator: the instructions of each operator and construct
// (position records left out), loop, case and create contexts, and trees
// that nest deeply.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "front_fixture.h"
#include "support/toolopts.h"
#include "translator/tcode.h"

namespace {

// The code section without position records, one record per entry, joined
// with "; ", from the line after declend to the end.
std::string instructions(const std::string &code) {
  std::istringstream in(code);
  std::string line, out;
  // Once set, the flag stays set to the end of the section. With several procedures the header and
  // locals of the later ones are therefore part of the result, while their declend lines are left
  // out.
  bool body = false;
  while (std::getline(in, line)) {
    if (line == "\tdeclend") {
      body = true;
      continue;
    }
    if (!body) continue;
    // rfind with position 0 only tests whether the line starts with the text, so a record with the
    // same word further along is kept.
    if (line.rfind("\tfilen\t", 0) == 0 || line.rfind("\tline\t", 0) == 0 ||
        line.rfind("\tcolm\t", 0) == 0 || line.rfind("\tsynt\t", 0) == 0)
      continue;
    // Instructions start with a tab and labels in the first column; dropping the tab gives both
    // the same form.
    if (line[0] == '\t') line.erase(0, 1);
    for (char &c : line)
      if (c == '\t') c = ' ';
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

struct generated {
  std::string code;  // instructions of the body expression
  std::string err;
  std::string raw;  // the whole code section
};

// The code of one expression as a procedure's only statement, with the
// statement list's own records (mark L1 ... unmark; lab L1; pnull) and the
// procedure's end (pfail; end) cut away. Locals: x 0, y 1, s 2, i 3, n 4.
generated gen(const std::string &e) {
  front_test::parsed r = front_test::parse("procedure p(x, y, s, i, n)\n" + e + "\nend\n");
  generated g{instructions(r.code), r.err, r.code};
  const std::string head = "mark L1; ", tail = "; unmark; lab L1; pnull; pfail; end";
  // The length test comes first so that head and tail cannot overlap and the subtraction below
  // cannot wrap around. Code without this frame is kept whole, so a failing comparison shows
  // everything that was generated.
  if (g.code.rfind(head, 0) == 0 && g.code.size() >= head.size() + tail.size() &&
      g.code.compare(g.code.size() - tail.size(), tail.size(), tail) == 0)
    g.code = g.code.substr(head.size(), g.code.size() - head.size() - tail.size());
  return g;
}

struct code_case {
  const char *expr;
  const char *code;
};

// Each expression must also translate without any message, so an unexpected diagnostic fails the
// case even when the code matches.
void check(const code_case *cases, size_t n) {
  for (size_t k = 0; k < n; k++) {
    generated g = gen(cases[k].expr);
    EXPECT_EQ(g.err, "") << cases[k].expr;
    EXPECT_EQ(g.code, cases[k].code) << cases[k].expr;
  }
}

TEST(Codegen, BinaryOperators) {
  // The pattern is a pnull, the operands from left to right, then one instruction. The message
  // operators at the end keep the same shape: a missing operand is written as another pnull, so
  // the instruction still finds two operands.
  const code_case cases[] = {
      {"x % y", "pnull; var 0; var 1; mod"},
      {"x * y", "pnull; var 0; var 1; mult"},
      {"x ** y", "pnull; var 0; var 1; inter"},
      {"x + y", "pnull; var 0; var 1; plus"},
      {"x ++ y", "pnull; var 0; var 1; unions"},
      {"x - y", "pnull; var 0; var 1; minus"},
      {"x -- y", "pnull; var 0; var 1; diff"},
      {"x / y", "pnull; var 0; var 1; div"},
      {"x := y", "pnull; var 0; var 1; asgn"},
      {"x :=: y", "pnull; var 0; var 1; swap"},
      {"x < y", "pnull; var 0; var 1; numlt"},
      {"x <- y", "pnull; var 0; var 1; rasgn"},
      {"x <-> y", "pnull; var 0; var 1; rswap"},
      {"x << y", "pnull; var 0; var 1; lexlt"},
      {"x <<= y", "pnull; var 0; var 1; lexle"},
      {"x <= y", "pnull; var 0; var 1; numle"},
      {"x = y", "pnull; var 0; var 1; numeq"},
      {"x == y", "pnull; var 0; var 1; lexeq"},
      {"x === y", "pnull; var 0; var 1; eqv"},
      {"x > y", "pnull; var 0; var 1; numgt"},
      {"x >= y", "pnull; var 0; var 1; numge"},
      {"x >> y", "pnull; var 0; var 1; lexgt"},
      {"x >>= y", "pnull; var 0; var 1; lexge"},
      {"x <@ y", "pnull; var 0; var 1; rcv"},
      {"x <<@ y", "pnull; var 0; var 1; rcvbk"},
      {"x @> y", "pnull; var 0; var 1; snd"},
      {"x @>> y", "pnull; var 0; var 1; sndbk"},
      {"x ^ y", "pnull; var 0; var 1; power"},
      {"x || y", "pnull; var 0; var 1; cat"},
      {"x ||| y", "pnull; var 0; var 1; lconcat"},
      {"x ~= y", "pnull; var 0; var 1; numne"},
      {"x ~== y", "pnull; var 0; var 1; lexne"},
      {"x ~=== y", "pnull; var 0; var 1; neqv"},
      {"x[y]", "pnull; var 0; var 1; subsc"},
      // message operators with a missing operand
      {"x @>", "pnull; var 0; pnull; snd"},
      {"<@ y", "pnull; pnull; var 1; rcv"},
      {"<<@", "pnull; pnull; pnull; rcvbk"},
  };
  check(cases, std::size(cases));
}

TEST(Codegen, AugmentedAssignments) {
  // The left side is evaluated once and doubled with dup, so that one copy goes into the operator
  // and the other into the asgn. Three forms differ: "&:=" needs no copy because it assigns the
  // right side directly, and "?:=" and "@:=" use sdup. In "x +:= 1" the operand of int is the
  // constant's place in the table, 0 for the first constant, not its value.
  const code_case cases[] = {
      {"x %:= y", "pnull; var 0; dup; var 1; mod; asgn"},
      {"x *:= y", "pnull; var 0; dup; var 1; mult; asgn"},
      {"x **:= y", "pnull; var 0; dup; var 1; inter; asgn"},
      {"x +:= 1", "pnull; var 0; dup; int 0; plus; asgn"},
      {"x ++:= y", "pnull; var 0; dup; var 1; unions; asgn"},
      {"x -:= y", "pnull; var 0; dup; var 1; minus; asgn"},
      {"x --:= y", "pnull; var 0; dup; var 1; diff; asgn"},
      {"x /:= y", "pnull; var 0; dup; var 1; div; asgn"},
      {"x <:= y", "pnull; var 0; dup; var 1; numlt; asgn"},
      {"x <<:= y", "pnull; var 0; dup; var 1; lexlt; asgn"},
      {"x <<=:= y", "pnull; var 0; dup; var 1; lexle; asgn"},
      {"x <=:= y", "pnull; var 0; dup; var 1; numle; asgn"},
      {"x =:= y", "pnull; var 0; dup; var 1; numeq; asgn"},
      {"x ==:= y", "pnull; var 0; dup; var 1; lexeq; asgn"},
      {"x ===:= y", "pnull; var 0; dup; var 1; eqv; asgn"},
      {"x >:= y", "pnull; var 0; dup; var 1; numgt; asgn"},
      {"x >=:= y", "pnull; var 0; dup; var 1; numge; asgn"},
      {"x >>:= y", "pnull; var 0; dup; var 1; lexgt; asgn"},
      {"x >>=:= y", "pnull; var 0; dup; var 1; lexge; asgn"},
      {"x ^:= y", "pnull; var 0; dup; var 1; power; asgn"},
      {"x ||:= y", "pnull; var 0; dup; var 1; cat; asgn"},
      {"x |||:= y", "pnull; var 0; dup; var 1; lconcat; asgn"},
      {"x ~=:= y", "pnull; var 0; dup; var 1; numne; asgn"},
      {"x ~==:= y", "pnull; var 0; dup; var 1; lexne; asgn"},
      {"x ~===:= y", "pnull; var 0; dup; var 1; neqv; asgn"},
      {"x &:= y", "pnull; var 0; var 1; asgn"},
      {"x ?:= y", "pnull; var 0; sdup; bscan; var 1; escan; asgn"},
      {"x @:= y", "pnull; var 0; sdup; var 1; coact; asgn"},
  };
  check(cases, std::size(cases));
}

TEST(Codegen, UnaryOperatorsInnermostFirst) {
  // A sign made of several characters is taken apart when used as a prefix. "~=== x" is "~"
  // applied to three "=", so it gives four pnulls, then the operand, then three tabmat and a
  // compl: the innermost operator acts first. The number of pnulls must equal the number of
  // operators.
  const code_case cases[] = {
      {"! x", "pnull; var 0; bang"},
      {". x", "pnull; var 0; value"},
      {"/ x", "pnull; var 0; null"},
      {"\\ x", "pnull; var 0; nonnull"},
      {"? x", "pnull; var 0; random"},
      {"^ x", "pnull; var 0; refresh"},
      {"* x", "pnull; var 0; size"},
      {"+ x", "pnull; var 0; number"},
      {"- x", "pnull; var 0; neg"},
      {"= x", "pnull; var 0; tabmat"},
      {"~ x", "pnull; var 0; compl"},
      {"** x", "pnull; pnull; var 0; size; size"},
      {"++ x", "pnull; pnull; var 0; number; number"},
      {"-- x", "pnull; pnull; var 0; neg; neg"},
      {"== x", "pnull; pnull; var 0; tabmat; tabmat"},
      {"=== x", "pnull; pnull; pnull; var 0; tabmat; tabmat; tabmat"},
      {"~= x", "pnull; pnull; var 0; tabmat; compl"},
      {"~== x", "pnull; pnull; pnull; var 0; tabmat; tabmat; compl"},
      {"~=== x", "pnull; pnull; pnull; pnull; var 0; tabmat; tabmat; tabmat; compl"},
  };
  check(cases, std::size(cases));
}

TEST(Codegen, OtherExpressions) {
  const code_case cases[] = {
      {"not x", "mark L2; var 0; unmark; efail; lab L2; pnull"},
      {"s[i+:n]", "pnull; var 2; var 3; dup; var 4; plus; sect"},
      {"s[i-:n]", "pnull; var 2; var 3; dup; var 4; minus; sect"},
      {"s[i:n]", "pnull; var 2; var 3; var 4; sect"},
      {"x & y", "var 0; pop; var 1"},
      {"x ? y", "var 0; bscan; var 1; escan"},
      {"x @ y", "var 0; var 1; coact"},
      {"@x", "pnull; var 0; coact"},
      {"x | y", "mark L2; var 0; esusp; goto L3; lab L2; var 1; lab L3"},
      {"|x", "lab L2; mark0; var 0; chfail L2; esusp"},
      {"x \\ y", "var 1; limit; var 0; lsusp"},
      {"x to y", "pnull; var 0; var 1; push1; toby"},
      {"x to y by s", "pnull; var 0; var 1; var 2; toby"},
      {"[]", "pnull; llist 0"},
      {"[x, y, s]", "pnull; var 0; var 1; var 2; llist 3"},
      {"[,]", "pnull; pnull; pnull; llist 2"},
      {"x()", "var 0; invoke 0"},
      {"x(,)", "var 0; pnull; pnull; invoke 2"},
      {"(x, y)", "pushn1; var 0; var 1; invoke 2"},
      {"(x)", "var 0"},
      {"x ! y", "var 0; var 1; invoke -1"},
      {"x.y", "pnull; var 0; field y"},
      {"x[1, 2]", "pnull; pnull; var 0; int 0; subsc; int 1; subsc"},
      {"x{}", "var 0; pnull; llist 0; invoke 1"},
      {"&pos", "keywd pos"},
      {"&fail", "keywd fail"},
      {"\"s\"(x)", "str 0; var 0; invoke 1"},
      {"{x; y}", "mark L2; var 0; unmark; lab L2; var 1"},
  };
  check(cases, std::size(cases));
}

TEST(Codegen, LoopsAndTheirMarks) {
  // A while loop takes three labels: in "while x do next" L2 is the top, L3 the target of next and
  // L4 the target of break. An every loop needs just two, for next and for the end. A jump first
  // undoes the marks opened since its target: the next inside the if drops the body's mark before
  // going to L2. The name write is not a parameter, so it gets the slot after the five, var 5.
  const code_case cases[] = {
      // the examples of the generator's rules
      {"every write(1 to 3)",
       "mark0; var 5; pnull; int 0; int 1; push1; toby; invoke 1; pop; lab L2; efail; lab L3"},
      {"while x do next",
       "lab L2; mark0; var 0; unmark; mark L2; goto L3; lab L3; unmark; goto L2; lab L4"},
      {"every x do { if y then next }",
       "mark0; var 0; pop; mark0; mark0; var 1; unmark; unmark; goto L2; unmark; lab L2; efail; "
       "lab L3"},
      {"every (next)", "mark0; goto L2; pop; lab L2; efail; lab L3"},
      {"repeat break", "lab L2; mark L2; unmark; pnull; goto L4; lab L3; unmark; goto L2; lab L4"},
      {"until x do break y",
       "lab L2; mark L3; var 0; unmark; efail; lab L3; mark L2; unmark; var 1; goto L5; lab L4; "
       "unmark; goto L2; lab L5"},
      // break leaves the inner loop and evaluates its value in the outer one
      {"while x do while y do break next",
       "lab L2; mark0; var 0; unmark; mark L2; lab L5; mark0; var 1; unmark; mark L5; unmark; "
       "goto L3; goto L7; lab L6; unmark; goto L5; lab L7; lab L3; unmark; goto L2; lab L4"},
      {"suspend x", "mark0; var 0; psusp; pop; lab L2; efail; lab L3"},
      {"return x", "mark L2; var 0; pret; lab L2; pfail"},
      {"fail", "pfail"},
      {"if x then y", "mark0; var 0; unmark; var 1"},
      {"if x then y else s", "mark L2; var 0; unmark; var 1; goto L3; lab L2; var 2; lab L3"},
  };
  check(cases, std::size(cases));
}

TEST(Codegen, CaseClauses) {
  // L2 is the common end and each clause has its own label to go to when its value does not match.
  // The default stands in the middle of the source but is generated last, after L4, so that clause
  // 2 is still tried. Without a default the last mismatch ends in efail, and the whole case fails.
  const code_case cases[] = {
      {"case x of { 1: y; default: s; 2: i }",
       "mark0; var 0; eret; mark L3; ccase; int 0; eqv; unmark; pop; var 1; goto L2; lab L3; "
       "mark L4; ccase; int 1; eqv; unmark; pop; var 3; goto L2; lab L4; pop; var 2; lab L2"},
      {"case x of { 1: y }",
       "mark0; var 0; eret; mark L3; ccase; int 0; eqv; unmark; pop; var 1; goto L2; lab L3; "
       "efail; lab L2"},
  };
  check(cases, std::size(cases));
  // a second default clause is reported once; the first one is generated
  generated g = gen("case x of { default: y; default: s }");
  EXPECT_EQ(g.err, "File t.trk; Line 2 # more than one default clause\n");
  EXPECT_NE(instructions(g.raw).find("mark0; var 0; eret; pop; var 1; lab L2"), std::string::npos)
      << g.raw;
}

TEST(Codegen, CreateHidesTheLoop) {
  generated g = gen("create x");
  // The first goto skips the body, which runs only when the co-expression is activated; create
  // names its start, L2. When the body has no more results, control reaches L3, where cofail
  // repeats in a loop, so each further activation fails again.
  EXPECT_EQ(g.code,
            "goto L4; lab L2; pop; mark L3; var 0; coret; efail; lab L3; cofail; goto L3; lab L4; "
            "create L2");
  struct error_case {
    const char *expr;
    const char *err;
  };
  // The body of a create runs apart from the surrounding procedure, so it can neither leave a loop
  // outside it nor return from, fail in or suspend the procedure. The first two cases are simply
  // outside any loop; in the last the create stands in the loop's control expression instead of
  // its body.
  const error_case errors[] = {
      {"break", "invalid context for break"},
      {"next", "invalid context for next"},
      {"while x do create break", "invalid context for break"},
      {"every x do create next", "invalid context for next"},
      {"create return", "invalid context for return or fail"},
      {"create fail", "invalid context for return or fail"},
      {"create suspend x", "invalid context for suspend"},
      {"every create (break)", "invalid context for break"},
  };
  for (const error_case &c : errors) {
    generated e = gen(c.expr);
    EXPECT_EQ(e.err, std::string("File t.trk; Line 2 # ") + c.err + "\n") << c.expr;
  }
  // after the create the loop's labels are back
  g = gen("while x do { create y; next }");
  EXPECT_EQ(g.err, "");
  EXPECT_NE(g.code.find("create L6; unmark; lab L5; goto L3"), std::string::npos) << g.code;
}

// Loops, case expressions and create expressions nested beyond any fixed
// stack size.
TEST(Codegen, NestingHasNoFixedLimit) {
  std::string loops, cases, creates;
  for (int i = 0; i < 40; i++) loops += "while x do ";
  loops += "break y";
  generated g = gen(loops);
  EXPECT_EQ(g.err, "");
  // the innermost loop's labels: 3 per loop after the statement's L1
  EXPECT_NE(g.code.find("mark L119; unmark; var 1; goto L121"), std::string::npos) << g.code;
  for (int i = 0; i < 30; i++) cases += "case x of { 1: ";
  cases += "y";
  for (int i = 0; i < 30; i++) cases += " }";
  g = gen(cases);
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.raw.find("invalid"), std::string::npos);
  for (int i = 0; i < 30; i++) creates += "create ";
  // The loop is inside the innermost create, so this break is valid although 30 creates surround
  // it.
  creates += "every x do break";
  g = gen(creates);
  EXPECT_EQ(g.err, "");
  EXPECT_NE(g.code.find("create L2"), std::string::npos);
}

// The deepest trees the parser accepts are generated without exhausting the
// stack, with every level written.
TEST(Codegen, DeepTrees) {
  const int depth = 9990;
  std::string e;
  // The blanks keep each minus a token of its own, so the tree gets one level per sign.
  for (int i = 0; i < depth; i++) e += "- ";
  e += "x";
  generated g = gen(e);
  EXPECT_EQ(g.err, "");
  size_t negs = 0;
  // Stepping on by one after each hit makes the search move past the record just found.
  for (size_t at = 0; (at = g.raw.find("\tneg\n", at)) != std::string::npos; ++at) ++negs;
  EXPECT_EQ(negs, static_cast<size_t>(depth));
  e.clear();
  for (int i = 0; i < 3000; i++) e += "not ";
  e += "x";
  g = gen(e);
  EXPECT_EQ(g.err, "");
  // Each "not" uses one label. L1 is the statement's, so 3000 of them run from L2 to L3001, and
  // finding the last one shows that no level was dropped.
  EXPECT_NE(g.raw.find("lab L3001\n"), std::string::npos);
}

TEST(Codegen, LabelsStartAgainInEachProcedure) {
  front_test::parsed r = front_test::parse(
      "procedure p()\n  x | y\nend\n"
      "procedure q()\n  x | y\nend\n");
  EXPECT_EQ(r.err, "");
  // The same text has to appear twice. Besides the labels, the slots begin at 0 again in each
  // procedure, since x and y are undeclared names that become locals of their own procedure.
  const std::string one = "mark L1; mark L2; var 0; esusp; goto L3; lab L2; var 1; lab L3";
  std::string code = instructions(r.code);
  size_t first = code.find(one), second = code.rfind(one);
  EXPECT_NE(first, std::string::npos) << code;
  // find and rfind meet at the same place when the text occurs just once, so different results
  // prove two copies.
  EXPECT_NE(first, second) << code;
}

TEST(Codegen, PositionRecords) {
  front_test::parsed r = front_test::parse(
      "procedure p()\n"
      "  x +\n"
      "  y\n"
      "end\n"
      "procedure q()\n"
      "end\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(front_test::strip_dir(r.code),
            "proc p\n\tlocal\t0,000000,x\n\tlocal\t1,000000,y\n\tdeclend\n"
            "\tfilen\tt.trk\n\tline\t1\n\tcolm\t11\n\tsynt\tany\n"
            "\tmark\tL1\n\tpnull\n\tvar\t0\n\tvar\t1\n"
            "\tline\t2\n\tcolm\t5\n\tsynt\tany\n\tplus\n"
            "\tunmark\nlab L1\n\tpnull\n"
            "\tline\t4\n\tcolm\t1\n\tsynt\tany\n\tpfail\n\tend\n"
            // the file name is not repeated
            "proc q\n\tdeclend\n"
            "\tline\t5\n\tcolm\t11\n\tsynt\tany\n"
            "\tline\t6\n\tcolm\t1\n\tsynt\tany\n\tpfail\n\tend\n");
}

TEST(Codegen, ProcedureNamesAreProgressLinesUnlessSilent) {
  front_test::open_source("procedure alpha()\nend\nprocedure beta()\nend\n");
  // open_source turns silent on, so it has to be cleared after that call. For the same reason the
  // parse helper cannot be used here, as it opens the source itself. The flag is shared by all
  // tests and is set back afterwards.
  support::silent = 0;
  testing::internal::CaptureStderr();
  translator::yyparse();
  std::string err = testing::internal::GetCapturedStderr();
  support::silent = 1;
  EXPECT_EQ(err, "  alpha\n  beta\n");
}

}  // namespace
