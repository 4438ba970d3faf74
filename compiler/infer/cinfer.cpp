// Type inference over the trees: the stores, the node types and the passes
// (see cinfer.h).
#include "compiler/infer/cinfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "support/alloc.h"
#include "translator/ttoken.h"

namespace tarkc {

namespace {

template <class T>
T *zalloc_n(size_t n) {
  return static_cast<T *>(support::alloc(static_cast<unsigned>(sizeof(T) * (n ? n : 1))));
}

bool can_fail(context &ctx, const rtdb::impl_record *op) {
  if (op == nullptr) return true;
  return (op->return_flags & rtdb::RetFail) ||
         (ctx.sw.opt_err_conv && (op->return_flags & rtdb::RetError));
}
bool can_suspend(const rtdb::impl_record *op) {
  return op == nullptr || (op->return_flags & rtdb::RetSuspend);
}

type_handle *handle_for(context &ctx, type_handle *shared) {
  if (shared) return shared;
  return ctx.inf.IS.on ? tv_new_handle(ctx) : ctx.inf.IS.universal;
}

void give_bit(context &ctx, ast_node *t, int bit) {
  if (ctx.inf.IS.on && bit >= 0) tv_set_bit(ctx, t->type, bit);
}

void make_store(context &ctx, ast_node *t) {
  if (ctx.inf.IS.on && t->rstore == nullptr) t->rstore = new_store(ctx);
}

void link_args(ast_node *t, arg_types *a) {
  if (a == nullptr) return;
  arg_types **pp = &t->args;
  while (*pp) pp = &(*pp)->next;
  *pp = a;
}

int walk(context &ctx, ast_node *t, int r, type_handle *shared);

// Arguments from the last to the first, each with the result of the one
// after it.
int walk_args_back(context &ctx, ast_node *t, int first_slot, int n, int r) {
  for (int i = n - 1; i >= 0; i--) r = walk(ctx, child(t, first_slot + i), r, nullptr);
  return r;
}

int var_bit(context &ctx, const ast_node *t) {
  if (!t->bound || t->u[0].lsym == nullptr) return -1;
  lsym_entry *l = t->u[0].lsym;
  if (l->flags & F_Global) {
    int s = global_slot(ctx, l->val.global);
    return s < 0 ? -1 : ctx.lay.L.global_start + s;
  }
  if (l->flags & F_Static) {
    int s = static_slot(ctx, l);
    return s < 0 ? -1 : ctx.lay.L.global_start + s;
  }
  int s = local_slot(ctx, l);
  return s < 0 ? -1 : ctx.lay.L.local_start + s;
}

[[noreturn]] void unknown_kind(const ast_node *t) {
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: node type %d unknown\n", t->kind);
  std::exit(1);
}

// A sequence chain: each first expression is bounded (walked with 0); the
// last second expression gets r and the shared handle, and every node of
// the chain shares its result.
int walk_slist(context &ctx, ast_node *t, int r, type_handle *shared) {
  std::vector<ast_node *> chain, spine;
  for (;;) {
    chain.push_back(t);
    spine.clear();
    ast_node *n = child(t, 0);
    while (n->kind == N_Slist) {
      spine.push_back(n);
      n = child(n, 0);
    }
    walk(ctx, n, 0, nullptr);
    for (size_t i = spine.size(); i-- > 0;) {
      ast_node *inner = spine[i];
      inner->may_fail = walk(ctx, child(inner, 1), 0, nullptr);
      inner->type = child(inner, 1)->type;
    }
    ast_node *second = child(t, 1);
    if (second->kind != N_Slist) {
      int res = walk(ctx, second, r, shared);
      for (ast_node *c : chain) {
        c->type = second->type;
        c->may_fail = res;
      }
      return res;
    }
    t = second;
  }
}

int walk_loop(context &ctx, ast_node *t, int r) {
  t->type = handle_for(ctx, nullptr);
  alloc_loop lp{r, 0, 0, t->type, ctx.inf.cur_loop};
  ctx.inf.cur_loop = &lp;
  int c = 1;
  switch (child(t, 0)->u[0].ival) {
    case translator::EVERY:
    case translator::SUSPEND:
      lp.next_value = 1;
      walk(ctx, child(t, 1), 1, nullptr);
      lp.next_value = 0;
      walk(ctx, child(t, 2), 0, nullptr);
      break;
    case translator::REPEAT:
      walk(ctx, child(t, 1), 0, nullptr);
      c = 0;
      break;
    case translator::UNTIL:
      walk(ctx, child(t, 1), 0, nullptr);
      walk(ctx, child(t, 2), 0, nullptr);
      break;
    default:  // while
      c = walk(ctx, child(t, 1), 0, nullptr);
      walk(ctx, child(t, 2), 0, nullptr);
  }
  ctx.inf.cur_loop = lp.outer;
  if (ctx.inf.IS.on) {
    make_store(ctx, t);
    if (r) t->rstore->link = new_store(ctx);
  }
  return lp.breaks | c;
}

int walk_case(context &ctx, ast_node *t, int r) {
  if (r) make_store(ctx, t);
  int res = walk(ctx, child(t, 0), 0, nullptr);
  auto clause = [&](ast_node *c) {
    walk(ctx, child(c, 0), 1, nullptr);
    res |= walk(ctx, child(c, 1), r, t->type);
  };
  ast_node *chain = child(t, 1);
  while (chain && chain->kind == N_Clist) {
    clause(child(chain, 1));
    chain = child(chain, 0);
  }
  if (chain) clause(chain);
  if (child(t, 2)) return res | walk(ctx, child(t, 2), r, t->type);
  return 1;
}

int walk_augop(context &ctx, ast_node *t, int r, type_handle *shared) {
  rtdb::impl_record *a = t->u[0].op, *o = t->u[1].op;
  int r1 = r;
  bool skip = false;
  if (r) {
    if (can_suspend(a)) make_store(ctx, t);
    r1 = can_fail(ctx, a) ? 1 : r;
  } else if (can_fail(ctx, a)) {
    r1 = 1;
  } else {
    r1 = 0;
    skip = true;
  }
  if (!skip && can_suspend(o)) make_store(ctx, t);
  int r2 = can_fail(ctx, o) ? 1 : r1;
  int res = walk(ctx, child(t, 3), r2, nullptr);
  res = walk(ctx, child(t, 2), res, shared);
  t->type = child(t, 2)->type;
  t->itype = handle_for(ctx, nullptr);
  link_args(t, new_arg_types(ctx, o ? param_flag_count(o) : 0));
  link_args(t, new_arg_types(ctx, a ? param_flag_count(a) : 0));
  return res;
}

int walk_sect(context &ctx, ast_node *t, int r) {
  rtdb::impl_record *a = t->u[0].op, *p = t->u[1].op;
  if (r && can_suspend(a)) make_store(ctx, t);
  int r1 = can_fail(ctx, a) ? 1 : r, r2 = r1;
  if (p) {
    if (r1 && can_suspend(p)) make_store(ctx, t);
    r2 = can_fail(ctx, p) ? 1 : r1;
  }
  link_args(t, new_arg_types(ctx, a ? param_flag_count(a) : 0));
  if (p) link_args(t, new_arg_types(ctx, param_flag_count(p)));
  int res = walk(ctx, child(t, 4), r2, nullptr);
  res = walk(ctx, child(t, 3), res, nullptr);
  return walk(ctx, child(t, 2), res, nullptr);
}

int walk(context &ctx, ast_node *t, int r, type_handle *shared) {
  int res = r;
  t->rstore = nullptr;  // a restart with inference off makes everything anew
  t->args = nullptr;
  t->itype = nullptr;
  switch (t->kind) {
    case N_Slist: return walk_slist(ctx, t, r, shared);
    case N_Bar:
      res = walk(ctx, child(t, 0), r, shared);
      t->type = child(t, 0)->type;
      make_store(ctx, t);
      break;
    case N_Limit:
      walk(ctx, child(t, 0), r, shared);
      t->type = child(t, 0)->type;
      res = walk(ctx, child(t, 1), 1, nullptr);
      make_store(ctx, t);
      link_args(t, new_arg_types(ctx, 1));
      break;
    case N_SmplAsgn:
      res = walk(ctx, child(t, 3), r, nullptr);
      res = walk(ctx, child(t, 2), res, shared);
      t->type = child(t, 2)->type;
      break;
    case N_SmplAug: {
      rtdb::impl_record *op = t->u[1].op;
      if (r && can_suspend(op)) make_store(ctx, t);
      int r1 = can_fail(ctx, op) ? 1 : r;
      res = walk(ctx, child(t, 3), r1, nullptr);
      res = walk(ctx, child(t, 2), res, shared);
      t->type = child(t, 2)->type;
      t->itype = handle_for(ctx, nullptr);
      link_args(t, new_arg_types(ctx, op ? param_flag_count(op) : 0));
      break;
    }
    case N_Augop: res = walk_augop(ctx, t, r, shared); break;
    default:
      t->type = handle_for(ctx, shared);
      switch (t->kind) {
        case N_Activat:
          link_args(t, new_arg_types(ctx, 2));
          if (augmented(child(t, 0))) link_args(t, new_arg_types(ctx, 2));
          res = walk(ctx, child(t, 2), 1, nullptr);
          res = walk(ctx, child(t, 1), res, nullptr);
          break;
        case N_Alt:
          if (r) make_store(ctx, t);
          res = walk(ctx, child(t, 0), r, t->type) | walk(ctx, child(t, 1), r, t->type);
          break;
        case N_Apply:
          make_store(ctx, t);
          link_args(t, new_arg_types(ctx, ctx.sym.max_param_flags));
          res = walk(ctx, child(t, 1), 1, nullptr);
          res = walk(ctx, child(t, 0), res, nullptr);
          break;
        case N_Break:
          if (ctx.inf.cur_loop == nullptr) {
            nfatal(t, "invalid context for break", nullptr);
            res = 0;
            break;
          } else {
            alloc_loop *loop = ctx.inf.cur_loop;
            ctx.inf.cur_loop = loop->outer;
            loop->breaks |= walk(ctx, child(t, 0), loop->r, loop->result);
            ctx.inf.cur_loop = loop;
            res = 0;
          }
          break;
        case N_Case: res = walk_case(ctx, t, r); break;
        case N_Create:
          walk(ctx, child(t, 0), 1, nullptr);
          give_bit(ctx, t,
                   ctx.lay.L.types[support::TypeCoexpr].first + (t->sites ? t->sites[0] : 0));
          break;
        case N_Cset: give_bit(ctx, t, ctx.lay.L.cset_bit); break;
        case N_Empty: give_bit(ctx, t, ctx.lay.L.null_bit); break;
        case N_Int: give_bit(ctx, t, ctx.lay.L.integer_bit); break;
        case N_Real: give_bit(ctx, t, ctx.lay.L.real_bit); break;
        case N_Str: give_bit(ctx, t, ctx.lay.L.string_bit); break;
        case N_Id: give_bit(ctx, t, var_bit(ctx, t)); break;
        case N_Field:
          res = walk(ctx, child(t, 0), r, nullptr);
          link_args(t, new_arg_types(ctx, 1));
          break;
        case N_If:
          walk(ctx, child(t, 0), 0, nullptr);
          res = walk(ctx, child(t, 1), r, t->type);
          if (child(t, 2)->kind == N_Empty) {
            res = 1;
          } else {
            if (r) make_store(ctx, t);
            res |= walk(ctx, child(t, 2), r, t->type);
          }
          break;
        case N_Invok: {
          if (!ctx.inf.IS.on) rewrite_method_call(ctx, t);
          if (r) make_store(ctx, t);
          link_args(t, new_arg_types(ctx, ctx.sym.max_param_flags));
          int n = static_cast<int>(t->u[0].ival);
          res = walk_args_back(ctx, t, 2, n, 1);
          res = walk(ctx, child(t, 1), res, nullptr);
          break;
        }
        case N_InvOp: {
          rtdb::impl_record *op = t->u[1].op;
          if (r && can_suspend(op)) make_store(ctx, t);
          link_args(t, new_arg_types(ctx, op ? param_flag_count(op) : 0));
          res =
              walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival), can_fail(ctx, op) ? 1 : r);
          break;
        }
        case N_InvProc: {
          int flags = t->u[1].proc->ret_flags;
          if (r && (flags & 4)) make_store(ctx, t);
          res = walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival), (flags & 2) ? 1 : r);
          break;
        }
        case N_InvRec:
          res = walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival),
                               ctx.sw.opt_err_conv ? 1 : r);
          break;
        case N_Loop: res = walk_loop(ctx, t, r); break;
        case N_Next:
          if (ctx.inf.cur_loop == nullptr) {
            nfatal(t, "invalid context for next", nullptr);
            res = 1;
          } else {
            res = ctx.inf.cur_loop->next_value;
          }
          break;
        case N_Not:
          give_bit(ctx, t, ctx.lay.L.null_bit);
          walk(ctx, child(t, 0), 0, nullptr);
          res = 1;
          break;
        case N_Ret:
          if (child(t, 0)->u[0].ival != translator::FAIL) walk(ctx, child(t, 1), 0, nullptr);
          res = 0;
          break;
        case N_Scan: {
          link_args(t, new_arg_types(ctx, 1));
          int r1 = r;
          if (augmented(child(t, 0))) {
            rtdb::impl_record *a = assign_op(ctx);
            if (r && can_suspend(a)) make_store(ctx, t);
            r1 = can_fail(ctx, a) ? 1 : r;
            link_args(t, new_arg_types(ctx, a ? param_flag_count(a) : 2));
          }
          res = walk(ctx, child(t, 2), r1, nullptr);
          res = walk(ctx, child(t, 1), res, nullptr);
          break;
        }
        case N_Sect: res = walk_sect(ctx, t, r); break;
        default: unknown_kind(t);
      }
  }
  t->may_fail = res;
  return res;
}

}  // namespace

long pass_changes(context &ctx) { return ctx.inf.change_count; }
type_handle *comp_store(context &ctx, int comp_row, int site) {
  return ctx.inf.comp_stores.at(comp_row).at(site);
}
type_handle *field_store(context &ctx, int field) { return ctx.inf.field_stores.at(field); }
type_handle *keyword_vector(context &ctx, int type_row) {
  return ctx.inf.kywd_vectors.at(type_row);
}

const infer_state &begin_inference(context &ctx, bool on) {
  layout_type_bits(ctx);
  ctx.inf.IS = infer_state();
  ctx.inf.IS.on = on;
  ctx.inf.IS.nslots = ctx.lay.L.nglobals + ctx.lay.L.nlocals;
  tv_config cfg;
  cfg.verbosity = ctx.sw.verbosity;
  cfg.changes = &ctx.inf.change_count;
  cfg.full_bits = ctx.lay.L.full_bits;
  for (int t = 0; t < support::NumTypes; t++)
    cfg.groups.push_back({ctx.lay.L.types[t].first, ctx.lay.L.types[t].count});
  tv_init(ctx, on, ctx.lay.L.value_bits, ctx.lay.L.nbits, cfg);
  ctx.inf.cur_loop = nullptr;
  ctx.inf.cur_store = nullptr;
  ctx.inf.cur_infer_proc = nullptr;
  ctx.inf.free_stores = nullptr;
  ctx.inf.change_count = 0;
  ctx.inf.deref_counter = 0;
  ctx.inf.comp_stores.assign(support::NumComps, {});
  ctx.inf.field_stores.clear();
  ctx.inf.kywd_vectors.assign(support::NumTypes, nullptr);
  if (on) {
    for (int c = 0; c < support::NumComps; c++)
      for (int i = 0; i < ctx.lay.L.comps[c].count; i++)
        ctx.inf.comp_stores[c].push_back(tv_new_handle(ctx));
    for (int i = 0; i < ctx.lay.L.nfields; i++) ctx.inf.field_stores.push_back(tv_new_handle(ctx));
    tv_set_bit(ctx, ctx.inf.comp_stores[support::CompLstElem][1],
               ctx.lay.L.string_bit);  // main's arguments
    ctx.inf.any_value = tv_new_handle(ctx);
    tv_add_type(ctx, ctx.inf.any_value, TvAnyValue);
    // Each keyword variable holds any type that its keyword admits.
    for (int t = 0; t < support::NumTypes; t++) {
      if (support::type_spec[t].var_kind != 2) continue;
      ctx.inf.kywd_vectors[t] = tv_new_handle(ctx);
      const char *mask = support::type_spec[t].kywd_types;
      for (int k = 0; mask && k < support::NumTypes && mask[k]; k++)
        if (mask[k] != '.' && support::type_spec[k].var_kind == 0)
          for (int b = 0; b < ctx.lay.L.types[k].count; b++)
            tv_set_bit(ctx, ctx.inf.kywd_vectors[t], ctx.lay.L.types[k].first + b);
    }
  }
  ctx.inf.IS.universal = tv_alc_set(ctx);
  return ctx.inf.IS;
}

type_store *new_store(context &ctx) {
  type_store *s = zalloc_n<type_store>(1);
  s->persistent = 1;
  s->slots = zalloc_n<type_handle *>(static_cast<size_t>(ctx.inf.IS.nslots));
  for (int i = 0; i < ctx.inf.IS.nslots; i++) s->slots[i] = tv_new_handle(ctx);
  return s;
}

type_store *store_get(context &ctx, bool clear) {
  type_store *s = ctx.inf.free_stores;
  if (s) {
    ctx.inf.free_stores = s->link;
    s->link = nullptr;
    if (clear)
      for (int i = 0; i < ctx.inf.IS.nslots; i++)
        tv_clr_range(ctx, s->slots[i], ctx.lay.L.value_bits);
    return s;
  }
  s = zalloc_n<type_store>(1);
  s->slots = zalloc_n<type_handle *>(static_cast<size_t>(ctx.inf.IS.nslots));
  for (int i = 0; i < ctx.inf.IS.nslots; i++) s->slots[i] = tv_new_handle(ctx);
  return s;
}

void release_store(context &ctx, type_store *s) {
  if (s == nullptr || s->persistent) return;
  s->link = ctx.inf.free_stores;
  ctx.inf.free_stores = s;
}

void store_merge(context &ctx, type_store *dst, const type_store *src) {
  if (dst->persistent) {
    for (int i = 0; i < ctx.inf.IS.nslots; i++)
      tv_merge_count(ctx, dst->slots[i], src->slots[i], ctx.lay.L.value_bits);
  } else if (ctx.inf.IS.nslots > 0) {
    store_union(ctx, dst->slots, src->slots, 0, ctx.inf.IS.nslots - 1);
  }
}

namespace {

// One merge of a dereference: a vector already merged in this one is skipped.
void deref_merge(context &ctx, type_handle *to, type_handle *g, bool counted) {
  if (g == nullptr || g->vec->deref_stamp == ctx.inf.deref_counter) return;
  g->vec->deref_stamp = ctx.inf.deref_counter;
  if (counted)
    tv_merge_count(ctx, to, g, ctx.lay.L.value_bits);
  else
    tv_merge(ctx, to, g, ctx.lay.L.value_bits);
}

bool has_bit(context &ctx, const type_handle *h, int bit) {
  return (tv_word(ctx, h, bit / 32) >> (bit % 32)) & 1;
}

// The set bits of h in the group, copied (the store's buffer is shared).
std::vector<int> bits_in(context &ctx, const type_handle *h, const bit_group &g) {
  std::vector<int> v;
  if (g.count <= 0) return v;
  int n = 0;
  const int *b = tv_rng_get(ctx, h, g.first, g.first + g.count - 1, &n);
  v.assign(b, b + n);
  return v;
}

}  // namespace

void deref_type(context &ctx, type_handle *from, type_handle *to, bool counted) {
  using namespace support;
  ++ctx.inf.deref_counter;
  uint32_t changed = tv_union_values(ctx, to, from);
  if (counted) ctx.inf.change_count += changed;
  for (int t = 0; t < NumTypes; t++)
    if (type_spec[t].var_kind == 2 && ctx.lay.L.types[t].count > 0 &&
        has_bit(ctx, from, ctx.lay.L.types[t].first))
      deref_merge(ctx, to, ctx.inf.kywd_vectors[t], counted);
  if (!bits_in(ctx, from, ctx.lay.L.types[TypeTvsubs]).empty() &&
      !has_bit(ctx, to, ctx.lay.L.string_bit)) {
    tv_set_bit(ctx, to, ctx.lay.L.string_bit);
    if (counted) ctx.inf.change_count++;
  }
  for (int b : bits_in(ctx, from, ctx.lay.L.types[TypeTvtbl])) {
    type_handle *trpd = ctx.inf.comp_stores[CompTrpdTbl][b - ctx.lay.L.types[TypeTvtbl].first];
    if (trpd->vec->tbl_stamp == ctx.inf.deref_counter) continue;
    trpd->vec->tbl_stamp = ctx.inf.deref_counter;
    for (int tb : bits_in(ctx, trpd, ctx.lay.L.types[TypeTable])) {
      int site = tb - ctx.lay.L.types[TypeTable].first;
      deref_merge(ctx, to, ctx.inf.comp_stores[CompTblVal][site], counted);
      deref_merge(ctx, to, ctx.inf.comp_stores[CompTblDflt][site], counted);
    }
  }
  // A monitored trapped variable may hold any value.
  if (!bits_in(ctx, from, ctx.lay.L.types[TypeTvmonitored]).empty())
    deref_merge(ctx, to, ctx.inf.any_value, counted);
  for (int c : {int(CompLstElem), int(CompTblVal)})
    for (int b : bits_in(ctx, from, ctx.lay.L.comps[c]))
      deref_merge(ctx, to, ctx.inf.comp_stores[c][b - ctx.lay.L.comps[c].first], counted);
  for (int b : bits_in(ctx, from, {ctx.lay.L.field_start, ctx.lay.L.nfields}))
    deref_merge(ctx, to, ctx.inf.field_stores[b - ctx.lay.L.field_start], counted);
  if (ctx.inf.cur_store)
    for (int b :
         bits_in(ctx, from, {ctx.lay.L.global_start, ctx.lay.L.nglobals + ctx.lay.L.nlocals}))
      deref_merge(ctx, to, ctx.inf.cur_store->slots[b - ctx.lay.L.global_start], counted);
}

void deref_locals(context &ctx, type_handle *from, type_handle *to) {
  using namespace support;
  type_handle t{from->vec};
  for (int b : bits_in(ctx, &t, {ctx.lay.L.local_start, ctx.lay.L.nlocals})) {
    tv_clr_bit(ctx, &t, b);
    if (ctx.inf.cur_store)
      tv_merge(ctx, &t, ctx.inf.cur_store->slots[ctx.lay.L.nglobals + b - ctx.lay.L.local_start],
               ctx.lay.L.value_bits);
  }
  for (int b : bits_in(ctx, &t, ctx.lay.L.types[TypeTvsubs])) {
    type_handle *var = ctx.inf.comp_stores[0][b - ctx.lay.L.types[TypeTvsubs].first];  // str_var
    if (!bits_in(ctx, var, {ctx.lay.L.local_start, ctx.lay.L.nlocals}).empty())
      tv_set_bit(ctx, &t, ctx.lay.L.string_bit);
    if (bits_in(ctx, var, {ctx.lay.L.value_bits, ctx.lay.L.local_start - ctx.lay.L.value_bits})
            .empty())
      tv_clr_bit(ctx, &t, b);
  }
  tv_merge(ctx, to, &t, ctx.lay.L.full_bits);
}

void record_exit(context &ctx, type_handle *value) {
  const proc_infer *pi = proc_info(ctx, ctx.inf.cur_infer_proc);
  if (pi == nullptr) return;
  if (value) deref_locals(ctx, value, pi->result);
  if (ctx.inf.cur_store && ctx.lay.L.nglobals > 0)
    store_union(ctx, pi->exit->slots, ctx.inf.cur_store->slots, 0, ctx.lay.L.nglobals - 1);
}

arg_types *new_arg_types(context &ctx, int n) {
  if (n <= 0) return nullptr;
  arg_types *a = zalloc_n<arg_types>(1);
  a->n = n;
  a->slots = zalloc_n<type_handle *>(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) a->slots[i] = tv_new_handle(ctx);
  return a;
}

int alloc_node_types(context &ctx, ast_node *node, int r, type_handle *shared) {
  return walk(ctx, node, r, shared);
}

const proc_infer *proc_info(context &ctx, const proc_entry *p) {
  auto it = ctx.inf.pinfo.find(p);
  return it == ctx.inf.pinfo.end() ? nullptr : &it->second;
}

ast_node *root_call(context &ctx) { return ctx.inf.root; }

namespace {

bool stop_now(context &ctx) {
  if (!ctx.inf.gave_up &&
      ctx.inf.total_changes + ctx.inf.change_count > ctx.inf.limits.change_limit)
    ctx.inf.gave_up = true;
  return ctx.inf.gave_up;
}

type_store *fresh(context &ctx) { return store_get(ctx, true); }

void rel(context &ctx, type_store *s) {
  if (s && s != ctx.inf.dummy_store) release_store(ctx, s);
}

// X |= Y, counted when X is persistent; nothing for a missing store.
void unite(context &ctx, type_store *x, const type_store *y) {
  if (x && y && x != y) store_merge(ctx, x, y);
}

type_store *copy_store(context &ctx, const type_store *src) {
  type_store *s = store_get(ctx, false);
  for (int i = 0; i < ctx.inf.IS.nslots; i++) s->slots[i]->vec = src->slots[i]->vec;
  return s;
}

void dead(context &ctx) {
  rel(ctx, ctx.inf.cur_store);
  ctx.inf.cur_store = fresh(ctx);
  ctx.inf.fail_store = ctx.inf.dummy_store;
}

void eval(context &ctx, ast_node *t);

// An expression whose failure stays inside: its failure store flows on.
void eval_bounded(context &ctx, ast_node *e) {
  type_store *outer = ctx.inf.fail_store;
  if (e->may_fail) {
    type_store *t = fresh(ctx);
    ctx.inf.fail_store = t;
    eval(ctx, e);
    unite(ctx, ctx.inf.cur_store, t);
    rel(ctx, t);
  } else {
    eval(ctx, e);
  }
  ctx.inf.fail_store = outer;
}

void eval_slist(context &ctx, ast_node *t) {
  std::vector<ast_node *> spine;
  for (;;) {
    spine.clear();
    ast_node *n = child(t, 0);
    while (n->kind == N_Slist) {
      spine.push_back(n);
      n = child(n, 0);
    }
    eval_bounded(ctx, n);
    for (size_t i = spine.size(); i-- > 0;) {
      if (stop_now(ctx)) return;
      eval_bounded(ctx, child(spine[i], 1));
    }
    if (stop_now(ctx)) return;
    ast_node *second = child(t, 1);
    if (second->kind != N_Slist) {
      eval(ctx, second);
      return;
    }
    t = second;
  }
}

int var_slot(context &ctx, const ast_node *t) {
  int b = t->kind == N_Id ? var_bit(ctx, t) : -1;
  return b < 0 ? -1 : b - ctx.lay.L.global_start;
}

void eval_smpl_asgn(context &ctx, ast_node *t) {
  ast_node *x = child(t, 2), *e = child(t, 3);
  eval(ctx, e);
  int slot = var_slot(ctx, x);
  if (slot < 0 || (e->kind == N_SmplAsgn && var_slot(ctx, child(e, 2)) == slot)) return;
  type_handle v{tv_empty(ctx)};
  deref_type(ctx, e->type, &v, false);
  tv_clr_range(ctx, ctx.inf.cur_store->slots[slot], ctx.lay.L.value_bits);
  tv_merge(ctx, ctx.inf.cur_store->slots[slot], &v, ctx.lay.L.value_bits);
}

void eval_if(context &ctx, ast_node *t) {
  type_store *outer = ctx.inf.fail_store, *e = nullptr;
  bool has_else = child(t, 2)->kind != N_Empty;
  if (has_else) ctx.inf.fail_store = e = fresh(ctx);
  eval(ctx, child(t, 0));
  ctx.inf.fail_store = outer;
  eval(ctx, child(t, 1));
  if (!has_else) return;
  type_store *s = t->rstore;
  if (s) unite(ctx, ctx.inf.fail_store, s);
  type_store *then_store = ctx.inf.cur_store;
  ctx.inf.fail_store = outer;
  ctx.inf.cur_store = e;
  eval(ctx, child(t, 2));
  if (s) {
    unite(ctx, ctx.inf.fail_store, s);
    ctx.inf.fail_store = s;
  }
  unite(ctx, ctx.inf.cur_store, then_store);
  rel(ctx, then_store);
}

void eval_alt(context &ctx, ast_node *t) {
  type_store *outer = ctx.inf.fail_store, *s = t->rstore;
  type_store *t2 = fresh(ctx);
  ctx.inf.fail_store = t2;
  eval(ctx, child(t, 0));
  unite(ctx, t2, ctx.inf.cur_store);
  if (s) {
    unite(ctx, s, ctx.inf.cur_store);
    unite(ctx, ctx.inf.fail_store, s);
  }
  type_store *e1 = ctx.inf.cur_store;
  ctx.inf.cur_store = t2;
  ctx.inf.fail_store = outer;
  eval(ctx, child(t, 1));
  unite(ctx, ctx.inf.cur_store, e1);
  rel(ctx, e1);
  if (s) {
    unite(ctx, ctx.inf.fail_store, s);
    ctx.inf.fail_store = s;
  } else {
    ctx.inf.fail_store = ctx.inf.dummy_store;  // nothing after it can fail back into it
  }
}

void eval_not(context &ctx, ast_node *t) {
  type_store *outer = ctx.inf.fail_store, *t2 = fresh(ctx);
  ctx.inf.fail_store = t2;
  eval(ctx, child(t, 0));
  unite(ctx, outer, ctx.inf.cur_store);
  rel(ctx, ctx.inf.cur_store);
  ctx.inf.cur_store = t2;
  ctx.inf.fail_store = outer;
}

void eval_loop(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  loop_ctx lp{fresh(ctx), ctx.inf.fail_store, nullptr, s ? s->link : nullptr,
              ctx.inf.cur_eval_loop};
  ctx.inf.cur_eval_loop = &lp;
  ast_node *e1 = child(t, 1), *e2 = child(t, 2);
  switch (child(t, 0)->u[0].ival) {
    case translator::EVERY:
      eval(ctx, e1);
      lp.next = ctx.inf.fail_store;
      eval(ctx, e2);
      unite(ctx, lp.next, ctx.inf.cur_store);
      break;
    case translator::SUSPEND: {
      eval(ctx, e1);
      record_exit(ctx, e1->type);
      const proc_infer *pi = proc_info(ctx, ctx.inf.cur_infer_proc);
      if (pi && pi->resume_globals)
        for (int i = 0; i < ctx.lay.L.nglobals; i++)
          ctx.inf.cur_store->slots[i]->vec = pi->resume_globals->slots[i]->vec;
      lp.next = ctx.inf.fail_store;
      eval(ctx, e2);
      unite(ctx, lp.next, ctx.inf.cur_store);
      break;
    }
    case translator::REPEAT:
      unite(ctx, ctx.inf.cur_store, s);
      ctx.inf.fail_store = lp.next = s;
      eval(ctx, e1);
      unite(ctx, s, ctx.inf.cur_store);
      break;
    case translator::UNTIL: {
      unite(ctx, ctx.inf.cur_store, s);
      lp.next = s;
      type_store *t2 = fresh(ctx);
      ctx.inf.fail_store = t2;
      eval(ctx, e1);
      unite(ctx, lp.outside, ctx.inf.cur_store);
      rel(ctx, ctx.inf.cur_store);
      ctx.inf.cur_store = t2;
      ctx.inf.fail_store = s;
      eval(ctx, e2);
      unite(ctx, s, ctx.inf.cur_store);
      break;
    }
    default:  // while
      unite(ctx, ctx.inf.cur_store, s);
      lp.next = s;
      eval(ctx, e1);
      ctx.inf.fail_store = s;
      eval(ctx, e2);
      unite(ctx, s, ctx.inf.cur_store);
  }
  rel(ctx, ctx.inf.cur_store);
  ctx.inf.cur_store = lp.brk;
  if (lp.resume) ctx.inf.fail_store = lp.resume;
  ctx.inf.cur_eval_loop = lp.outer;
}

void eval_break(context &ctx, ast_node *t) {
  loop_ctx *l = ctx.inf.cur_eval_loop;
  if (l == nullptr) {  // in a co-expression body: the loop is not this body's
    eval(ctx, child(t, 0));
    dead(ctx);
    return;
  }
  ctx.inf.fail_store = l->outside;
  ctx.inf.cur_eval_loop = l->outer;
  eval(ctx, child(t, 0));
  ctx.inf.cur_eval_loop = l;
  unite(ctx, l->brk, ctx.inf.cur_store);
  if (l->resume) unite(ctx, ctx.inf.fail_store, l->resume);
  dead(ctx);
}

void eval_next(context &ctx) {
  loop_ctx *l = ctx.inf.cur_eval_loop;
  if (l == nullptr) {  // in a co-expression body
    dead(ctx);
    return;
  }
  unite(ctx, l->next ? l->next : ctx.inf.fail_store, ctx.inf.cur_store);
  dead(ctx);
}

// |e: every pass through S feeds the store back to the start of e.
void eval_bar(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  unite(ctx, ctx.inf.fail_store, s);
  unite(ctx, ctx.inf.cur_store, s);
  if (s) ctx.inf.fail_store = s;
  eval(ctx, child(t, 0));
}

// case e of { s1: e1 ... default: ed }: a selector that does not match
// goes on to the next clause; without a default the case fails there.
void eval_case(context &ctx, ast_node *t) {
  type_store *outer = ctx.inf.fail_store, *s = t->rstore, *v = fresh(ctx);
  eval(ctx, child(t, 0));
  auto clause = [&](ast_node *c) {
    if (stop_now(ctx)) return;
    type_store *next = fresh(ctx);
    ctx.inf.fail_store = next;
    eval(ctx, child(c, 0));
    unite(ctx, ctx.inf.fail_store,
          ctx.inf.cur_store);  // the comparison may fail back into the selector
    ctx.inf.fail_store = outer;
    eval(ctx, child(c, 1));
    unite(ctx, v, ctx.inf.cur_store);
    rel(ctx, ctx.inf.cur_store);
    ctx.inf.cur_store = next;
    if (s) unite(ctx, ctx.inf.fail_store, s);
  };
  ast_node *chain = child(t, 1);
  while (chain && chain->kind == N_Clist) {
    clause(child(chain, 1));
    chain = child(chain, 0);
  }
  if (chain) clause(chain);
  if (ast_node *d = child(t, 2)) {
    ctx.inf.fail_store = outer;
    eval(ctx, d);
    unite(ctx, v, ctx.inf.cur_store);
    if (s) unite(ctx, ctx.inf.fail_store, s);
  } else {
    unite(ctx, outer, ctx.inf.cur_store);
  }
  rel(ctx, ctx.inf.cur_store);
  ctx.inf.cur_store = v;
  if (s) ctx.inf.fail_store = s;
}

// e.f: a reference to field f of every record type that e may be and that
// has the field. A name that no declared record has can still be a field
// of a record the run time makes (a row, a file's status, a received
// message): the reference is a variable of unknown kind, as the run time's
// named variables are, and a record without the field is the run-time
// error 207.
void eval_field(context &ctx, ast_node *t) {
  ast_node *name = child(t, 1);
  fld_entry *f = name ? fld_lookup(ctx, name->u[0].str) : nullptr;
  ast_node *e = child(t, 0);
  eval(ctx, e);
  if (stop_now(ctx) || t->args == nullptr) return;
  type_handle *recs = t->args->slots[0];
  deref_type(ctx, e->type, recs, false);
  if (f == nullptr) {
    tv_add_type(ctx, t->type, TvVariable);
    return;
  }
  for (fld_rec_pos *p = f->rlist; p; p = p->next) {
    int bit = ctx.lay.L.types[support::TypeRecord].first + p->rec->rec_num;
    if (ctx.lay.L.types[support::TypeRecord].count > 0 && has_bit(ctx, recs, bit))
      tv_set_bit(ctx, t->type, ctx.lay.L.field_start + record_first_field(ctx, p->rec) + p->index);
  }
}

// e \ n: the limit is evaluated first; a limit of 0 fails at once.
void eval_limit(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  ast_node *e = child(t, 0), *n = child(t, 1);
  eval(ctx, n);
  if (stop_now(ctx)) return;
  if (t->args) deref_type(ctx, n->type, t->args->slots[0], false);
  unite(ctx, ctx.inf.fail_store, ctx.inf.cur_store);
  if (s) unite(ctx, ctx.inf.fail_store, s);
  eval(ctx, e);
  if (s) {
    unite(ctx, ctx.inf.fail_store, s);
    ctx.inf.fail_store = s;
  }
}

// s ? e and s ?:= e.
void eval_scan(context &ctx, ast_node *t) {
  ast_node *subj = child(t, 1), *body = child(t, 2);
  eval(ctx, subj);
  if (stop_now(ctx)) return;
  if (t->args) deref_type(ctx, subj->type, t->args->slots[0], false);
  eval(ctx, body);
  if (stop_now(ctx)) return;
  if (!augmented(child(t, 0))) {
    tv_merge(ctx, t->type, body->type, ctx.lay.L.full_bits);
    return;
  }
  rtdb::impl_record *a = assign_op(ctx);
  if (a == nullptr || t->args == nullptr || t->args->next == nullptr) return;
  abs_eval_op(ctx, a, t, t->args->next, {subj->type, body->type}, t->type);
  op_flow(ctx, a->return_flags, t->rstore);
}

// e[i+:j] and e[i-:j]: the bound's operation first, then the section.
void eval_sect(context &ctx, ast_node *t) {
  rtdb::impl_record *a = t->u[0].op, *p = t->u[1].op;
  ast_node *e = child(t, 2), *i = child(t, 3), *j = child(t, 4);
  for (ast_node *c : {e, i, j}) {
    if (stop_now(ctx)) return;
    eval(ctx, c);
  }
  if (stop_now(ctx) || a == nullptr || t->args == nullptr) return;
  type_handle bound{tv_empty(ctx)};
  type_handle *last = j->type;
  if (p && t->args->next) {
    abs_eval_op(ctx, p, t, t->args->next, {i->type, j->type}, &bound);
    op_flow(ctx, p->return_flags, t->rstore);
    last = &bound;
  }
  abs_eval_op(ctx, a, t, t->args, {e->type, i->type, last}, t->type);
  op_flow(ctx, a->return_flags, t->rstore);
}

// x op:= y: the base operation into the intermediate result, then the
// assignment of that result to x.
void eval_augop(context &ctx, ast_node *t) {
  rtdb::impl_record *a = t->u[0].op, *o = t->u[1].op;
  ast_node *x = child(t, 2), *y = child(t, 3);
  eval(ctx, x);
  if (stop_now(ctx)) return;
  eval(ctx, y);
  if (stop_now(ctx) || a == nullptr || o == nullptr) return;
  arg_types *oargs = t->args, *aargs = oargs ? oargs->next : nullptr;
  abs_eval_op(ctx, o, t, oargs, {x->type, y->type}, t->itype);
  op_flow(ctx, o->return_flags, t->rstore);
  abs_eval_op(ctx, a, t, aargs, {x->type, t->itype}, t->type);
  op_flow(ctx, a->return_flags, t->rstore);
}

// x op:= e for a named variable x: its slot takes the operation's value.
void eval_smpl_aug(context &ctx, ast_node *t) {
  rtdb::impl_record *o = t->u[1].op;
  ast_node *x = child(t, 2), *e = child(t, 3);
  eval(ctx, e);
  if (stop_now(ctx) || o == nullptr) return;
  abs_eval_op(ctx, o, t, t->args, {x->type, e->type}, t->itype);
  op_flow(ctx, o->return_flags, t->rstore);
  int slot = var_slot(ctx, x);
  if (slot < 0) return;
  type_handle v{tv_empty(ctx)};
  deref_type(ctx, t->itype, &v, false);
  tv_clr_range(ctx, ctx.inf.cur_store->slots[slot], ctx.lay.L.value_bits);
  tv_merge(ctx, ctx.inf.cur_store->slots[slot], &v, ctx.lay.L.value_bits);
}

void eval_ret(context &ctx, ast_node *t) {
  if (child(t, 0)->u[0].ival == translator::FAIL) {
    record_exit(ctx, nullptr);
  } else {
    ast_node *e = child(t, 1);
    eval_bounded(ctx, e);
    record_exit(ctx, e->type);
  }
  dead(ctx);
}

void eval(context &ctx, ast_node *t) {
  if (stop_now(ctx)) return;
  switch (t->kind) {
    case N_Cset:
    case N_Empty:
    case N_Id:
    case N_Int:
    case N_Real:
    case N_Str: return;
    case N_Slist: eval_slist(ctx, t); return;
    case N_SmplAsgn: eval_smpl_asgn(ctx, t); return;
    case N_If: eval_if(ctx, t); return;
    case N_Alt: eval_alt(ctx, t); return;
    case N_Not: eval_not(ctx, t); return;
    case N_Loop: eval_loop(ctx, t); return;
    case N_Break: eval_break(ctx, t); return;
    case N_Next: eval_next(ctx); return;
    case N_Ret: eval_ret(ctx, t); return;
    case N_Bar: eval_bar(ctx, t); return;
    case N_Case: eval_case(ctx, t); return;
    case N_Field: eval_field(ctx, t); return;
    case N_Limit: eval_limit(ctx, t); return;
    case N_Scan: eval_scan(ctx, t); return;
    case N_Sect: eval_sect(ctx, t); return;
    case N_Augop: eval_augop(ctx, t); return;
    case N_SmplAug: eval_smpl_aug(ctx, t); return;
    case N_InvOp: abs_eval_invop(ctx, t); return;
    case N_InvProc: abs_eval_invproc(ctx, t); return;
    case N_Invok: abs_eval_invok(ctx, t); return;
    case N_InvRec: abs_eval_invrec(ctx, t); return;
    case N_Apply: abs_eval_apply(ctx, t); return;
    case N_Activat: abs_eval_activat(ctx, t); return;
    case N_Create: abs_eval_create(ctx, t); return;
    default: unknown_kind(t);
  }
}

// Layout, the persistent state of every procedure and the node types.
// Returns whether the passes can run.
bool set_up(context &ctx, bool on) {
  begin_inference(ctx, on);
  begin_call_eval(ctx);
  ctx.inf.pinfo.clear();
  ctx.inf.root = nullptr;
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    if (ctx.inf.IS.on) {
      proc_infer &pi = ctx.inf.pinfo[p];
      pi.result = tv_new_handle(ctx);
      pi.contexts = tv_new_handle(ctx);
      pi.entry = new_store(ctx);
      int nparams = std::abs(p->nargs);
      for (int i = nparams; i < ctx.lay.L.nlocals; i++)
        tv_set_bit(ctx, pi.entry->slots[ctx.lay.L.nglobals + i], ctx.lay.L.null_bit);
      if (p->nargs < 0)
        tv_set_bit(ctx, pi.entry->slots[ctx.lay.L.nglobals + nparams - 1],
                   ctx.lay.L.types[support::TypeList].first + varargs_site(ctx, p));
      if (p->ret_flags & 4) pi.resume_globals = new_store(ctx);
      pi.exit = new_store(ctx);
      pi.slot_table.assign(static_cast<size_t>(ctx.inf.IS.nslots), nullptr);
      for (lsym_entry *chain : p->lhash)
        for (lsym_entry *l = chain; l; l = l->blink) {
          int slot = -1;
          if (l->flags & F_Global)
            slot = global_slot(ctx, l->val.global);
          else if (l->flags & F_Static)
            slot = static_slot(ctx, l);
          else if (local_slot(ctx, l) >= 0)
            slot = ctx.lay.L.nglobals + local_slot(ctx, l);
          if (slot >= 0 && slot < ctx.inf.IS.nslots) pi.slot_table[static_cast<size_t>(slot)] = l;
        }
      if (std::strcmp(p->name, "main") == 0) {
        // main runs in the main co-expression (site 0), which may be
        // activated again from another co-expression.
        tv_set_bit(ctx, pi.contexts, ctx.lay.L.types[support::TypeCoexpr].first);
        ctx.inf.root = main_call_node(ctx, p);
        ctx.inf.root->type = tv_new_handle(ctx);
        child(ctx.inf.root, 2)->type = tv_new_handle(ctx);
        tv_set_bit(ctx, child(ctx.inf.root, 2)->type, ctx.lay.L.types[support::TypeList].first + 1);
        ctx.inf.root->rstore = new_store(ctx);
      }
    }
    p->reachable = ctx.inf.IS.on ? 0 : 1;
    alloc_node_types(ctx, child(p->tree, 1), 0, nullptr);
    alloc_node_types(ctx, child(p->tree, 2), 0, nullptr);
  }
  return ctx.inf.IS.on && ctx.inf.root && error_count() == 0;
}

}  // namespace

// The evaluator's side of the seam with cinfercall.cpp.
void abs_eval_expr(context &ctx, ast_node *t) { eval(ctx, t); }
void abs_eval_bounded(context &ctx, ast_node *e) { eval_bounded(ctx, e); }
const type_layout &type_bits(context &ctx) { return ctx.lay.L; }
const infer_state &inference_state(context &ctx) { return ctx.inf.IS; }
bool infer_stopped(context &ctx) { return stop_now(ctx); }
void count_changes(context &ctx, long n) { ctx.inf.change_count += n; }
int infer_pass_no(context &ctx) { return ctx.inf.pass_no; }
type_store *fresh_store(context &ctx) { return fresh(ctx); }
void rel_store(context &ctx, type_store *s) { rel(ctx, s); }
void unite_stores(context &ctx, type_store *x, const type_store *y) { unite(ctx, x, y); }
type_store *copy_of_store(context &ctx, const type_store *src) { return copy_store(ctx, src); }
void dead_point(context &ctx) { dead(ctx); }
proc_infer *proc_state(context &ctx, const proc_entry *p) {
  auto it = ctx.inf.pinfo.find(p);
  return it == ctx.inf.pinfo.end() ? nullptr : &it->second;
}
void *swap_eval_loop(context &ctx, void *loop) {
  loop_ctx *old = ctx.inf.cur_eval_loop;
  ctx.inf.cur_eval_loop = static_cast<loop_ctx *>(loop);
  return old;
}

void infer_types(context &ctx, const inference_limits &run_limits) {
  ctx.inf.limits = run_limits;
  if (!set_up(ctx, ctx.sw.opt_type_infer != 0)) return;
  ctx.inf.dummy_store = fresh(ctx);
  type_store *initial = fresh(ctx);
  // Each global holds its procedure, record constructor or function, else null.
  for (int i = 0; i < ctx.lay.L.nglobals; i++)
    tv_set_bit(ctx, initial->slots[i], ctx.lay.L.null_bit);
  for (const auto &[g, slot] : global_slots(ctx)) {
    int pb = proc_bit(ctx, g);
    if (pb <= 0) continue;
    tv_set_empty(ctx, initial->slots[slot]);
    tv_set_bit(ctx, initial->slots[slot], ctx.lay.L.types[support::TypeProc].first + pb);
  }
  ctx.inf.change_count = 1;
  ctx.inf.pass_no = 0;
  ctx.inf.total_changes = 0;
  ctx.inf.gave_up = false;
  if (ctx.sw.verbosity > 1) std::fputs("type inferencing: ", stderr);
  type_store *failure = fresh(ctx);
  while (ctx.inf.change_count > 0 && !ctx.inf.gave_up &&
         (ctx.inf.limits.pass_limit < 0 || ctx.inf.pass_no < ctx.inf.limits.pass_limit)) {
    ctx.inf.change_count = 0;
    ctx.inf.pass_no++;
    ctx.inf.cur_store = copy_store(ctx, initial);
    ctx.inf.fail_store = failure;
    ctx.inf.cur_eval_loop = nullptr;
    ctx.inf.cur_infer_proc = nullptr;
    eval(ctx, ctx.inf.root);
    rel(ctx, ctx.inf.cur_store);
    ctx.inf.cur_store = nullptr;
    if (ctx.sw.verbosity == 2) std::fputc('.', stderr);
    if (ctx.sw.verbosity > 2 || ctx.sw.verbosity < 0)
      std::fprintf(stderr, "%s%ld", ctx.inf.pass_no > 1 ? ", " : "", ctx.inf.change_count);
    ctx.inf.total_changes += ctx.inf.change_count;
  }
  if (ctx.sw.verbosity > 1) std::fputc('\n', stderr);
  if (ctx.inf.gave_up) {
    if (ctx.sw.verbosity > 1) std::fputs("too many type changes: type inference is off\n", stderr);
    ctx.sw.opt_type_infer = 0;  // everything is laid out anew, with the fixed sites only
    set_up(ctx, false);
  }
}

}  // namespace tarkc

namespace tarkc {

namespace {}

void record_summary(context &ctx, fld_entry *field, type_handle *type, int *count, int *index,
                    int *other) {
  type_handle t{type->vec};
  *count = 0;
  *index = -1;
  int first = ctx.lay.L.types[support::TypeRecord].first;
  for (fld_rec_pos *p = field->rlist; p; p = p->next) {
    int bit = first + p->rec->rec_num;
    if (ctx.lay.L.types[support::TypeRecord].count == 0 ||
        !((tv_word(ctx, &t, bit / 32) >> (bit % 32)) & 1))
      continue;
    ctx.inf.record_marks.insert(p);
    tv_clr_bit(ctx, &t, bit);
    if (p->index != *index) {
      *index = p->index;
      ++*count;
    }
  }
  *other = tv_has_type(ctx, &t, support::TypeRecord, false);
}

bool take_record_mark(context &ctx, fld_rec_pos *pos) {
  return ctx.inf.record_marks.erase(pos) != 0;
}

int args_typed(const ast_node *node) {
  if (node->args == nullptr) return 1;
  const rtdb::impl_record *op =
      node->kind == N_InvOp || node->kind == N_SmplAug ? node->u[1].op : nullptr;
  if (op == nullptr) return 1;
  int nargs = node->kind == N_InvOp ? static_cast<int>(node->u[0].ival) : 2;
  int k = 0;
  for (int i = 0; i < op->nparams; i++) {
    int f = op->param_flags[i];
    if ((f & rtdb::ParamVarArgs) && i >= nargs) break;
    for (int flag : {rtdb::ParamUnderef, rtdb::ParamDeref})
      if (f & flag) {
        if (k < node->args->n && tv_is_empty(node->args->slots[k])) return 0;
        k++;
      }
  }
  return 1;
}

}  // namespace tarkc
