// Code generation of bounded expressions, limitation e1 \ e2, case and
// co-expression creation: fixed patterns of labels, continuations and C text
// over the control model of cgen.h.
#include <cstdlib>
#include <cstring>

#include "compiler/driver/cswitch.h"
#include "compiler/driver/ccontext.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

// gen_deref's form for a value of unknown class.
constexpr int DerefAnyForm = 0;

// The empty file name that makes the next line information complete.
const char *const no_file = "";

// Whether the cursor of block b lies just before label.
bool just_before(context &ctx, code_block *b, code_elem *label) {
  return ctx.code.cur_block == b && b->cursor->next == label;
}

}  // namespace

void bound_begin(context &ctx, bound_state *b, int own_fail) {
  b->block = ctx.code.cur_block;
  b->fail = ctx.code.on_failure;
  b->label = new_label(ctx, "bound", LF_BoundEnd);
  place_before(ctx, b->label);
  if (own_fail) ctx.code.on_failure = b->label;
}

void bound_end(context &ctx, bound_state *b) {
  // A goto within the block, a signal from a continuation.
  add_jump(ctx, b->label);
  ctx.code.cur_block = b->block;
  ctx.code.cur_block->cursor = b->label;
  ctx.code.on_failure = b->fail;
}

void gen_bound(context &ctx, ast_node *node, value_loc *rslt, int own_fail) {
  bound_state b;
  bound_begin(ctx, &b, own_fail);
  gen_expr(ctx, nullptr, node, rslt);
  bound_end(ctx, &b);
}

value_loc *gen_limit(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *expr = child(node, 0);
  ast_node *limit = child(node, 1);

  // The limit first: e \ 0 never evaluates e.
  value_loc *lim;
  if (lsym_entry *v = one_named_var(ctx, limit)) {
    gen_expr(ctx, node, limit, &ctx.code.ignore_loc);
    lim = named_var_loc(v);
  } else {
    lim = gen_expr(ctx, node, limit, nullptr);
    if (may_hold_vars(ctx, limit)) gen_deref(ctx, lim, lim, DerefAnyForm);
  }
  gen_line(ctx, node);
  code_elem *fail = ctx.code.on_failure;
  value_loc *count = loc_itmp(alloc_itmp(ctx, node->inner_life ? node->inner_life : node));

  if (ctx.sw.opt_large_ints || arg_may_be_other(ctx, node, 0, support::TypeInteger)) {
    code_elem *is_int = new_label(ctx, "limit is int", 0);
    place_before(ctx, is_int);
    add_if_jump(
        ctx, make_text({T_str("cnv_c_int(&"), T_loc(lim), T_str(", &"), T_loc(count), T_str(")")}),
        is_int);
    add_text(ctx, {T_str("err_msg(101, &"), T_loc(lim), T_str(");")});
    if (ctx.sw.opt_err_conv) add_jump(ctx, ctx.code.on_failure);
    cursor_after(ctx, is_int);
  } else {
    add_text(ctx, {T_loc(count), T_str(" = IntVal("), T_loc(lim), T_str(");")});
  }

  code_elem *positive = new_label(ctx, "limit positive", 0);
  place_before(ctx, positive);
  add_if_jump(ctx, make_text({T_loc(count), T_str(" >= 0")}), positive);
  add_text(ctx, {T_str("err_msg(205, &"), T_loc(lim), T_str(");")});
  if (ctx.sw.opt_err_conv) add_jump(ctx, ctx.code.on_failure);
  cursor_after(ctx, positive);

  // A limit of zero produces nothing.
  add_if_jump(ctx, make_text({T_loc(count), T_str(" == 0")}), ctx.code.on_failure);

  // The result that brings the count to zero may come where e's code ends,
  // in a continuation of e; its label goes there, so that a chain of
  // limitations passes no signal of its own through the continuations of
  // the others. Run from there, the rest fails through "limit fail", a label
  // where e starts: a resumption means the function that holds it, and the
  // ends of bounded expressions share one signal number, so two of them met
  // in one continuation would be one C case value twice. A plain label needs
  // no such step, which lets the limitations of a chain (each sees the outer
  // one's "limit fail" as its failure) share one.
  code_block *start = ctx.code.cur_block;
  code_elem *out = fail;
  if (fail == &ctx.code.resume_elem ||
      (fail->kind == cd_label && (fail->label_flags & LF_BoundEnd))) {
    out = new_label(ctx, "limit fail", 0);
    cd_add(ctx, out);
    add_jump(ctx, fail);
    ctx.code.cur_block->cursor = out->prev;
    ctx.code.on_failure = out;
  }
  value_loc *res = gen_expr(ctx, node, expr, rslt);
  code_elem *reached = new_label(ctx, "limit", 0);
  add_if_jump(ctx, make_text({T_str("--"), T_loc(count), T_str(" == 0")}), reached);

  // While the count stays above zero the rest runs and its failure resumes
  // e; the result that brings it to zero runs the rest once more with the
  // outer failure target.
  code_block *rest = new_code_block(ctx);
  call_cont(ctx, rest);
  cd_add(ctx, reached);
  ctx.code.on_failure = ctx.code.cur_block == start ? fail : out;
  call_cont(ctx, rest);
  ctx.code.cur_block = rest;
  ctx.code.on_failure = &ctx.code.resume_elem;
  return res;
}

value_loc *gen_case(context &ctx, ast_node *node, value_loc *rslt) {
  tend_life own{1, node};
  value_loc *control = tmp_loc(alloc_tend(ctx, 1, &own));
  // Only the control expression's first result is used.
  gen_bound(ctx, child(node, 0), control, 0);

  code_block *block = ctx.code.cur_block;
  code_elem *fail = ctx.code.on_failure;
  code_elem *end = new_label(ctx, "end case", 0);
  place_before(ctx, end);
  value_loc *res = target_loc(ctx, rslt, node->result_life);
  value_loc *sel = tmp_loc(alloc_tend(ctx, 1, &own));
  value_loc *ctl = tmp_loc(alloc_tend(ctx, 1, &own));
  code_block *after = nullptr;  // shared by the bodies that split

  // The chain yields the clauses in source order.
  for (ast_node *list = child(node, 1); list;) {
    ast_node *clause = list->kind == N_Clist ? child(list, 1) : list;
    list = list->kind == N_Clist ? child(list, 0) : nullptr;

    code_elem *skip = new_label(ctx, "skip clause", 0);
    place_before(ctx, skip);
    ctx.code.on_failure = skip;
    code_elem *selected = new_label(ctx, "selected code", LF_BoundEnd);
    place_before(ctx, selected);

    // A value that does not match resumes the selector; an exhausted
    // selector reaches "skip clause".
    gen_expr(ctx, clause, child(clause, 0), sel);
    gen_line(ctx, clause);
    gen_deref(ctx, control, ctl, DerefAnyForm);
    gen_deref(ctx, sel, sel, DerefAnyForm);
    add_if_jump(ctx,
                make_text({T_str("!equiv(&"), T_loc(ctl), T_str(", &"), T_loc(sel), T_str(")")}),
                ctx.code.on_failure);
    add_jump(ctx, selected);

    ctx.code.cur_block = block;
    block->cursor = selected;
    ctx.code.on_failure = fail;
    gen_expr(ctx, clause, child(clause, 1), res);
    if (just_before(ctx, block, skip)) {
      cd_add(ctx, new_goto(end));
    } else {
      if (!after) after = new_code_block(ctx);
      call_cont(ctx, after);
      ctx.code.cur_block = block;
    }
    block->cursor = skip;
  }

  ctx.code.on_failure = fail;
  if (ast_node *dflt = child(node, 2)) {
    gen_expr(ctx, node, dflt, res);
    if (!just_before(ctx, block, end)) {
      if (!after) after = new_code_block(ctx);
      call_cont(ctx, after);
      ctx.code.cur_block = block;
    }
  } else {
    // No clause matched: the case fails.
    add_jump(ctx, fail);
  }
  block->cursor = end;

  if (after) {
    ctx.code.on_failure = fail;
    call_cont(ctx, after);
    ctx.code.cur_block = after;
    ctx.code.on_failure = &ctx.code.resume_elem;
  }
  return res;
}

value_loc *gen_create(context &ctx, ast_node *node, value_loc *rslt) {
  value_loc *res = target_loc(ctx, rslt, node->result_life);

  // The body has a frame of its own: its prefix, its five work areas and
  // their marks.
  code_block *block = ctx.code.cur_block;
  code_elem *fail = ctx.code.on_failure;
  char prefix[4];
  std::memcpy(prefix, ctx.code.cur_prefix, sizeof prefix);
  work_table saved[WA_Kinds + 1];
  for (int k = 1; k <= WA_Kinds; k++) {
    saved[k] = ctx.code.work_areas[k];
    work_table &t = ctx.code.work_areas[k];
    if (t.size == 0) t.size = WA_StartSize;
    t.status = static_cast<int *>(support::tcalloc(static_cast<unsigned>(t.size), sizeof(int)));
    t.hwm = 0;
  }
  new_prefix(ctx, ctx.code.cur_prefix);
  code_block *body = new_code_block(ctx);
  body->flags |= BF_CoexprBody;
  body->call_count = 1;
  ctx.code.cur_block = body;

  // A body that fails reports failure to its activator, and every later
  // activation fails again.
  code_elem *co_fail = new_label(ctx, "co_fail", 0);
  cd_add(ctx, co_fail);
  ctx.code.last_line = 0;
  gen_line(ctx, node);
  add_text(
      ctx,
      {T_str("co_chng(popact((struct b_coexpr *)BlkLoc(k_current)),NULL, NULL, A_Cofail, 1);")});
  cd_add(ctx, new_goto(co_fail));
  ctx.code.on_failure = co_fail;
  ctx.code.cur_block->cursor = co_fail->prev;

  ctx.code.last_file = no_file;
  ctx.code.last_line = 0;
  gen_line(ctx, node);
  ctx.gen.create_depth++;
  value_loc *value = gen_return_value(ctx, node, child(node, 0), nullptr);
  ctx.gen.create_depth--;
  if (value) {
    // Each result goes to the activator; the next activation resumes e.
    add_text(ctx, {T_str("++BlkLoc(k_current)->Coexpr.size;")});
    add_text(ctx, {T_str("co_chng(popact((struct b_coexpr *)BlkLoc(k_current)), &"), T_loc(value),
                   T_str(", NULL, A_Coret, 1);")});
    add_jump(ctx, ctx.code.on_failure);
  }

  int nparams = ctx.sym.cur_proc ? std::abs(ctx.sym.cur_proc->nargs) : 0;
  int nlocals = ctx.sym.cur_proc ? ctx.sym.cur_proc->tnd_loc : 0;
  int ntend = ctx.code.work_areas[WA_Tend].hwm;
  int nitmp = ctx.code.work_areas[WA_Itmp].hwm;
  if (ctx.hooks.coexpr_frame_writer)
    ctx.hooks.coexpr_frame_writer(ctx, ctx.code.cur_prefix, ntend + nlocals + nparams, nitmp,
                                  ctx.code.work_areas[WA_Dtmp].hwm,
                                  ctx.code.work_areas[WA_Sbuf].hwm,
                                  ctx.code.work_areas[WA_Cbuf].hwm);

  ctx.code.cur_block = block;
  std::memcpy(ctx.code.cur_prefix, prefix, sizeof prefix);
  ctx.code.on_failure = fail;
  ctx.code.last_file = no_file;
  ctx.code.last_line = 0;
  gen_line(ctx, node);

  code_elem *create = new_elem(cd_create);
  create->dest = res;
  create->body = body;
  create->body_ntend = ntend;
  create->body_nitmp = nitmp;
  cd_add(ctx, create);
  create->next_create = ctx.code.cur_block->creates;
  ctx.code.cur_block->creates = create;

  // The node's restoration records name slots of the body's tables: they
  // are put back there, which only returns them to the free list, before
  // the procedure's tables come back.
  release_temps(ctx, node);
  for (int k = 1; k <= WA_Kinds; k++) {
    std::free(ctx.code.work_areas[k].status);
    ctx.code.work_areas[k] = saved[k];
  }
  return res;
}

}  // namespace tarkc
