// Evaluation of invocations over types: run-time operations through their
// in-line descriptions, procedure calls, record constructors, co-expression
// activation and callees known only by their type (see cinfer.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "rtgen/db/dbformat.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

using namespace support;

const type_layout &L = type_bits();

// The mark of a self argument that a method call received.
constexpr int SelfMark = 123456789;

// The state of the operation being evaluated: its argument-type array, the
// number of arguments matching its variable parameter, the creation sites
// of the invoking node (null: none) and the result target.
struct type_temp {
  int width;
  type_handle *h;
};
arg_types *cur_args;
int lcase_count;
const int *cur_sites;
type_temp result_target;

std::vector<create_infer> csites;
std::vector<int> first_field;  // by record number: the record's first field

bool can_fail(context &ctx, const rtdb::impl_record *op) {
  if (op == nullptr) return true;
  return (op->return_flags & rtdb::RetFail) ||
         (ctx.sw.opt_err_conv && (op->return_flags & rtdb::RetError));
}

bool has_bit(const type_handle *h, int bit) { return (tv_word(h, bit / 32) >> (bit % 32)) & 1; }

// The set bits of h in the group, copied (the store's buffer is shared).
std::vector<int> bits_in(const type_handle *h, int first, int count) {
  std::vector<int> v;
  if (count <= 0) return v;
  int n = 0;
  const int *b = tv_rng_get(h, first, first + count - 1, &n);
  if (b) v.assign(b, b + n);
  return v;
}
std::vector<int> sites_in(const type_handle *h, int type_row) {
  std::vector<int> v = bits_in(h, L.types[type_row].first, L.types[type_row].count);
  for (int &b : v) b -= L.types[type_row].first;
  return v;
}

[[noreturn]] void unknown_info() { compiler_error("unknown info in data base"); }

// Unions of the global or the local slots of two stores: counted when dst is
// persistent.
void unite_range(type_store *dst, const type_store *src, int lo, int n) {
  if (dst == nullptr || src == nullptr || dst == src || n <= 0) return;
  if (dst->persistent) {
    for (int i = lo; i < lo + n; i++) tv_merge_count(dst->slots[i], src->slots[i], L.value_bits);
  } else {
    store_union(dst->slots, src->slots, lo, lo + n - 1);
  }
}
void unite_globals(type_store *dst, const type_store *src) { unite_range(dst, src, 0, L.nglobals); }
void unite_locals(type_store *dst, const type_store *src) {
  unite_range(dst, src, L.nglobals, L.nlocals);
}

// The array has room for the operation's slots (a callee known only by its
// type may be an operation with more slots than the array was made for).
void make_room(arg_types *a, int n) {
  if (a == nullptr || a->n >= n) return;
  type_handle **slots =
      static_cast<type_handle **>(support::alloc(static_cast<unsigned>(sizeof(type_handle *) * n)));
  for (int i = 0; i < n; i++) slots[i] = i < a->n ? a->slots[i] : tv_new_handle();
  a->slots = slots;
  a->n = n;
}

// ---- In-line descriptions ----

int var_index(const rtdb::il_node *v) {
  if (v == nullptr || (v->kind != rtdb::IlVar && v->kind != rtdb::IlSubscr)) unknown_info();
  return v->u[0].n;
}

type_handle *arg_slot(int k) {
  return cur_args && k >= 0 && k < cur_args->n ? cur_args->slots[k] : nullptr;
}

int site_of(int type_row) {
  int serial = site_serial(type_row);
  if (cur_sites == nullptr || serial < 0 || cur_sites[serial] < 0) return 0;
  return cur_sites[serial];
}

}  // namespace

int il_cond_eval(const rtdb::il_node *c) {
  using namespace rtdb;
  if (c == nullptr) unknown_info();
  switch (c->kind) {
    case IlBang: {
      int r = il_cond_eval(c->u[0].node);
      return ((r & 1) << 1) | ((r & 2) >> 1);
    }
    case IlAnd: {
      int a = il_cond_eval(c->u[0].node), b = il_cond_eval(c->u[1].node);
      return ((a & b) & 1) | ((a | b) & 2);
    }
    case IlCnv1:
    case IlCnv2: return arg_cnv_check(c->u[0].n, var_index(c->u[1].node), false);
    case IlDef1:
    case IlDef2: return arg_cnv_check(c->u[0].n, var_index(c->u[1].node), true);
    case IlIs: return arg_is_type(c->u[0].n, var_index(c->u[1].node));
    default: unknown_info();
  }
}

namespace {

void il_arm(const rtdb::il_node *tree, void *run) {
  abs_eval_il(*static_cast<context *>(run), tree);
}

// The "=" clauses of a side-effect part: a chain of lst nodes of them.
void store_clauses(context &ctx, const rtdb::il_node *e) {
  if (e == nullptr) return;
  if (e->kind == rtdb::IlLst) {
    store_clauses(ctx, e->u[0].node);
    store_clauses(ctx, e->u[1].node);
  } else if (e->kind == rtdb::IlTpAsgn) {
    abs_eval_store_clause(ctx, e->u[0].node, e->u[1].node);
  } else {
    unknown_info();
  }
}

}  // namespace

int abs_eval_il(context &ctx, const rtdb::il_node *n) {
  using namespace rtdb;
  if (n == nullptr) return 1;
  const il_operand *u = n->u;
  switch (n->kind) {
    case IlIf1: {
      int c = il_cond_eval(u[0].node);
      int r = (c & 2) ? 2 : 0;
      if (c & 1) r |= abs_eval_il(ctx, u[1].node);
      return r;
    }
    case IlIf2: {
      int c = il_cond_eval(u[0].node), r = 0;
      if (c & 1) r |= abs_eval_il(ctx, u[1].node);
      if (c & 2) r |= abs_eval_il(ctx, u[2].node);
      return r;
    }
    case IlTcase1: il_typecase_select(n, il_arm, &ctx); return 1;
    case IlTcase2: {
      int at = il_typecase_select(n, il_arm, &ctx);
      if (at >= 0 && at < n->nslots) abs_eval_il(ctx, u[at].node);
      return 1;
    }
    case IlLcase: {
      // Without arguments for the variable parameter the default tree, and
      // also an arm for none, which is what runs then.
      int arms = u[0].n;
      const il_node *tree = u[n->nslots - 1].node;
      for (int i = 0; i < arms; i++)
        if (u[1 + 2 * i].n == lcase_count) {
          if (lcase_count >= 1)
            tree = u[2 + 2 * i].node;
          else
            abs_eval_il(ctx, u[2 + 2 * i].node);
          break;
        }
      abs_eval_il(ctx, tree);
      return 1;
    }
    case IlErr1:
    case IlErr2:
    case IlConst: return 0;
    case IlLst: {
      if (abs_eval_il(ctx, u[0].node) == 0) return 0;
      return abs_eval_il(ctx, u[1].node);
    }
    case IlBlock: return u[0].n != 0;
    case IlCall: return (u[2].n & RetFallThru) != 0;
    case IlAbstr:
      store_clauses(ctx, u[0].node);
      if (u[1].node) abs_eval_type_expr(ctx, u[1].node, result_target.width, result_target.h);
      return 1;
    case IlAcase: {
      bool int_form = false, real_form = false;
      arith_case_check(var_index(u[0].node), var_index(u[1].node), &int_form, &real_form);
      if (int_form) {
        abs_eval_il(ctx, u[2].node);
        if (ctx.sw.opt_large_ints) abs_eval_il(ctx, u[3].node);
      }
      if (real_form) abs_eval_il(ctx, u[4].node);
      return 1;
    }
    default: unknown_info();
  }
}

namespace {

// A result named only by its type (any value, a list, a record...) may be a
// structure that the program never made: what its elements hold is unknown,
// so the element stores of every site of that type may hold any value.
void unknown_contents(int code) {
  using namespace support;
  bool any = code == TvAnyValue;
  type_handle all{tv_empty()};
  tv_add_type(&all, TvAnyValue);
  for (int c = 0; c < NumComps; c++) {
    int t = comp_spec[c].aggr_type;
    // The components that hold values: a list's elements, a table's keys,
    // values and default, a set's members.
    if (t != TypeList && t != TypeTable && std::strcmp(type_spec[t].name, "set") != 0) continue;
    if (!any && code != t) continue;
    for (int s = 0; s < L.comps[c].count; s++) tv_merge_count(comp_store(c, s), &all, L.value_bits);
  }
  if (any || code == TypeRecord)
    for (int f = 0; f < L.nfields; f++) tv_merge_count(field_store(f), &all, L.value_bits);
}

}  // namespace

void abs_eval_type_expr(context &ctx, const rtdb::il_node *e, int w, type_handle *target) {
  using namespace rtdb;
  if (e == nullptr) return;
  const il_operand *u = e->u;
  switch (e->kind) {
    case IlVartyp: {
      type_handle *slot = arg_slot(var_index(u[0].node));
      if (slot)
        tv_merge(target, slot, std::min(w, L.full_bits));
      else
        tv_merge(target, inference_state().universal, std::min(w, L.nbits));
      break;
    }
    case IlStore: {
      type_handle n{tv_empty()};
      abs_eval_type_expr(ctx, u[0].node, L.nbits, &n);
      deref_type(&n, target, false);
      for (int c = 0; c < NumComps; c++) {
        if (comp_spec[c].is_var) continue;
        int nb = c == 0 /* str_var */ ? std::min(w, L.full_bits) : L.value_bits;
        for (int b : bits_in(&n, L.comps[c].first, L.comps[c].count))
          tv_merge(target, comp_store(c, b - L.comps[c].first), nb);
      }
      break;
    }
    case IlCompnt: {
      type_handle n{tv_empty()};
      abs_eval_type_expr(ctx, u[0].node, L.nbits, &n);
      int c = u[1].n;
      if (c < 0) {
        for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next)
          if (L.types[TypeRecord].count > 0 && has_bit(&n, L.types[TypeRecord].first + r->rec_num))
            for (int i = 0; i < r->nfields; i++)
              tv_set_bit(target, L.field_start + first_field[r->rec_num] + i);
      } else if (comp_spec[c].is_var || w >= L.nbits) {
        for (int s : sites_in(&n, comp_spec[c].aggr_type)) tv_set_bit(target, L.comps[c].first + s);
      }
      break;
    }
    case IlUnion:
      abs_eval_type_expr(ctx, u[0].node, w, target);
      abs_eval_type_expr(ctx, u[1].node, w, target);
      break;
    case IlInter: {
      type_handle a{tv_empty()}, b{tv_empty()};
      abs_eval_type_expr(ctx, u[0].node, L.nbits, &a);
      abs_eval_type_expr(ctx, u[1].node, L.nbits, &b);
      tv_intersect(&b, &a, tv_get_info().nwords);
      tv_merge(target, &b, std::min(w, L.nbits));
      break;
    }
    case IlGuard: {
      // The second expression when the first may hold anything.
      type_handle c{tv_empty()};
      abs_eval_type_expr(ctx, u[0].node, L.nbits, &c);
      if (!bits_in(&c, 0, L.nbits).empty()) abs_eval_type_expr(ctx, u[1].node, w, target);
      break;
    }
    case IlNew: {
      int t = u[0].n;
      if (t < 0 || t >= NumTypes) unknown_info();
      int site = site_of(t);
      if (site >= L.types[t].count) site = 0;
      if (L.types[t].count > 0) tv_set_bit(target, L.types[t].first + site);
      for (int i = 0; i < u[1].n && i < type_spec[t].num_comps; i++) {
        type_handle part{tv_empty()};
        abs_eval_type_expr(ctx, u[2 + i].node, L.nbits, &part);
        int c = type_spec[t].first_comp + i;
        if (site < L.comps[c].count)
          tv_merge_count(comp_store(c, site), &part, t == TypeTvsubs ? L.full_bits : L.value_bits);
      }
      break;
    }
    case IlIcnTyp:
      if (u[0].n >= TvVariable) tv_add_type(target, u[0].n);
      if (target == result_target.h) unknown_contents(u[0].n);
      break;
    default: break;
  }
}

void abs_eval_store_clause(context &ctx, const rtdb::il_node *x, const rtdb::il_node *y) {
  type_handle n{tv_empty()}, m{tv_empty()};
  abs_eval_type_expr(ctx, x, L.nbits, &n);
  abs_eval_type_expr(ctx, y, L.nbits, &m);
  // A store holds values: a variable on the right (an operand passed as it
  // came, as ":=" takes its source) stores what it holds.
  type_handle v{tv_empty()};
  deref_type(&m, &v, false);
  m = v;
  for (int c = 0; c < NumComps; c++)
    for (int b : bits_in(&n, L.comps[c].first, L.comps[c].count))
      tv_merge_count(comp_store(c, b - L.comps[c].first), &m, L.value_bits);
  for (int b : bits_in(&n, L.field_start, L.nfields))
    tv_merge_count(field_store(b - L.field_start), &m, L.value_bits);
  if (cur_store)
    for (int b : bits_in(&n, L.global_start, L.nglobals + L.nlocals))
      tv_merge(cur_store->slots[b - L.global_start], &m, L.value_bits);
}

// ---- Operations ----

void op_flow(int flags, type_store *s) {
  if (!(flags & rtdb::RetSuspend)) {
    if (!(flags & rtdb::RetReturn)) dead_point();
    return;
  }
  if (s && (flags & rtdb::RetReturn)) unite_stores(fail_store, s);
  fail_store = s ? s : dummy_store;  // a node without a resumption store: nothing resumes it
}

void abs_eval_op(context &ctx, rtdb::impl_record *op, ast_node *node, arg_types *a,
                 const std::vector<type_handle *> &args, type_handle *result) {
  if (op == nullptr) return;
  int nargs = static_cast<int>(args.size()), nparams = op->nparams;
  if (a == nullptr && param_flag_count(op) > 0) {
    a = new_arg_types(param_flag_count(op));
    if (node->args == nullptr) node->args = a;
  }
  make_room(a, param_flag_count(op));
  int k = 0, last = -1;
  bool var = nparams > 0 && (op->param_flags[nparams - 1] & rtdb::ParamVarArgs);
  for (int i = 0; i < nparams; i++) {
    int f = op->param_flags[i];
    if (i < nargs) {
      if (f & rtdb::ParamUnderef) a->slots[k++]->vec = args[i]->vec;
      if (f & rtdb::ParamDeref) deref_type(args[i], a->slots[k++], false);
      last = k - 1;
    } else if (var && i == nparams - 1) {
      k += ((f & rtdb::ParamUnderef) ? 1 : 0) + ((f & rtdb::ParamDeref) ? 1 : 0);
    } else {
      if (f & rtdb::ParamUnderef) tv_set_bit(a->slots[k++], L.null_bit);
      if (f & rtdb::ParamDeref) tv_set_bit(a->slots[k++], L.null_bit);
    }
  }
  int lcase = 0;
  if (var) {
    lcase = std::max(0, nargs - nparams + 1);
    int f = op->param_flags[nparams - 1];
    if (last >= 0)
      for (int j = nparams; j < nargs; j++) {
        if ((f & rtdb::ParamUnderef) && !(f & rtdb::ParamDeref))
          tv_merge(a->slots[last], args[j], L.full_bits);
        else
          deref_type(args[j], a->slots[last], false);
      }
  }
  if ((op->return_flags & rtdb::RetSuspend) && node->rstore) unite_stores(cur_store, node->rstore);
  arg_types *saved_args = cur_args;
  const int *saved_sites = cur_sites;
  type_temp saved_target = result_target;
  int saved_lcase = lcase_count;
  lcase_count = lcase;
  cur_args = a;
  tq_set_args(a ? a->slots : nullptr, a ? a->n : 0);
  cur_sites = node->sites;
  result_target = {L.full_bits, result};
  abs_eval_il(ctx, op->inline_tree);
  cur_args = saved_args;
  cur_sites = saved_sites;
  result_target = saved_target;
  lcase_count = saved_lcase;
  tq_set_args(cur_args ? cur_args->slots : nullptr, cur_args ? cur_args->n : 0);
  if (can_fail(ctx, op) && cur_store) unite_stores(fail_store, cur_store);
}

namespace {

// The arguments' result types, each evaluated in order from the slot.
bool eval_args(context &ctx, ast_node *t, int first, std::vector<type_handle *> *args) {
  int n = static_cast<int>(t->u[0].ival);
  for (int i = 0; i < n; i++) {
    if (infer_stopped()) return false;
    abs_eval_expr(ctx, child(t, first + i));
    args->push_back(child(t, first + i)->type);
  }
  return !infer_stopped();
}

}  // namespace

void abs_eval_invop(context &ctx, ast_node *t) {
  std::vector<type_handle *> args;
  if (!eval_args(ctx, t, 2, &args)) return;
  rtdb::impl_record *op = t->u[1].op;
  abs_eval_op(ctx, op, t, t->args, args, t->type);
  if (op) op_flow(op->return_flags, t->rstore);
}

// ---- Procedures and records ----

void abs_eval_proc_call(context &ctx, proc_entry *p, ast_node *node,
                        const std::vector<type_handle *> &args) {
  proc_infer *pi = proc_state(p);
  if (pi == nullptr) return;
  // The co-expressions the procedure may run in: the create body's, else
  // its caller's; the root call runs in the main co-expression.
  int coexpr = L.types[TypeCoexpr].first + (cur_create ? cur_create->site : 0);
  if (cur_create) {
    if (!has_bit(pi->contexts, coexpr)) {
      tv_set_bit(pi->contexts, coexpr);
      count_changes(1);
    }
  } else if (const proc_infer *caller = proc_state(cur_infer_proc)) {
    tv_merge_count(pi->contexts, caller->contexts, L.value_bits);
  }
  p->reachable = 1;
  if ((p->ret_flags & 4) && node->rstore) {
    if (L.nglobals > 0)
      store_union(pi->resume_globals->slots, node->rstore->slots, 0, L.nglobals - 1);
    if (L.nlocals > 0)
      store_union(cur_store->slots, node->rstore->slots, L.nglobals, L.nglobals + L.nlocals - 1);
  }
  if (L.nglobals > 0) store_union(pi->entry->slots, cur_store->slots, 0, L.nglobals - 1);
  int nargs = static_cast<int>(args.size());
  int nparams = std::abs(p->nargs), fixed = p->nargs < 0 ? nparams - 1 : nparams;
  for (int i = 0; i < fixed; i++) {
    type_handle *slot = pi->entry->slots[L.nglobals + i];
    if (i < nargs) {
      deref_type(args[i], slot, true);
    } else if (!has_bit(slot, L.null_bit)) {
      // Counted, so that the passes go on until the body has seen the null.
      tv_set_bit(slot, L.null_bit);
      count_changes(1);
    }
  }
  if (p->nargs < 0)
    for (int i = fixed; i < nargs; i++)
      deref_type(args[i], comp_store(CompLstElem, varargs_site(p)), true);
  if (pi->last_pass < infer_pass_no()) {
    pi->last_pass = infer_pass_no();
    type_store *saved_c = cur_store, *saved_f = fail_store;
    proc_entry *saved_p = cur_infer_proc;
    create_infer *saved_create = cur_create;
    void *saved_loop = swap_eval_loop(nullptr);
    cur_store = copy_of_store(pi->entry);
    cur_infer_proc = p;
    cur_create = nullptr;
    for (lsym_entry *s = p->statics; s; s = s->next) {
      int slot = static_slot(s);
      if (slot >= 0) tv_set_bit(cur_store->slots[slot], L.null_bit);
    }
    fail_store = dummy_store;
    abs_eval_bounded(ctx, child(p->tree, 1));
    unite_stores(cur_store, pi->entry);
    abs_eval_bounded(ctx, child(p->tree, 2));
    record_exit(nullptr);
    rel_store(cur_store);
    cur_store = saved_c;
    fail_store = saved_f;
    cur_infer_proc = saved_p;
    cur_create = saved_create;
    swap_eval_loop(saved_loop);
  }
  for (int i = 0; i < L.nglobals; i++) cur_store->slots[i]->vec = pi->exit->slots[i]->vec;
  if (p->ret_flags & 2) unite_stores(fail_store, cur_store);
  tv_merge(node->type, pi->result, L.full_bits);
}

void abs_eval_invproc(context &ctx, ast_node *t) {
  std::vector<type_handle *> args;
  if (!eval_args(ctx, t, 2, &args)) return;
  proc_entry *p = t->u[1].proc;
  abs_eval_proc_call(ctx, p, t, args);
  op_flow(p->ret_flags, t->rstore);
}

void abs_eval_record(rec_entry *r, ast_node *node, const std::vector<type_handle *> &args) {
  int nargs = static_cast<int>(args.size());
  for (int i = 0; i < r->nfields; i++) {
    type_handle *f = field_store(first_field[r->rec_num] + i);
    if (i < nargs) {
      deref_type(args[i], f, true);
    } else if (!has_bit(f, L.null_bit)) {
      tv_set_bit(f, L.null_bit);
      count_changes(1);
    }
  }
  if (L.types[TypeRecord].count > 0) tv_set_bit(node->type, L.types[TypeRecord].first + r->rec_num);
}

void abs_eval_invrec(context &ctx, ast_node *t) {
  std::vector<type_handle *> args;
  if (!eval_args(ctx, t, 2, &args)) return;
  abs_eval_record(t->u[1].rec, t, args);
  // With error conversion the construction may fail (its allocation).
  if (ctx.sw.opt_err_conv) unite_stores(fail_store, cur_store);
}

// ---- Co-expressions ----

void abs_eval_activate(context &ctx, type_handle *transmitted, type_handle *coexpr_type,
                       type_handle *result) {
  type_store *saved_f = fail_store;
  type_store *a = fresh_store();
  for (int i = 0; i < L.nlocals; i++)
    a->slots[L.nglobals + i]->vec = cur_store->slots[L.nglobals + i]->vec;
  unite_locals(saved_f, cur_store);
  for (int s : sites_in(coexpr_type, TypeCoexpr)) {
    create_infer *cs = create_state(s);
    if (cs == nullptr) continue;
    unite_globals(cs->entry, cur_store);
    tv_merge_count(cs->transmitted, transmitted, L.full_bits);
    if (cs->node && cs->last_pass < infer_pass_no()) {
      cs->last_pass = infer_pass_no();
      type_store *saved_c = cur_store;
      proc_entry *saved_p = cur_infer_proc;
      create_infer *saved_create = cur_create;
      void *saved_loop = swap_eval_loop(nullptr);
      cur_store = copy_of_store(cs->entry);
      fail_store = cs->exit;
      cur_create = cs;
      if (cs->owner) cur_infer_proc = cs->owner;  // the body runs among its procedure's locals
      ast_node *body = child(cs->node, 0);
      abs_eval_expr(ctx, body);
      deref_locals(body->type, cs->result);
      unite_stores(cs->exit, cur_store);
      rel_store(cur_store);
      cur_store = saved_c;
      cur_infer_proc = saved_p;
      cur_create = saved_create;
      swap_eval_loop(saved_loop);
      fail_store = saved_f;
      if (infer_stopped()) break;
    }
    unite_globals(a, cs->exit);
    unite_globals(saved_f, cs->exit);
    tv_merge(result, cs->result, L.full_bits);
  }
  // The activating co-expression may be activated again by another, and goes
  // on with that one's globals and transmitted value.
  std::vector<int> again;
  if (cur_create) {
    again.push_back(cur_create->site);
  } else if (const proc_infer *pi = proc_state(cur_infer_proc)) {
    again = sites_in(pi->contexts, TypeCoexpr);
  }
  for (int s : again) {
    create_infer *cs = create_state(s);
    if (cs == nullptr) continue;
    if (L.nglobals > 0) store_union(a->slots, cs->entry->slots, 0, L.nglobals - 1);
    tv_merge(result, cs->transmitted, L.full_bits);
  }
  rel_store(cur_store);
  cur_store = a;
  fail_store = saved_f;
}

void abs_eval_create(ast_node *t) {
  int s = t->sites ? t->sites[0] : 0;
  create_infer *cs = create_state(s);
  if (s <= 0 || cs == nullptr) return;
  cs->owner = cur_infer_proc;
  unite_locals(cs->entry, cur_store);
}

void abs_eval_activat(context &ctx, ast_node *t) {
  ast_node *v = child(t, 1), *c = child(t, 2);
  abs_eval_expr(ctx, v);
  if (infer_stopped()) return;
  abs_eval_expr(ctx, c);
  if (infer_stopped()) return;
  arg_types *a = t->args;
  make_room(a, 2);
  deref_locals(v->type, a->slots[0]);
  deref_type(c->type, a->slots[1], false);
  type_handle result{tv_empty()};
  abs_eval_activate(ctx, a->slots[0], a->slots[1], &result);
  if (augmented(child(t, 0))) {
    rtdb::impl_record *asgn = assign_op(ctx);
    if (asgn == nullptr) return;
    if (a->next == nullptr) a->next = new_arg_types(param_flag_count(asgn));
    abs_eval_op(ctx, asgn, t, a->next, {v->type, &result}, t->type);
    op_flow(asgn->return_flags, t->rstore);
  } else {
    tv_merge_count(t->type, &result, L.full_bits);
  }
}

// ---- Callees known by their type ----

void abs_eval_call(context &ctx, type_handle *callee, ast_node *node,
                   const std::vector<type_handle *> &args) {
  type_handle t{tv_empty()};
  deref_type(callee, &t, false);
  type_store *r0 = cur_store;
  type_store *after = fresh_store();
  int bits = 0;
  const int proc_first = L.types[TypeProc].first, nprocs = L.types[TypeProc].count;
  // A string, cset, integer or real callee selects an argument or names a
  // procedure (a string or cset may name any).
  bool by_string = has_bit(&t, L.string_bit) || has_bit(&t, L.cset_bit);
  if (by_string || has_bit(&t, L.integer_bit) || has_bit(&t, L.real_bit)) {
    for (type_handle *a : args) tv_merge(node->type, a, L.full_bits);
    if (r0) {
      unite_stores(after, r0);
      unite_stores(fail_store, r0);
    }
    if (by_string)
      for (int k = 0; k < nprocs; k++) tv_set_bit(&t, proc_first + k);
    bits = 3;
  }
  if (nprocs > 0 && has_bit(&t, proc_first)) {
    for (int b = 0; b < rtdb::ImplBuckets; b++)
      for (rtdb::impl_record *o = ctx.sym.ohash[b]; o; o = o->next) {
        if (!entry_written(ctx, o)) continue;
        if (infer_stopped()) break;
        cur_store = r0 ? copy_of_store(r0) : fresh_store();
        abs_eval_op(ctx, o, node, node->args, args, node->type);
        unite_stores(after, cur_store);
        rel_store(cur_store);
        bits |= o->return_flags;
      }
  }
  for (int b : bits_in(&t, proc_first + 1, nprocs - 1)) {
    if (infer_stopped()) break;
    gsym_entry *g = L.proc_bits[static_cast<size_t>(b - proc_first)];
    if (g == nullptr) continue;
    cur_store = r0 ? copy_of_store(r0) : fresh_store();
    if ((g->flags & F_Record) && g->val.rec) {
      abs_eval_record(g->val.rec, node, args);
      bits |= ctx.sw.opt_err_conv ? 3 : 1;
    } else if ((g->flags & F_Builtin) && g->val.builtin) {
      abs_eval_op(ctx, g->val.builtin, node, node->args, args, node->type);
      bits |= g->val.builtin->return_flags;
    } else if ((g->flags & F_Proc) && g->val.proc) {
      abs_eval_proc_call(ctx, g->val.proc, node, args);
      bits |= g->val.proc->ret_flags;
    }
    unite_stores(after, cur_store);
    rel_store(cur_store);
  }
  if (inference_state().on && !sites_in(&t, TypeCoexpr).empty() && L.types[TypeList].count > 2) {
    // The arguments are transmitted as a list, of list site 2.
    type_handle list{tv_empty()};
    tv_set_bit(&list, L.types[TypeList].first + 2);
    for (type_handle *a : args) deref_type(a, comp_store(CompLstElem, 2), true);
    type_handle result{tv_empty()};
    cur_store = r0 ? copy_of_store(r0) : fresh_store();
    abs_eval_activate(ctx, &list, &t, &result);
    tv_merge(node->type, &result, L.full_bits);
    unite_stores(after, cur_store);
    rel_store(cur_store);
    bits |= 3;
  }
  if (ctx.sw.opt_err_conv && tv_has_other(&t, TypeProc) && r0) unite_stores(fail_store, r0);
  rel_store(r0);
  cur_store = after;
  op_flow(bits, node->rstore);
}

// ---- Method calls ----

namespace {

// The field of the class's methods record that holds its method f (the
// record of the class's method vector, "C__methods" for "C__oprec"), as a
// field bit, or -1.
int method_field_bit(context &ctx, gsym_entry *vector, char *f) {
  int index = method_index(ctx, vector, f);
  fld_entry *field = index >= 0 ? fld_lookup(ctx, f) : nullptr;
  if (field == nullptr) return -1;
  const char *at = std::strstr(vector->name, "__oprec");
  size_t cls = at ? static_cast<size_t>(at - vector->name) : 0;
  for (fld_rec_pos *p = field->rlist; p; p = p->next)
    if (p->index == index && std::strncmp(p->rec->name, vector->name, cls) == 0 &&
        std::strcmp(p->rec->name + cls, "__methods") == 0 && p->rec->rec_num >= 0 &&
        p->rec->rec_num < static_cast<int>(first_field.size()))
      return L.field_start + first_field[static_cast<size_t>(p->rec->rec_num)] + index;
  return -1;
}

// Of the records that x of x.f may be (the field node's argument slot; any
// record without one): whether one is a class state whose methods include
// f, and whether one is a plain record. With inference on, the field
// reference may also be each such class's method f, which the run time
// finds through the class's method vector: the field node's type gets the
// methods record's field.
void method_candidates(context &ctx, ast_node *field, int *candidates, bool *plain) {
  *candidates = 0;
  *plain = false;
  type_handle *type = field->args ? field->args->slots[0] : nullptr;
  ast_node *name = child(field, 1);
  char *f = name ? name->u[0].str : nullptr;
  int first = L.types[TypeRecord].first;
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) {
    if (type && (L.types[TypeRecord].count == 0 || !has_bit(type, first + r->rec_num))) continue;
    gsym_entry *g = gbl_lookup(ctx, r->name);
    gsym_entry *vector = g && (g->flags & F_ClassState) && f ? method_vector_of(ctx, g) : nullptr;
    if (vector && method_index(ctx, vector, f) >= 0) {
      ++*candidates;
      int bit = type && inference_state().on && field->type ? method_field_bit(ctx, vector, f) : -1;
      if (bit >= 0) tv_set_bit(field->type, bit);
    } else {
      *plain = true;
    }
  }
}

// The node with its analysis fields and children; the record expression of
// a field reference is copied in turn.
ast_node *copy_tree(ast_node *x) {
  ast_node *c = new_node(x->nslots);
  tree_slot *u = c->u;
  *c = *x;
  c->u = u;
  for (int i = 0; i < x->nslots; i++) u[i] = x->u[i];
  if (x->kind == N_Field && x->nslots > 0 && child(x, 0)) child(c, 0) = copy_tree(child(x, 0));
  return c;
}

// x becomes the invocation's first argument (once: the copy bears a mark).
void insert_self_arg(context &ctx, ast_node *t, ast_node *x) {
  int n = static_cast<int>(t->u[0].ival);
  if (n > 0 && child(t, 2) && child(t, 2)->column == SelfMark) return;
  ast_node *self = copy_tree(x);
  self->column = SelfMark;
  int nslots = t->nslots + 1;
  tree_slot *u =
      static_cast<tree_slot *>(support::alloc(static_cast<unsigned>(sizeof(tree_slot) * nslots)));
  u[0] = t->u[0];
  u[1] = t->u[1];
  u[2].child = self;
  for (int i = 2; i < t->nslots; i++) u[i + 1] = t->u[i];
  t->u = u;
  t->nslots = nslots;
  t->u[0].ival = n + 1;
  // The call-argument arrays of later passes are sized by the largest count.
  if (n + 1 > ctx.sym.max_args) ctx.sym.max_args = n + 1;
}

void method_call(context &ctx, ast_node *t, bool message) {
  ast_node *callee = child(t, 1);
  if (callee == nullptr || callee->kind != N_Field) return;
  int candidates = 0;
  bool plain = false;
  method_candidates(ctx, callee, &candidates, &plain);
  if (candidates == 0) return;
  insert_self_arg(ctx, t, child(callee, 0));
  if (!plain) return;
  if (ctx.sw.lang_mode != LM_Ambig && message && ctx.sw.verbosity > 3) {
    std::fflush(stderr);
    std::printf(
        "Detected ambiguous code at line: %d col: %d file: %s\nvelmar-mode is now LM_Ambig\n",
        t->line, t->column, t->file ? t->file : "");
    std::fflush(stdout);
  }
  ctx.sw.lang_mode = LM_Ambig;
}

}  // namespace

void rewrite_method_call(context &ctx, ast_node *t) { method_call(ctx, t, false); }

create_infer *cur_create;

create_infer *create_state(int site) {
  if (site < 0 || site >= static_cast<int>(csites.size())) return nullptr;
  return &csites[static_cast<size_t>(site)];
}

void abs_eval_invok(context &ctx, ast_node *t) {
  ast_node *callee = child(t, 1);
  abs_eval_expr(ctx, callee);
  if (infer_stopped()) return;
  method_call(ctx, t, true);
  std::vector<type_handle *> args;
  if (!eval_args(ctx, t, 2, &args)) return;
  if (child(t, 1)->kind == N_Empty) {
    if (!args.empty()) tv_merge(t->type, args.back(), L.full_bits);
    return;
  }
  if (object_method_call(ctx, callee)) {
    // A method of an object's methods record: any value, called with one
    // more argument (any value) before the call's own, which may each be
    // one place later.
    tv_add_type(callee->type, TvAnyValue);
    size_t n = args.size();
    std::vector<type_handle> shifted(n + 1, type_handle{tv_empty()});
    tv_add_type(&shifted[0], TvAnyValue);
    for (size_t i = 0; i < n; i++) {
      tv_merge(&shifted[i], args[i], L.full_bits);
      tv_merge(&shifted[i + 1], args[i], L.full_bits);
    }
    std::vector<type_handle *> with_self;
    for (type_handle &h : shifted) with_self.push_back(&h);
    if (static_cast<int>(n) + 1 > ctx.sym.max_args) ctx.sym.max_args = static_cast<int>(n) + 1;
    tv_add_type(t->type, TvAnyValue);
    abs_eval_call(ctx, callee->type, t, with_self);
    return;
  }
  abs_eval_call(ctx, child(t, 1)->type, t, args);
}

void abs_eval_apply(context &ctx, ast_node *t) {
  ast_node *p = child(t, 0), *list = child(t, 1);
  abs_eval_expr(ctx, p);
  if (infer_stopped()) return;
  abs_eval_expr(ctx, list);
  if (infer_stopped()) return;
  // Each argument may be any element of the lists, or null (a missing one).
  type_handle d{tv_empty()}, e{tv_empty()};
  deref_type(list->type, &d, false);
  for (int s : sites_in(&d, TypeList))
    if (s < L.comps[CompLstElem].count) tv_merge(&e, comp_store(CompLstElem, s), L.value_bits);
  tv_set_bit(&e, L.null_bit);
  std::vector<type_handle *> args(static_cast<size_t>(std::max(ctx.sym.max_args, 1)), &e);
  type_handle self{tv_empty()};
  if (object_method_call(ctx, p)) {
    // A method of an object's methods record, with any value first.
    tv_add_type(p->type, TvAnyValue);
    tv_merge(&self, &e, L.full_bits);
    tv_add_type(&self, TvAnyValue);
    args[0] = &self;
    tv_add_type(t->type, TvAnyValue);
  }
  abs_eval_call(ctx, p->type, t, args);
}

void begin_call_eval(context &ctx) {
  const infer_state &is = inference_state();
  csites.clear();
  cur_create = nullptr;
  cur_args = nullptr;
  cur_sites = nullptr;
  lcase_count = 0;
  first_field.assign(static_cast<size_t>(std::max(ctx.sym.next_rec_num, 0)) + 1, 0);
  int at = 0;
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) {
    if (r->rec_num >= 0 && r->rec_num < static_cast<int>(first_field.size()))
      first_field[static_cast<size_t>(r->rec_num)] = at;
    at += r->nfields;
  }
  tq_bits b;
  layout_query_bits(ctx, L, is.on, &b);
  tq_set_bits(b);
  tq_set_args(nullptr, 0);
  if (!is.on) return;
  const std::vector<ast_node *> &nodes = create_sites();
  csites.resize(static_cast<size_t>(std::max(L.types[TypeCoexpr].count, 0)));
  for (size_t k = 0; k < csites.size(); k++) {
    create_infer &c = csites[k];
    c.node = k < nodes.size() ? nodes[k] : nullptr;
    c.site = static_cast<int>(k);
    c.entry = new_store();
    c.exit = new_store();
    c.transmitted = tv_new_handle();
    c.result = tv_new_handle();
  }
}

}  // namespace tarkc
