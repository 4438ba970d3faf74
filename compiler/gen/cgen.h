// tarkc's code generation: every procedure, after type inference and the
// marking of result lifetimes, becomes its chain of code blocks (ccode.h).
// gen_expr dispatches on the node kind; each generator appends at the
// cursor of cur_block, leaves cur_block, its cursor and on_failure where the
// code after the node must go, and answers the location of the node's
// result. The files: cgen.cpp (expressions and control), cgencall.cpp
// (calls and apply), cgenproc.cpp (procedures), cgenctl.cpp (bounded
// expressions, limitation, case, create), cgenscan.cpp (scanning,
// activation, augmented assignment, ranged sections), cgenfield.cpp (field
// references).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "compiler/gen/ccode.h"
#include "compiler/gen/cinline.h"

namespace rtdb {
struct impl_record;
}

namespace tarkc {

struct context;

struct gsym_entry;

// ---- Shared generation state (reset by gen_proc) ----

// One level of string scanning. The procedure level is proc_scan_level; the
// current level is the record the next scan fills; deeper records are made
// zeroed when first needed and kept for reuse.
struct scan_save {
  value_loc *outer_subj;  // &subject of the surroundings while the scan runs
  value_loc *outer_pos;   // &pos of the surroundings
  value_loc *inner_subj;  // the scan's own &subject while it is suspended
  value_loc *inner_pos;   // the scan's own &pos
  scan_save *next;        // the next deeper level
};
extern scan_save proc_scan_level;
extern scan_save *cur_scan;
inline bool scan_active() { return cur_scan != &proc_scan_level; }

// One loop being generated; loop_stack is the innermost.
struct loop_info {
  code_elem *next_target;  // no_next_marker while every's or suspend's control part is generated
  code_elem *end_label;    // "end loop"
  code_elem *fail;         // on_failure when the loop began
  scan_save *scan_level;   // cur_scan when the loop began
  value_loc *result;       // where break puts its value; the loop's result
  code_block *succ_cont;   // shared by the breaks whose value splits; none until needed
  loop_info *prev;
};
extern loop_info *loop_stack;
extern code_elem no_next_marker;

// The number of co-expression bodies around the node being generated.
extern int create_depth;

// The procedure's labels (owned by its first block); the shared bound
// label is never placed.
extern code_elem *proc_fail_label;
extern code_elem *proc_return_label;
extern code_elem *shared_bound_label;

// Apply state, shared by gen_apply and gen_field_ref: the apply node being
// generated, its method field (the field reference its procedure expression
// ends in), and the self location gen_field_ref stores for it.
struct apply_state {
  ast_node *apply;
  ast_node *field;
  value_loc *self;
  tend_life callee_life;  // how long the procedure's slots must live
};
extern apply_state cur_apply;

// ---- The generators ----

// Generates the node into the location (null: any location; &ignore_loc:
// the result is not needed) and answers where the result is. The node's
// restoration records are undone when its code is finished.
value_loc *gen_expr(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt);

// Calls and apply (cgencall.cpp).
value_loc *gen_arg_list(context &ctx, ast_node *node, int first, int n);
value_loc *gen_return_value(context &ctx, ast_node *parent, ast_node *e, value_loc *rslt);
value_loc *gen_invok(context &ctx, ast_node *node, value_loc *rslt);     // N_Invok
value_loc *gen_inv_rec(context &ctx, ast_node *node, value_loc *rslt);   // N_InvRec
value_loc *gen_inv_proc(context &ctx, ast_node *node, value_loc *rslt);  // N_InvProc
value_loc *gen_invoke(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt);  // N_InvOp
value_loc *gen_apply(context &ctx, ast_node *node, value_loc *rslt);                     // N_Apply

// Bounded expressions, limitation, case, create (cgenctl.cpp). gen_bound is
// bound_begin (step 1: the "bound" label placed, on_failure set with the
// flag), gen_expr of the node, and bound_end (the jump to "bound" from where
// generation ended, then back after the label with on_failure restored);
// gen_expr uses the two halves to walk statement lists without nesting.
struct bound_state {
  code_block *block;  // cur_block at the start
  code_elem *fail;    // on_failure at the start
  code_elem *label;   // the "bound" label
};
void bound_begin(bound_state *b, int own_fail);
void bound_end(bound_state *b);
void gen_bound(context &ctx, ast_node *node, value_loc *rslt, int own_fail);
value_loc *gen_limit(context &ctx, ast_node *node, value_loc *rslt);
value_loc *gen_case(context &ctx, ast_node *node, value_loc *rslt);
value_loc *gen_create(context &ctx, ast_node *node, value_loc *rslt);

// Scanning, activation, augmented assignment, ranged sections (cgenscan.cpp).
value_loc *gen_scan(context &ctx, ast_node *node, value_loc *rslt);
value_loc *gen_activat(context &ctx, ast_node *node, value_loc *rslt);  // N_Activat
value_loc *gen_augop(context &ctx, ast_node *node, value_loc *rslt);    // N_Augop
value_loc *gen_sect(context &ctx, ast_node *node, value_loc *rslt);     // N_Sect

// Field references (cgenfield.cpp). The class records of gen_method_field
// are the candidate records' entries; it answers null when the method is
// not found (the caller then takes the plain path).
value_loc *gen_field_ref(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt);
value_loc *gen_method_field(context &ctx, ast_node *node, rec_entry **class_recs, int count,
                            value_loc *rslt);
// Whether the callee field reference e.f of a call may reach a record whose
// type has the field "__m" and not f (the method is then looked up in the
// record's methods record at run time), where the plain field path is the
// one taken. gen_invok sets method_self_loc, the slot that takes the method's
// first argument, while the callee is generated.
bool object_method_call(context &ctx, ast_node *field);
extern value_loc *method_self_loc;

// ---- Seams for the back end (optimisation, in-line expansion, C output) ----

// Called by gen_proc once a procedure's chain is complete (reachable 1:
// first_block is the chain, to be optimised and written with its
// continuations), or for an unreachable procedure that still needs its stub
// function (reachable 0). Null: nothing is written. Not called once an error
// has been reported.
extern void (*proc_code_writer)(context &ctx, proc_entry *proc, int reachable);
// Called by gen_create for the frame structure of a co-expression body:
// its prefix and the sizes of its five work areas. Null: nothing written.
extern void (*coexpr_frame_writer)(context &ctx, const char *prefix, int ntend, int nitmp,
                                   int ndtmp, int nsbuf, int ncbuf);

// The parameter entries and the in-line decision are cinline.h's.
// gen_invoke's in-line steps (the passing modes, the preparation of the
// entries, the expansion by delivery) for an operation can_inline accepted
// (cinline.cpp).
value_loc *gen_invoke_inline(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt,
                             param_entry *entries, int nentries, int nvar, int delivery);

// ---- Helpers the generators share (cgen.cpp) ----

// Type questions over the node's inferred type, with the most cautious
// answers when inference is off: the variable classes of type_range_of
// (RngValue, RngLocal, RngParam, RngOtherVar) and the one named variable
// the value is exactly (null when it is not); whether it may hold
// variables; the dereference form (type_class) for gen_deref.
int var_classes(context &ctx, ast_node *e, lsym_entry **one_var = nullptr);
lsym_entry *one_named_var(context &ctx, ast_node *e);
bool may_hold_vars(context &ctx, ast_node *e);
int deref_kind(context &ctx, ast_node *e);
// Argument-type question of the node's first operation: whether argument
// slot k may hold a type other than the type code (a type_spec row).
bool arg_may_be_other(context &ctx, ast_node *node, int k, int type_code);
// Sets the type questions up for a procedure (called by gen_proc).
void set_query_state(context &ctx, proc_entry *proc);

// Locations.
value_loc *named_var_loc(lsym_entry *var);
value_loc *tmp_loc(int slot);
// The C name "%c%c%c_%s" of a run-time operation (interned).
const char *op_c_name(const rtdb::impl_record *op);

// Text elements from operands, appended (add_text) or not (make_text).
inline text_operand T_str(const char *s) {
  text_operand o{};
  o.kind = ta_str;
  o.u.str = s;
  return o;
}
inline text_operand T_loc(value_loc *l) {
  text_operand o{};
  o.kind = ta_loc;
  o.u.loc = l;
  return o;
}
inline text_operand T_int(int v) {
  text_operand o{};
  o.kind = ta_int;
  o.u.ival = v;
  return o;
}
inline text_operand T_succ() {
  text_operand o{};
  o.kind = ta_succ_cont;
  return o;
}
inline text_operand T_text(code_elem *t) {
  text_operand o{};
  o.kind = ta_text;
  o.u.text = t;
  return o;
}
// A string or cset buffer operand (kind ta_sbuf or ta_cbuf) of the slot.
inline text_operand T_buf(int kind, int slot) {
  text_operand o{};
  o.kind = kind;
  o.u.ival = slot;
  return o;
}
code_elem *make_text(const text_operand *ops, size_t n);
code_elem *add_text(const text_operand *ops, size_t n);
inline code_elem *make_text(std::initializer_list<text_operand> ops) {
  return make_text(ops.begin(), ops.size());
}
inline code_elem *add_text(std::initializer_list<text_operand> ops) {
  return add_text(ops.begin(), ops.size());
}
inline code_elem *make_text(const std::vector<text_operand> &ops) {
  return make_text(ops.data(), ops.size());
}
inline code_elem *add_text(const std::vector<text_operand> &ops) {
  return add_text(ops.data(), ops.size());
}
// A cd_if over the condition text with a jump to target (new_jump from
// cur_block), appended.
code_elem *add_if_jump(code_elem *cond, code_elem *target);
// Of two lifetime nodes, the one that ends later (the higher position).
ast_node *later_ending(ast_node *a, ast_node *b);
// A jump from cur_block to the target, appended.
void add_jump(code_elem *target);
// Appends the label and leaves the cursor before it.
void place_before(code_elem *label);
// Makes the label's block current with the cursor on the label.
void cursor_after(code_elem *label);
// dest " = " src ";" appended.
void add_copy(value_loc *dest, value_loc *src);

}  // namespace tarkc
