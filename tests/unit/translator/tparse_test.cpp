// The parser: precedence and associativity on dumped trees, the declarations
// that the actions write, error recovery and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_fixture.h"
#include "translator/tgram_tab.h"

using namespace translator;
using front_test::expr_tree;
using front_test::parse;

namespace {

TEST(Parser, TablesHaveTheGrammarsSize) {
  // The sizes pin the numbering of states and rules. Code that selects an action by rule number,
  // as a parsing tool does, would run the wrong action if a change to the grammar shifted the
  // rules.
  EXPECT_EQ(yy_nstates, 382);
  EXPECT_EQ(yy_nrules, 220);
  // yy_r1 gives the nonterminal on a rule's left side, and yy_r2 the number of symbols on its
  // right. Rules are numbered from 0, so 217 to 219 are the last three of the 220.
  EXPECT_STREQ(yy_nonterm_names[yy_r1[217]], "program");
  EXPECT_STREQ(yy_nonterm_names[yy_r1[218]], "procedure_declaration");
  EXPECT_STREQ(yy_nonterm_names[yy_r1[219]], "expr");
  // Rule 26 is a whole procedure: head, semicolon, locals, initial clause, body and "end" make six
  // symbols.
  EXPECT_EQ(yy_r2[26], 6);
  EXPECT_STREQ(yy_nonterm_names[yy_r1[172]], "primary");
}

// An expression and the dump of its tree. Each node is written as a kind followed by its operator,
// if it has one, and its children; "_" stands for an absent child.
struct tree_case {
  const char *expr;
  const char *tree;
};

// The nesting in each dump shows which operator binds tighter and to which side it groups. "a - b
// - c" groups to the left, while "2 ^ 3 ^ 2" and "a | b | c" group to the right. A prefix operator
// binds tighter than "^", so "-a ^ b" negates a first. "&" binds loosest, so "a := b & c" assigns
// b and then joins the result with c.
TEST(Parser, PrecedenceAndAssociativity) {
  // Some trees differ from the order or shape of the source. Activation puts the right operand
  // first, so "x @ c" is dumped as "@ c x". Plain parentheses leave no node, but a list in
  // parentheses becomes an Invok without a function. "a[1, 2]" turns into two nested subscripts,
  // and "f{a, b}" wraps each argument in a Create of its own before passing them as a list.
  const tree_case cases[] = {
      {"x := y := 1", "(Binop := x (Binop := y 1))"},
      {"x +:= y -:= 1", "(Augop +:= x (Augop -:= y 1))"},
      {"a || b || c", "(Binop || (Binop || a b) c)"},
      {"a | b | c", "(Alt a (Alt b c))"},
      {"a - b - c", "(Binop - (Binop - a b) c)"},
      {"2 ^ 3 ^ 2", "(Binop ^ 2 (Binop ^ 3 2))"},
      {"a + b * c", "(Binop + a (Binop * b c))"},
      {"a * b + c", "(Binop + (Binop * a b) c)"},
      {"-a ^ b", "(Binop ^ (Unop - a) b)"},
      {"a < b = c", "(Binop = (Binop < a b) c)"},
      {"a || b < c", "(Binop < (Binop || a b) c)"},
      {"a & b & c", "(Conj & (Conj & a b) c)"},
      {"a := b & c", "(Conj & (Binop := a b) c)"},
      {"s ? t ? u", "(Scan ? (Scan ? s t) u)"},
      {"s ? x := 1", "(Scan ? s (Binop := x 1))"},
      {"x := s ? t", "(Scan ? (Binop := x s) t)"},
      {"a \\ b \\ c", "(Limit (Limit a b) c)"},
      {"a \\ -b", "(Limit a (Unop - b))"},
      {"x @ c", "(Activat @ c x)"},
      {"@c", "(Activat @ c _)"},
      {"a ! b ! c", "(Apply (Apply a b) c)"},
      {"!x", "(Unop ! x)"},
      {"?x", "(Unop ? x)"},
      {"?x ? y", "(Scan ? (Unop ? x) y)"},
      {"a to b by c", "(ToBy a b c)"},
      {"a to b to c", "(To (To a b) c)"},
      {"1 to 2 | 3", "(To 1 (Alt 2 3))"},
      {"x := 1 to 3", "(Binop := x (To 1 3))"},
      {"|x", "(Bar x)"},
      {"|||x", "(Bar x)"},
      {"not x = y", "(Binop = (Not x) y)"},
      {"~===x", "(Unop ~=== x)"},
      {"- -x", "(Unop - (Unop - x))"},
      {"a.b.c", "(Field (Field a b) c)"},
      {"f(x)(y)", "(Invok (Invok f x) y)"},
      {"f()", "(Invok f _)"},
      {"f(a, b)", "(Invok f (Elist a b))"},
      {"(a, b, c)", "(Invok _ (Elist (Elist a b) c))"},
      {"(a)", "a"},
      {"[a, b]", "(List (Elist a b))"},
      {"[]", "(List _)"},
      {"f{a, b}", "(Invok f (List (Elist (Create a) (Create b))))"},
      {"f{}", "(Invok f (List _))"},
      {"a[1, 2]", "(Binop [ (Binop [ a 1) 2)"},
      {"a[i:j]", "(Sect : a i j)"},
      {"a[i+:j]", "(Sect +: a i j)"},
      {"a[i-:j]", "(Sect -: a i j)"},
      {"x @> -1", "(Binop @> x (Unop - 1))"},
      {"x @>", "(Binop @> x _)"},
      {"x <<@", "(Binop <<@ x _)"},
      {"@>", "(Binop @> _ _)"},
      {"@> x", "(Binop @> _ x)"},
      {"x @> y ^ z", "(Binop ^ (Binop @> x y) z)"},
      {"if a then b else c", "(If a b c)"},
      {"if a then if b then c else d", "(If a (If b c d) _)"},
      {"if a then b & c", "(If a (Conj & b c) _)"},
      {"while a do b", "(Loop while a b)"},
      {"until a", "(Loop until a _)"},
      {"every a do b", "(Loop every a b)"},
      {"repeat a", "(Loop repeat a _)"},
      {"suspend a do b", "(Loop suspend a b)"},
      {"suspend", "(Loop suspend _ _)"},
      {"return", "(Ret return _)"},
      {"return x + 1", "(Ret return (Binop + x 1))"},
      {"fail", "(Ret fail _)"},
      {"create x | y", "(Create (Alt x y))"},
      // next and break inside a loop (elsewhere the generator refuses them)
      {"repeat next", "(Loop repeat (Next) _)"},
      {"repeat break x", "(Loop repeat (Break x) _)"},
      {"repeat break", "(Loop repeat (Break _) _)"},
      {"&fail", "&fail"},
      {"&subject", "&subject"},
      {"{a; b}", "(Slist a b)"},
      {"{}", "_"},
      {"case x of { 1 : a; default : b }", "(Case x (Clist (Ccls 1 a) (Ccls default b)))"},
      {"x := \"s\" || 's' || 1.5", "(Binop := x (Binop || (Binop || \"s\" 's') 1.5))"},
      {"x <-> y <- z", "(Binop <-> x (Binop <- y z))"},
      {"x @:= y", "(Activat @:= y x)"},
      {"x ?:= y", "(Scan ?:= x y)"},
      {"x &:= y", "(Conj &:= x y)"},
      {"x ++ y -- z", "(Binop -- (Binop ++ x y) z)"},
      {"x ** y % z", "(Binop % (Binop ** x y) z)"},
      {"x ~== y", "(Binop ~== x y)"},
  };
  // The source text is added to a failure, since many dumps look alike and the loop goes on to the
  // remaining cases.
  for (const auto &c : cases) EXPECT_EQ(expr_tree(c.expr), c.tree) << c.expr;
}

TEST(Parser, ProcedureTreeAndDeclarations) {
  // The source covers each kind of declaration in one file, so the expected text also fixes the
  // order in which they are written: records and links come before the global table, even though
  // the global declaration opens the source.
  auto r = parse(
      "global g, h\n"
      "record r(a, b)\n"
      "record e()\n"
      "procedure p(x, y[])\n"
      "  local l\n"
      "  static s\n"
      "  initial l := 0\n"
      "  write(x)\n"
      "end\n"
      "link \"lib\", other\n"
      "invocable all, \"q\", \"+\":2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.answer, 0);
  ASSERT_EQ(r.procs.size(), 1u);
  // The children of Proc are the name, the initial clause, the body and the end. The body's list
  // finishes with an empty expression because of the semicolon inserted before "end".
  EXPECT_EQ(r.procs[0], "(Proc p (Binop := l 0) (Slist (Invok write x) _) end)");
  // Declarations in order: record fields and procedure locals are emptied
  // after each declaration, globals run over the file.
  EXPECT_EQ(r.glob,
            "record\tr,2\n\t0,a\n\t1,b\n"
            "record\te,0\n"
            "impl\tlocal\n"
            "link\tlib.u\nlink\tother.u\n"
            "invocable\tq\ninvocable\t0\n"
            "global\t5\n"
            "\t0,000001,g,0\n\t1,000001,h,0\n\t2,000011,r,2\n\t3,000011,e,0\n"
            "\t4,000005,p,-2\n");
  // The comparison stops at declend, as what follows is code for the body and not part of the
  // tables. Locals are numbered in order of appearance, parameters first. write is not declared,
  // so its use in the body adds it as number 4. Numbering starts again at 0 for each procedure.
  EXPECT_EQ(r.code.substr(0, r.code.find("\tdeclend\n")),
            "proc p\n"
            "\tlocal\t0,001000,x\n\tlocal\t1,001000,y\n\tlocal\t2,000020,l\n"
            "\tlocal\t3,000040,s\n\tlocal\t4,000000,write\n"
            "\tcon\t0,002000,1,0\n");
}

TEST(Parser, LeavesGetTheirTableIndexes) {
  front_test::dump_locations = false;
  // The hook is a plain function, and a static member gives one without leaving the test. It has
  // to return void because ASSERT_EQ leaves the function with an empty return.
  struct keep {
    static void tree(node *t) {
      // Child 2 of the procedure is its body, and child 0 of that list is the first expression. In
      // a Binop the operator is child 0, so the operands are 1 and 2.
      node *body = child(child(t, 2), 0);  // x := y + "s" + x
      ASSERT_EQ(body->kind, N_Binop);
      node *x = child(body, 1);
      EXPECT_EQ(x->kind, N_Id);
      EXPECT_EQ(leaf_int(x), 0);
      EXPECT_STREQ(leaf_text(x), "x");
      // Addition groups to the left, so the right side is (y + "s") + x: the inner sum is child 1,
      // and the second x is child 2.
      node *sum = child(body, 2);
      node *inner = child(sum, 1);
      EXPECT_EQ(leaf_int(child(inner, 1)), 1);  // y
      node *s = child(inner, 2);
      EXPECT_EQ(s->kind, N_Str);
      // A string leaf holds its place in the constant table first and its length second. Constants
      // and locals are numbered apart, so both may start at 0.
      EXPECT_EQ(leaf_int(s), 0);  // first constant
      EXPECT_EQ(leaf_int(s, 1), 1);
      EXPECT_EQ(leaf_int(child(sum, 2)), 0);  // x again: the same local
    }
  };
  front_test::open_source("procedure p()\nx := y + \"s\" + x\nend\n");
  // The hook must be set before the parse, because each procedure's tree is handed over while
  // yyparse is still running. It is cleared afterwards so that later tests do not send their trees
  // here.
  codegen_hook = keep::tree;
  testing::internal::CaptureStderr();
  EXPECT_EQ(yyparse(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  codegen_hook = nullptr;
}

TEST(Parser, NodeLocations) {
  // The switch is shared by all tests that dump trees. It goes back to false right after the
  // parse, before an assertion can leave the test, or later dumps would carry positions they do
  // not expect.
  front_test::dump_locations = true;
  // The backslash is the limitation operator. It cannot end an expression, so no semicolon is
  // inserted and the 3 on the next line is its right operand.
  auto r = parse("procedure p()\n  x \\\n    3\nend\n");
  front_test::dump_locations = false;
  ASSERT_EQ(r.procs.size(), 1u);
  // N_Limit sits at its first operand; N_Empty has no location
  EXPECT_NE(r.procs[0].find("(Limit@2:3 x@2:3 3@3:5)"), std::string::npos) << r.procs[0];
  // The missing initial clause supplies the empty node.
  EXPECT_NE(r.procs[0].find("_@0:0"), std::string::npos);
  EXPECT_NE(r.procs[0].find("end@4:1"), std::string::npos);
}

TEST(Parser, UnknownKeywordIsReportedAndParsingGoesOn) {
  auto r = parse("procedure p()\n  &nokey\n  &pos\nend\n");
  // The unknown name is reported once, and the valid &pos after it causes no further message, so
  // the count stays at 1.
  EXPECT_EQ(r.err, "File t.trk; Line 2 # \"nokey\": invalid keyword\n");
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(r.procs.empty());  // no code for a declaration with an error
}

TEST(Parser, ErrorInOneProcedureStillGeneratesTheNext) {
  // The parser recovers at the next procedure, and the error in p is not carried over: q gets its
  // tree as usual.
  auto r = parse(
      "procedure p()\n  x := ;\nend\n"
      "procedure q()\n  z\nend\n");
  EXPECT_EQ(r.err, "t.trk:2: # \"x\": invalid argument in assignment\n");
  ASSERT_EQ(r.procs.size(), 1u);
  EXPECT_EQ(r.procs[0], "(Proc q _ (Slist z _) end)");
}

// A source with an error and the first message it must produce, newline included.
struct message_case {
  const char *src;
  const char *err;
};

TEST(Parser, SyntaxErrorMessagesBySituation) {
  const message_case cases[] = {
      {"procedure p()\n  if x do y\nend\n", "t.trk:2: # \"do\": missing then\n"},
      {"procedure p()\n  if x y\nend\n", "t.trk:2: # \"y\": missing semicolon or operator\n"},
      {"procedure p()\n  x := ;\nend\n", "t.trk:2: # \"x\": invalid argument in assignment\n"},
      {"procedure p()\n  x link\nend\n", "t.trk:2: # \"link\": missing semicolon or \"end\"\n"},
      {"procedure p()\n  x y\nend\n", "t.trk:2: # \"y\": missing semicolon or operator\n"},
      {"procedure p\nend\n", "t.trk:1: # \";\": missing parameter list in procedure declaration\n"},
      {"procedure p()\n  a[1:2)\nend\n", "t.trk:2: # \"2\": missing right bracket\n"},
      {"procedure p()\n  f{a, )\nend\n", "t.trk:2: # \"a\": invalid pdco list\n"},
      {"procedure p()\n  f{a )\nend\n", "t.trk:2: # \"a\": missing right brace\n"},
      {"procedure p()\n  x }\nend\n", "t.trk:2: # \"x\": too many closing curly braces\n"},
      {"x\n", "t.trk:1: # \"x\": invalid declaration\n"},
      {"global\n", "t.trk:1: # \"global\": invalid global declaration\n"},
      {"global a b\n", "t.trk:1: # \"b\": comma expected\n"},
      {"global a end\n", "t.trk:1: # \"end\": invalid declaration\n"},
      {"global a, \n", "t.trk:1: # \"a\": missing identifier\n"},
      {"link\n", "t.trk:1: # \"link\": link list expected\n"},
      {"link a,\n", "t.trk:1: # \"a\": missing link file name\n"},
      {"invocable\n", "t.trk:1: # \"invocable\": invocable list expected\n"},
      {"invocable \"a\":x\n", "t.trk:1: # \"x\": missing number of arguments\n"},
      {"invocable all, 3\n", "t.trk:1: # \"3\": missing operation name\n"},
      {"procedure 1\n", "t.trk:1: # \"1\": identifier (procedure name) expected\n"},
      {"record 1\n", "t.trk:1: # \"1\": identifier (record name) expected\n"},
      {"record r\n", "t.trk:1: # \"r\": missing field list in record declaration\n"},
      {"record r(1)\n", "t.trk:1: # \"1\": missing identifier or right parenthesis\n"},
      {"record r(a b)\n", "t.trk:1: # \"b\": missing comma or right parenthesis\n"},
      {"procedure p(a b)\n", "t.trk:1: # \"b\": invalid parameter list\n"},
      {"procedure p(a[)\n", "t.trk:1: # \"a\": missing right bracket\n"},
      {"procedure p() x\n", "t.trk:1: # \"x\": missing semi-colon\n"},
      {"procedure p()\n  local 1\nend\n", "t.trk:2: # \"1\": invalid local declaration\n"},
      {"procedure p()\n  local a b\nend\n",
       "t.trk:2: # \"b\": invalid declaration or missing semicolon\n"},
      {"procedure p()\n  initial )\nend\n", "t.trk:2: # \"initial\": invalid initial expression\n"},
      {"procedure p()\n  x;)\nend\n", "t.trk:2: # \"x\": invalid expression\n"},
      {"procedure p()\n  x; then\nend\n", "t.trk:2: # \"then\": invalid expression\n"},
      {"procedure p()\n  break local\nend\n", "t.trk:2: # \"local\": invalid break expression\n"},
      {"procedure p()\n  case )\nend\n", "t.trk:2: # \"case\": invalid case control expression\n"},
      {"procedure p()\n  case x then\nend\n", "t.trk:2: # \"then\": missing of\n"},
      {"procedure p()\n  case x of 1\nend\n", "t.trk:2: # \"1\": missing left brace\n"},
      {"procedure p()\n  case x of { ) }\nend\n", "t.trk:2: # \"of\": invalid case clause\n"},
      {"procedure p()\n  case x of { default 1 }\nend\n", "t.trk:2: # \"1\": missing colon\n"},
      {"procedure p()\n  case x of { default : ) }\nend\n",
       "t.trk:2: # \"default\": invalid default clause\n"},
      {"procedure p()\n  case x of { 1 then 2 }\nend\n",
       "t.trk:2: # \"then\": missing colon or ampersand\n"},
      {"procedure p()\n  case x of { 1 : ) }\nend\n", "t.trk:2: # \"1\": invalid case clause\n"},
      {"procedure p()\n  case x of { 1 : 2; ) }\nend\n", "t.trk:2: # \"2\": invalid case clause\n"},
      {"procedure p()\n  create )\nend\n", "t.trk:2: # \"create\": invalid create expression\n"},
      {"procedure p()\n  every )\nend\n",
       "t.trk:2: # \"every\": invalid every control expression\n"},
      {"procedure p()\n  if )\nend\n", "t.trk:2: # \"if\": invalid if control expression\n"},
      {"procedure p()\n  if x then )\nend\n", "t.trk:2: # \"then\": invalid then clause\n"},
      {"procedure p()\n  if x then y else )\nend\n", "t.trk:2: # \"else\": invalid else clause\n"},
      {"procedure p()\n  repeat )\nend\n", "t.trk:2: # \"repeat\": invalid repeat expression\n"},
      {"procedure p()\n  return local\nend\n", "t.trk:2: # \"local\": invalid return expression\n"},
      {"procedure p()\n  suspend local\nend\n",
       "t.trk:2: # \"local\": invalid suspend expression\n"},
      {"procedure p()\n  until )\nend\n",
       "t.trk:2: # \"until\": invalid until control expression\n"},
      {"procedure p()\n  while )\nend\n",
       "t.trk:2: # \"while\": invalid while control expression\n"},
      {"procedure p()\n  while x do )\nend\n", "t.trk:2: # \"do\": invalid do clause\n"},
      {"procedure p()\n  suspend x do )\nend\n", "t.trk:2: # \"do\": invalid do clause\n"},
      {"procedure p()\n  - )\nend\n", "t.trk:2: # \"p\": invalid argument for unary operator\n"},
      {"procedure p()\n  not )\nend\n",
       "t.trk:2: # \"not\": invalid argument for unary operator\n"},
      {"procedure p()\n  & )\nend\n", "t.trk:2: # \"p\": invalid keyword construction\n"},
      {"procedure p()\n  ( ] \nend\n", "t.trk:2: # \"p\": invalid expression list\n"},
      {"procedure p()\n  { ] \nend\n", "t.trk:2: # \"p\": invalid compound expression\n"},
      {"procedure p()\n  x. 1\nend\n", "t.trk:2: # \"1\": invalid field name\n"},
      {"procedure p()\n  x( ]\nend\n", "t.trk:2: # \"x\": invalid expression list\n"},
      {"procedure p()\n  x(1 ]\nend\n", "t.trk:2: # \"1\": missing right parenthesis\n"},
      {"procedure p()\n  x[ )\nend\n", "t.trk:2: # \"x\": invalid subscript\n"},
      {"procedure p()\n  x[1: )\nend\n", "t.trk:2: # \"1\": invalid section\n"},
      {"procedure p()\n  x{ ]\nend\n", "t.trk:2: # \"x\": invalid pdco list\n"},
      {"procedure p()\n  x to )\nend\n", "t.trk:2: # \"to\": invalid to clause\n"},
      {"procedure p()\n  x to y by )\nend\n", "t.trk:2: # \"by\": invalid by clause\n"},
      {"procedure p()\n  x :=: )\nend\n", "t.trk:2: # \"x\": invalid argument in swap\n"},
      {"procedure p()\n  x <- )\nend\n",
       "t.trk:2: # \"x\": invalid argument in reversible assignment\n"},
      {"procedure p()\n  x <-> )\nend\n",
       "t.trk:2: # \"x\": invalid argument in reversible swap\n"},
      {"procedure p()\n  x ||:= )\nend\n",
       "t.trk:2: # \"x\": invalid argument in augmented assignment\n"},
      {"procedure p()\n  x @:= )\nend\n",
       "t.trk:2: # \"x\": invalid argument in augmented assignment\n"},
      {"procedure p()\n  x | )\nend\n", "t.trk:2: # \"x\": invalid argument in alternation\n"},
      {"procedure p()\n  x + )\nend\n", "t.trk:2: # \"x\": invalid argument\n"},
      {"procedure p()\n  x & )\nend\n", "t.trk:2: # \"x\": invalid argument\n"},
      {"procedure p()\n  x ~=== )\nend\n", "t.trk:2: # \"x\": invalid argument\n"},
      {"procedure p()\n  x ^ )\nend\n", "t.trk:2: # \"x\": invalid argument\n"},
      {"procedure p()\n  x \\ )\nend\n", "t.trk:2: # \"x\": invalid argument\n"},
  };
  for (const auto &c : cases) {
    auto r = parse(c.src);
    // Recovery may add further messages, so just the first line is compared. If nothing was
    // reported, find returns npos, adding 1 wraps to 0, and the empty text fails against the
    // expected message.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.src;
    EXPECT_GE(r.errors, 1) << c.src;
    // A procedure with a syntax error must not reach the code generator, however well the parser
    // recovered.
    EXPECT_TRUE(r.procs.empty()) << c.src;
  }
}

// The default form gives the parser state and the look-ahead's token code in parentheses. The
// state is left open in these checks, while the token is fixed: 257 for an identifier and 278 for
// local.
TEST(Parser, SituationsWithoutAnEntryUseTheDefaultForm) {
  auto r = parse("procedure p()\nend\nx\n");
  // rfind with position 0 can match just at the start, so a result of 0 means that the message
  // begins with this text.
  ASSERT_EQ(r.err.rfind("t.trk:3: # \"x\": syntax error (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(";257)\n"), std::string::npos) << r.err;
  auto m = parse("procedure p()\n  x @> local\nend\n");
  EXPECT_NE(m.err.find("\"local\": syntax error ("), std::string::npos) << m.err;
  EXPECT_NE(m.err.find(";278)\n"), std::string::npos) << m.err;
}

// An error found at the end of the input is reported on the last line, with
// or without a final newline.
TEST(Parser, ErrorAtEndOfFileCarriesTheLastLine) {
  auto r = parse("procedure p()\n  x := 1\n");
  EXPECT_EQ(r.err.substr(0, 9), "t.trk:2: ") << r.err;
  // No token is left at which the parser could recover, so it gives up and returns 1 instead of 0.
  EXPECT_EQ(r.answer, 1);
  auto n = parse("procedure p()\n\n  x := 1 +");
  EXPECT_EQ(n.err.substr(0, 9), "t.trk:3: ") << n.err;
}

TEST(Parser, TwelfthErrorAborts) {
  std::string src = "procedure p()\n";
  // Eleven bad literals are counted by the lexer, and the syntax error after them is the twelfth.
  // The limit is applied when a syntax error is reported, so the literals alone would not end the
  // run.
  for (int i = 0; i < 11; ++i) src += "  x := 37r1\n";
  src += "  if x do y\nend\n";
  std::string partial = front_test::scratch_dir() + "/partial.u1";
  // The file must exist beforehand, otherwise its absence at the end would prove nothing.
  FILE *f = std::fopen(partial.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The exit happens in a child process. The file is registered there, so the parent's list of
  // partial files is untouched, but the removal shows in the file system that both share. The exit
  // status is the number of errors.
  EXPECT_EXIT(
      {
        support::add_partial_file(partial.c_str());
        front_test::open_source(src);
        yyparse();
      },
      testing::ExitedWithCode(12),
      "invalid radix for integer literal\n(.|\n)*too many errors, aborting$");
  EXPECT_NE(access(partial.c_str(), F_OK), 0) << "partial file left behind";
}

TEST(Parser, AbortStatusStaysNonZeroPastByteRange) {
  // An exit status keeps just its low byte, so a count of 256 would arrive as 0 and look like
  // success. With 256 invalid characters and a syntax error the status is held at 255.
  std::string src = "procedure p()\n  " + std::string(256, '`') + "\n  if x do y\nend\n";
  EXPECT_EXIT(
      {
        front_test::open_source(src);
        yyparse();
      },
      testing::ExitedWithCode(255), "too many errors, aborting$");
}

TEST(Parser, ElevenErrorsDoNotAbort) {
  std::string src = "procedure p()\n";
  // Ten bad literals and one syntax error make 11, the highest count at which parsing still goes
  // on; the test for twelve errors covers the other side of this limit.
  for (int i = 0; i < 10; ++i) src += "  x := 37r1\n";
  src += "  if x do y\nend\n";
  auto r = parse(src);
  EXPECT_EQ(r.errors, 11);
  EXPECT_EQ(r.err.find("too many"), std::string::npos);
}

TEST(Parser, LongOperatorChainsParseAndDump) {
  std::string e = "x := 1";
  // Each step puts the tree so far under a new addition, which gives a chain 5000 levels deep on
  // the left. Parsing, code generation and the dump all have to cope with that depth.
  for (int i = 0; i < 5000; ++i) e += " + 1";
  auto r = parse("procedure p()\n" + e + "\nend\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.procs.size(), 1u);
  size_t adds = 0;
  // Moving on by one after a match keeps find from returning the same addition again.
  for (size_t at = 0; (at = r.procs[0].find("(Binop + ", at)) != std::string::npos; ++at) ++adds;
  EXPECT_EQ(adds, 5000u);
}

TEST(Parser, TooDeepTreesAreAnErrorNotACrash) {
  // Each shape builds depth in another way, so the check cannot cover just one kind of node. The
  // counts are far above the 5000 levels that must work, yet small enough for the parse stack: the
  // right-deep chain holds an operand and an operator per level, about 2 * 15000 = 30000 entries,
  // below the limit of 40000. A larger count would end the run with a stack overflow instead.
  struct shape {
    std::string prefix, unit, suffix;
    int count;
  } shapes[] = {
      {"x := 1", " + 1", "", 30000},   // left-deep chain
      {"x := ", "- ", "1", 20000},     // prefix operators
      {"x := ", "1 ^ ", "1", 15000},   // right-deep chain
      {"x := a[", "1,", "1]", 20000},  // subscript list
  };
  for (const auto &s : shapes) {
    std::string e = s.prefix;
    for (int i = 0; i < s.count; ++i) e += s.unit;
    e += s.suffix;
    auto r = parse("procedure p()\n" + e + "\nend\nprocedure q()\nend\n");
    // The error appears once, not once per level, and it is an ordinary error: the next procedure
    // is still parsed and its tree is delivered.
    EXPECT_EQ(r.err, "File t.trk; Line 2 # expression nested too deeply\n") << s.unit;
    ASSERT_EQ(r.procs.size(), 1u) << s.unit;
    EXPECT_EQ(r.procs[0], "(Proc q _ _ end)");
  }
}

TEST(Parser, DeepParenthesesWithinTheStackLimit) {
  // Parentheses leave no node, so the tree is just x and the depth limit for trees is not touched.
  // What grows is the parse stack, one entry per open parenthesis, and 30000 fit under 40000.
  std::string e = std::string(30000, '(') + "x" + std::string(30000, ')');
  auto r = parse("procedure p()\n" + e + "\nend\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.procs.size(), 1u);
  EXPECT_EQ(r.procs[0], "(Proc p _ (Slist x _) end)");
}

TEST(Parser, ParseStackOverflowEndsTheRun) {
  // 50000 open parentheses need more entries than the stacks may have. Unlike a tree that is too
  // deep, this cannot be recovered from: the run ends with status 1, and partial files are removed
  // on this path as well.
  std::string e = std::string(50000, '(') + "x" + std::string(50000, ')');
  std::string partial = front_test::scratch_dir() + "/overflow.u2";
  FILE *f = std::fopen(partial.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EXIT(
      {
        support::add_partial_file(partial.c_str());
        front_test::open_source("procedure p()\n" + e + "\nend\n");
        yyparse();
      },
      testing::ExitedWithCode(1), "File .*t.trk; Line 2 # parse stack overflow\n$");
  EXPECT_NE(access(partial.c_str(), F_OK), 0) << "partial file left behind";
}

TEST(Parser, StacksGrowToTheirLimit) {
  // the stacks exist after a parse; growing them stops at 40000 entries
  parse("procedure p()\nend\n");
  // yygrowstack returns 0 each time it enlarges the stacks. The bound of 20 keeps the loop finite:
  // if the limit were lost, grown would reach 20 and the next check would fail instead of memory
  // running out.
  int grown = 0;
  while (yygrowstack() == 0 && grown < 20) ++grown;
  EXPECT_LT(grown, 20);
  // At the limit a further call fails again with -1 and does not start another round of growth.
  EXPECT_EQ(yygrowstack(), -1);
}

}  // namespace
