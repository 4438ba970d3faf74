// Integer literal values, node kind names, case clauses and the splitting
// of prefix-operator tokens.
#include "compiler/front/coptab.h"
#include "compiler/driver/ccontext.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

// One row: the literal's text, the large-integer switch, and the value and number of errors
// expected for them.
struct literal_case {
  const char *image;
  int large_ints;
  long value;
  int errors;
};

// Joins the compiler fixture with the table rows, so SetUp runs before each row and the expected
// error counts are per literal, not running totals.
class IntLiteral : public CompilerTest, public ::testing::WithParamInterface<literal_case> {};

// The report's text is captured only to keep it out of the test output; the value and the error
// count are what is checked.
TEST_P(IntLiteral, ValueAndReport) {
  const literal_case &c = GetParam();
  ctx.sw.opt_large_ints = c.large_ints;
  testing::internal::CaptureStderr();
  EXPECT_EQ(int_literal_value(ctx, c.image), c.value) << c.image;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_count(), c.errors) << c.image;
}

// Values up to INT64_MAX pass either way. Beyond that, with the switch off, the value wraps to 64
// bits with one error: 2^63 gives INT64_MIN and 2^64 gives 0. With it on, the answer is -1 and no
// error. Reading stops at the first character that is no digit of the radix, so "7fffffffr1" gives
// 7, and "-5" and the empty text give 0. Letters count in either case: 16rff is 15 * 16 + 15 =
// 255.
INSTANTIATE_TEST_SUITE_P(
    Table, IntLiteral,
    ::testing::Values(literal_case{"0", 0, 0, 0}, literal_case{"2147483647", 0, 2147483647, 0},
                      literal_case{"2147483648", 0, 2147483648L, 0},
                      literal_case{"2147483648", 1, 2147483648L, 0},
                      literal_case{"4294967296", 0, 4294967296L, 0},
                      literal_case{"9223372036854775807", 0, INT64_MAX, 0},
                      literal_case{"9223372036854775808", 0, INT64_MIN, 1},
                      literal_case{"9223372036854775808", 1, -1, 0},
                      literal_case{"18446744073709551616", 0, 0, 1},
                      literal_case{"16r7fffffffffffffff", 0, INT64_MAX, 0},
                      literal_case{"16r8000000000000000", 0, INT64_MIN, 1},
                      literal_case{"16r8000000000000000", 1, -1, 0},
                      literal_case{"36r1Y2P0IJ32E8E7", 0, INT64_MAX, 0},
                      literal_case{"36r1Y2P0IJ32E8E8", 1, -1, 0}, literal_case{"16rFF", 0, 255, 0},
                      literal_case{"16rff", 0, 255, 0}, literal_case{"36rZ", 0, 35, 0},
                      literal_case{"2r1010", 0, 10, 0}, literal_case{"7fffffffr1", 0, 7, 0},
                      literal_case{"0r17", 0, 0, 0}, literal_case{"-5", 0, 0, 0},
                      literal_case{"", 0, 0, 0}, literal_case{"16r80000000", 0, 2147483648L, 0},
                      literal_case{"99999999999999999999999999999", 1, -1, 0},
                      literal_case{"99999999999999999999999999999r1", 1, -1, 0}));

// Kinds run from 1 to 36. The numbers just outside, and a negative one, must give the fixed text
// instead of indexing past the names.
TEST(NodeKindName, Range) {
  EXPECT_STREQ(node_kind_name(1), "N_Activat");
  EXPECT_STREQ(node_kind_name(19), "N_InvOp");
  EXPECT_STREQ(node_kind_name(36), "N_SmplAug");
  EXPECT_STREQ(node_kind_name(0), "invalid node type");
  EXPECT_STREQ(node_kind_name(37), "invalid node type");
  EXPECT_STREQ(node_kind_name(-1), "invalid node type");
}

using CaseNode = CompilerTest;

// An N_Res selector makes a default clause. The body is ten times value, so a test can tell from
// the body alone which clause it came from, even for defaults, whose selector does not hold value.
ast_node *clause(int selector_kind, long value) {
  ast_node *sel =
      selector_kind == N_Res ? int_leaf(N_Res, nullptr, 267) : int_leaf(N_Int, nullptr, value);
  return tree4(N_Ccls, nullptr, sel, int_leaf(N_Int, nullptr, value * 10));
}

// The parser's left-nested chain of clauses c1; c2; ...
ast_node *chain(std::initializer_list<ast_node *> cs) {
  // Three clauses become Clist(Clist(c1, c2), c3). A single clause is returned bare, without an
  // N_Clist around it.
  ast_node *c = nullptr;
  for (ast_node *x : cs) c = c ? tree4(N_Clist, nullptr, c, x) : x;
  return c;
}

// Clauses 1 and 3 are ordinary, 2 and 4 are defaults. The defaults leave the chain, and slot 2 of
// the case node holds the body of the second one, 4 * 10 = 40, not the clause itself.
TEST_F(CaseNode, DefaultsAndOrder) {
  testing::internal::CaptureStderr();
  ast_node *n =
      case_node(nullptr, tree1(N_Empty),
                chain({clause(N_Int, 1), clause(N_Res, 2), clause(N_Int, 3), clause(N_Res, 4)}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Line 0 # duplicate default clause\n");
  EXPECT_EQ(error_count(), 1);
  ASSERT_EQ(n->kind, N_Case);
  EXPECT_EQ(child(n, 2)->u[0].ival, 40);  // the later default
  ast_node *ch = child(n, 1);
  // The nesting is turned round from the parser's, so walking slot 0 meets the clauses in source
  // order. The last one ends the chain as a bare N_Ccls.
  ASSERT_EQ(ch->kind, N_Clist);  // first clause in slot 1, the rest in slot 0
  EXPECT_EQ(child(child(ch, 1), 0)->u[0].ival, 1);
  ASSERT_EQ(child(ch, 0)->kind, N_Ccls);
  EXPECT_EQ(child(child(ch, 0), 0)->u[0].ival, 3);
}

// Either slot may be null: slot 1 when all clauses are defaults, slot 2 when there is no default.
// Code that walks a case node has to allow for both.
TEST_F(CaseNode, OnlyDefaultsGiveNoChain) {
  ast_node *n = case_node(nullptr, tree1(N_Empty), clause(N_Res, 1));
  EXPECT_EQ(child(n, 1), nullptr);
  EXPECT_EQ(child(n, 2)->u[0].ival, 10);
  ast_node *one = case_node(nullptr, tree1(N_Empty), clause(N_Int, 5));
  EXPECT_EQ(child(one, 1)->kind, N_Ccls);
  EXPECT_EQ(child(one, 2), nullptr);
}

using Unops = CompilerTest;

// The token is a single row of the operator table, "~===", but in front of an operand it stands
// for a run of unary operators. unops_node nests one N_InvOp per operator around x.
TEST_F(Unops, SplitsIntoUnaryRows) {
  testing::internal::CaptureStderr();
  ast_node *tok = int_leaf(N_Op, nullptr, op_row_of("~==="));
  ast_node *x = tree1(N_Empty);
  ast_node *n = unops_node(ctx, "~===", tok, x);
  std::string err = testing::internal::GetCapturedStderr();
  // ~ = = = : four unary operations, none implemented without a database.
  int depth = 0;
  // The loop ends only on reaching x itself, which proves that the operand sits innermost. Each
  // node has an operand count of 1 and its operand in slot 2.
  for (ast_node *t = n; t != x; t = child(t, 2)) {
    ASSERT_EQ(t->kind, N_InvOp);
    EXPECT_EQ(t->u[0].ival, 1);
    depth++;
  }
  EXPECT_EQ(depth, 4);
  // The error count matches the depth: an unimplemented operator is reported, yet its node is
  // still built, so the tree stays complete.
  EXPECT_EQ(error_count(), 4);
  EXPECT_NE(err.find("\"~\": unary operator not implemented"), std::string::npos);
  EXPECT_NE(err.find("\"=\": unary operator not implemented"), std::string::npos);
}

}  // namespace
