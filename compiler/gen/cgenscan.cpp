// Code generation of string scanning (e1 ? e2, e1 ?:= e2), co-expression
// activation (e1 @ e2, e1 @:= e2), augmented assignment (e1 op:= e2) and the
// ranged sections e1[e2+:e3] and e1[e2-:e3].
#include <cstring>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

// gen_deref's form for a value of unknown class.
constexpr int DerefAnyForm = 0;

bool op_is(ast_node *leaf, const char *text) {
  return std::strcmp(op_text(static_cast<int>(leaf->u[0].ival)), text) == 0;
}

// The operation ":=" of the operator table, or none.
rtdb::impl_record *assign_op(context &ctx) {
  int row = op_row_of(":=");
  return row >= 0 ? ctx.sym.op_binary[row] : nullptr;
}

// A run-time operation called on n consecutive temporaries from args, its
// prototype written first.
void call_op(context &ctx, rtdb::impl_record *op, value_loc *args, int n, value_loc *result) {
  if (ctx.out.inclfile) emit_op_proto(ctx, op);
  gen_op_call(ctx, op_c_name(op), op->return_flags, args, n, result, 0);
}

// A descriptor temporary reserved until the node ends; the ignore location
// without a node.
value_loc *tmp_for(ast_node *life) {
  if (!life) return &ignore_loc;
  tend_life one{1, life};
  return tmp_loc(alloc_tend(1, &one));
}

// Two consecutive temporaries for two operands, each for its own position
// and result lifetime.
int operand_pair(ast_node *a, ast_node *b) {
  ast_node *kids[2] = {a, b};
  return alloc_tend(2, arg_lifetimes(2, kids));
}

// A value that must be a variable-free value: a named variable is used in
// place, anything else is generated and dereferenced in place when it may
// be a variable.
value_loc *operand_value(context &ctx, ast_node *parent, ast_node *e) {
  if (lsym_entry *v = one_named_var(ctx, e)) {
    gen_expr(ctx, parent, e, &ignore_loc);
    return named_var_loc(v);
  }
  value_loc *loc = gen_expr(ctx, parent, e, nullptr);
  if (may_hold_vars(ctx, e)) gen_deref(loc, loc, DerefAnyForm);
  return loc;
}

// A test that jumps over a run-time error: label, the test to it, the
// error call and, with error conversion, failure; code goes on after it.
void checked(context &ctx, const char *label_text, code_elem *test, code_elem *error) {
  code_elem *ok = new_label(label_text, 0);
  place_before(ok);
  add_if_jump(test, ok);
  cd_add(error);
  if (ctx.sw.opt_err_conv) add_jump(on_failure);
  cursor_after(ok);
}

}  // namespace

value_loc *gen_scan(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *op = child(node, 0);
  ast_node *subject = child(node, 1);
  ast_node *body = child(node, 2);
  bool aug = op_is(op, "?:=");

  // This scan's level keeps the surroundings' state; a scan inside it fills
  // the next level.
  scan_save *level = cur_scan;
  if (!level->next) level->next = static_cast<scan_save *>(support::alloc(sizeof(scan_save)));
  cur_scan = level->next;
  ast_node *life = node->inner_life;
  ast_node *ilife = life ? life : node;
  level->outer_subj = tmp_for(life);
  level->outer_pos = loc_itmp(alloc_itmp(ilife));
  level->inner_subj = tmp_for(life);
  level->inner_pos = loc_itmp(alloc_itmp(ilife));

  // The subject A, and where the scanning expression's result goes.
  value_loc *subj;
  value_loc *into;
  lsym_entry *var = one_named_var(ctx, subject);
  lsym_entry *body_var = nullptr;
  bool body_vars = false;
  int pair = 0;
  if (var) {
    gen_expr(ctx, node, subject, &ignore_loc);
    subj = named_var_loc(var);
    if (aug) {
      body_var = one_named_var(ctx, body);
      into = body_var ? &ignore_loc : tmp_for(life);
      body_vars = may_hold_vars(ctx, body);
    } else {
      into = rslt;
    }
  } else if (aug) {
    pair = operand_pair(subject, body);
    value_loc *t0 = tmp_loc(pair);
    gen_expr(ctx, node, subject, t0);
    subj = tmp_for(life);
    gen_deref(t0, subj, DerefAnyForm);
    into = tmp_loc(pair + 1);
  } else {
    subj = gen_expr(ctx, node, subject, nullptr);
    if (may_hold_vars(ctx, subject)) gen_deref(subj, subj, DerefAnyForm);
    into = rslt;
  }

  gen_line(ctx, op);
  save_scan_state(level->outer_subj, level->outer_pos);

  // Every failure of the scan gives the surroundings their state back.
  code_elem *fail = new_label("scan fail", 0);
  cd_add(fail);
  restore_scan_state(level->outer_subj, level->outer_pos);
  add_jump(on_failure);
  cur_block->cursor = fail->prev;
  on_failure = fail;

  if (arg_may_be_other(ctx, node, 0, support::TypeString))
    checked(ctx, "&subject is string",
            make_text({T_str("cnv_str(&"), T_loc(subj), T_str(", &k_subject)")}),
            make_text({T_str("err_msg(103, &"), T_loc(subj), T_str(");")}));
  else
    add_text({T_str("k_subject = "), T_loc(subj), T_str(";")});
  add_text({T_str("k_pos = 1;")});

  value_loc *value = gen_expr(ctx, node, body, into);
  gen_line(ctx, op);

  value_loc *res = value;
  if (aug && var) {
    value_loc *v = named_var_loc(var);
    if (body_var) value = named_var_loc(body_var);
    if (body_vars)
      gen_deref(value, v, DerefAnyForm);
    else
      add_copy(v, value);
    res = target_loc(rslt, node->result_life);
    if (res->kind != vl_ignore) {
      code_elem *ref = new_elem(cd_named_var);
      ref->dest = res;
      ref->var = var;
      cd_add(ref);
    }
  } else if (aug) {
    if (rtdb::impl_record *asgn = assign_op(ctx)) {
      res = target_loc(rslt, node->result_life);
      call_op(ctx, asgn, tmp_loc(pair), 2, res);
    } else {
      nfatal(op, "assignment not implemented", nullptr);
      res = &ignore_loc;
    }
  }

  // The scan produced a result: its surroundings see their own state until
  // it is resumed.
  save_scan_state(level->inner_subj, level->inner_pos);
  restore_scan_state(level->outer_subj, level->outer_pos);
  code_elem *resume = new_label("scan resume", 0);
  cd_add(resume);
  save_scan_state(level->outer_subj, level->outer_pos);
  restore_scan_state(level->inner_subj, level->inner_pos);
  add_jump(on_failure);
  cur_block->cursor = resume->prev;
  on_failure = resume;

  cur_scan = level;
  return res;
}

value_loc *gen_activat(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *op = child(node, 0);
  ast_node *val = child(node, 1);
  ast_node *coexpr = child(node, 2);
  bool aug = op_is(op, "@:=");

  // The transmitted value leaves the procedure like a returned one.
  value_loc *value;
  int pair = 0;
  if (!aug) {
    value = gen_return_value(ctx, op, val, nullptr);
  } else {
    pair = operand_pair(val, coexpr);
    value_loc *t0 = tmp_loc(pair);
    gen_expr(ctx, node, val, t0);
    value = tmp_for(node->inner_life);
    gen_result_deref(ctx, t0, value, var_classes(ctx, val));
  }

  value_loc *co = operand_value(ctx, node, coexpr);
  if (arg_may_be_other(ctx, node, 1, support::TypeCoexpr))
    checked(ctx, "is co-expression",
            make_text({T_str("("), T_loc(co), T_str(").dword == D_Coexpr")}),
            make_text({T_str("err_msg(118, &("), T_loc(co), T_str("));")}));

  value_loc *res = target_loc(rslt, node->result_life);
  gen_line(ctx, node);
  value_loc *into = aug ? tmp_loc(pair + 1) : res;
  add_if_jump(make_text({T_str("activate(&"), T_loc(value), T_str(", (struct b_coexpr *)BlkLoc("),
                         T_loc(co), T_str("), &"), T_loc(into), T_str(") == A_Resume")}),
              on_failure);
  if (aug) {
    if (rtdb::impl_record *asgn = assign_op(ctx)) {
      call_op(ctx, asgn, tmp_loc(pair), 2, res);
    } else {
      nfatal(op, "assignment not implemented", nullptr);
      res = &ignore_loc;
    }
  }
  return res;
}

value_loc *gen_augop(context &ctx, ast_node *node, value_loc *rslt) {
  rtdb::impl_record *asgn = node->u[0].op;
  rtdb::impl_record *op = node->u[1].op;
  if (!asgn || !op) return &ignore_loc;
  ast_node *left = child(node, 2);
  ast_node *right = child(node, 3);

  int t = operand_pair(left, right);
  gen_expr(ctx, node, left, tmp_loc(t));
  // A copy of the variable reference for the assignment, whatever the
  // operation does with its own argument slots.
  tend_life copies[2] = {{1, left->result_life}, {node->position, node->inner_life}};
  int u = alloc_tend(2, copies);
  add_copy(tmp_loc(u), tmp_loc(t));
  gen_expr(ctx, node, right, tmp_loc(t + 1));
  gen_line(ctx, node);

  call_op(ctx, op, tmp_loc(t), 2, tmp_loc(u + 1));
  value_loc *res = nullptr;
  if (asgn->return_flags & (RF_Return | RF_Suspend)) res = target_loc(rslt, node->result_life);
  call_op(ctx, asgn, tmp_loc(u), 2, res);
  return res ? res : &ignore_loc;
}

value_loc *gen_sect(context &ctx, ast_node *node, value_loc *rslt) {
  rtdb::impl_record *sect = node->u[0].op;
  rtdb::impl_record *step = node->u[1].op;
  // Either operation missing has been reported by the parser.
  if (!sect || !step) return &ignore_loc;
  ast_node *e1 = child(node, 2);
  ast_node *e2 = child(node, 3);
  ast_node *e3 = child(node, 4);

  tend_life args[3] = {{e1->position, node->inner_life},
                       {e2->position, node->inner_life},
                       {node->position, node->inner_life}};
  int t = alloc_tend(3, args);
  gen_expr(ctx, node, e1, tmp_loc(t));
  gen_expr(ctx, node, e2, tmp_loc(t + 1));

  tend_life bounds[2] = {{1, e2->result_life}, {e3->position, e3->result_life}};
  int u = alloc_tend(2, bounds);
  add_copy(tmp_loc(u), tmp_loc(t + 1));
  gen_expr(ctx, node, e3, tmp_loc(u + 1));
  gen_line(ctx, node);

  call_op(ctx, step, tmp_loc(u), 2, tmp_loc(t + 2));
  value_loc *res = target_loc(rslt, node->result_life);
  call_op(ctx, sect, tmp_loc(t), 3, res);
  return res;
}

}  // namespace tarkc
