// Temporary stand-ins for the generators of bounded expressions,
// limitation, case, create, scanning, activation, augmented assignment,
// ranged sections and field references, until their own files exist. The
// bounded expression is complete; the others end the run as internal faults.
#include <cstdio>

#include "compiler/cdiag.h"
#include "compiler/cgen.h"
#include "compiler/ctree.h"

namespace tarkc {

void bound_begin(bound_state *b, int own_fail) {
  b->block = cur_block;
  b->fail = on_failure;
  b->label = new_label("bound", LF_BoundEnd);
  place_before(b->label);
  if (own_fail) on_failure = b->label;
}

void bound_end(bound_state *b) {
  add_jump(b->label);
  cur_block = b->block;
  cur_block->cursor = b->label;
  on_failure = b->fail;
}

void gen_bound(ast_node *node, value_loc *rslt, int own_fail) {
  bound_state b;
  bound_begin(&b, own_fail);
  gen_expr(nullptr, node, rslt);
  bound_end(&b);
}

namespace {
[[noreturn]] void pending(ast_node *node) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "node type %d not generated yet", node->kind);
  compiler_error(msg);
}
}  // namespace

value_loc *gen_limit(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_case(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_create(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_scan(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_activat(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_augop(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_sect(ast_node *node, value_loc *) { pending(node); }
value_loc *gen_field_ref(ast_node *, ast_node *node, value_loc *) { pending(node); }
value_loc *gen_method_field(ast_node *node, rec_entry **, int, value_loc *) { pending(node); }

}  // namespace tarkc
