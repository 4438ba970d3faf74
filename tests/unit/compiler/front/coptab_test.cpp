// The operator table's columns: one row per row of the lexer's table, and
// the sorted index that finds every operator with an arity by its text.
#include <cstring>
#include <string>

#include "compiler/front/coptab.h"
#include "tests/unit/compiler/fixture.h"
#include "translator/tlex.h"

using namespace tarkc;

namespace {

TEST(OpTab, RowsMatchTheLexer) {
  int n = 0;
  while (translator::optab[n].t_word) n++;
  EXPECT_EQ(optab_rows, n);
}

TEST(OpTab, EveryOperatorWithAnArityIsFound) {
  int found = 0;
  for (int i = 0; i < optab_rows; i++) {
    if (op_arity[i] == 0) continue;
    EXPECT_EQ(op_row_of(op_text(i)), i) << op_text(i);
    found++;
  }
  EXPECT_EQ(found, 39);
  EXPECT_EQ(op_row_of("+:="), -1);  // no arity
  EXPECT_EQ(op_row_of("[]"), -1);   // implicit
  EXPECT_EQ(op_arity[op_row_of("+")], Unary | Binary);
  EXPECT_EQ(op_arity[op_row_of("<@")], Binary);
  EXPECT_EQ(op_arity[op_row_of("\\")], Unary);
}

TEST(OpTab, AugmentedRowFollowsItsBase) {
  // An augmented assignment X:= directly follows the row of X.
  int checked = 0;
  for (int i = 1; i < optab_rows; i++) {
    std::string t = op_text(i);
    if (t.size() <= 2 || t.compare(t.size() - 2, 2, ":=") != 0) continue;
    std::string base = t.substr(0, t.size() - 2);
    if (op_row_of(base.c_str()) < 0 && base != "@" && base != "?") continue;  // ":=:" and the like
    EXPECT_EQ(base, op_text(i - 1)) << t;
    checked++;
  }
  EXPECT_EQ(checked, 28);
}

}  // namespace
