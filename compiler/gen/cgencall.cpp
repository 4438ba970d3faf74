// Code generation of calls: arguments into consecutive temporaries, values
// that leave the procedure, the general invocation (and mutual
// evaluation), direct calls of procedures and record constructors, calls
// of run-time operations, and apply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "rtgen/db/dbformat.h"
#include "support/alloc.h"

namespace tarkc {

namespace {

constexpr int VarRanges = RngLocal | RngParam | RngOtherVar;

bool ignored(value_loc *rslt) { return rslt == &ignore_loc; }

const char *formatted(const char *fmt, const char *a, const char *b) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return intern(buf);
}

void write_proto(context &ctx, rtdb::impl_record *op) {
  if (ctx.out.inclfile) emit_op_proto(ctx, op);
}

// The frame as the current block reaches it.
const char *frame_name() { return cur_block == first_block ? "r_f" : "(*r_pfp)"; }

}  // namespace

value_loc *gen_arg_list(context &ctx, ast_node *node, int first, int n) {
  if (n <= 0) return nullptr;
  std::vector<ast_node *> kids(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) kids[static_cast<size_t>(k)] = child(node, first + k);
  int t = alloc_tend(n, arg_lifetimes(n, kids.data()));
  for (int k = 0; k < n; k++) gen_expr(ctx, node, kids[static_cast<size_t>(k)], tmp_loc(t + k));
  return tmp_loc(t);
}

value_loc *gen_return_value(context &ctx, ast_node *parent, ast_node *e, value_loc *rslt) {
  lsym_entry *one = nullptr;
  int classes = var_classes(ctx, e, &one);
  if (!one || !(classes & (RngLocal | RngParam))) {
    // The caller may give an argument's slot for the result: a variable
    // that names an argument is made and dereferenced in a slot of the
    // procedure's own, since written there it would name itself.
    value_loc *at = rslt;
    bool literal = e->kind == N_Int || e->kind == N_Real || e->kind == N_Str || e->kind == N_Cset;
    if (rslt == &proc_result_loc && (classes & RngParam) && !literal && ctx.sym.cur_proc &&
        ctx.sym.cur_proc->nargs != 0)
      at = target_loc(nullptr, parent);
    value_loc *loc = gen_expr(ctx, parent, e, at);
    gen_line(ctx, parent);
    value_loc *dest = at ? at : loc;
    gen_result_deref(ctx, loc, dest, classes);
    if (dest != rslt && rslt) add_copy(rslt, dest);
    return rslt ? rslt : dest;
  }
  gen_expr(ctx, parent, e, &ignore_loc);
  value_loc *v = named_var_loc(one);
  if (!rslt) return v;
  add_copy(rslt, v);
  return rslt;
}

value_loc *gen_invok(context &ctx, ast_node *node, value_loc *rslt) {
  int n = static_cast<int>(node->u[0].ival);
  ast_node *e0 = child(node, 1);
  if (e0->kind == N_Empty) {
    // Mutual evaluation: every argument in turn, the last one's result.
    for (int i = 0; i + 1 < n; i++) gen_expr(ctx, node, child(node, 2 + i), &ignore_loc);
    value_loc *loc = target_loc(rslt, node->result_life);
    if (n == 0) {
      if (!ignored(loc)) add_text({T_loc(loc), T_str(" = nulldesc;")});
      return loc;
    }
    return gen_expr(ctx, node, child(node, 1 + n), loc);
  }
  if (object_method_call(ctx, e0)) {
    // o.f(args) where o may be an object whose methods record holds f: the
    // callee's slot, the slot of the argument the method takes first, then
    // the arguments; the invocation inserts that argument when the
    // reference found a method.
    std::vector<ast_node *> kids(static_cast<size_t>(n + 2));
    kids[0] = kids[1] = e0;
    for (int k = 0; k < n; k++) kids[static_cast<size_t>(k + 2)] = child(node, 2 + k);
    int t = alloc_tend(n + 2, arg_lifetimes(n + 2, kids.data()));
    add_text({T_loc(tmp_loc(t + 1)), T_str(" = nulldesc;")});
    method_self_loc = tmp_loc(t + 1);
    gen_expr(ctx, node, e0, tmp_loc(t));
    method_self_loc = nullptr;
    for (int k = 0; k < n; k++) gen_expr(ctx, node, child(node, 2 + k), tmp_loc(t + 2 + k));
    gen_line(ctx, node);
    value_loc *loc = target_loc(ignored(rslt) ? nullptr : rslt,
                                later_ending(node->result_life, node->inner_life));
    gen_op_call(ctx, "invoke_method", RF_Return | RF_Fail | RF_Suspend, tmp_loc(t), n + 2, loc, 0);
    return loc;
  }
  value_loc *first = gen_arg_list(ctx, node, 1, n + 1);
  if (node->kind == N_Empty) {
    // The callee is a method reached through a class-instance record: the
    // instance goes in as the first argument unless it is already there.
    node->kind = N_Invok;
    int f = first->u.ival, l = ctx.sym.cur_proc ? ctx.sym.cur_proc->tnd_loc : 0;
    const char *fr = frame_name();
    add_text({T_str("if (!is_self(&"), T_str(fr), T_str(".t.d["), T_int(l + f + 1),
              T_str("])) { /* adj invok args for rec-inst */")});
    add_text({T_str("      "), T_str(fr), T_str(".t.d["), T_int(l + f + 1), T_str("] = "),
              T_str(fr), T_str(".t.d["), T_int(l + f), T_str("];")});
    add_text({T_str("      r_signal = 1;\n      }\n   else\n      r_signal = 0;")});
    add_text({T_str("/* frst_arg->u.tmp: "), T_int(f), T_str(" cur_proc->tnd_loc: "), T_int(l),
              T_str(" nargs: "), T_int(n + 1), T_str(" */")});
    meth_arg_flag = 1;
  }
  gen_line(ctx, node);
  value_loc *loc =
      target_loc(ignored(rslt) ? nullptr : rslt, later_ending(node->result_life, node->inner_life));
  gen_op_call(ctx, "invoke", RF_Return | RF_Fail | RF_Suspend, first, n + 1, loc, 0);
  meth_arg_flag = 0;
  return loc;
}

value_loc *gen_inv_rec(context &ctx, ast_node *node, value_loc *rslt) {
  int n = static_cast<int>(node->u[0].ival);
  rec_entry *rec = node->u[1].rec;
  value_loc *args = gen_arg_list(ctx, node, 2, n);
  gen_line(ctx, node);
  value_loc *loc = target_loc(rslt, node->result_life);
  std::vector<text_operand> ops{
      T_str(formatted(ctx.sw.opt_err_conv ? "r_signal = R%s_%s(" : "R%s_%s(", rec->prefix,
                      rec->name)),
      T_int(n), T_str(", ")};
  if (args) {
    ops.push_back(T_str("&"));
    ops.push_back(T_loc(args));
  } else {
    ops.push_back(T_str("NULL"));
  }
  ops.push_back(T_str(", "));
  ops.push_back(T_str("&"));
  ops.push_back(T_loc(loc));
  ops.push_back(T_str(");"));
  add_text(ops);
  if (ctx.sw.opt_err_conv) add_if_jump(make_text({T_str("r_signal == A_Resume")}), on_failure);
  return loc;
}

value_loc *gen_inv_proc(context &ctx, ast_node *node, value_loc *rslt) {
  int n = static_cast<int>(node->u[0].ival);
  proc_entry *proc = node->u[1].proc;
  int p = proc->nargs, np = std::abs(p);
  bool variadic = p < 0;
  int m = variadic ? np - 1 : np;
  int c = m < n ? m : n;
  auto arg = [node](int k) { return child(node, 2 + k); };
  // One temporary per declared parameter, living until the call.
  int t0 = 0;
  if (np > 0) {
    std::vector<tend_life> req(static_cast<size_t>(np));
    for (int k = 0; k < np; k++) {
      int status = node->position;
      if (k < m && k < n && !one_named_var(ctx, arg(k)) && !arg(k)->later_gen)
        status = arg(k)->position;
      req[static_cast<size_t>(k)] = {status, node->inner_life};
    }
    t0 = alloc_tend(np, req.data());
  }
  std::vector<value_loc *> locs(static_cast<size_t>(c > 0 ? c : 1), nullptr);
  for (int k = 0; k < c; k++) {
    ast_node *a = arg(k);
    if (one_named_var(ctx, a))
      gen_expr(ctx, node, a, &ignore_loc);
    else if (!a->later_gen)
      locs[static_cast<size_t>(k)] = gen_expr(ctx, node, a, tmp_loc(t0 + k));
    else
      locs[static_cast<size_t>(k)] = gen_expr(ctx, node, a, nullptr);
  }
  for (int k = c; k < m; k++) add_text({T_loc(tmp_loc(t0 + k)), T_str(" = nulldesc;")});
  int nextra = n - m, extra = 0;
  if (nextra > 0) {
    if (variadic) {
      std::vector<ast_node *> kids(static_cast<size_t>(nextra));
      for (int j = 0; j < nextra; j++) kids[static_cast<size_t>(j)] = arg(m + j);
      extra = alloc_tend(nextra, arg_lifetimes(nextra, kids.data()));
      for (int j = 0; j < nextra; j++)
        gen_expr(ctx, node, kids[static_cast<size_t>(j)], tmp_loc(extra + j));
    } else {
      for (int j = 0; j < nextra; j++) gen_expr(ctx, node, arg(m + j), &ignore_loc);
    }
  }
  gen_line(ctx, node);
  for (int k = 0; k < c; k++) {
    ast_node *a = arg(k);
    value_loc *tk = tmp_loc(t0 + k);
    lsym_entry *one = nullptr;
    int classes = var_classes(ctx, a, &one);
    if (classes & VarRanges) {
      if (one)
        add_copy(tk, named_var_loc(one));
      else
        gen_deref(locs[static_cast<size_t>(k)], tk, deref_kind(ctx, a));
    } else if (a->later_gen) {
      add_copy(tk, locs[static_cast<size_t>(k)]);
    }
    work_areas[WA_Tend].status[t0 + k] = 1;
  }
  if (variadic) {
    value_loc *tm = tmp_loc(t0 + m);
    if (nextra <= 0)
      add_text({T_str("varargs(NULL, 0, &"), T_loc(tm), T_str(");")});
    else
      add_text({T_str("varargs(&"), T_loc(tmp_loc(extra)), T_str(", "), T_int(nextra), T_str(", &"),
                T_loc(tm), T_str(");")});
  }
  value_loc *loc = nullptr;
  if (proc->ret_flags & (RF_Return | RF_Suspend)) loc = target_loc(rslt, node->result_life);
  gen_op_call(ctx, formatted("P%s_%s", proc->prefix, proc->name), proc->ret_flags,
              np > 0 ? tmp_loc(t0) : nullptr, n, loc, 1);
  return loc ? loc : &ignore_loc;
}

value_loc *gen_invoke(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt) {
  rtdb::impl_record *op = node->u[1].op;
  if (!op) return &ignore_loc;
  int n = static_cast<int>(node->u[0].ival);
  value_loc *want = rslt;
  ast_node *life = node->result_life;
  if (op->result_used) {
    if (ignored(want)) want = nullptr;
    life = later_ending(node->result_life, node->inner_life);
  }
  int nvar = 0;
  bool variadic = op->nparams > 0 && (op->param_flags[op->nparams - 1] & rtdb::ParamVarArgs);
  if (variadic) {
    nvar = n - op->nparams + 1;
    if (nvar < 0) nvar = 0;
  }
  // One entry per symbol of the in-line code: the parameters' names (the
  // variadic one with its count), the tended storage, the declarations.
  int nentries = param_flag_count(op) + (variadic ? 1 : 0) + op->ntended + op->ndecls;
  param_entry *entries = static_cast<param_entry *>(
      support::tcalloc(static_cast<unsigned>(nentries > 0 ? nentries : 1), sizeof(param_entry)));
  for (int i = 0; i < nentries; i++) {
    entries[i].cache[0] = entries[i].cache[1] = -1;
    entries[i].deref_kind = 8;
  }
  int delivery = 0;
  // An argument that never has a value: the call is dead code when inference
  // is right, and called (never expanded with an unset result) when not.
  if ((ctx.sw.opt_inline || op->impl_kind == 'K') && args_typed(node) &&
      can_inline(ctx, op, parent, node, entries, nvar, &delivery))
    return gen_invoke_inline(ctx, parent, node, rslt, entries, nentries, nvar, delivery);
  write_proto(ctx, op);
  value_loc *args = gen_arg_list(ctx, node, 2, n);
  gen_line(ctx, node);
  value_loc *loc = nullptr;
  if (op->return_flags & (RF_Return | RF_Suspend)) loc = target_loc(want, life);
  gen_op_call(ctx, op_c_name(op), op->return_flags, args, n, loc, 0);
  return loc ? loc : &ignore_loc;
}

value_loc *gen_apply(context &ctx, ast_node *node, value_loc *rslt) {
  ast_node *e1 = child(node, 0), *e2 = child(node, 1);
  // The method field: the procedure expression, looked through chains of &.
  ast_node *pe = e1;
  while (pe->kind == N_InvOp && pe->u[0].ival == 2 && pe->u[1].op && pe->u[1].op->op_symbol &&
         std::strcmp(pe->u[1].op->op_symbol, "&") == 0)
    pe = child(pe, 3);
  apply_state saved = cur_apply;
  cur_apply.apply = node;
  cur_apply.field = pe->kind == N_Field ? pe : nullptr;
  cur_apply.self = nullptr;
  // The procedure (and the argument a method takes first) live as e1's
  // result does: while a generator in e2 can be resumed, the apply is
  // made again with them.
  tend_life req = arg_lifetimes(1, &e1)[0];
  cur_apply.callee_life = req;
  value_loc *f = tmp_loc(alloc_tend(1, &req));
  // o.f ! L where o may be an object whose methods record holds f: the
  // argument the method takes first goes in its own slot.
  value_loc *method_self = nullptr;
  if (object_method_call(ctx, e1)) {
    method_self = tmp_loc(alloc_tend(1, &req));
    add_text({T_loc(method_self), T_str(" = nulldesc;")});
    method_self_loc = method_self;
  }
  gen_expr(ctx, node, e1, f);
  method_self_loc = nullptr;
  // A method field whose object may be a class instance or a plain record
  // marks its parent (this apply) N_Empty; nothing here reads the mark.
  node->kind = N_Apply;
  value_loc *self = cur_apply.self;
  cur_apply = saved;
  value_loc *args = gen_expr(ctx, node, e2, nullptr);
  value_loc *loc = target_loc(rslt, node->result_life);
  gen_line(ctx, node);
  std::vector<text_operand> ops{T_str("&"),  T_loc(f),     T_str(", &"),
                                T_loc(args), T_str(", &"), T_loc(loc)};
  if (method_self) self = method_self;
  if (self) {
    ops.push_back(T_str(", &"));
    ops.push_back(T_loc(self));
  }
  code_elem *text = new_c_text(static_cast<int>(ops.size()));
  for (size_t i = 0; i < ops.size(); i++) text->ops[i] = ops[i];
  code_elem *brk = new_elem(cd_break);
  code_block *c = new_code_block();
  add_call(ctx,
           method_self ? "apply_method"
           : self      ? "apply_self"
                       : "apply",
           RF_Return | RF_Fail | RF_Suspend, c, 1, text, brk);
  call_cont(c);
  cur_block = c;
  on_failure = &resume_elem;
  return loc;
}

}  // namespace tarkc
