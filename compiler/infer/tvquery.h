// Questions about inferred types that code generation, in-line expansion and
// inference itself ask, answered over the type-vector store: conversions of
// an operation's arguments, type tests, the arithmetic forms, type cases and
// the dereferencing form of a value.
//
// The argument questions read the argument-type slots of the operation being
// evaluated or expanded (tq_set_args); a slot index not below their count
// stands for any type, and the answers are then the most cautious ones.
#pragma once

#include "compiler/infer/typevec.h"

namespace rtdb {
struct il_node;
}

namespace tarkc {

struct context;

// What the questions know of the bit layout.
struct tq_bits {
  int string_bit = 0, integer_bit = 1, real_bit = -1, cset_bit = -1, null_bit = -1;
  int value_bits = 0;     // value bits [0, value_bits)
  int elem_start = 0;     // [value_bits, elem_start): trapped-variable and keyword bits
  int tbl_val_start = 0;  // [elem_start, tbl_val_start): list elements
  int field_start = 0;    // [tbl_val_start, field_start): table values
  int full_bits = 0;      // [field_start, full_bits): fields, globals, locals
  bool infer_on = true;
  bool large_ints = false;
};

void tq_set_bits(context &ctx, const tq_bits &bits);
// The argument-type slots the argument questions read.
void tq_set_args(context &ctx, type_handle *const *slots, int count);

// Out flags of arg_cnv_check.
constexpr int CnvNeeded = 1;   // may need a conversion
constexpr int CnvDefault = 2;  // may be null and take the default
constexpr int CnvAlready = 4;  // may already be of the target type

// 1: slot k may hold a type that converts to the target type code; 2: it may
// hold one that does not always convert. With deflt null takes the default.
int arg_cnv_check(context &ctx, int target, int k, bool deflt, int *out = nullptr);
// 1: slot k may be of the type code (a row, or TvVariable); 2: of another.
int arg_is_type(context &ctx, int code, int k);
// Whether the integer form and the real form of an arithmetic case may apply
// to slots k1 and k2.
void arith_case_check(context &ctx, int k1, int k2, bool *int_form, bool *real_form);

// Forms of type_class.
constexpr int ClsValue = 1, ClsNamedVar = 2, ClsListElem = 4, ClsOtherVar = 8;
int type_class(context &ctx, const type_handle *type);

// What type_range_of knows of substrings and of the running procedure.
struct tq_vars {
  int tvsubs_start = 0, tvsubs_count = 0;  // the tvsubs sites
  type_handle *const *str_var = nullptr;   // str_var store: one handle per tvsubs site
  int global_start = 0, nglobals = 0;      // the global bits
  int local_start = 0;                     // the local bits, up to full_bits
  int nparams = 0;                         // the running procedure's parameters
  void *const *slot_table = nullptr;       // its slot table: global i at i, local i at nglobals + i
};
void tq_set_vars(context &ctx, const tq_vars &vars);

// Forms of type_range_of.
constexpr int RngValue = 1, RngLocal = 2, RngParam = 4, RngOtherVar = 8;
// What a result may be: a value, a local that is no parameter, a parameter,
// another variable. With symbol, the slot table's entry of the one variable
// when the type has exactly one possibility and it is a variable, else null.
int type_range_of(context &ctx, const type_handle *type, void **symbol = nullptr);

struct tcase_choice {
  int count = 0;
  int test_type = -1;
  const rtdb::il_node *test_arm = nullptr;
  const rtdb::il_node *plain_arm = nullptr;
};
// Walks the arms of a type case (tcase1, tcase2) over its selector's types,
// each arm taking the types of its list still left, and hands each arm that
// takes any to the action. The answer is the default arm's operand position
// when types are left for it, else -1.
int il_typecase_select(context &ctx, const rtdb::il_node *node,
                       void (*action)(const rtdb::il_node *, void *), void *arg,
                       tcase_choice *choice = nullptr);

// The questions' state of a run (the context's tq): the bits and variables
// they look at, and the argument types of the operation being asked about.
struct tvquery_state {
  tq_bits B;
  tq_vars V;
  type_handle *const *arg_slots = nullptr;
  int arg_count = 0;
};

}  // namespace tarkc
