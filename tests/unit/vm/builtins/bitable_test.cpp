// The built-in tables: one row per name of the shared list, sorted; lookups
// by name (bisection) and by operator symbol and arity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/ftable.h"
#include "vm/builtins/bitable.h"

namespace {

std::string name_of(const b_proc *b) {
  return std::string(str_loc(b->proc_name), str_len(b->proc_name));
}

TEST(Builtins, TableHasEveryNameOnceSorted) {
  sort_builtins();
  ASSERT_EQ(builtin_count, support::ftbsize);
  for (int i = 1; i < builtin_count; i++)
    EXPECT_LT(strcmp(builtin_table[i - 1].name, builtin_table[i].name), 0);
  for (int i = 0; i < support::ftbsize; i++) {
    const char *n = support::ftable[i];
    b_proc *b = find_builtin(n, static_cast<word>(strlen(n)), 0);
    ASSERT_NE(b, nullptr) << n;
    EXPECT_EQ(name_of(b), n);
    EXPECT_EQ(b->title, T_Proc);
    EXPECT_EQ(b->local_count, -1);
  }
}

TEST(Builtins, LookupByNameAndBySymbol) {
  sort_builtins();
  struct {
    const char *name;
    int arity;
    const char *want;  // null: not found
    int params;
  } cases[] = {
      {"write", 0, "write", -1}, {"writes", 3, "writes", -1},
      {"wri", 0, nullptr, 0},    {"writex", 0, nullptr, 0},
      {"-", 1, "-", 1},          {"-", 2, "-", 2},
      {"-", 3, nullptr, 0},      {":=", 2, ":=", 2},
      {"[]", 2, "[]", 2},        {"", 0, nullptr, 0},
      {"+", 1, "+", 1},          {"...", 3, "...", 3},
  };
  for (auto &c : cases) {
    b_proc *b = find_builtin(c.name, static_cast<word>(strlen(c.name)), c.arity);
    if (!c.want) {
      EXPECT_EQ(b, nullptr) << c.name << "/" << c.arity;
      continue;
    }
    ASSERT_NE(b, nullptr) << c.name << "/" << c.arity;
    EXPECT_EQ(name_of(b), c.want);
    EXPECT_EQ(b->param_count, c.params) << c.name;
  }
  // The operators that take their operands as variables are marked.
  EXPECT_EQ(find_builtin(":=", 2, 2)->static_count, -1);
  EXPECT_EQ(find_builtin("+", 1, 2)->static_count, 0);
  // A symbol lookup never consults the function table and a name lookup
  // never the operators.
  EXPECT_NE(find_builtin("-", 1, 2), find_builtin("-", 1, 1));
}

TEST(Builtins, EveryListedFunctionHasItsOwnEntry) {
  // Every name of the built-in list is built now: none is left with the
  // entry that raises "not supported".
  sort_builtins();
  for (int i = 0; i < builtin_count; i++)
    EXPECT_NE(builtin_table[i].block->entry.ptr, reinterpret_cast<void *>(builtin_unsupported))
        << builtin_table[i].name;
  b_proc *b = find_builtin("EvGet", 5, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->param_count, 3);
}

// Slot 0 of both routine tables holds the internal-error routine, which
// only a damaged image reaches; every operator opcode and keyword number
// has a routine of its own, and each operator block enters it.
TEST(Builtins, EveryOperatorAndKeywordSlotHasARoutine) {
  sort_builtins();
  const op_routine empty = op_routines[0];
  EXPECT_EQ(kw_routines[0], empty);
  for (int op = 1; op <= op_tbl_sz; op++) {
    EXPECT_NE(op_routines[op], empty) << "opcode " << op;
    EXPECT_EQ(op_tbl[op - 1].entry.ptr, reinterpret_cast<void *>(op_routines[op]))
        << "opcode " << op;
    EXPECT_EQ(opblk_table[op]->entry.ptr, reinterpret_cast<void *>(op_routines[op]))
        << "opcode " << op;
  }
  for (int k = 1; k < 68; k++) EXPECT_NE(kw_routines[k], empty) << "keyword " << k;
  // Tab match and the value operator are found by symbol with one operand.
  EXPECT_EQ(find_builtin("=", 1, 1), &op_tbl[43]);
  EXPECT_EQ(find_builtin(".", 1, 1), &op_tbl[46]);
  EXPECT_EQ(find_builtin(".", 1, 2), nullptr);
}

}  // namespace
