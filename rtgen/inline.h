// The compiler build's analysis of an operation and its database record:
// the statement analyser, tended slots of blocks, abstract type
// expressions and returns, the in-line tree of the actions, the C code of
// trees, and the body functions the in-line code calls.
#pragma once
#include <vector>

#include "rtgen/db/dbformat.h"

namespace rtgen {

struct pp_token;
struct tree_node;
struct sym_entry;

// The abstract return on the current path: a type code, or one of these.
constexpr int AbsNone = -1001, AbsUnknown = -1002;
extern int abs_ret;
int abs_combine(int a, int b);

// What the analysis of one body statement found (recording mode).
struct stmt_info {
  int ret_flags = 0;  // rtdb::Ret* bits
  int ret_types = 0;  // 1 C_integer, 2 C_double, 4 other
  bool result_used = false;
  int n_sbuf = 0, n_cbuf = 0;
  std::vector<sym_entry *> used;  // newest first
};
extern stmt_info stmt;
void stmt_reset();

// 1 when control can continue after the node. brk: a break was seen (may
// be null); m: the node may be changed; k: its address is taken under a
// cast to a const type; rec: the statement's facts are recorded.
int body_anlz(tree_node *n, bool *brk, bool m, bool k, bool rec);
// Every tended declaration of every block inside the node gets a slot of
// the tended list; answers the number of slots.
int assign_tend_slots(tree_node *n);
// 1 when the specifiers declare anything but a scalar word type; register
// sets *reg. typedef and extern are refused.
int check_declare_type(tree_node *specs, bool *reg);
void check_var_type(const pp_token *t, int code, bool wants_var, bool no_change);
rtdb::il_node *abs_var_ref(tree_node *n);
rtdb::il_node *abs_type_expr(tree_node *n, bool wants_var, bool no_change, bool comp_var);
void check_abs_ret(const pp_token *t, int code);

// C code of trees.
rtdb::il_code *inline_code(tree_node *t, bool assigned);
rtdb::il_code *detached_code(tree_node *t, bool assigned = false);
void code_var(sym_entry *e, bool d, bool assigned);

// The record of the operation whose C was just written: tended storage,
// declarations, variable indices and the in-line tree; body functions are
// written as they are met.
void build_op_record(tree_node *actions);
rtdb::il_node *action_il(tree_node *a);
rtdb::il_node *write_body_func(tree_node *body);

}  // namespace rtgen
