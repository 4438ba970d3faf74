// The operator table `operators` (one row per operator, in opcode order),
// made from support/operators.def.
#pragma once
#include "support/optable.h"

namespace support {

// How the interpreter hands an operator its operands.
enum class op_passing : unsigned char {
  values,      // variables dereferenced first
  vars,        // variables stay variables
  vars_spare,  // as vars, with a scratch null pushed above the operands
};
// Whether an operator may suspend.
enum class op_kind : unsigned char { single, gen };
// The interpreter's inline path of an operator, if it has one.
enum class op_inline : unsigned char { no, asgn, arith, numcmp, subsc };

struct operator_row {
  int opcode;
  const char *symbol;
  int operands;
  op_passing passed;
  op_kind kind;
  op_inline inline_path;
};

inline constexpr operator_row operators[] = {
#define OPR(operation, symbol, operands, passed, kind, inl) \
  {Op_##operation, symbol, operands, op_passing::passed, op_kind::kind, op_inline::inl},
#include "support/operators.def"
};
inline constexpr int NOPERATORS = static_cast<int>(sizeof operators / sizeof operators[0]);

// Whether op is the opcode of an operator (they are numbered from 1).
constexpr bool is_operator(int op) {
  return op >= operators[0].opcode && op <= operators[NOPERATORS - 1].opcode;
}
// The row of operator op (is_operator(op)).
constexpr const operator_row &operator_of(int op) { return operators[op - 1]; }

namespace operators_detail {
constexpr bool in_opcode_order() {
  for (int i = 0; i < NOPERATORS; ++i)
    if (operators[i].opcode != i + 1) return false;
  return true;
}
}  // namespace operators_detail

static_assert(NOPERATORS == 47, "qcode has 47 operators");
static_assert(operators_detail::in_opcode_order(), "operators are listed in opcode order from 1");

}  // namespace support
