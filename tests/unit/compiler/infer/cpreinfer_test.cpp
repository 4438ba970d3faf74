// The pre-inference walks on trees built by hand: long sequences in either
// direction are walked without deep recursion, and a node kind the walks
// do not know is an internal fault.
#include "compiler/infer/cpreinfer.h"

#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

class PreInferTest : public CompilerTest {};

ast_node *seq(ast_node *a, ast_node *b) {
  ast_node *t = node_at(N_Slist, nullptr, 2);
  child(t, 0) = a;
  child(t, 1) = b;
  return t;
}

ast_node *leaf(int kind) { return node_at(kind, nullptr, 0); }

TEST_F(PreInferTest, LongSequencesInBothDirections) {
  constexpr int n = 300000;
  ast_node *left = leaf(N_Int), *right = leaf(N_Empty);
  for (int i = 0; i < n; i++) {
    left = seq(left, leaf(N_Int));
    right = seq(leaf(N_Int), right);
  }
  find_assigned(left, 0);
  find_assigned(right, 0);
  EXPECT_EQ(bind_invocations(ctx, left, nullptr), Out_Succ);
  EXPECT_EQ(bind_invocations(ctx, right, nullptr), Out_Succ);
  // An expression that never completes ends the sequence's success.
  ast_node *next_first = seq(leaf(N_Next), seq(leaf(N_Int), leaf(N_Int)));
  EXPECT_EQ(bind_invocations(ctx, next_first, nullptr), 0);
  ast_node *nested = seq(seq(leaf(N_Int), leaf(N_Next)), leaf(N_Int));
  EXPECT_EQ(bind_invocations(ctx, nested, nullptr), 0);
}

TEST_F(PreInferTest, UnknownNodeKindIsAnInternalFault) {
  ast_node *bad = node_at(N_Not, nullptr, 1);
  child(bad, 0) = node_at(N_Elist, nullptr, 2);
  EXPECT_EXIT(find_assigned(bad, 0), ::testing::ExitedWithCode(1),
              "compiler error: node type 12 unknown\n");
  EXPECT_EXIT(bind_invocations(ctx, bad, nullptr), ::testing::ExitedWithCode(1),
              "compiler error: node type 12 unknown\n");
}

}  // namespace
