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
bool just_before(code_block *b, code_elem *label) {
  return cur_block == b && b->cursor->next == label;
}

}  // namespace

void bound_begin(bound_state *b, int own_fail) {
  b->block = cur_block;
  b->fail = on_failure;
  b->label = new_label("bound", LF_BoundEnd);
  place_before(b->label);
  if (own_fail) on_failure = b->label;
}

void bound_end(bound_state *b) {
  // A goto within the block, a signal from a continuation.
  add_jump(b->label);
  cur_block = b->block;
  cur_block->cursor = b->label;
  on_failure = b->fail;
}

void gen_bound(context &ctx, ast_node *node, value_loc *rslt, int own_fail) {
  bound_state b;
  bound_begin(&b, own_fail);
  gen_expr(ctx, nullptr, node, rslt);
  bound_end(&b);
}

value_loc *gen_limit(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *expr = child(node, 0);
  ast_node *limit = child(node, 1);

  // The limit first: e \ 0 never evaluates e.
  value_loc *lim;
  if (lsym_entry *v = one_named_var(ctx, limit)) {
    gen_expr(ctx, node, limit, &ignore_loc);
    lim = named_var_loc(v);
  } else {
    lim = gen_expr(ctx, node, limit, nullptr);
    if (may_hold_vars(ctx, limit)) gen_deref(lim, lim, DerefAnyForm);
  }
  gen_line(ctx, node);
  code_elem *fail = on_failure;
  value_loc *count = loc_itmp(alloc_itmp(node->inner_life ? node->inner_life : node));

  if (ctx.sw.opt_large_ints || arg_may_be_other(ctx, node, 0, support::TypeInteger)) {
    code_elem *is_int = new_label("limit is int", 0);
    place_before(is_int);
    add_if_jump(
        make_text({T_str("cnv_c_int(&"), T_loc(lim), T_str(", &"), T_loc(count), T_str(")")}),
        is_int);
    add_text({T_str("err_msg(101, &"), T_loc(lim), T_str(");")});
    if (ctx.sw.opt_err_conv) add_jump(on_failure);
    cursor_after(is_int);
  } else {
    add_text({T_loc(count), T_str(" = IntVal("), T_loc(lim), T_str(");")});
  }

  code_elem *positive = new_label("limit positive", 0);
  place_before(positive);
  add_if_jump(make_text({T_loc(count), T_str(" >= 0")}), positive);
  add_text({T_str("err_msg(205, &"), T_loc(lim), T_str(");")});
  if (ctx.sw.opt_err_conv) add_jump(on_failure);
  cursor_after(positive);

  // A limit of zero produces nothing.
  add_if_jump(make_text({T_loc(count), T_str(" == 0")}), on_failure);

  // The result that brings the count to zero may come where e's code ends,
  // in a continuation of e; its label goes there, so that a chain of
  // limitations passes no signal of its own through the continuations of
  // the others. Run from there, the rest fails through "limit fail", a label
  // where e starts: a resumption means the function that holds it, and the
  // ends of bounded expressions share one signal number, so two of them met
  // in one continuation would be one C case value twice. A plain label needs
  // no such step, which lets the limitations of a chain (each sees the outer
  // one's "limit fail" as its failure) share one.
  code_block *start = cur_block;
  code_elem *out = fail;
  if (fail == &resume_elem || (fail->kind == cd_label && (fail->label_flags & LF_BoundEnd))) {
    out = new_label("limit fail", 0);
    cd_add(out);
    add_jump(fail);
    cur_block->cursor = out->prev;
    on_failure = out;
  }
  value_loc *res = gen_expr(ctx, node, expr, rslt);
  code_elem *reached = new_label("limit", 0);
  add_if_jump(make_text({T_str("--"), T_loc(count), T_str(" == 0")}), reached);

  // While the count stays above zero the rest runs and its failure resumes
  // e; the result that brings it to zero runs the rest once more with the
  // outer failure target.
  code_block *rest = new_code_block();
  call_cont(rest);
  cd_add(reached);
  on_failure = cur_block == start ? fail : out;
  call_cont(rest);
  cur_block = rest;
  on_failure = &resume_elem;
  return res;
}

value_loc *gen_case(context &ctx, ast_node *node, value_loc *rslt) {
  tend_life own{1, node};
  value_loc *control = tmp_loc(alloc_tend(1, &own));
  // Only the control expression's first result is used.
  gen_bound(ctx, child(node, 0), control, 0);

  code_block *block = cur_block;
  code_elem *fail = on_failure;
  code_elem *end = new_label("end case", 0);
  place_before(end);
  value_loc *res = target_loc(rslt, node->result_life);
  value_loc *sel = tmp_loc(alloc_tend(1, &own));
  value_loc *ctl = tmp_loc(alloc_tend(1, &own));
  code_block *after = nullptr;  // shared by the bodies that split

  // The chain yields the clauses in source order.
  for (ast_node *list = child(node, 1); list;) {
    ast_node *clause = list->kind == N_Clist ? child(list, 1) : list;
    list = list->kind == N_Clist ? child(list, 0) : nullptr;

    code_elem *skip = new_label("skip clause", 0);
    place_before(skip);
    on_failure = skip;
    code_elem *selected = new_label("selected code", LF_BoundEnd);
    place_before(selected);

    // A value that does not match resumes the selector; an exhausted
    // selector reaches "skip clause".
    gen_expr(ctx, clause, child(clause, 0), sel);
    gen_line(ctx, clause);
    gen_deref(control, ctl, DerefAnyForm);
    gen_deref(sel, sel, DerefAnyForm);
    add_if_jump(make_text({T_str("!equiv(&"), T_loc(ctl), T_str(", &"), T_loc(sel), T_str(")")}),
                on_failure);
    add_jump(selected);

    cur_block = block;
    block->cursor = selected;
    on_failure = fail;
    gen_expr(ctx, clause, child(clause, 1), res);
    if (just_before(block, skip)) {
      cd_add(new_goto(end));
    } else {
      if (!after) after = new_code_block();
      call_cont(after);
      cur_block = block;
    }
    block->cursor = skip;
  }

  on_failure = fail;
  if (ast_node *dflt = child(node, 2)) {
    gen_expr(ctx, node, dflt, res);
    if (!just_before(block, end)) {
      if (!after) after = new_code_block();
      call_cont(after);
      cur_block = block;
    }
  } else {
    // No clause matched: the case fails.
    add_jump(fail);
  }
  block->cursor = end;

  if (after) {
    on_failure = fail;
    call_cont(after);
    cur_block = after;
    on_failure = &resume_elem;
  }
  return res;
}

value_loc *gen_create(context &ctx, ast_node *node, value_loc *rslt) {
  value_loc *res = target_loc(rslt, node->result_life);

  // The body has a frame of its own: its prefix, its five work areas and
  // their marks.
  code_block *block = cur_block;
  code_elem *fail = on_failure;
  char prefix[4];
  std::memcpy(prefix, cur_prefix, sizeof prefix);
  work_table saved[WA_Kinds + 1];
  for (int k = 1; k <= WA_Kinds; k++) {
    saved[k] = work_areas[k];
    work_table &t = work_areas[k];
    if (t.size == 0) t.size = WA_StartSize;
    t.status = static_cast<int *>(support::tcalloc(static_cast<unsigned>(t.size), sizeof(int)));
    t.hwm = 0;
  }
  new_prefix(ctx, cur_prefix);
  code_block *body = new_code_block();
  body->flags |= BF_CoexprBody;
  body->call_count = 1;
  cur_block = body;

  // A body that fails reports failure to its activator, and every later
  // activation fails again.
  code_elem *co_fail = new_label("co_fail", 0);
  cd_add(co_fail);
  last_line = 0;
  gen_line(ctx, node);
  add_text(
      {T_str("co_chng(popact((struct b_coexpr *)BlkLoc(k_current)),NULL, NULL, A_Cofail, 1);")});
  cd_add(new_goto(co_fail));
  on_failure = co_fail;
  cur_block->cursor = co_fail->prev;

  last_file = no_file;
  last_line = 0;
  gen_line(ctx, node);
  create_depth++;
  value_loc *value = gen_return_value(ctx, node, child(node, 0), nullptr);
  create_depth--;
  if (value) {
    // Each result goes to the activator; the next activation resumes e.
    add_text({T_str("++BlkLoc(k_current)->Coexpr.size;")});
    add_text({T_str("co_chng(popact((struct b_coexpr *)BlkLoc(k_current)), &"), T_loc(value),
              T_str(", NULL, A_Coret, 1);")});
    add_jump(on_failure);
  }

  int nparams = ctx.sym.cur_proc ? std::abs(ctx.sym.cur_proc->nargs) : 0;
  int nlocals = ctx.sym.cur_proc ? ctx.sym.cur_proc->tnd_loc : 0;
  int ntend = work_areas[WA_Tend].hwm;
  int nitmp = work_areas[WA_Itmp].hwm;
  if (coexpr_frame_writer)
    coexpr_frame_writer(ctx, cur_prefix, ntend + nlocals + nparams, nitmp, work_areas[WA_Dtmp].hwm,
                        work_areas[WA_Sbuf].hwm, work_areas[WA_Cbuf].hwm);

  cur_block = block;
  std::memcpy(cur_prefix, prefix, sizeof prefix);
  on_failure = fail;
  last_file = no_file;
  last_line = 0;
  gen_line(ctx, node);

  code_elem *create = new_elem(cd_create);
  create->dest = res;
  create->body = body;
  create->body_ntend = ntend;
  create->body_nitmp = nitmp;
  cd_add(create);
  create->next_create = cur_block->creates;
  cur_block->creates = create;

  // The node's restoration records name slots of the body's tables: they
  // are put back there, which only returns them to the free list, before
  // the procedure's tables come back.
  release_temps(node);
  for (int k = 1; k <= WA_Kinds; k++) {
    std::free(work_areas[k].status);
    work_areas[k] = saved[k];
  }
  return res;
}

}  // namespace tarkc
