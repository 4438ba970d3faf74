// Evaluation of invocations over types: run-time operations through their
// in-line descriptions, procedure calls, record constructors, co-expression
// activation and callees known only by their type (see cinfer.h).
#include <cstdlib>
#include <vector>

#include "compiler/cinfer.h"
#include "compiler/csym.h"
#include "compiler/cswitch.h"
#include "compiler/ctree.h"
#include "compiler/typevec.h"
#include "rtgen/db/dbformat.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

// Works out the result type of a call and its effect on the type stores. The entry points evaluate
// the arguments in order, then hand their types to abs_eval_op for an operation or eval_proc_call
// for a procedure, and op_flow last adjusts where control can go next. They share cur_store, the
// types that hold at this point, and fail_store, which gathers those that hold when evaluation
// fails, so the order of the steps matters.
const type_layout &L = type_bits();

// An unknown operation counts as failing; an error counts as failure only under opt_err_conv.
bool can_fail(const rtdb::impl_record *op) {
  if (op == nullptr) return true;
  return (op->return_flags & rtdb::RetFail) || (opt_err_conv && (op->return_flags & rtdb::RetError));
}

// Bit 37, for example, is bit 5 of word 1.
bool has_bit(const type_handle *h, int bit) { return (tv_word(h, bit / 32) >> (bit % 32)) & 1; }

}  // namespace

// Runs after the call's own effects are in the stores. An operation that neither suspends nor
// returns leaves a dead point behind it. One that suspends makes s the new failure store, because
// a later failure resumes it; if it can also return, s is first united with the old failure store.
void op_flow(int flags, type_store *s) {
  if (!(flags & rtdb::RetSuspend)) {
    if (!(flags & rtdb::RetReturn)) dead_point();
    return;
  }
  if (s && (flags & rtdb::RetReturn)) unite_stores(fail_store, s);
  fail_store = s;
}

namespace {

// A description that only names its result type: a type expression of
// type codes, argument types and unions of them.
bool plain_type(const rtdb::il_node *e) {
  if (e == nullptr) return false;
  switch (e->kind) {
    case rtdb::IlIcnTyp: case rtdb::IlVartyp: return true;
    case rtdb::IlUnion: return plain_type(e->u[0].node) && plain_type(e->u[1].node);
    default: return false;
  }
}

// Accepts only an abstract clause with an empty first part and a plain type in the second, which
// is the part abs_eval_op evaluates.
bool plain_clause(const rtdb::impl_record *op) {
  const rtdb::il_node *n = op ? op->inline_tree : nullptr;
  return n && n->kind == rtdb::IlAbstr && n->u[0].node == nullptr && plain_type(n->u[1].node);
}

// Adds to target without clearing it, so a union is just both sides evaluated in turn.
void eval_type_expr(const rtdb::il_node *e, const arg_types *a, type_handle *target) {
  switch (e->kind) {
    case rtdb::IlIcnTyp: tv_add_type(target, e->u[0].n); break;
    case rtdb::IlVartyp:
      // With no slot for the argument nothing is known about it, so the universal type stands in.
      if (a && e->u[0].n < a->n)
        tv_merge(target, a->slots[e->u[0].n], L.full_bits);
      else
        tv_merge(target, inference_state().universal, L.nbits);
      break;
    default:  // union
      eval_type_expr(e->u[0].node, a, target);
      eval_type_expr(e->u[1].node, a, target);
  }
}

}  // namespace

// Spreads the arguments over the slots of a, then evaluates the result type from them. A parameter
// wanted both as is and dereferenced takes two slots, so if the first parameter does, the second
// starts at slot 2. The caller must have checked op with plain_clause.
void abs_eval_op(rtdb::impl_record *op, ast_node *node, arg_types *a, const std::vector<type_handle *> &args,
                 type_handle *result) {
  int nargs = static_cast<int>(args.size()), k = 0, last = -1;
  for (int i = 0; i < op->nparams; i++) {
    int f = op->param_flags[i];
    bool var = (f & rtdb::ParamVarArgs) && i == op->nparams - 1;
    if (i < nargs) {
      if (f & rtdb::ParamUnderef) a->slots[k++]->vec = args[i]->vec;
      if (f & rtdb::ParamDeref) deref_type(args[i], a->slots[k++], false);
      last = k - 1;
    } else {
      // A missing argument is null in each form the parameter asks for.
      if (f & rtdb::ParamUnderef) tv_set_bit(a->slots[k++], L.null_bit);
      if (f & rtdb::ParamDeref) tv_set_bit(a->slots[k++], L.null_bit);
    }
    // Extra arguments all join the last slot filled, the dereferenced one when the parameter has
    // both forms.
    if (var && i < nargs && last >= 0)
      for (int j = i + 1; j < nargs; j++) {
        if ((f & rtdb::ParamUnderef) && !(f & rtdb::ParamDeref))
          tv_merge(a->slots[last], args[j], L.full_bits);
        else
          deref_type(args[j], a->slots[last], false);
      }
  }
  // A resumed operation continues with the types that held at the later failure, so they join the
  // current store.
  if ((op->return_flags & rtdb::RetSuspend) && node->rstore) unite_stores(cur_store, node->rstore);
  eval_type_expr(op->inline_tree->u[1].node, a, result);
  if (can_fail(op) && cur_store) unite_stores(fail_store, cur_store);
}

void abs_eval_invop(ast_node *t) {
  rtdb::impl_record *op = t->u[1].op;
  if (!plain_clause(op)) {
    infer_unsupported();
    return;
  }
  int n = static_cast<int>(t->u[0].ival);
  std::vector<type_handle *> args;
  for (int i = 0; i < n; i++) {
    if (infer_stopped()) return;
    abs_eval_expr(child(t, 2 + i));
    args.push_back(child(t, 2 + i)->type);
  }
  abs_eval_op(op, t, t->args, args, t->type);
  op_flow(op->return_flags, t->rstore);
}

namespace {

// Joins the caller's types into the procedure's entry store, evaluates the body at most once per
// pass, then takes over its exit globals and result.
void eval_proc_call(proc_entry *p, ast_node *node, const std::vector<type_handle *> &args) {
  proc_infer &pi = *proc_state(p);
  if (const proc_infer *caller = proc_info(cur_infer_proc))
    tv_merge_count(pi.contexts, caller->contexts, L.value_bits);
  p->reachable = 1;
  if ((p->ret_flags & 4) && node->rstore) {
    // Globals fill slots 0 to nglobals - 1 and locals follow: with 3 globals and 2 locals, 0 to 2
    // and 3 to 4. The tests skip empty ranges.
    if (L.nglobals > 0) store_union(pi.resume_globals->slots, node->rstore->slots, 0, L.nglobals - 1);
    if (L.nlocals > 0)
      store_union(cur_store->slots, node->rstore->slots, L.nglobals, L.nglobals + L.nlocals - 1);
  }
  if (L.nglobals > 0) store_union(pi.entry->slots, cur_store->slots, 0, L.nglobals - 1);
  int nargs = static_cast<int>(args.size());
  // A negative count marks a variable argument list: -3 gives two fixed parameters, and arguments
  // from the third on go to the list elements.
  int nparams = std::abs(p->nargs), fixed = p->nargs < 0 ? nparams - 1 : nparams;
  for (int i = 0; i < fixed; i++) {
    type_handle *slot = pi.entry->slots[L.nglobals + i];
    if (i < nargs) {
      deref_type(args[i], slot, true);
    } else if (!has_bit(slot, L.null_bit)) {
      // Counted only when the bit is new, so repeating the same call reports no further change.
      tv_set_bit(slot, L.null_bit);
      count_changes(1);
    }
  }
  if (p->nargs < 0)
    for (int i = fixed; i < nargs; i++)
      deref_type(args[i], comp_store(support::CompLstElem, varargs_site(p)), true);
  if (pi.last_pass < infer_pass_no()) {
    // Set before the body is evaluated, so a recursive call in this pass uses the results gathered
    // so far instead of descending again.
    pi.last_pass = infer_pass_no();
    type_store *saved_c = cur_store, *saved_f = fail_store;
    proc_entry *saved_p = cur_infer_proc;
    void *saved_loop = swap_eval_loop(nullptr);
    // A copy, so that assignments in the body do not alter the entry store.
    cur_store = copy_of_store(pi.entry);
    cur_infer_proc = p;
    for (lsym_entry *s = p->statics; s; s = s->next) {
      int slot = static_slot(s);
      if (slot >= 0) tv_set_bit(cur_store->slots[slot], L.null_bit);
    }
    fail_store = dummy_store;
    abs_eval_bounded(child(p->tree, 1));
    // The second part of the body starts from the entry types as well as those the first part
    // leaves.
    unite_stores(cur_store, pi.entry);
    abs_eval_bounded(child(p->tree, 2));
    record_exit(nullptr);
    rel_store(cur_store);
    cur_store = saved_c;
    fail_store = saved_f;
    cur_infer_proc = saved_p;
    swap_eval_loop(saved_loop);
  }
  // Globals are replaced, not merged, since the callee may have changed them; the caller's locals
  // stay. This precedes the failure merge, which must see the new globals.
  for (int i = 0; i < L.nglobals; i++) cur_store->slots[i]->vec = pi.exit->slots[i]->vec;
  if (p->ret_flags & 2) unite_stores(fail_store, cur_store);
  tv_merge(node->type, pi.result, L.full_bits);
}

}  // namespace

void abs_eval_invproc(ast_node *t) {
  int n = static_cast<int>(t->u[0].ival);
  std::vector<type_handle *> args;
  for (int i = 0; i < n; i++) {
    if (infer_stopped()) return;
    abs_eval_expr(child(t, 2 + i));
    args.push_back(child(t, 2 + i)->type);
  }
  proc_entry *p = t->u[1].proc;
  eval_proc_call(p, t, args);
  op_flow(p->ret_flags, t->rstore);
}


void abs_eval_invok(ast_node *) { infer_unsupported(); }
void abs_eval_invrec(ast_node *) { infer_unsupported(); }
void abs_eval_apply(ast_node *) { infer_unsupported(); }
void abs_eval_activat(ast_node *) { infer_unsupported(); }
void abs_eval_create(ast_node *) { infer_unsupported(); }
void rewrite_method_call(ast_node *) {}
void begin_call_eval() {}

}  // namespace tarkc
