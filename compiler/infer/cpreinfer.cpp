// The pass between binding and type inference (see cpreinfer.h).
#include "compiler/infer/cpreinfer.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "translator/ttoken.h"

namespace tarkc {

namespace {

// Works out what each expression can do, as Out_Succ and Out_Fail bits, and rewrites calls and
// assignments whose target is known. pre_infer marks candidate globals with F_SmplInv,
// find_assigned takes the mark from those used other than as a callee, and only then does bind
// walk the trees. bind and its helpers call each other and pass down the assignment node in user,
// so that the expression giving the value can set its use flag. loops and proc_flags hold the
// state of the procedure being walked and are reset before each one.
constexpr int Out_Both = Out_Succ | Out_Fail;

// Both must succeed for the pair to succeed; either failing makes it fail.
int combine(int a, int b) { return (a & b & Out_Succ) | ((a | b) & Out_Fail); }

int op_outcome(context &ctx, const rtdb::impl_record *op) {
  // With no operation known, both outcomes have to be allowed for.
  if (op == nullptr) return Out_Both;
  int o = 0;
  if (op->return_flags & rtdb::RetFail) o |= Out_Fail;
  if (op->return_flags & (rtdb::RetReturn | rtdb::RetSuspend)) o |= Out_Succ;
  // Under error conversion a run-time error turns into failure, so an operation that returns or
  // raises an error has outcome 3 with the option and 1 without.
  if (ctx.sw.opt_err_conv && (op->return_flags & rtdb::RetError)) o |= Out_Fail;
  return o;
}

[[noreturn]] void unknown_kind(const ast_node *t) {
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: node type %d unknown\n", t->kind);
  std::exit(1);
}

// The global an identifier is bound to, or null.
gsym_entry *global_of(const ast_node *t) {
  if (t->kind != N_Id || !t->bound || t->u[0].lsym == nullptr) return nullptr;
  lsym_entry *l = t->u[0].lsym;
  return (l->flags & F_Global) ? l->val.global : nullptr;
}

// Stores into the slot that bind_invop cleared, overwriting an earlier flag. Literals never call
// this, so an assignment of a literal keeps 0.
void set_use(ast_node *user, long flag) {
  if (user) user->u[0].ival = flag;
}

bool used_result(const rtdb::impl_record *op) { return op && op->result_used; }

// outcome gathers what the values of breaks can do; user is the loop's own context, handed on to
// those values.
struct loop_rec {
  int outcome;
  ast_node *user;
};
std::vector<loop_rec> loops;
// Bits for ret_flags: 1 for a return that succeeds, 2 for failing, 4 for suspending.
int proc_flags;

int bind(context &ctx, ast_node *t, ast_node *user);

// A sequence: the part of each earlier expression is S when it completes at
// all; only the last expression of the outermost sequence has the context.
// Chains in either direction are followed without recursion.
int bind_slist(context &ctx, ast_node *t, ast_node *user) {
  // Failure of an earlier expression does not stop a sequence, so outcome 3 counts as 1. Outcome 0
  // stays 0, since nothing after it is reached normally.
  auto part = [](int o) { return o ? Out_Succ : 0; };
  int acc = Out_Succ;
  std::vector<ast_node *> spine;
  for (;;) {
    spine.clear();
    ast_node *n = t;
    // Goes down the left chain to the expression that comes first, then the loop below binds the
    // second children on the way back up, in source order.
    while (n->kind == N_Slist) {
      spine.push_back(n);
      n = child(n, 0);
    }
    int o = bind(ctx, n, nullptr);
    for (size_t i = spine.size(); i-- > 1;)
      o = combine(part(o), bind(ctx, child(spine[i], 1), nullptr));
    acc = combine(acc, part(o));
    ast_node *second = child(spine[0], 1);
    // spine[0] was left out of the loop because its second child may be the last expression, the
    // one that gets user. If it is a sequence again, the outer loop takes it up.
    if (second->kind != N_Slist) return combine(acc, bind(ctx, second, user));
    t = second;
  }
}

int bind_invok(context &ctx, ast_node *t, ast_node *user) {
  int n = static_cast<int>(t->u[0].ival);
  int args = Out_Succ;
  for (int i = 0; i < n; i++) args = combine(args, bind(ctx, child(t, 2 + i), nullptr));
  // Has to be looked up before the rewrites below, which replace the callee in slot 1 with a
  // record, operation or procedure.
  gsym_entry *g = global_of(child(t, 1));
  if (g && (g->flags & F_SmplInv)) {
    if (g->flags & F_Record) {
      t->kind = N_InvRec;
      t->u[1].rec = g->val.rec;
      // Building a record cannot fail by itself: failure comes from the arguments, or from
      // converted errors.
      int o = args & Out_Succ;
      if ((args & Out_Fail) || ctx.sw.opt_err_conv) o |= Out_Fail;
      return o;
    }
    if (g->flags & F_Builtin) {
      t->kind = N_InvOp;
      t->u[1].op = g->val.builtin;
      if (used_result(g->val.builtin)) set_use(user, 1);
      return combine(op_outcome(ctx, g->val.builtin), args);
    }
    if (g->flags & F_Proc) {
      t->kind = N_InvProc;
      t->u[1].proc = g->val.proc;
      // Does not look at the callee's ret_flags, which may not be filled in yet at this point of
      // the pass.
      return Out_Both;
    }
  }
  // The callee is still an expression here, so it is bound as well, and nothing is known about the
  // result.
  set_use(user, 1);
  bind(ctx, child(t, 1), nullptr);
  return Out_Both;
}

int bind_invop(context &ctx, ast_node *t, ast_node *user) {
  rtdb::impl_record *op = t->u[1].op;
  int n = static_cast<int>(t->u[0].ival);
  if (op && op->op_symbol && std::strcmp(op->op_symbol, ":=") == 0 && n == 2 &&
      child(t, 2)->kind == N_Id) {
    t->kind = N_SmplAsgn;
    // Slot 0 changes from operand count to use flag, so n had to be read before. Then the right
    // side is bound with this node as user: "x := 5" leaves the flag 0, "x := y" sets it to 2.
    t->u[0].ival = 0;
    return bind(ctx, child(t, 3), t);
  }
  int o = op_outcome(ctx, op);
  for (int i = 0; i < n; i++) o = combine(o, bind(ctx, child(t, 2 + i), nullptr));
  if (used_result(op)) set_use(user, 1);
  return o;
}

int bind_augop(context &ctx, ast_node *t, ast_node *user) {
  rtdb::impl_record *base = t->u[1].op;
  int e = op_outcome(ctx, base);
  if (child(t, 2)->kind == N_Id) {
    rtdb::impl_record *asgn = t->u[0].op;
    (void)asgn;
    t->kind = N_SmplAug;
    // The use flag replaces the assignment operation in slot 0, so slot 0 may no longer be read as
    // an operation once the kind is N_SmplAug.
    t->u[0].ival = used_result(base) ? 1 : 0;
  } else {
    set_use(user, 2);
    e = combine(combine(bind(ctx, child(t, 2), nullptr), e), op_outcome(ctx, t->u[0].op));
  }
  return combine(e, bind(ctx, child(t, 3), nullptr));
}

int bind_case(context &ctx, ast_node *t, ast_node *user) {
  // Only failure of the selector is kept; success has to come from a clause or the default.
  int o = bind(ctx, child(t, 0), nullptr) & Out_Fail;
  auto clause = [&](ast_node *c) {
    bind(ctx, child(c, 0), nullptr);
    o |= bind(ctx, child(c, 1), user);
  };
  ast_node *chain = child(t, 1);
  // Each N_Clist holds a clause in slot 1 and the rest in slot 0; the last link is a bare clause,
  // handled after the loop.
  while (chain && chain->kind == N_Clist) {
    clause(child(chain, 1));
    chain = child(chain, 0);
  }
  if (chain) clause(chain);
  if (child(t, 2))
    o |= bind(ctx, child(t, 2), user);
  else
    o |= Out_Fail;
  return o;
}

int bind_loop(context &ctx, ast_node *t, ast_node *user) {
  // Starts at 0 because only a break can add to it. A repeat without a break therefore never
  // completes normally and answers 0.
  loops.push_back({0, user});
  int o;
  switch (child(t, 0)->u[0].ival) {
    case translator::REPEAT:
      bind(ctx, child(t, 1), nullptr);
      o = loops.back().outcome;
      break;
    case translator::SUSPEND:
      bind(ctx, child(t, 1), nullptr);
      bind(ctx, child(t, 2), nullptr);
      proc_flags |= 4;
      o = loops.back().outcome | Out_Fail;
      break;
    default:  // every, until, while
      bind(ctx, child(t, 1), nullptr);
      bind(ctx, child(t, 2), nullptr);
      o = loops.back().outcome | Out_Fail;
  }
  loops.pop_back();
  return o;
}

int bind(context &ctx, ast_node *t, ast_node *user) {
  switch (t->kind) {
    case N_Activat:  // an exhausted co-expression fails
      set_use(user, 2);
      return combine(bind(ctx, child(t, 2), nullptr), bind(ctx, child(t, 1), nullptr)) | Out_Fail;
    case N_Alt: {
      int l = bind(ctx, child(t, 0), user);
      int r = bind(ctx, child(t, 1), user);
      // If the left side fails the right one is tried, so only the right side's failure counts:
      // left 3 and right 1 give 1.
      return ((l | r) & Out_Succ) | (r & Out_Fail);
    }
    case N_Apply:  // the procedure applied may fail
      set_use(user, 1);
      return combine(bind(ctx, child(t, 1), nullptr), bind(ctx, child(t, 0), nullptr)) | Out_Fail;
    case N_Augop: return bind_augop(ctx, t, user);
    case N_Bar: return bind(ctx, child(t, 0), user);
    case N_Break:
      if (loops.empty()) {
        nfatal(t, "invalid context for break", nullptr);
      } else {
        // The value belongs to the loop: the loop's context, and its own
        // enclosing loops while it is scanned.
        loop_rec rec = loops.back();
        // The loop is off the stack while the value is bound, so a break inside that value applies
        // to the next loop out.
        loops.pop_back();
        rec.outcome |= bind(ctx, child(t, 0), rec.user);
        loops.push_back(rec);
      }
      return 0;
    case N_Case: return bind_case(ctx, t, user);
    // The body runs later as a co-expression, so its outcome does not affect the create.
    case N_Create: bind(ctx, child(t, 0), nullptr); return Out_Succ;
    case N_Cset:
    case N_Empty:
    case N_Int:
    case N_Real:
    case N_Str: return Out_Succ;
    case N_Field: set_use(user, 2); return bind(ctx, child(t, 0), nullptr);
    case N_Id: set_use(user, 2); return Out_Succ;
    case N_If: {
      bind(ctx, child(t, 0), nullptr);
      int o = bind(ctx, child(t, 1), user);
      if (child(t, 2)->kind == N_Empty)
        o |= Out_Fail;
      else
        o |= bind(ctx, child(t, 2), user);
      return o;
    }
    case N_Invok: return bind_invok(ctx, t, user);
    case N_InvOp: return bind_invop(ctx, t, user);
    case N_Limit: {
      int lim = bind(ctx, child(t, 1), nullptr);
      int e = bind(ctx, child(t, 0), user);
      return (e & lim & Out_Succ) | Out_Fail;
    }
    case N_Loop: return bind_loop(ctx, t, user);
    case N_Next: return 0;
    case N_Not: {
      int o = bind(ctx, child(t, 0), nullptr);
      // Swaps the two bits; outcome 0 stays 0.
      return ((o & Out_Fail) ? Out_Succ : 0) | ((o & Out_Succ) ? Out_Fail : 0);
    }
    case N_Ret:
      if (child(t, 0)->u[0].ival == translator::FAIL) {
        proc_flags |= 2;
      } else {
        int o = bind(ctx, child(t, 1), nullptr);
        // A return whose expression may fail makes the procedure fail then, hence both bits.
        proc_flags |= (o & Out_Fail) ? 3 : 1;
      }
      return 0;
    case N_Scan:
      set_use(user, 1);
      return combine(bind(ctx, child(t, 2), nullptr), bind(ctx, child(t, 1), nullptr));
    case N_Sect: {
      rtdb::impl_record *sect = t->u[0].op;
      if (used_result(sect)) set_use(user, 1);
      int o = op_outcome(ctx, sect);
      for (int i = 2; i < 5; i++) o = combine(o, bind(ctx, child(t, i), nullptr));
      return o;
    }
    case N_Slist: return bind_slist(ctx, t, user);
    default: unknown_kind(t);
  }
}

}  // namespace

void find_assigned(ast_node *node, int callee_pos) {
  std::vector<std::pair<ast_node *, int>> work{{node, callee_pos}};
  while (!work.empty()) {
    auto [t, callee] = work.back();
    work.pop_back();
    if (t->kind == N_Id) {
      if (!callee)
        if (gsym_entry *g = global_of(t)) g->flags &= ~F_SmplInv;
      continue;
    }
    bool known = parse_children(t, [&work, t](int slot) {
      // The callee mark goes along with the child, so in "f(f)" the second use alone clears the
      // flag. This relies on calls still being N_Invok, before bind rewrites them.
      work.push_back({child(t, slot), t->kind == N_Invok && slot == 1});
    });
    if (!known) unknown_kind(t);
  }
}

int bind_invocations(context &ctx, ast_node *node, ast_node *user) { return bind(ctx, node, user); }

void pre_infer(context &ctx) {
  if (ctx.sw.opt_debug) return;
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink) {
      if (!(g->flags & (F_Proc | F_Record | F_Builtin)) || (g->flags & F_StrInv)) continue;
      g->flags |= F_SmplInv;
      // A procedure containing a create, and a main with more than one parameter, keep the general
      // form of call.
      if ((g->flags & F_Proc) && g->val.proc &&
          (g->val.proc->has_create ||
           (std::strcmp(g->name, "main") == 0 && std::abs(g->val.proc->nargs) > 1)))
        g->flags &= ~F_SmplInv;
    }
  // A separate pass over the procedures: a use in the last one must clear the flag before calls in
  // the first are bound.
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    find_assigned(child(p->tree, 1), 0);
    find_assigned(child(p->tree, 2), 0);
  }
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    proc_flags = 0;
    loops.clear();
    bind_invocations(ctx, child(p->tree, 1), nullptr);
    // A body that can succeed lets control run off its end, which counts as the procedure failing.
    if (bind_invocations(ctx, child(p->tree, 2), nullptr) & Out_Succ) proc_flags |= 2;
    p->ret_flags = proc_flags;
  }
}

}  // namespace tarkc
