// Placeholder; replaced by the real implementation.
#include "vm/interp/coexpr.h"
#include "vm/interp/vmexit.h"

extern "C" {
// syserr does not return, so no return statement is needed here.
b_coexpr * coexpr_block_new(word codesize, word stacksize) {
  syserr("coexpr_block_new: not built");
}
void coexpr_free(b_coexpr *c) {
  syserr("coexpr_free: not built");
}
void coexpr_stack_init(b_coexpr *c) {
  syserr("coexpr_stack_init: not built");
}
// The create instruction passes a label already checked to lie in the code, and a freshly pushed
// null slot as result.
int create_coexpr(word *entry, dptr result) {
  syserr("create_coexpr: not built");
}
// The loop passes one stack slot as both value and dest; target is null when the operand was null.
int activate(dptr value, b_coexpr *target, dptr dest) {
  syserr("activate: not built");
}
// From cofail value is null too; coret and cofail both pass a null dest.
int co_chng(b_coexpr *target, dptr value, dptr dest, int kind, int not_first) {
  syserr("co_chng: not built");
}
void coswitch(word *old_ctx, word *new_ctx, int not_first) {
  syserr("coswitch: not built");
}
[[noreturn]] void new_context() {
  syserr("new_context: not built");
}
void make_sem(b_coexpr *c) {
  syserr("make_sem: not built");
}
void sem_handover(b_coexpr *from, b_coexpr *to) {
  syserr("sem_handover: not built");
}
void coexpr_teardown(b_coexpr *c) {
  syserr("coexpr_teardown: not built");
}
}
