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

// The layout of this run (bound once; the layout is remade in place).
const type_layout &L = current_type_layout();

infer_state IS;
// Bits gained in persistent state during the current pass; infer_types starts another pass as long
// as this ends above zero.
long change_count;

// Callers depend on zeroed memory: store_get, for one, never sets persistent or link on a new
// store. A count of 0 still allocates one element.
template <class T>
T *zalloc_n(size_t n) {
  return static_cast<T *>(support::alloc(static_cast<unsigned>(sizeof(T) * (n ? n : 1))));
}

bool can_fail(context &ctx, const rtdb::impl_record *op) {
  // An unknown operation is taken at its worst: it may fail, and can_suspend says it may suspend.
  if (op == nullptr) return true;
  return (op->return_flags & rtdb::RetFail) ||
         (ctx.sw.opt_err_conv && (op->return_flags & rtdb::RetError));
}
bool can_suspend(const rtdb::impl_record *op) {
  return op == nullptr || (op->return_flags & rtdb::RetSuspend);
}

// A shared handle lets branches write straight into their parent's type, so no merge is needed
// afterwards. With inference off, nodes without a shared handle use the one universal type.
type_handle *handle_for(type_handle *shared) {
  if (shared) return shared;
  return IS.on ? tv_new_handle() : IS.universal;
}

void give_bit(ast_node *t, int bit) {
  // With inference off the handle is the universal one, shared by many nodes, and must not be
  // written. A negative bit stands for a variable without a slot.
  if (IS.on && bit >= 0) tv_set_bit(t->type, bit);
}

void make_store(ast_node *t) {
  // Several conditions may ask for a store on one node; the first creates it and later requests
  // keep it.
  if (IS.on && t->rstore == nullptr) t->rstore = new_store();
}

void link_args(ast_node *t, arg_types *a) {
  if (a == nullptr) return;
  // Sets are appended, so the order of the calls decides which set is t->args and which is
  // t->args->next when the evaluators read them.
  arg_types **pp = &t->args;
  while (*pp) pp = &(*pp)->next;
  *pp = a;
}

// Describes the loop around the node being walked, held in walk_loop's stack frame.
struct alloc_loop {
  // Whether something after the loop may fail back into it; break operands are walked with this
  // value.
  int r;
  // Collects the answers of break operands, as failure in one of them leaves the loop as a whole.
  int breaks;
  // The answer of a next: 1 in the control expression of every and suspend, where it acts as a
  // failure there, and 0 elsewhere.
  int next_value;
  type_handle *result;
  alloc_loop *outer;
};
alloc_loop *cur_loop;

int walk(context &ctx, ast_node *t, int r, type_handle *shared);

// Arguments from the last to the first, each with the result of the one
// after it.
int walk_args_back(context &ctx, ast_node *t, int first_slot, int n, int r) {
  for (int i = n - 1; i >= 0; i--) r = walk(ctx, child(t, first_slot + i), r, nullptr);
  return r;
}

// Bit of a named variable, or -1 if it has none. Globals and statics share one range and locals
// come after it: with global_start 40, 3 globals and local_start 43, local slot 1 is bit 44, and
// store slot 44 - 40 = 4.
int var_bit(const ast_node *t) {
  if (!t->bound || t->u[0].lsym == nullptr) return -1;
  lsym_entry *l = t->u[0].lsym;
  if (l->flags & F_Global) {
    int s = global_slot(l->val.global);
    return s < 0 ? -1 : L.global_start + s;
  }
  if (l->flags & F_Static) {
    int s = static_slot(l);
    return s < 0 ? -1 : L.global_start + s;
  }
  int s = local_slot(l);
  return s < 0 ? -1 : L.local_start + s;
}

[[noreturn]] void unknown_kind(const ast_node *t) {
  // Flushing first keeps earlier output ahead of the message when both streams go to the same
  // place.
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: node type %d unknown\n", t->kind);
  std::exit(1);
}

// A sequence chain: each first expression is bounded (walked with 0); the
// last second expression gets r and the shared handle, and every node of
// the chain shares its result.
int walk_slist(context &ctx, ast_node *t, int r, type_handle *shared) {
  // chain holds sequences nested in second parts, spine those nested in first parts, so long
  // sequences need no deep recursion. For ((a; b); c) the spine holds the inner node: a is walked,
  // then b, then c with the caller's r.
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
        // The last expression alone gives the value, so every node in the chain takes its handle
        // and its answer.
        c->type = second->type;
        c->may_fail = res;
      }
      return res;
    }
    t = second;
  }
}

// Returns whether the loop can fail. Repeat ends only through break, so it starts from 0; while
// takes the answer of its control expression; the other kinds start from 1. Break answers are
// added to that.
int walk_loop(context &ctx, ast_node *t, int r) {
  t->type = handle_for(nullptr);
  alloc_loop lp{r, 0, 0, t->type, cur_loop};
  cur_loop = &lp;
  int c = 1;
  switch (child(t, 0)->u[0].ival) {
    case translator::EVERY:
    case translator::SUSPEND:
      lp.next_value = 1;
      // The control expression is resumed after each round, so it is walked with 1 even when
      // nothing resumes the loop.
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
  cur_loop = lp.outer;
  if (IS.on) {
    make_store(t);
    // The second store serves failures that come back into a break's result. It hangs on link,
    // which is free for this because persistent stores never enter the free list.
    if (r) t->rstore->link = new_store();
  }
  return lp.breaks | c;
}

int walk_case(context &ctx, ast_node *t, int r) {
  if (r) make_store(t);
  int res = walk(ctx, child(t, 0), 0, nullptr);
  auto clause = [&](ast_node *c) {
    // A selector whose value does not match is resumed for its next one, hence 1.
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
  // Without a default the case fails when nothing matches.
  return 1;
}

// The assignment runs after the operation, so it is looked at first: if it can fail, it resumes
// the operation even when nothing resumes the node.
int walk_augop(context &ctx, ast_node *t, int r, type_handle *shared) {
  rtdb::impl_record *a = t->u[0].op, *o = t->u[1].op;
  int r1 = r;
  bool skip = false;
  if (r) {
    if (can_suspend(a)) make_store(t);
    r1 = can_fail(ctx, a) ? 1 : r;
  } else if (can_fail(ctx, a)) {
    r1 = 1;
  } else {
    r1 = 0;
    // Nothing can resume the operation here, so it needs no store even if it may suspend.
    skip = true;
  }
  if (!skip && can_suspend(o)) make_store(t);
  int r2 = can_fail(ctx, o) ? 1 : r1;
  int res = walk(ctx, child(t, 3), r2, nullptr);
  res = walk(ctx, child(t, 2), res, shared);
  t->type = child(t, 2)->type;
  t->itype = handle_for(nullptr);
  // The operation's argument types go first and the assignment's second; eval_augop reads them in
  // that order.
  link_args(t, new_arg_types(o ? param_flag_count(o) : 0));
  link_args(t, new_arg_types(a ? param_flag_count(a) : 0));
  return res;
}

int walk_sect(context &ctx, ast_node *t, int r) {
  rtdb::impl_record *a = t->u[0].op, *p = t->u[1].op;
  if (r && can_suspend(a)) make_store(t);
  int r1 = can_fail(ctx, a) ? 1 : r, r2 = r1;
  // p computes the end of the section before a runs, so a failure of a falls back into p, and a
  // failure of p into the operands.
  if (p) {
    if (r1 && can_suspend(p)) make_store(t);
    r2 = can_fail(ctx, p) ? 1 : r1;
  }
  link_args(t, new_arg_types(a ? param_flag_count(a) : 0));
  if (p) link_args(t, new_arg_types(param_flag_count(p)));
  int res = walk(ctx, child(t, 4), r2, nullptr);
  res = walk(ctx, child(t, 3), res, nullptr);
  return walk(ctx, child(t, 2), res, nullptr);
}

// Goes against evaluation order. r tells whether something later may fail back into t, and the
// return value tells whether failure may pass from t to what ran before it. Nodes that can be
// resumed get a persistent store on the way; the answer is kept in may_fail for eval_bounded.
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
      // Made whatever r is, since |e starts e over and eval_bar feeds this store back to its
      // beginning.
      make_store(t);
      break;
    case N_Limit:
      walk(ctx, child(t, 0), r, shared);
      t->type = child(t, 0)->type;
      // The limit is walked with 1 because running out of the count fails back into it; that
      // answer, and not the expression's own, becomes the node's.
      res = walk(ctx, child(t, 1), 1, nullptr);
      make_store(t);
      link_args(t, new_arg_types(1));
      break;
    case N_SmplAsgn:
      res = walk(ctx, child(t, 3), r, nullptr);
      res = walk(ctx, child(t, 2), res, shared);
      t->type = child(t, 2)->type;
      break;
    case N_SmplAug: {
      rtdb::impl_record *op = t->u[1].op;
      if (r && can_suspend(op)) make_store(t);
      int r1 = can_fail(ctx, op) ? 1 : r;
      res = walk(ctx, child(t, 3), r1, nullptr);
      res = walk(ctx, child(t, 2), res, shared);
      t->type = child(t, 2)->type;
      t->itype = handle_for(nullptr);
      link_args(t, new_arg_types(op ? param_flag_count(op) : 0));
      break;
    }
    case N_Augop: res = walk_augop(ctx, t, r, shared); break;
    default:
      t->type = handle_for(shared);
      switch (t->kind) {
        case N_Activat:
          link_args(t, new_arg_types(2));
          if (augmented(child(t, 0))) link_args(t, new_arg_types(2));
          res = walk(ctx, child(t, 2), 1, nullptr);
          res = walk(ctx, child(t, 1), res, nullptr);
          break;
        case N_Alt:
          if (r) make_store(t);
          res = walk(ctx, child(t, 0), r, t->type) | walk(ctx, child(t, 1), r, t->type);
          break;
        case N_Apply:
          make_store(t);
          // The callee is not known yet, so there is room for the largest argument list of any
          // operation.
          link_args(t, new_arg_types(ctx.sym.max_param_flags));
          res = walk(ctx, child(t, 1), 1, nullptr);
          res = walk(ctx, child(t, 0), res, nullptr);
          break;
        case N_Break:
          if (cur_loop == nullptr) {
            nfatal(t, "invalid context for break", nullptr);
            res = 0;
            break;
          } else {
            alloc_loop *loop = cur_loop;
            // A break or next inside the operand belongs to the loop further out, so this loop is
            // taken off while the operand is walked.
            cur_loop = loop->outer;
            loop->breaks |= walk(ctx, child(t, 0), loop->r, loop->result);
            cur_loop = loop;
            // Control never goes on past a break, so no failure can pass back through it.
            res = 0;
          }
          break;
        case N_Case: res = walk_case(ctx, t, r); break;
        case N_Create:
          walk(ctx, child(t, 0), 1, nullptr);
          // The bit is the first co-expression bit plus this node's site, or plus 0 when no sites
          // were assigned.
          give_bit(t, L.types[support::TypeCoexpr].first + (t->sites ? t->sites[0] : 0));
          break;
        case N_Cset: give_bit(t, L.cset_bit); break;
        case N_Empty: give_bit(t, L.null_bit); break;
        case N_Int: give_bit(t, L.integer_bit); break;
        case N_Real: give_bit(t, L.real_bit); break;
        case N_Str: give_bit(t, L.string_bit); break;
        case N_Id: give_bit(t, var_bit(t)); break;
        case N_Field:
          res = walk(ctx, child(t, 0), r, nullptr);
          link_args(t, new_arg_types(1));
          break;
        case N_If:
          walk(ctx, child(t, 0), 0, nullptr);
          res = walk(ctx, child(t, 1), r, t->type);
          if (child(t, 2)->kind == N_Empty) {
            // Without an else part a failing control expression fails the if, whatever the then
            // part answers.
            res = 1;
          } else {
            // Only with two branches does a resumption have to be passed on to either; this store
            // receives it.
            if (r) make_store(t);
            res |= walk(ctx, child(t, 2), r, t->type);
          }
          break;
        case N_Invok: {
          if (!IS.on) rewrite_method_call(ctx, t);
          if (r) make_store(t);
          link_args(t, new_arg_types(ctx.sym.max_param_flags));
          int n = static_cast<int>(t->u[0].ival);
          res = walk_args_back(ctx, t, 2, n, 1);
          res = walk(ctx, child(t, 1), res, nullptr);
          break;
        }
        case N_InvOp: {
          rtdb::impl_record *op = t->u[1].op;
          if (r && can_suspend(op)) make_store(t);
          link_args(t, new_arg_types(op ? param_flag_count(op) : 0));
          // Arguments are resumed if the operation can fail; otherwise they only see what follows
          // the node.
          res =
              walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival), can_fail(ctx, op) ? 1 : r);
          break;
        }
        case N_InvProc: {
          int flags = t->u[1].proc->ret_flags;
          if (r && (flags & 4)) make_store(t);
          res = walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival), (flags & 2) ? 1 : r);
          break;
        }
        case N_InvRec:
          res = walk_args_back(ctx, t, 2, static_cast<int>(t->u[0].ival),
                               ctx.sw.opt_err_conv ? 1 : r);
          break;
        case N_Loop: res = walk_loop(ctx, t, r); break;
        case N_Next:
          if (cur_loop == nullptr) {
            nfatal(t, "invalid context for next", nullptr);
            res = 1;
          } else {
            res = cur_loop->next_value;
          }
          break;
        case N_Not:
          give_bit(t, L.null_bit);
          walk(ctx, child(t, 0), 0, nullptr);
          res = 1;
          break;
        case N_Ret:
          if (child(t, 0)->u[0].ival != translator::FAIL) walk(ctx, child(t, 1), 0, nullptr);
          res = 0;
          break;
        case N_Scan: {
          // The first set holds the subject; an augmented scan adds a second set for the
          // assignment, which eval_scan finds through next.
          link_args(t, new_arg_types(1));
          int r1 = r;
          if (augmented(child(t, 0))) {
            rtdb::impl_record *a = assign_op(ctx);
            if (r && can_suspend(a)) make_store(t);
            r1 = can_fail(ctx, a) ? 1 : r;
            link_args(t, new_arg_types(a ? param_flag_count(a) : 2));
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

// What each variable may hold at the point evaluation has reached. Evaluators replace and release
// it, so no pointer to it should be kept across a call to eval.
type_store *cur_store;
proc_entry *cur_infer_proc;

namespace {
// One handle for each kind of component and each creation site; all values made at one site share
// it.
std::vector<std::vector<type_handle *>> comp_stores;
std::vector<type_handle *> field_stores;
std::vector<type_handle *> kywd_vectors;
// Released temporary stores, chained through link for store_get to reuse.
type_store *free_stores;
// Marks one dereference. A vector stamped with the current number has been merged already, and
// raising the number clears all marks at once.
uint64_t deref_counter;
type_handle *any_value;  // every value bit
}  // namespace

long pass_changes() { return change_count; }
type_handle *comp_store(int comp_row, int site) { return comp_stores.at(comp_row).at(site); }
type_handle *field_store(int field) { return field_stores.at(field); }
type_handle *keyword_vector(int type_row) { return kywd_vectors.at(type_row); }

const infer_state &begin_inference(context &ctx, bool on) {
  // Must come first: the slot counts, bit ranges and vector sizes below are all read from the
  // layout.
  layout_type_bits(ctx);
  IS = infer_state();
  IS.on = on;
  IS.nslots = L.nglobals + L.nlocals;
  tv_config cfg;
  cfg.verbosity = ctx.sw.verbosity;
  cfg.changes = &change_count;
  cfg.full_bits = L.full_bits;
  for (int t = 0; t < support::NumTypes; t++)
    cfg.groups.push_back({L.types[t].first, L.types[t].count});
  tv_init(on, L.value_bits, L.nbits, cfg);
  cur_loop = nullptr;
  cur_store = nullptr;
  cur_infer_proc = nullptr;
  free_stores = nullptr;
  change_count = 0;
  deref_counter = 0;
  comp_stores.assign(support::NumComps, {});
  field_stores.clear();
  kywd_vectors.assign(support::NumTypes, nullptr);
  if (on) {
    for (int c = 0; c < support::NumComps; c++)
      for (int i = 0; i < L.comps[c].count; i++) comp_stores[c].push_back(tv_new_handle());
    for (int i = 0; i < L.nfields; i++) field_stores.push_back(tv_new_handle());
    // Site 1 among lists is the argument list of main, the same site set_up gives to the root
    // call.
    tv_set_bit(comp_stores[support::CompLstElem][1], L.string_bit);  // main's arguments
    any_value = tv_new_handle();
    tv_add_type(any_value, TvAnyValue);
    // Each keyword variable holds any type that its keyword admits.
    for (int t = 0; t < support::NumTypes; t++) {
      if (support::type_spec[t].var_kind != 2) continue;
      kywd_vectors[t] = tv_new_handle();
      // One character for each type row, '.' meaning not admitted. The string may be shorter than
      // the number of types, so its end stops the loop as well.
      const char *mask = support::type_spec[t].kywd_types;
      for (int k = 0; mask && k < support::NumTypes && mask[k]; k++)
        if (mask[k] != '.' && support::type_spec[k].var_kind == 0)
          for (int b = 0; b < L.types[k].count; b++)
            tv_set_bit(kywd_vectors[t], L.types[k].first + b);
    }
  }
  IS.universal = tv_alc_set();
  return IS;
}

// Persistent stores keep what they learn from pass to pass. Merges into them are counted, and
// release_store leaves them alone.
type_store *new_store() {
  type_store *s = zalloc_n<type_store>(1);
  s->persistent = 1;
  s->slots = zalloc_n<type_handle *>(static_cast<size_t>(IS.nslots));
  for (int i = 0; i < IS.nslots; i++) s->slots[i] = tv_new_handle();
  return s;
}

// With clear false a reused store still holds old contents, so the caller must overwrite every
// slot, as copy_store does.
type_store *store_get(bool clear) {
  type_store *s = free_stores;
  if (s) {
    free_stores = s->link;
    s->link = nullptr;
    if (clear)
      for (int i = 0; i < IS.nslots; i++) tv_clr_range(s->slots[i], L.value_bits);
    return s;
  }
  s = zalloc_n<type_store>(1);
  s->slots = zalloc_n<type_handle *>(static_cast<size_t>(IS.nslots));
  for (int i = 0; i < IS.nslots; i++) s->slots[i] = tv_new_handle();
  return s;
}

void release_store(type_store *s) {
  // Persistent stores pass through unharmed, so callers need not check. A temporary store must be
  // released only once, or the list would hand it to two holders.
  if (s == nullptr || s->persistent) return;
  s->link = free_stores;
  free_stores = s;
}

void store_merge(type_store *dst, const type_store *src) {
  // Only growth in persistent stores can call for another pass; merging into a temporary one is
  // not counted.
  if (dst->persistent) {
    for (int i = 0; i < IS.nslots; i++) tv_merge_count(dst->slots[i], src->slots[i], L.value_bits);
  } else if (IS.nslots > 0) {
    store_union(dst->slots, src->slots, 0, IS.nslots - 1);
  }
}

namespace {

// One merge of a dereference: a vector already merged in this one is skipped.
void deref_merge(type_handle *to, type_handle *g, bool counted) {
  // The stamp sits on the vector and not on the handle, so two handles sharing a vector cost one
  // merge.
  if (g == nullptr || g->vec->deref_stamp == deref_counter) return;
  g->vec->deref_stamp = deref_counter;
  if (counted)
    tv_merge_count(to, g, L.value_bits);
  else
    tv_merge(to, g, L.value_bits);
}

// Bits lie in 32-bit words: bit 70 is bit 6 of word 2.
bool has_bit(const type_handle *h, int bit) { return (tv_word(h, bit / 32) >> (bit % 32)) & 1; }

// The set bits of h in the group, copied (the store's buffer is shared).
std::vector<int> bits_in(const type_handle *h, const bit_group &g) {
  std::vector<int> v;
  if (g.count <= 0) return v;
  int n = 0;
  const int *b = tv_rng_get(h, g.first, g.first + g.count - 1, &n);
  v.assign(b, b + n);
  return v;
}

}  // namespace

// Adds to 'to' the values read through 'from': plain values are copied, and each kind of variable
// adds what it may hold. Counted is for persistent targets, so that their growth leads to another
// pass.
void deref_type(type_handle *from, type_handle *to, bool counted) {
  using namespace support;
  ++deref_counter;
  uint32_t changed = tv_union_values(to, from);
  if (counted) change_count += changed;
  for (int t = 0; t < NumTypes; t++)
    if (type_spec[t].var_kind == 2 && L.types[t].count > 0 && has_bit(from, L.types[t].first))
      deref_merge(to, kywd_vectors[t], counted);
  // Reading a substring variable gives a string, whatever variable lies under it.
  if (!bits_in(from, L.types[TypeTvsubs]).empty() && !has_bit(to, L.string_bit)) {
    tv_set_bit(to, L.string_bit);
    if (counted) change_count++;
  }
  // A table element variable leads to its tables, and each table gives both its stored values and
  // its default, since the key may be absent. The separate stamp keeps a table set from being
  // expanded twice.
  for (int b : bits_in(from, L.types[TypeTvtbl])) {
    type_handle *trpd = comp_stores[CompTrpdTbl][b - L.types[TypeTvtbl].first];
    if (trpd->vec->tbl_stamp == deref_counter) continue;
    trpd->vec->tbl_stamp = deref_counter;
    for (int tb : bits_in(trpd, L.types[TypeTable])) {
      int site = tb - L.types[TypeTable].first;
      deref_merge(to, comp_stores[CompTblVal][site], counted);
      deref_merge(to, comp_stores[CompTblDflt][site], counted);
    }
  }
  // A monitored trapped variable may hold any value.
  if (!bits_in(from, L.types[TypeTvmonitored]).empty()) deref_merge(to, any_value, counted);
  for (int c : {int(CompLstElem), int(CompTblVal)})
    for (int b : bits_in(from, L.comps[c]))
      deref_merge(to, comp_stores[c][b - L.comps[c].first], counted);
  for (int b : bits_in(from, {L.field_start, L.nfields}))
    deref_merge(to, field_stores[b - L.field_start], counted);
  // Named variables are read from the current store, so the result depends on where in the program
  // the dereference stands.
  if (cur_store)
    for (int b : bits_in(from, {L.global_start, L.nglobals + L.nlocals}))
      deref_merge(to, cur_store->slots[b - L.global_start], counted);
}

// Prepares a value that leaves its procedure. References to locals are replaced by what the locals
// hold now, while references to globals, elements and fields stay references.
void deref_locals(type_handle *from, type_handle *to) {
  using namespace support;
  // Works on a handle of its own that starts with from's vector; from itself must keep its type.
  type_handle t{from->vec};
  for (int b : bits_in(&t, {L.local_start, L.nlocals})) {
    tv_clr_bit(&t, b);
    if (cur_store) tv_merge(&t, cur_store->slots[L.nglobals + b - L.local_start], L.value_bits);
  }
  for (int b : bits_in(&t, L.types[TypeTvsubs])) {
    type_handle *var = comp_stores[0][b - L.types[TypeTvsubs].first];  // str_var
    if (!bits_in(var, {L.local_start, L.nlocals}).empty()) tv_set_bit(&t, L.string_bit);
    // The substring variable stays only if the variable under it may be something other than a
    // local; one over locals alone leaves just the string bit.
    if (bits_in(var, {L.value_bits, L.local_start - L.value_bits}).empty()) tv_clr_bit(&t, b);
  }
  tv_merge(to, &t, L.full_bits);
}

// A null value records a failure: no result is added, but the globals still reach the caller.
void record_exit(type_handle *value) {
  const proc_infer *pi = proc_info(cur_infer_proc);
  if (pi == nullptr) return;
  if (value) deref_locals(value, pi->result);
  // Globals occupy the first slots of each store, so this range leaves the locals out.
  if (cur_store && L.nglobals > 0)
    store_union(pi->exit->slots, cur_store->slots, 0, L.nglobals - 1);
}

arg_types *new_arg_types(int n) {
  if (n <= 0) return nullptr;
  arg_types *a = zalloc_n<arg_types>(1);
  a->n = n;
  a->slots = zalloc_n<type_handle *>(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) a->slots[i] = tv_new_handle();
  return a;
}

int alloc_node_types(context &ctx, ast_node *node, int r, type_handle *shared) {
  return walk(ctx, node, r, shared);
}

namespace {
// Pointers and references into this map stay valid while entries are added, so they can be held
// until set_up clears it.
std::unordered_map<const proc_entry *, proc_infer> pinfo;
ast_node *root;
}  // namespace

const proc_infer *proc_info(const proc_entry *p) {
  auto it = pinfo.find(p);
  return it == pinfo.end() ? nullptr : &it->second;
}

ast_node *root_call() { return root; }

// Where control goes if the next expression fails. Evaluating an expression that can be resumed
// may leave its own store here, so that later failures flow back into it.
type_store *fail_store;
// Takes the flow from points that nothing reaches. It is shared, so rel refuses to release it.
type_store *dummy_store;

namespace {

// The state of one pass: the current and failure stores, the loop being
// evaluated, the arguments of the call being evaluated.
int pass_no;
long total_changes;
bool gave_up;
inference_limits limits;  // the run's, from infer_types

// The evaluation counterpart of alloc_loop, held in eval_loop's stack frame.
struct loop_ctx {
  // brk gathers the stores at breaks and becomes the store after the loop; outside is the failure
  // store around the loop; next is null while the control expression of every or suspend runs;
  // resume may be null.
  type_store *brk, *outside, *next, *resume;
  loop_ctx *outer;
};
loop_ctx *cur_eval_loop;

// Once set, gave_up stays set and each eval returns at once, leaving stores and types half done.
// With a limit of 1000 and 900 changes from earlier passes, the 101st change of this pass stops
// the run.
bool stop_now() {
  if (!gave_up && total_changes + change_count > limits.change_limit) gave_up = true;
  return gave_up;
}

type_store *fresh() { return store_get(true); }

void rel(type_store *s) {
  if (s && s != dummy_store) release_store(s);
}

// X |= Y, counted when X is persistent; nothing for a missing store.
void unite(type_store *x, const type_store *y) {
  if (x && y && x != y) store_merge(x, y);
}

type_store *copy_store(const type_store *src) {
  type_store *s = store_get(false);
  // Shares vectors and copies no bits, so a copy is cheap; later changes must go through handles
  // and not touch the vector directly.
  for (int i = 0; i < IS.nslots; i++) s->slots[i]->vec = src->slots[i]->vec;
  return s;
}

// For points after break, next and return: an empty store adds nothing where it is merged, and
// failures from here go to the dummy.
void dead() {
  rel(cur_store);
  cur_store = fresh();
  fail_store = dummy_store;
}

void eval(context &ctx, ast_node *t);

// An expression whose failure stays inside: its failure store flows on.
void eval_bounded(context &ctx, ast_node *e) {
  type_store *outer = fail_store;
  if (e->may_fail) {
    type_store *t = fresh();
    fail_store = t;
    eval(ctx, e);
    // Execution goes on after success and after failure alike, so both stores meet. The outer
    // failure store is put back because nothing later may resume the expression.
    unite(cur_store, t);
    rel(t);
  } else {
    eval(ctx, e);
  }
  fail_store = outer;
}

// Takes sequences in the same order as walk_slist; each expression but the last is bounded.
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
      if (stop_now()) return;
      eval_bounded(ctx, child(spine[i], 1));
    }
    if (stop_now()) return;
    ast_node *second = child(t, 1);
    if (second->kind != N_Slist) {
      eval(ctx, second);
      return;
    }
    t = second;
  }
}

int var_slot(const ast_node *t) {
  int b = t->kind == N_Id ? var_bit(t) : -1;
  return b < 0 ? -1 : b - L.global_start;
}

void eval_smpl_asgn(context &ctx, ast_node *t) {
  ast_node *x = child(t, 2), *e = child(t, 3);
  eval(ctx, e);
  int slot = var_slot(x);
  // In x := x := e the inner assignment has already set the slot.
  if (slot < 0 || (e->kind == N_SmplAsgn && var_slot(child(e, 2)) == slot)) return;
  // The value is collected before the slot is cleared, because for x := x it comes from that very
  // slot. Clearing replaces the old types: a slot holding string becomes integer after x := 1.
  type_handle v{tv_empty()};
  deref_type(e->type, &v, false);
  tv_clr_range(cur_store->slots[slot], L.value_bits);
  tv_merge(cur_store->slots[slot], &v, L.value_bits);
}

void eval_if(context &ctx, ast_node *t) {
  type_store *outer = fail_store, *e = nullptr;
  bool has_else = child(t, 2)->kind != N_Empty;
  // Failure of the control expression leads to the else part, so its failure store becomes the
  // store that part starts from.
  if (has_else) fail_store = e = fresh();
  eval(ctx, child(t, 0));
  fail_store = outer;
  eval(ctx, child(t, 1));
  if (!has_else) return;
  type_store *s = t->rstore;
  // A later failure arrives in s and goes on to wherever the then part can be resumed. What
  // reaches s after this merge takes effect in the next pass, which its counted growth brings
  // about.
  if (s) unite(fail_store, s);
  type_store *then_store = cur_store;
  fail_store = outer;
  cur_store = e;
  eval(ctx, child(t, 2));
  if (s) {
    unite(fail_store, s);
    // From here on failures enter the if through s.
    fail_store = s;
  }
  unite(cur_store, then_store);
  rel(then_store);
}

void eval_alt(context &ctx, ast_node *t) {
  type_store *outer = fail_store, *s = t->rstore;
  // The store at the start of the second alternative: failures inside the first end up here, and
  // so does its final store, for when its result is rejected later.
  type_store *t2 = fresh();
  fail_store = t2;
  eval(ctx, child(t, 0));
  unite(t2, cur_store);
  if (s) {
    unite(s, cur_store);
    unite(fail_store, s);
  }
  type_store *e1 = cur_store;
  cur_store = t2;
  fail_store = outer;
  eval(ctx, child(t, 1));
  unite(cur_store, e1);
  rel(e1);
  if (s) {
    unite(fail_store, s);
    fail_store = s;
  } else {
    fail_store = dummy_store;  // nothing after it can fail back into it
  }
}

// Swaps the outcomes: the operand's success flows to the outer failure store, and its failures
// become the store that execution goes on with.
void eval_not(context &ctx, ast_node *t) {
  type_store *outer = fail_store, *t2 = fresh();
  fail_store = t2;
  eval(ctx, child(t, 0));
  unite(outer, cur_store);
  rel(cur_store);
  cur_store = t2;
  fail_store = outer;
}

// Each pass evaluates the body once. For repeat, until and while, the persistent store s stands
// for the loop head: it is merged in at the start and receives the store at the end of the body.
// If it grew, the next pass carries the change round the loop.
void eval_loop(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  loop_ctx lp{fresh(), fail_store, nullptr, s ? s->link : nullptr, cur_eval_loop};
  cur_eval_loop = &lp;
  ast_node *e1 = child(t, 1), *e2 = child(t, 2);
  switch (child(t, 0)->u[0].ival) {
    case translator::EVERY:
      eval(ctx, e1);
      // After e1, fail_store is where e1 is resumed, so the end of the body, a failure in it and a
      // next all lead there.
      lp.next = fail_store;
      eval(ctx, e2);
      unite(lp.next, cur_store);
      break;
    case translator::SUSPEND: {
      eval(ctx, e1);
      record_exit(e1->type);
      // The caller runs between the suspension and the resumption and may assign globals, so their
      // slots are replaced by those seen at resumption. Locals are untouched.
      const proc_infer *pi = proc_info(cur_infer_proc);
      if (pi && pi->resume_globals)
        for (int i = 0; i < L.nglobals; i++)
          cur_store->slots[i]->vec = pi->resume_globals->slots[i]->vec;
      lp.next = fail_store;
      eval(ctx, e2);
      unite(lp.next, cur_store);
      break;
    }
    case translator::REPEAT:
      unite(cur_store, s);
      fail_store = lp.next = s;
      eval(ctx, e1);
      unite(s, cur_store);
      break;
    case translator::UNTIL: {
      unite(cur_store, s);
      lp.next = s;
      type_store *t2 = fresh();
      fail_store = t2;
      eval(ctx, e1);
      // Success of the control expression ends an until loop, and the loop then fails; its
      // failure, gathered in t2, leads into the body.
      unite(lp.outside, cur_store);
      rel(cur_store);
      cur_store = t2;
      fail_store = s;
      eval(ctx, e2);
      unite(s, cur_store);
      break;
    }
    default:  // while
      unite(cur_store, s);
      lp.next = s;
      // The failure store is still the outer one here, so a failing control expression makes the
      // whole loop fail.
      eval(ctx, e1);
      fail_store = s;
      eval(ctx, e2);
      unite(s, cur_store);
  }
  rel(cur_store);
  // Only a break gets past a loop with success. Without one this store is empty and adds nothing
  // further on.
  cur_store = lp.brk;
  if (lp.resume) fail_store = lp.resume;
  cur_eval_loop = lp.outer;
}

void eval_break(context &ctx, ast_node *t) {
  loop_ctx *l = cur_eval_loop;
  if (l == nullptr) {  // in a co-expression body: the loop is not this body's
    eval(ctx, child(t, 0));
    dead();
    return;
  }
  // The operand runs outside the loop: its failure is the loop's failure, and a break inside it
  // concerns the next loop out.
  fail_store = l->outside;
  cur_eval_loop = l->outer;
  eval(ctx, child(t, 0));
  cur_eval_loop = l;
  unite(l->brk, cur_store);
  // Failure after the loop reaches resume and is passed on to where this break's operand can be
  // resumed.
  if (l->resume) unite(fail_store, l->resume);
  dead();
}

void eval_next() {
  loop_ctx *l = cur_eval_loop;
  if (l == nullptr) {  // in a co-expression body
    dead();
    return;
  }
  unite(l->next ? l->next : fail_store, cur_store);
  dead();
}

// |e: every pass through S feeds the store back to the start of e.
void eval_bar(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  // The repetition ends when a round of e gives no result, so the outer failure store must see s
  // too.
  unite(fail_store, s);
  unite(cur_store, s);
  if (s) fail_store = s;
  eval(ctx, child(t, 0));
}

// case e of { s1: e1 ... default: ed }: a selector that does not match
// goes on to the next clause; without a default the case fails there.
void eval_case(context &ctx, ast_node *t) {
  // v gathers the stores at the end of the clause bodies and becomes the store after the case.
  type_store *outer = fail_store, *s = t->rstore, *v = fresh();
  eval(ctx, child(t, 0));
  auto clause = [&](ast_node *c) {
    if (stop_now()) return;
    type_store *next = fresh();
    fail_store = next;
    eval(ctx, child(c, 0));
    unite(fail_store, cur_store);  // the comparison may fail back into the selector
    fail_store = outer;
    eval(ctx, child(c, 1));
    unite(v, cur_store);
    rel(cur_store);
    // The next clause starts from everything that led to a mismatch in this one.
    cur_store = next;
    if (s) unite(fail_store, s);
  };
  ast_node *chain = child(t, 1);
  while (chain && chain->kind == N_Clist) {
    clause(child(chain, 1));
    chain = child(chain, 0);
  }
  if (chain) clause(chain);
  if (ast_node *d = child(t, 2)) {
    fail_store = outer;
    eval(ctx, d);
    unite(v, cur_store);
    if (s) unite(fail_store, s);
  } else {
    unite(outer, cur_store);
  }
  rel(cur_store);
  cur_store = v;
  if (s) fail_store = s;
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
  if (stop_now() || t->args == nullptr) return;
  type_handle *recs = t->args->slots[0];
  deref_type(e->type, recs, false);
  if (f == nullptr) {
    tv_add_type(t->type, TvVariable);
    return;
  }
  for (fld_rec_pos *p = f->rlist; p; p = p->next) {
    // For a record type in recs, the field's bit is field_start plus the record's first field plus
    // the index: 300 + 5 + 2 = 307.
    int bit = L.types[support::TypeRecord].first + p->rec->rec_num;
    if (L.types[support::TypeRecord].count > 0 && has_bit(recs, bit))
      tv_set_bit(t->type, L.field_start + record_first_field(p->rec) + p->index);
  }
}

// e \ n: the limit is evaluated first; a limit of 0 fails at once.
void eval_limit(context &ctx, ast_node *t) {
  type_store *s = t->rstore;
  ast_node *e = child(t, 0), *n = child(t, 1);
  eval(ctx, n);
  if (stop_now()) return;
  if (t->args) deref_type(n->type, t->args->slots[0], false);
  unite(fail_store, cur_store);
  // A failure after the node comes in through s. It ends at the limit's failure store when the
  // count is used up, and otherwise resumes e, which the merge after e covers.
  if (s) unite(fail_store, s);
  eval(ctx, e);
  if (s) {
    unite(fail_store, s);
    fail_store = s;
  }
}

// s ? e and s ?:= e.
void eval_scan(context &ctx, ast_node *t) {
  ast_node *subj = child(t, 1), *body = child(t, 2);
  eval(ctx, subj);
  if (stop_now()) return;
  if (t->args) deref_type(subj->type, t->args->slots[0], false);
  eval(ctx, body);
  if (stop_now()) return;
  if (!augmented(child(t, 0))) {
    tv_merge(t->type, body->type, L.full_bits);
    return;
  }
  rtdb::impl_record *a = assign_op(ctx);
  if (a == nullptr || t->args == nullptr || t->args->next == nullptr) return;
  // Both operand types go in as they are, so the assignment operation decides what the subject
  // variable takes and what the scan gives.
  abs_eval_op(ctx, a, t, t->args->next, {subj->type, body->type}, t->type);
  op_flow(a->return_flags, t->rstore);
}

// e[i+:j] and e[i-:j]: the bound's operation first, then the section.
void eval_sect(context &ctx, ast_node *t) {
  rtdb::impl_record *a = t->u[0].op, *p = t->u[1].op;
  ast_node *e = child(t, 2), *i = child(t, 3), *j = child(t, 4);
  for (ast_node *c : {e, i, j}) {
    if (stop_now()) return;
    eval(ctx, c);
  }
  if (stop_now() || a == nullptr || t->args == nullptr) return;
  type_handle bound{tv_empty()};
  type_handle *last = j->type;
  if (p && t->args->next) {
    // Uses the second argument set, which walk_sect linked after the one for the section
    // operation.
    abs_eval_op(ctx, p, t, t->args->next, {i->type, j->type}, &bound);
    op_flow(p->return_flags, t->rstore);
    last = &bound;
  }
  abs_eval_op(ctx, a, t, t->args, {e->type, i->type, last}, t->type);
  op_flow(a->return_flags, t->rstore);
}

// x op:= y: the base operation into the intermediate result, then the
// assignment of that result to x.
void eval_augop(context &ctx, ast_node *t) {
  rtdb::impl_record *a = t->u[0].op, *o = t->u[1].op;
  ast_node *x = child(t, 2), *y = child(t, 3);
  eval(ctx, x);
  if (stop_now()) return;
  eval(ctx, y);
  if (stop_now() || a == nullptr || o == nullptr) return;
  arg_types *oargs = t->args, *aargs = oargs ? oargs->next : nullptr;
  abs_eval_op(ctx, o, t, oargs, {x->type, y->type}, t->itype);
  op_flow(o->return_flags, t->rstore);
  abs_eval_op(ctx, a, t, aargs, {x->type, t->itype}, t->type);
  op_flow(a->return_flags, t->rstore);
}

// x op:= e for a named variable x: its slot takes the operation's value.
void eval_smpl_aug(context &ctx, ast_node *t) {
  rtdb::impl_record *o = t->u[1].op;
  ast_node *x = child(t, 2), *e = child(t, 3);
  eval(ctx, e);
  if (stop_now() || o == nullptr) return;
  abs_eval_op(ctx, o, t, t->args, {x->type, e->type}, t->itype);
  op_flow(o->return_flags, t->rstore);
  int slot = var_slot(x);
  if (slot < 0) return;
  // As in a simple assignment, the new value is complete before the old one is cleared, and it
  // replaces the old types.
  type_handle v{tv_empty()};
  deref_type(t->itype, &v, false);
  tv_clr_range(cur_store->slots[slot], L.value_bits);
  tv_merge(cur_store->slots[slot], &v, L.value_bits);
}

void eval_ret(context &ctx, ast_node *t) {
  if (child(t, 0)->u[0].ival == translator::FAIL) {
    record_exit(nullptr);
  } else {
    ast_node *e = child(t, 1);
    // The expression of a return cannot be resumed from outside, so its failure stays here and
    // flows into the recorded exit.
    eval_bounded(ctx, e);
    record_exit(e->type);
  }
  dead();
}

void eval(context &ctx, ast_node *t) {
  if (stop_now()) return;
  switch (t->kind) {
    case N_Cset:
    case N_Empty:
    case N_Id:
    case N_Int:
    case N_Real:
    // Leaves got their types when the nodes were set up, and they change no store.
    case N_Str: return;
    case N_Slist: eval_slist(ctx, t); return;
    case N_SmplAsgn: eval_smpl_asgn(ctx, t); return;
    case N_If: eval_if(ctx, t); return;
    case N_Alt: eval_alt(ctx, t); return;
    case N_Not: eval_not(ctx, t); return;
    case N_Loop: eval_loop(ctx, t); return;
    case N_Break: eval_break(ctx, t); return;
    case N_Next: eval_next(); return;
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
    case N_Create: abs_eval_create(t); return;
    default: unknown_kind(t);
  }
}

// Layout, the persistent state of every procedure and the node types.
// Returns whether the passes can run.
bool set_up(context &ctx, bool on) {
  begin_inference(ctx, on);
  begin_call_eval(ctx);
  pinfo.clear();
  root = nullptr;
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    if (IS.on) {
      proc_infer &pi = pinfo[p];
      pi.result = tv_new_handle();
      pi.contexts = tv_new_handle();
      pi.entry = new_store();
      // A negative count marks a variable argument list, whose last parameter is a list: nargs -3
      // gives three parameters, the list in local slot 2, and null in the locals from slot 3 on.
      int nparams = std::abs(p->nargs);
      for (int i = nparams; i < L.nlocals; i++)
        tv_set_bit(pi.entry->slots[L.nglobals + i], L.null_bit);
      if (p->nargs < 0)
        tv_set_bit(pi.entry->slots[L.nglobals + nparams - 1],
                   L.types[support::TypeList].first + varargs_site(p));
      if (p->ret_flags & 4) pi.resume_globals = new_store();
      pi.exit = new_store();
      // Maps a store slot back to the symbol that this procedure knows it by; slots it has no name
      // for stay null.
      pi.slot_table.assign(static_cast<size_t>(IS.nslots), nullptr);
      for (lsym_entry *chain : p->lhash)
        for (lsym_entry *l = chain; l; l = l->blink) {
          int slot = -1;
          if (l->flags & F_Global)
            slot = global_slot(l->val.global);
          else if (l->flags & F_Static)
            slot = static_slot(l);
          else if (local_slot(l) >= 0)
            slot = L.nglobals + local_slot(l);
          if (slot >= 0 && slot < IS.nslots) pi.slot_table[static_cast<size_t>(slot)] = l;
        }
      if (std::strcmp(p->name, "main") == 0) {
        // main runs in the main co-expression (site 0), which may be
        // activated again from another co-expression.
        tv_set_bit(pi.contexts, L.types[support::TypeCoexpr].first);
        root = main_call_node(ctx, p);
        root->type = tv_new_handle();
        child(root, 2)->type = tv_new_handle();
        tv_set_bit(child(root, 2)->type, L.types[support::TypeList].first + 1);
        root->rstore = new_store();
      }
    }
    // With inference off, every procedure counts as reachable.
    p->reachable = IS.on ? 0 : 1;
    // Procedure parts are walked with 0, as nothing in the tree fails back into them.
    alloc_node_types(ctx, child(p->tree, 1), 0, nullptr);
    alloc_node_types(ctx, child(p->tree, 2), 0, nullptr);
  }
  return IS.on && root && error_count() == 0;
}

}  // namespace

// The evaluator's side of the seam with cinfercall.cpp.
void abs_eval_expr(context &ctx, ast_node *t) { eval(ctx, t); }
void abs_eval_bounded(context &ctx, ast_node *e) { eval_bounded(ctx, e); }
const type_layout &type_bits() { return L; }
const infer_state &inference_state() { return IS; }
bool infer_stopped() { return stop_now(); }
void count_changes(long n) { change_count += n; }
int infer_pass_no() { return pass_no; }
type_store *fresh_store() { return fresh(); }
void rel_store(type_store *s) { rel(s); }
void unite_stores(type_store *x, const type_store *y) { unite(x, y); }
type_store *copy_of_store(const type_store *src) { return copy_store(src); }
void dead_point() { dead(); }
proc_infer *proc_state(const proc_entry *p) {
  auto it = pinfo.find(p);
  return it == pinfo.end() ? nullptr : &it->second;
}
// Gives the caller the old loop as an opaque pointer, so it can cut off the loops around a body
// and put them back afterwards.
void *swap_eval_loop(void *loop) {
  loop_ctx *old = cur_eval_loop;
  cur_eval_loop = static_cast<loop_ctx *>(loop);
  return old;
}

void infer_types(context &ctx, const inference_limits &run_limits) {
  limits = run_limits;
  // Runs even with inference off, because the nodes still need their types and may_fail answers.
  if (!set_up(ctx, ctx.sw.opt_type_infer != 0)) return;
  dummy_store = fresh();
  type_store *initial = fresh();
  // Each global holds its procedure, record constructor or function, else null.
  for (int i = 0; i < L.nglobals; i++) tv_set_bit(initial->slots[i], L.null_bit);
  for (const auto &[g, slot] : global_slots()) {
    int pb = proc_bit(g);
    if (pb <= 0) continue;
    // A global bound to a procedure starts with only that procedure; the null bit set above must
    // go.
    tv_set_empty(initial->slots[slot]);
    tv_set_bit(initial->slots[slot], L.types[support::TypeProc].first + pb);
  }
  // Any value above zero, so that the first pass runs.
  change_count = 1;
  pass_no = 0;
  total_changes = 0;
  gave_up = false;
  if (ctx.sw.verbosity > 1) std::fputs("type inferencing: ", stderr);
  type_store *failure = fresh();
  // Each pass starts from the same initial globals, while persistent stores, node types and
  // component types keep growing. A pass that adds nothing is the fixed point. A negative pass
  // limit means no limit.
  while (change_count > 0 && !gave_up && (limits.pass_limit < 0 || pass_no < limits.pass_limit)) {
    change_count = 0;
    pass_no++;
    cur_store = copy_store(initial);
    fail_store = failure;
    cur_eval_loop = nullptr;
    cur_infer_proc = nullptr;
    eval(ctx, root);
    rel(cur_store);
    cur_store = nullptr;
    if (ctx.sw.verbosity == 2) std::fputc('.', stderr);
    if (ctx.sw.verbosity > 2 || ctx.sw.verbosity < 0)
      std::fprintf(stderr, "%s%ld", pass_no > 1 ? ", " : "", change_count);
    total_changes += change_count;
  }
  if (ctx.sw.verbosity > 1) std::fputc('\n', stderr);
  if (gave_up) {
    if (ctx.sw.verbosity > 1) std::fputs("too many type changes: type inference is off\n", stderr);
    ctx.sw.opt_type_infer = 0;  // everything is laid out anew, with the fixed sites only
    // The types gathered so far are incomplete, so all of it is rebuilt with every node at the
    // universal type.
    set_up(ctx, false);
  }
}

}  // namespace tarkc

namespace tarkc {

namespace {
// Record positions seen by record_summary; take_record_mark answers true once for each and removes
// it.
std::unordered_set<const fld_rec_pos *> record_marks;
}

// Tells how a field reference can be resolved for the records in type: the count goes up whenever
// the index differs from the one before, so indexes 0, 0, 2 give count 2 and index 2. No match
// leaves 0 and -1.
void record_summary(fld_entry *field, type_handle *type, int *count, int *index, int *other) {
  type_handle t{type->vec};
  *count = 0;
  *index = -1;
  int first = L.types[support::TypeRecord].first;
  for (fld_rec_pos *p = field->rlist; p; p = p->next) {
    int bit = first + p->rec->rec_num;
    if (L.types[support::TypeRecord].count == 0 || !((tv_word(&t, bit / 32) >> (bit % 32)) & 1))
      continue;
    record_marks.insert(p);
    // Handled records are removed from the private copy, so what is left for 'other' is record
    // types without the field.
    tv_clr_bit(&t, bit);
    if (p->index != *index) {
      *index = p->index;
      ++*count;
    }
  }
  *other = tv_has_type(&t, support::TypeRecord, false);
}

bool take_record_mark(fld_rec_pos *pos) { return record_marks.erase(pos) != 0; }

// Returns 0 if some argument slot is still empty, meaning that no value was ever seen for it.
// Nodes without argument types or an operation record answer 1.
int args_typed(const ast_node *node) {
  if (node->args == nullptr) return 1;
  const rtdb::impl_record *op =
      node->kind == N_InvOp || node->kind == N_SmplAug ? node->u[1].op : nullptr;
  if (op == nullptr) return 1;
  int nargs = node->kind == N_InvOp ? static_cast<int>(node->u[0].ival) : 2;
  int k = 0;
  for (int i = 0; i < op->nparams; i++) {
    int f = op->param_flags[i];
    // A variable parameter with no argument given has an empty slot for good reason and must not
    // count.
    if ((f & rtdb::ParamVarArgs) && i >= nargs) break;
    // A parameter takes one slot for each of the two flags it has: with both on the first and one
    // on the second, the slots are 0, 1 and 2.
    for (int flag : {rtdb::ParamUnderef, rtdb::ParamDeref})
      if (f & flag) {
        if (k < node->args->n && tv_is_empty(node->args->slots[k])) return 0;
        k++;
      }
  }
  return 1;
}

}  // namespace tarkc
