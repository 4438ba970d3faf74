// The in-line decision: whether an invocation of a run-time operation is
// expanded from the operation's in-line description instead of calling its
// library function, how the in-line code uses each of its symbols, and how
// the expansion delivers its results.
#pragma once

namespace rtdb {
struct impl_record;
struct il_node;
}  // namespace rtdb

namespace tarkc {

struct context;

struct ast_node;
struct value_loc;

// A parameter entry of an in-line expansion, one per symbol of the in-line
// code: what the in-line decision fills in, what gen_invoke fills in, and
// the expansion's cached slots.
struct param_entry {
  int refs;        // references
  int asgns;       // assignments
  int rslt_refs;   // references that only deliver the result
  int in_place;    // the in-place flag
  int mode;        // passing mode 1-4
  int deref_kind;  // type_class form, 8 (DerefAny) when made
  value_loc *loc;
  int cache[2];  // -1 when made
};

// The in-line decision for node, an invocation of op under parent: 1 to
// expand, with *delivery 3 (the code never suspends), 2 (it suspends exactly
// once and never returns) or 1 (anything else that suspends); 0 to call.
// nvar: the number of arguments that go into the variadic parameter.
int can_inline(context &ctx, rtdb::impl_record *op, ast_node *parent, ast_node *node,
               param_entry *entries, int nvar, int *delivery);

struct code_block;
struct code_elem;

// Expands the operation's in-line description at the cursor of the current
// block: R the result location; a return jumps to the label in *end_cell, a
// suspension without continuation stores there the place after its result
// and its resumption label into *fail_cell; succ the success continuation or
// none; the entries from first_tended on are the operation's tended storage
// and then its declarations.
void expand_inline(context &ctx, const rtdb::il_node *tree, value_loc *rslt, code_elem **end_cell,
                   code_elem **fail_cell, code_block *succ, rtdb::impl_record *op, int nentries,
                   param_entry *entries, ast_node *node, int first_tended, int nvar);

// The state of one decision.
struct inline_decision {
  int complexity = 0;
  int nret = 0;
  int nsusp = 0;
  bool abstr_effect = false;
  int ntyped = 0;  // the typed entries: the invocation's argument-type slots
  param_entry *entries = nullptr;
  int nvar = 0;
};

// The state of one expansion.
struct inline_expansion {
  rtdb::impl_record *op = nullptr;
  value_loc *rslt = nullptr;        // R: the ignore location when the result is not wanted
  code_elem **end_cell = nullptr;   // a return jumps to the label it holds
  code_elem **fail_cell = nullptr;  // a suspension without continuation stores its label here
  code_block *succ = nullptr;       // the success continuation, or none
  int nentries = 0;
  ast_node *life = nullptr;  // every temporary taken here lasts until its end
  int block_tend = 0;        // the first of the expanded block's tended slots
};

}  // namespace tarkc
