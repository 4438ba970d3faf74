// Code generation of expressions: the dispatch over node kinds and the kinds
// that shape control — literals, identifiers, alternation, repeated
// alternation, not, if, statement lists, simple assignments, the loops,
// break, next, return and fail — with the helpers every generator shares.
#include "compiler/gen/cgen.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace tarkc {

// Compares addresses, not contents: true only while generation is inside a scan nested in the
// procedure. Return, fail and suspend ask this to decide whether the outer subject and position
// must be put back first.
bool scan_active(context &ctx) { return ctx.gen.cur_scan != &ctx.gen.proc_scan_level; }

namespace {

// Reserved-word token numbers of the loop and return keywords.
enum : long {
  Tok_Every = 271,
  Tok_Repeat = 284,
  Tok_Return = 285,
  Tok_Suspend = 287,
  Tok_Until = 290,
  Tok_While = 291
};

// The answer when nothing is known about a type: every class is possible, so callers take their
// most general path.
constexpr int AllRanges = RngValue | RngLocal | RngParam | RngOtherVar;

// Tests identity with the one shared ignore location. A null rslt is something else: the value is
// wanted, and the generator picks the place and returns it.
bool ignored(context &ctx, value_loc *rslt) { return rslt == &ctx.code.ignore_loc; }
bool is_empty(ast_node *n) { return !n || n->kind == N_Empty; }

// The slot table of the running procedure, for type_range_of.

int ranges_of(context &ctx, type_handle *type, lsym_entry **one) {
  // Cleared before the early return, so a caller without type inference reads null and not a stale
  // pointer.
  if (one) *one = nullptr;
  if (!ctx.sw.opt_type_infer || !type) return AllRanges;
  void *sym = nullptr;
  int r = type_range_of(ctx, type, one ? &sym : nullptr);
  if (one) *one = static_cast<lsym_entry *>(sym);
  return r;
}

// Unlike gen_empty and gen_id, there is no early exit for an ignored result, so the element is
// appended in that case too.
value_loc *gen_literal(context &ctx, ast_node *node, value_loc *rslt) {
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  code_elem *e = new_elem(cd_literal);
  e->dest = loc;
  e->lit = node->u[0].lit;
  cd_add(ctx, e);
  return loc;
}

value_loc *gen_empty(context &ctx, ast_node *node, value_loc *rslt) {
  if (ignored(ctx, rslt)) return &ctx.code.ignore_loc;
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  add_text(ctx, {T_loc(loc), T_str(" = nulldesc;")});
  return loc;
}

// Puts the variable itself in the location, not its value. A caller that needs the value
// dereferences afterwards, as gen_smpl_asgn does with gen_deref.
value_loc *gen_id(context &ctx, ast_node *node, value_loc *rslt) {
  if (ignored(ctx, rslt)) return &ctx.code.ignore_loc;
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  code_elem *e = new_elem(cd_named_var);
  e->dest = loc;
  e->var = node->u[0].lsym;
  cd_add(ctx, e);
  return loc;
}

// The second way of a two-way node whose first way has just been
// generated into loc: both ways call a new continuation, the second from
// block at cursor with fail as its failure target; generation goes on in
// the continuation.
value_loc *join_second_way(context &ctx, ast_node *node, ast_node *second, value_loc *loc,
                           code_block *block, code_elem *cursor, code_elem *fail) {
  code_block *c = new_code_block(ctx);
  // Goes in wherever the first way ended, which may be another block than the one passed in, so it
  // must come before the switch back.
  call_cont(ctx, c);
  ctx.code.cur_block = block;
  ctx.code.cur_block->cursor = cursor;
  ctx.code.on_failure = fail;
  gen_expr(ctx, node, second, loc);
  call_cont(ctx, c);
  // Both calls lead here, so failure in the continuation cannot name one way's label. It goes to
  // the resume element, and each call's own failure handling takes over.
  ctx.code.cur_block = c;
  ctx.code.on_failure = &ctx.code.resume_elem;
  return loc;
}

// For a | b the code runs: a into loc, call the continuation, then label alt, b into loc, call the
// same continuation. The location is chosen once, before either way, so that the code that follows
// finds the value in one place. Failure of a, at once or on resumption, leads to alt; failure of b
// leads to the target that was in force on entry.
value_loc *gen_alt(context &ctx, ast_node *node, value_loc *rslt) {
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  code_elem *alt = new_label(ctx, "alt", 0);
  place_before(ctx, alt);
  code_elem *old_fail = ctx.code.on_failure;
  code_block *old_block = ctx.code.cur_block;
  ctx.code.on_failure = alt;
  gen_expr(ctx, node, child(node, 0), loc);
  return join_second_way(ctx, node, child(node, 1), loc, old_block, alt, old_fail);
}

// The flag tells a fruitless attempt from a used-up one. It is 1 while an attempt has given no
// result and returns to 0 once one arrives. When the results run out, control reaches the label
// with 0 and starts over; when an attempt fails with no result at all, it arrives with 1 and
// leaves by the outer failure target. Without the test, an operand that fails at once would loop
// forever.
value_loc *gen_bar(context &ctx, ast_node *node, value_loc *rslt) {
  value_loc *flag = loc_itmp(alloc_itmp(ctx, node->inner_life ? node->inner_life : node));
  add_text(ctx, {T_loc(flag), T_str(" = 0;")});
  code_elem *rep = new_label(ctx, "rep alt", 0);
  cd_add(ctx, rep);
  // Must read on_failure before it is redirected to the label below, or the exit would jump back
  // to the label itself.
  add_if_jump(ctx, make_text({T_loc(flag)}), ctx.code.on_failure);
  add_text(ctx, {T_loc(flag), T_str(" = 1;")});
  ctx.code.on_failure = rep;
  value_loc *loc = gen_expr(ctx, node, child(node, 0), rslt);
  add_text(ctx, {T_loc(flag), T_str(" = 0;")});
  return loc;
}

// Swaps the outcomes: the operand's failure lands on the label, where generation goes on with a
// null value, and its success runs into a jump to the outer failure target.
value_loc *gen_not(context &ctx, ast_node *node, value_loc *rslt) {
  code_elem *lbl = new_label(ctx, "not", 0);
  place_before(ctx, lbl);
  code_elem *saved = ctx.code.on_failure;
  ctx.code.on_failure = lbl;
  gen_bound(ctx, child(node, 0), &ctx.code.ignore_loc, 0);
  // Restored before the jump is added, because the operand's success has to leave by the outer
  // target and not reach the label.
  ctx.code.on_failure = saved;
  add_jump(ctx, ctx.code.on_failure);
  cursor_after(ctx, lbl);
  if (ignored(ctx, rslt)) return &ctx.code.ignore_loc;
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  add_text(ctx, {T_loc(loc), T_str(" = nulldesc;")});
  return loc;
}

// Whether generation is still in the block with the cursor just before lbl.
bool unsplit_before(context &ctx, code_block *block, code_elem *lbl) {
  return ctx.code.cur_block == block && ctx.code.cur_block->cursor->next == lbl;
}

value_loc *gen_if(context &ctx, ast_node *node, value_loc *rslt) {
  // With no else part, a failing condition simply fails the whole expression, so no label is
  // needed and the failure target stays as it is.
  if (is_empty(child(node, 2))) {
    gen_bound(ctx, child(node, 0), &ctx.code.ignore_loc, 0);
    return gen_expr(ctx, node, child(node, 1), rslt);
  }
  code_elem *els = new_label(ctx, "else", 0);
  code_elem *saved = ctx.code.on_failure;
  ctx.code.on_failure = els;
  gen_bound(ctx, child(node, 0), &ctx.code.ignore_loc, 0);
  // Placed only after the condition is generated, so that the then part goes in ahead of the
  // label, in the block where the condition ended.
  place_before(ctx, els);
  ctx.code.on_failure = saved;
  value_loc *loc = target_loc(ctx, rslt, node->result_life);
  code_block *if_block = ctx.code.cur_block;
  gen_expr(ctx, node, child(node, 1), loc);
  // If the then part stayed in this block, the two parts may be able to meet at a label. Otherwise
  // they have to meet in a continuation, which join_second_way builds below.
  if (unsplit_before(ctx, if_block, els)) {
    // Where a failure after the then part goes (the then part may have set
    // its own target without splitting, as a repeated alternation does).
    code_elem *then_fail = ctx.code.on_failure;
    code_elem *end_if = new_label(ctx, "end if", 0);
    add_jump(ctx, end_if);
    // Moving the cursor twice gives the order: then part, jump to "end if", else label, else part,
    // "end if" label. The else part must be generated between the last two.
    ctx.code.cur_block->cursor = els;
    cd_add(ctx, end_if);
    ctx.code.cur_block->cursor = els;
    // The else part starts from the if's own failure target, whatever the
    // then part left (a repeated alternation sets its own).
    ctx.code.on_failure = saved;
    gen_expr(ctx, node, child(node, 2), loc);
    if (unsplit_before(ctx, if_block, end_if)) {
      ctx.code.cur_block->cursor = end_if;
    } else {
      // The else part left the block, so both parts now go on through a continuation: this call
      // follows the else part, and the one after "end if" serves the then part.
      code_block *c = new_code_block(ctx);
      call_cont(ctx, c);
      // The call after "end if" is reached from the then part: its failure
      // goes where the then part's does, not to the else part's resumption.
      ctx.code.cur_block = if_block;
      ctx.code.cur_block->cursor = end_if;
      ctx.code.on_failure = then_fail;
      call_cont(ctx, c);
      ctx.code.cur_block = c;
      ctx.code.on_failure = &ctx.code.resume_elem;
    }
    return loc;
  }
  return join_second_way(ctx, node, child(node, 2), loc, if_block, els, saved);
}

// e generated as a bounded expression with its own failure end, where e may
// be a statement list nested in its first part to any depth: the bounds
// are opened down the chain and closed on the way back, in one frame.
void gen_bound_chain(context &ctx, ast_node *e) {
  std::vector<bound_state> bounds;
  std::vector<ast_node *> lists;
  while (e->kind == N_Slist) {
    // Growing the vector can move the earlier states, so bound_end takes each one by index again
    // instead of using the address given to bound_begin.
    bounds.emplace_back();
    bound_begin(ctx, &bounds.back(), 1);
    lists.push_back(e);
    e = child(e, 0);
  }
  gen_bound(ctx, e, &ctx.code.ignore_loc, 1);
  // Runs backwards because the innermost list was pushed last. For ((a; b); c) the order is a,
  // then b and the inner bound's end, then c and the outer bound's end.
  for (size_t i = lists.size(); i-- > 0;) {
    // The rest of gen_expr of lists[i] into the ignore location: its second
    // part, its restoration records, then the end of its bound.
    gen_expr(ctx, lists[i], child(lists[i], 1), &ctx.code.ignore_loc);
    release_temps(ctx, lists[i]);
    bound_end(ctx, &bounds[i]);
  }
}

// A statement list: its first part bounded, then its second into the
// location; second parts that are lists are followed in the same frame.
value_loc *gen_slist(context &ctx, ast_node *node, value_loc *rslt) {
  std::vector<ast_node *> lists;
  value_loc *loc;
  for (;;) {
    gen_bound_chain(ctx, child(node, 0));
    lists.push_back(node);
    ast_node *e2 = child(node, 1);
    if (e2->kind != N_Slist) {
      loc = gen_expr(ctx, node, e2, rslt);
      break;
    }
    node = e2;
  }
  // Innermost list first, the order in which nested gen_expr calls would have released them. For
  // a; (b; c), the list b; c is released before the whole.
  for (size_t i = lists.size(); i-- > 0;) release_temps(ctx, lists[i]);
  return loc;
}

// The mode in u[0].ival picks the route: 1 copies from wherever the value landed, 2 dereferences
// it into the variable, and other modes generate the value straight into the variable. The
// expression's result is the variable itself, generated again after the assignment.
value_loc *gen_smpl_asgn(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *var = child(node, 2), *val = child(node, 3);
  value_loc *v = named_var_loc(var->u[0].lsym);
  // Overrides the mode set earlier: a value that may be a variable has to be dereferenced, not
  // copied. Without type inference may_hold_vars is true for every value, so this always applies
  // then.
  if (may_hold_vars(ctx, val)) node->u[0].ival = 2;
  if (lsym_entry *one = one_named_var(ctx, val)) {
    // The value is known to be one named variable, so its code runs only for its effects and
    // control flow, and the copy reads that variable directly.
    gen_expr(ctx, node, val, &ctx.code.ignore_loc);
    add_copy(ctx, v, named_var_loc(one));
  } else {
    switch (node->u[0].ival) {
      case 1: add_copy(ctx, v, gen_expr(ctx, node, val, nullptr)); break;
      case 2: {
        value_loc *src = gen_expr(ctx, node, val, nullptr);
        gen_deref(ctx, src, v, deref_kind(ctx, val));
        break;
      }
      default: gen_expr(ctx, node, val, v); break;
    }
  }
  if (ignored(ctx, rslt)) return &ctx.code.ignore_loc;
  return gen_expr(ctx, node, var, rslt);
}

void write_proto(context &ctx, rtdb::impl_record *op) {
  if (ctx.out.inclfile) emit_op_proto(ctx, op);
}

value_loc *gen_smpl_aug(context &ctx, ast_node *node, value_loc *rslt) {
  rtdb::impl_record *op = node->u[1].op;
  if (!op) return &ctx.code.ignore_loc;
  ast_node *var = child(node, 2), *operand = child(node, 3);
  ast_node *kids[2] = {var, operand};
  // gen_op_call takes the address of the first argument and a count, so the two operands need
  // adjacent slots, t and t + 1.
  int t = alloc_tend(ctx, 2, arg_lifetimes(2, kids));
  value_loc *t0 = tmp_loc(t), *t1 = tmp_loc(t + 1);
  gen_expr(ctx, node, var, t0);
  gen_expr(ctx, node, operand, t1);
  gen_line(ctx, node);
  write_proto(ctx, op);
  value_loc *v = named_var_loc(var->u[0].lsym);
  const char *name = op_c_name(op);
  lsym_entry *one = nullptr;
  int classes = ranges_of(ctx, node->itype, &one);
  // As in gen_smpl_asgn, a result that may be a variable forces the dereferencing route, whatever
  // mode was set before.
  if (classes & (RngLocal | RngParam | RngOtherVar)) node->u[0].ival = 2;
  // The operation's result that is exactly one named variable (the
  // variable operand always is one, and taking it would drop the result).
  if (one) {
    gen_op_call(ctx, name, op->return_flags, t0, 2, &ctx.code.ignore_loc, 0);
    add_copy(ctx, v, named_var_loc(one));
  } else if (node->u[0].ival == 1 || node->u[0].ival == 2) {
    // The result goes to a temporary that lives until the end of this node, and is then copied or
    // dereferenced into the variable.
    tend_life req{1, node};
    value_loc *tmp = tmp_loc(alloc_tend(ctx, 1, &req));
    gen_op_call(ctx, name, op->return_flags, t0, 2, tmp, 0);
    if (node->u[0].ival == 1)
      add_copy(ctx, v, tmp);
    else
      gen_deref(ctx, tmp, v,
                ctx.sw.opt_type_infer && node->itype ? type_class(ctx, node->itype) : ClsOtherVar);
  } else {
    gen_op_call(ctx, name, op->return_flags, t0, 2, v, 0);
  }
  if (ignored(ctx, rslt)) return &ctx.code.ignore_loc;
  return gen_expr(ctx, node, var, rslt);
}

void restore_outer(context &ctx, scan_save *level) {
  restore_scan_state(ctx, level->outer_subj, level->outer_pos);
}

// The loop's code goes ahead of an end label placed first, and generation resumes after that
// label. A loop_info record on the stack tells nested break and next expressions where to jump,
// which scan level to return to and where to leave a result.
value_loc *gen_loop(context &ctx, ast_node *node, value_loc *rslt) {
  long keyword = child(node, 0)->u[0].ival;
  if (keyword == Tok_Suspend && ctx.gen.create_depth > 0) {
    nfatal(node, "invalid context for suspend", nullptr);
    return &ctx.code.ignore_loc;
  }
  code_elem *end = new_label(ctx, "end loop", 0);
  place_before(ctx, end);
  loop_info li{nullptr, end,     ctx.code.on_failure, ctx.gen.cur_scan,
               rslt,    nullptr, ctx.gen.loop_stack};
  // Points at a local record, so it must be unlinked before this function returns.
  ctx.gen.loop_stack = &li;
  ast_node *e1 = child(node, 1), *e2 = child(node, 2);
  switch (keyword) {
    case Tok_Every: {
      // A next inside the control expression has no loop body to leave. The marker makes gen_next
      // jump to the current failure target instead, until the real label replaces it.
      li.next_target = &ctx.gen.no_next_marker;
      gen_expr(ctx, node, e1, &ctx.code.ignore_loc);
      code_elem *next = new_label(ctx, "next", 0);
      li.next_target = next;
      gen_bound(ctx, e2, &ctx.code.ignore_loc, 1);
      cd_add(ctx, next);
      // Reached when the body ends, however it ends, and by next. Failing here resumes the control
      // expression for its next result; when it has none left, it fails out of the loop.
      add_jump(ctx, ctx.code.on_failure);
      break;
    }
    case Tok_Repeat: {
      code_elem *rep = new_label(ctx, "repeat", 0);
      cd_add(ctx, rep);
      li.next_target = rep;
      // The body has its own failure end, so success and failure both reach the jump back. Only a
      // jump out of the body, such as a break, ends the loop.
      gen_bound(ctx, e1, &ctx.code.ignore_loc, 1);
      cd_add(ctx, new_goto(rep));
      break;
    }
    case Tok_While: {
      code_elem *w = new_label(ctx, "while", 0);
      cd_add(ctx, w);
      li.next_target = w;
      // No failure end of its own: a failing condition goes to the target in force before the loop
      // and so ends it. The body below has one, so its failure just starts the next round.
      gen_bound(ctx, e1, &ctx.code.ignore_loc, 0);
      gen_bound(ctx, e2, &ctx.code.ignore_loc, 1);
      cd_add(ctx, new_goto(w));
      break;
    }
    case Tok_Until: {
      code_elem *u = new_label(ctx, "until", 0);
      cd_add(ctx, u);
      li.next_target = u;
      code_elem *dol = nullptr;
      // The condition's failure keeps the loop going. With no body it goes straight back to the
      // label; otherwise it goes to "do", where the body follows.
      if (is_empty(e2)) {
        ctx.code.on_failure = u;
      } else {
        dol = new_label(ctx, "do", 0);
        place_before(ctx, dol);
        ctx.code.on_failure = dol;
      }
      gen_bound(ctx, e1, &ctx.code.ignore_loc, 0);
      // Reached when the condition succeeds, which ends the loop by failure.
      add_jump(ctx, li.fail);
      if (dol) {
        cursor_after(ctx, dol);
        gen_bound(ctx, e2, &ctx.code.ignore_loc, 1);
        cd_add(ctx, new_goto(u));
      }
      break;
    }
    case Tok_Suspend: {
      li.next_target = &ctx.gen.no_next_marker;
      gen_return_value(ctx, node, e1, &ctx.code.proc_result_loc);
      scan_save *pl = &ctx.gen.proc_scan_level;
      if (scan_active(ctx)) {
        // The caller must run with the subject and position it had, so the inner ones are saved
        // and the outer ones put back before control leaves. The mirror steps after the suspension
        // undo this.
        save_scan_state(ctx, pl->inner_subj, pl->inner_pos);
        restore_scan_state(ctx, pl->outer_subj, pl->outer_pos);
      }
      // With no success continuation to call, the suspend acts as a return. The test comes after
      // the scan state is switched, so this path also leaves with the outer state.
      add_if_jump(ctx, make_text({T_succ(), T_str(" == NULL")}), ctx.gen.proc_return_label);
      cd_add(ctx, new_elem(cd_proc_suspend));
      ctx.code.cur_block->flags |= BF_Suspends;
      // Other code runs between the suspension and the resumption, so the file and line remembered
      // from before it are dropped.
      ctx.code.last_file = nullptr;
      ctx.code.last_line = 0;
      if (scan_active(ctx)) {
        save_scan_state(ctx, pl->outer_subj, pl->outer_pos);
        restore_scan_state(ctx, pl->inner_subj, pl->inner_pos);
      }
      code_elem *next = new_label(ctx, "next", 0);
      li.next_target = next;
      gen_bound(ctx, e2, &ctx.code.ignore_loc, 1);
      cd_add(ctx, next);
      add_jump(ctx, ctx.code.on_failure);
      break;
    }
    default: break;
  }
  // After the loop, failure leaves it: a loop is never resumed.
  cursor_after(ctx, end);
  ctx.code.on_failure = li.fail;
  // Set by gen_break when a break's expression ended in another block. The code after the end
  // label calls that same continuation, so breaks that merely jump to the label arrive there too.
  if (li.succ_cont) {
    call_cont(ctx, li.succ_cont);
    ctx.code.cur_block = li.succ_cont;
    ctx.code.on_failure = &ctx.code.resume_elem;
  }
  ctx.gen.loop_stack = li.prev;
  // gen_break may have filled in a location that was null on entry. If it is still null, no break
  // supplied a value.
  return li.result ? li.result : &ctx.code.ignore_loc;
}

value_loc *gen_break(context &ctx, ast_node *node) {
  loop_info *li = ctx.gen.loop_stack;
  if (!li) {
    nfatal(node, "invalid context for a break expression", nullptr);
    return &ctx.code.ignore_loc;
  }
  // The break may sit inside scans opened within the loop, so the state of the loop's own level
  // has to be put back before control leaves them.
  if (li->scan_level != ctx.gen.cur_scan) restore_outer(ctx, li->scan_level);
  ast_node *e = child(node, 0);
  // Nothing to evaluate and no result wanted: a direct jump to the end label is enough.
  if (is_empty(e) && li->result == &ctx.code.ignore_loc) {
    add_jump(ctx, li->end_label);
    return &ctx.code.ignore_loc;
  }
  code_block *block = ctx.code.cur_block;
  code_elem *cursor = ctx.code.cur_block->cursor;
  code_elem *fail = ctx.code.on_failure;
  // The break's expression is generated out of line, just before the loop's end label and with the
  // loop's failure target. It then behaves like an expression standing in the loop's place, and
  // the original spot only jumps to it.
  ctx.code.cur_block = li->end_label->owner;
  ctx.code.cur_block->cursor = li->end_label->prev;
  ctx.code.on_failure = li->fail;
  code_elem *brk = new_label(ctx, "break", 0);
  cd_add(ctx, brk);
  // Kept in the loop's record so that later breaks of the same loop, and the loop's own return
  // value, use the location chosen here.
  li->result = target_loc(ctx, li->result, e->result_life);
  // A break or next inside this expression belongs to the enclosing loop, so the current one is
  // taken off the stack while it is generated.
  ctx.gen.loop_stack = li->prev;
  code_block *before = ctx.code.cur_block;
  gen_expr(ctx, node, e, li->result);
  ctx.gen.loop_stack = li;
  // An expression that changed block can be resumed and must pass its result on through a
  // continuation. One that stayed put uses the continuation if an earlier break made it, or else
  // goes to the end label.
  if (ctx.code.cur_block != before) {
    if (!li->succ_cont) li->succ_cont = new_code_block(ctx);
    call_cont(ctx, li->succ_cont);
  } else if (li->succ_cont) {
    call_cont(ctx, li->succ_cont);
  } else {
    cd_add(ctx, new_goto(li->end_label));
  }
  // Returns to the place of the break itself, since everything since the switch was written at the
  // end of the loop.
  ctx.code.cur_block = block;
  ctx.code.cur_block->cursor = cursor;
  ctx.code.on_failure = fail;
  add_jump(ctx, brk);
  return &ctx.code.ignore_loc;
}

value_loc *gen_next(context &ctx, ast_node *node) {
  loop_info *li = ctx.gen.loop_stack;
  if (!li) {
    nfatal(node, "invalid context for a next expression", nullptr);
    return &ctx.code.ignore_loc;
  }
  // Inside the control expression of an every or suspend loop, next means failing, which resumes
  // that expression. No scan state is restored on this path.
  if (li->next_target == &ctx.gen.no_next_marker) {
    add_jump(ctx, ctx.code.on_failure);
  } else {
    if (li->scan_level != ctx.gen.cur_scan) restore_outer(ctx, li->scan_level);
    add_jump(ctx, li->next_target);
  }
  return &ctx.code.ignore_loc;
}

value_loc *gen_ret(context &ctx, ast_node *node) {
  if (ctx.gen.create_depth > 0) {
    nfatal(node, "invalid context for return or fail", nullptr);
    return &ctx.code.ignore_loc;
  }
  scan_save *pl = &ctx.gen.proc_scan_level;
  if (child(node, 0)->u[0].ival == Tok_Return) {
    // A failing return expression makes the procedure fail. With a scan active the outer state
    // must come back first, so failure is sent through a local label that restores it and then
    // jumps on.
    code_elem *f = ctx.gen.proc_fail_label;
    if (scan_active(ctx)) {
      f = new_label(ctx, "return fail", 0);
      cd_add(ctx, f);
      restore_outer(ctx, pl);
      add_jump(ctx, ctx.gen.proc_fail_label);
      // Steps back before the label, so the normal return path is written ahead of the failure
      // path and leaves by its own jump.
      ctx.code.cur_block->cursor = f->prev;
    }
    code_elem *saved = ctx.code.on_failure;
    ctx.code.on_failure = f;
    gen_return_value(ctx, node, child(node, 1), &ctx.code.proc_result_loc);
    gen_line(ctx, node);
    if (scan_active(ctx)) restore_outer(ctx, pl);
    add_jump(ctx, ctx.gen.proc_return_label);
    ctx.code.on_failure = saved;
    return &ctx.code.ignore_loc;
  }
  // Any keyword other than return is treated as fail.
  if (scan_active(ctx)) restore_outer(ctx, pl);
  add_jump(ctx, ctx.gen.proc_fail_label);
  return &ctx.code.ignore_loc;
}

// Statement lists are absent because gen_expr takes them first; one passed here directly would end
// in the error below. A new node kind needs a case here.
value_loc *gen_kind(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt) {
  switch (node->kind) {
    case N_Activat: return gen_activat(ctx, node, rslt);
    case N_Alt: return gen_alt(ctx, node, rslt);
    case N_Apply: return gen_apply(ctx, node, rslt);
    case N_Augop: return gen_augop(ctx, node, rslt);
    case N_Bar: return gen_bar(ctx, node, rslt);
    case N_Break: return gen_break(ctx, node);
    case N_Case: return gen_case(ctx, node, rslt);
    case N_Create: return gen_create(ctx, node, rslt);
    case N_Cset:
    case N_Int:
    case N_Real:
    case N_Str: return gen_literal(ctx, node, rslt);
    case N_Empty: return gen_empty(ctx, node, rslt);
    case N_Field: return gen_field_ref(ctx, parent, node, rslt);
    case N_Id: return gen_id(ctx, node, rslt);
    case N_If: return gen_if(ctx, node, rslt);
    case N_Invok: return gen_invok(ctx, node, rslt);
    case N_InvProc: return gen_inv_proc(ctx, node, rslt);
    case N_InvRec: return gen_inv_rec(ctx, node, rslt);
    case N_InvOp: return gen_invoke(ctx, parent, node, rslt);
    case N_Limit: return gen_limit(ctx, node, rslt);
    case N_Loop: return gen_loop(ctx, node, rslt);
    case N_Next: return gen_next(ctx, node);
    case N_Not: return gen_not(ctx, node, rslt);
    case N_Ret: return gen_ret(ctx, node);
    case N_Scan: return gen_scan(ctx, node, rslt);
    case N_Sect: return gen_sect(ctx, node, rslt);
    case N_SmplAsgn: return gen_smpl_asgn(ctx, node, rslt);
    case N_SmplAug: return gen_smpl_aug(ctx, node, rslt);
    default: {
      char msg[48];
      std::snprintf(msg, sizeof msg, "node type %d unknown", node->kind);
      compiler_error(msg);
    }
  }
}

}  // namespace

// Each generator is entered through here so that the work-area slots recorded on a node are given
// back as soon as its code is complete. Statement lists are the exception: gen_slist releases its
// own nodes, including those it follows without recursion.
value_loc *gen_expr(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt) {
  if (node->kind == N_Slist) return gen_slist(ctx, node, rslt);
  value_loc *loc = gen_kind(ctx, parent, node, rslt);
  release_temps(ctx, node);
  return loc;
}

// ---- Type questions ----

int var_classes(context &ctx, ast_node *e, lsym_entry **one_var) {
  // A null expression or one without a type gives every class and no single variable.
  int r = ranges_of(ctx, e ? e->type : nullptr, one_var);
  // A substring of one variable stands for that variable among the classes
  // (it is dereferenced as that variable is), but it is not the variable:
  // passed or returned as the variable, the whole string would go instead
  // of the substring.
  if (one_var && *one_var && e->type && tv_has_type(ctx, e->type, support::TypeTvsubs, false))
    *one_var = nullptr;
  return r;
}

lsym_entry *one_named_var(context &ctx, ast_node *e) {
  lsym_entry *one = nullptr;
  var_classes(ctx, e, &one);
  return one;
}

bool may_hold_vars(context &ctx, ast_node *e) {
  return (var_classes(ctx, e) & (RngLocal | RngParam | RngOtherVar)) != 0;
}

// Without a type the answer is the general variable class, so the dereference assumes nothing
// about the value.
int deref_kind(context &ctx, ast_node *e) {
  if (!ctx.sw.opt_type_infer || !e || !e->type) return ClsOtherVar;
  return type_class(ctx, e->type);
}

bool arg_may_be_other(context &ctx, ast_node *node, int k, int type_code) {
  if (!ctx.sw.opt_type_infer || !node->args) return true;
  // The arguments must be installed first, because the query refers to them only by index k.
  tq_set_args(ctx, node->args->slots, node->args->n);
  return (arg_is_type(ctx, type_code, k) & 2) != 0;
}

// Sets up the type queries for one procedure. The structures passed on point into vectors held in
// ctx.gen, so those must stay untouched until the next call rebuilds them.
void set_query_state(context &ctx, proc_entry *proc) {
  const type_layout &L = current_type_layout(ctx);
  tq_bits b;
  layout_query_bits(ctx, L, ctx.sw.opt_type_infer != 0, &b);
  tq_set_bits(ctx, b);

  tq_vars v;
  const bit_group &subs = L.types[support::TypeTvsubs];
  v.tvsubs_start = subs.first;
  v.tvsubs_count = subs.count;
  ctx.gen.str_var_handles.clear();
  if (ctx.sw.opt_type_infer)
    for (int i = 0; i < subs.count; i++) ctx.gen.str_var_handles.push_back(comp_store(ctx, 0, i));
  // Taken only after the loop, since adding elements can move the vector's storage.
  v.str_var = ctx.gen.str_var_handles.empty() ? nullptr : ctx.gen.str_var_handles.data();
  v.global_start = L.global_start;
  v.nglobals = L.nglobals;
  v.local_start = L.local_start;
  // nargs may be negative; its magnitude is the parameter count.
  v.nparams = proc ? std::abs(proc->nargs) : 0;
  // Refilled with nulls, so variables of the previous procedure cannot be found by slot number.
  ctx.gen.slot_table.assign(static_cast<size_t>(L.nglobals + L.nlocals), nullptr);
  for (lsym_entry *l = proc ? proc->idents : nullptr; l; l = l->used_before) {
    int slot = -1;
    if (l->flags & F_Global)
      slot = l->val.global ? global_slot(ctx, l->val.global) : -1;
    else if (l->flags & F_Static)
      slot = static_slot(ctx, l);
    else if (local_slot(ctx, l) >= 0)
      slot = L.nglobals + local_slot(ctx, l);
    // Locals follow the globals in the table: with 10 globals, local slot 2 is entry 12. Slots of
    // -1 or beyond the table are skipped.
    if (slot >= 0 && slot < static_cast<int>(ctx.gen.slot_table.size()))
      ctx.gen.slot_table[static_cast<size_t>(slot)] = l;
  }
  v.slot_table = ctx.gen.slot_table.empty() ? nullptr : ctx.gen.slot_table.data();
  tq_set_vars(ctx, v);
}

// ---- Locations and text ----

value_loc *named_var_loc(lsym_entry *var) {
  value_loc *l = static_cast<value_loc *>(support::alloc(sizeof(value_loc)));
  l->kind = vl_named_var;
  l->u.var = var;
  return l;
}

value_loc *tmp_loc(int slot) {
  value_loc *l = static_cast<value_loc *>(support::alloc(sizeof(value_loc)));
  l->kind = vl_tmp;
  l->u.ival = slot;
  return l;
}

const char *op_c_name(const rtdb::impl_record *op) {
  // Kind O, prefix characters 0 and 1 and name plus give O01_plus. Interning lets the result
  // outlive this buffer; longer names are cut at 255 characters.
  char buf[256];
  std::snprintf(buf, sizeof buf, "%c%c%c_%s", op->impl_kind, op->impl_prefix[0], op->impl_prefix[1],
                op->impl_name);
  return intern(buf);
}

code_elem *make_text(const text_operand *ops, size_t n) {
  code_elem *t = new_c_text(static_cast<int>(n));
  // Copies the operands but not what they point to, so a location changed later also changes in
  // the text.
  for (size_t i = 0; i < n; i++) t->ops[i] = ops[i];
  return t;
}

code_elem *add_text(context &ctx, const text_operand *ops, size_t n) {
  code_elem *t = make_text(ops, n);
  cd_add(ctx, t);
  return t;
}

ast_node *later_ending(ast_node *a, ast_node *b) {
  if (!a) return b;
  if (!b) return a;
  return b->position > a->position ? b : a;
}

code_elem *add_if_jump(context &ctx, code_elem *cond, code_elem *target) {
  code_elem *e = new_elem(cd_if);
  e->cond = cond;
  // The jump hangs on the element and is not in the block's list. It is built for the current
  // block because a target in another block, or the resume element, is reached by a signal and not
  // a plain goto.
  e->then = new_jump(target, ctx.code.cur_block);
  cd_add(ctx, e);
  return e;
}

void add_jump(context &ctx, code_elem *target) {
  cd_add(ctx, new_jump(target, ctx.code.cur_block));
}

void place_before(context &ctx, code_elem *label) {
  cd_add(ctx, label);
  // Steps back over the new label so that what is generated next lands ahead of it; cursor_after
  // is the counterpart that carries on behind it.
  ctx.code.cur_block->cursor = label->prev;
}

void cursor_after(context &ctx, code_elem *label) {
  // Code generated since the label was placed may have moved to another block, so the block is
  // switched along with the cursor.
  ctx.code.cur_block = label->owner;
  ctx.code.cur_block->cursor = label;
}

// A plain C assignment with no dereference: a source that holds a variable reference is copied as
// that reference.
void add_copy(context &ctx, value_loc *dest, value_loc *src) {
  add_text(ctx, {T_loc(dest), T_str(" = "), T_loc(src), T_str(";")});
}

}  // namespace tarkc
