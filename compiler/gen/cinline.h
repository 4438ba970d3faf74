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

}  // namespace tarkc
