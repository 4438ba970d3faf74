// Parse-tree constructors.
#include <gtest/gtest.h>

#include "translator/tdump.h"
#include "translator/tree.h"
#include "translator/ttoken.h"

using namespace translator;

namespace {

// Builds small parse trees by hand and checks their child links, source positions and depth,
// partly through the text that tree_dump returns.
char a_name[] = "a";
char one[] = "1";
char two[] = "2";
char three[] = "3";

TEST(Tree, EmptyNodeHasNoLocation) {
  node *e = tree1(N_Empty);
  EXPECT_EQ(e->file, nullptr);
  EXPECT_EQ(e->line, 0);
  EXPECT_EQ(e->column, 0);
  EXPECT_EQ(e->depth, 1);
}

TEST(Tree, BuildarrayNestsSubscripts) {
  node loc{};
  loc.line = 4;
  loc.column = 7;
  node *a = c_str_leaf(N_Id, &loc, a_name);
  node *open = int_leaf(N_Op, &loc, LBRACK);
  node *list =
      tree4(N_Elist, &loc,
            tree4(N_Elist, &loc, c_str_leaf(N_Int, &loc, one), c_str_leaf(N_Int, &loc, two)),
            c_str_leaf(N_Int, &loc, three));
  // The list nests to the left, so subscripts 1, 2, 3 on a become ((a[1])[2])[3]; in each Binop
  // child 0 is the operator and child 1 the array being subscripted.
  node *t = buildarray(a, open, list, nullptr);
  EXPECT_EQ(tree_dump(t), "(Binop [ (Binop [ (Binop [ a 1) 2) 3)");
  node *mid = child(t, 1);
  node *inner = child(mid, 1);
  EXPECT_EQ(child(inner, 0), open);  // the innermost keeps the leaf itself
  EXPECT_NE(child(t, 0), open);
  EXPECT_NE(child(mid, 0), child(t, 0));
  EXPECT_EQ(child(t, 0)->line, 4);
  EXPECT_EQ(child(t, 0)->column, 7);
  // A leaf has depth 1 and each of the three nested Binops adds one, giving 4.
  EXPECT_EQ(t->depth, 4);
}

TEST(Tree, SingleSubscript) {
  node loc{};
  node *t = buildarray(c_str_leaf(N_Id, &loc, a_name), int_leaf(N_Op, &loc, LBRACK),
                       c_str_leaf(N_Int, &loc, one), nullptr);
  EXPECT_EQ(tree_dump(t), "(Binop [ a 1)");
}

TEST(Tree, DumpShowsMissingChildrenAndStringBytes) {
  node loc{};
  char text[] = "a\0\"";
  // The length is passed explicitly because the text contains a NUL: 3 counts a, NUL and the
  // quote, without the terminator.
  node *s = i_str_leaf(N_Str, &loc, text, 3);
  EXPECT_EQ(tree_dump(tree3(N_Not, &loc, nullptr)), "(Not null)");
  EXPECT_EQ(tree_dump(s), "\"a\\000\\042\"");
}

}  // namespace
