// Result lifetimes: one walk over a procedure's trees that numbers every node
// and records how long its result and its inner temporaries must live, so
// that temporaries can be shared between values whose lives cannot overlap.
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/ccode.h"
#include "rtgen/db/dbformat.h"

namespace tarkc {

// Counts down: a node takes its number before its parts are walked, and operands are walked from
// the last to the first, so a node stands above its own parts and a later operand above an earlier
// one. Starting from 0, a sequence of two leaves gets -1, its second part -2 and its first part
// -3.
int last_position = 0;

namespace {

// Reserved-word token numbers of loop and return keywords.
enum : long { Tok_Every = 271, Tok_Repeat = 284, Tok_Return = 285, Tok_Suspend = 287 };

// One entry for each loop being walked. It lives in mark_loop's own stack frame, so loop_top must
// be put back before that frame ends.
struct loop_scope {
  // Handed with loop_life to the operand of a break, whose result becomes the result of the loop.
  ast_node *bound;
  // Set when the operand of some break can be resumed; the loop then answers that it can be
  // resumed too.
  int resumable;
  ast_node *loop_life;
  // Set only while the control expression of every or suspend is walked. There a next acts like a
  // failure and names itself as the resuming node.
  int next_resumes;
  loop_scope *prev;
};

loop_scope *loop_top = nullptr;

bool several(long most) { return most > 1 || most == -2; }

// The product of two result counts, -2 standing for no limit.
long count_product(long a, long b) {
  // Zero wins over no limit: 0 with -2 gives 0, while 1 with -2 gives -2. This test must precede
  // the product, where -2 would count as a plain number.
  if (a == -2 || b == -2) return (a == 0 || b == 0) ? 0 : -2;
  return a * b;
}

void walk(context &ctx, ast_node *child, ast_node *life, ast_node *bound, ast_node **e, int *r) {
  // The lifetime has to be in place before the walk, because the child may copy its own
  // result_life to its parts.
  child->result_life = life;
  mark_lifetimes(ctx, child, bound, e, r);
}

void walk_ignored(context &ctx, ast_node *child, ast_node *life, ast_node *bound) {
  ast_node *e;
  int r;
  walk(ctx, child, life, bound, &e, &r);
}

void with_seq(context &ctx, ast_node *node, const rtdb::impl_record *op, int first, int count,
              ast_node *bound, ast_node **e, int *r) {
  // Without an operation record the node counts as giving exactly one result and not being
  // resumable.
  if (op)
    mark_children(ctx, node, op->min_result, op->max_result, op->resumable, first, count, bound, e,
                  r);
  else
    mark_children(ctx, node, 1, 1, 0, first, count, bound, e, r);
}

// Least and most of two operations as one (augmented assignment, sections).
void combined(const rtdb::impl_record *a, const rtdb::impl_record *b, long *least, long *most,
              int *res) {
  *least = a ? a->min_result : 1;
  *most = a ? a->max_result : 1;
  *res = a ? a->resumable : 0;
  // Each result of the first operation can meet each result of the second, so the counts multiply:
  // 0 to 1 results with 1 to unlimited gives 0 to unlimited.
  if (b) {
    *least = count_product(*least, b->min_result);
    *most = count_product(*most, b->max_result);
    *res = *res || b->resumable;
  }
}

bool is_empty(ast_node *n) { return !n || n->kind == N_Empty; }

// The higher position of two nodes (the first on a tie).
ast_node *later_walked_first(ast_node *a, ast_node *b) { return b->position > a->position ? b : a; }

// A selected body delivers the result of the case, so bodies inherit its lifetime and bound. A
// selector matters only within its clause, which serves as both its lifetime and its bound.
void mark_case(context &ctx, ast_node *node, ast_node *bound, ast_node **out_e, int *out_r) {
  ast_node *res = bound;
  int resumable = 0;
  auto body = [&](ast_node *expr) {
    ast_node *e;
    int r;
    walk(ctx, expr, node->result_life, bound, &e, &r);
    // With no bound from outside, a body that names a resuming node makes the case itself the
    // answer.
    if (!bound && e) res = node;
    resumable = resumable || r;
  };
  ast_node *list = child(node, 1);
  while (list) {
    ast_node *clause = list->kind == N_Clist ? child(list, 1) : list;
    body(child(clause, 1));
    walk_ignored(ctx, child(clause, 0), clause, clause);
    list = list->kind == N_Clist ? child(list, 0) : nullptr;
  }
  // Without a default the case fails when no selector matches, so it can resume what was evaluated
  // before it.
  if (ast_node *dflt = child(node, 2))
    body(dflt);
  else if (!bound)
    res = node;
  ast_node *e;
  int r;
  walk(ctx, child(node, 0), node, nullptr, &e, &r);
  if (e && !res) res = e;
  *out_e = res;
  *out_r = resumable;
}

// Both branches deliver to the same place and get the node's lifetime and bound. The control
// expression is walked last, with no lifetime and no bound, as its result is dropped.
void mark_if(context &ctx, ast_node *node, ast_node *bound, ast_node **out_e, int *out_r) {
  ast_node *res;
  int resumable;
  walk(ctx, child(node, 1), node->result_life, bound, &res, &resumable);
  bool no_else = is_empty(child(node, 2));
  if (!no_else) {
    ast_node *e2;
    int r2;
    walk(ctx, child(node, 2), node->result_life, bound, &e2, &r2);
    if (e2 && !res) {
      res = e2;
    } else if (e2 && res) {
      res = later_walked_first(res, e2);
      // Without a bound both answers lie inside the node and so below it: with the node at -5 and
      // answers -6 and -9, the node is chosen. An outside bound at -2 stands above the node and is
      // kept.
      if (node->position > res->position) res = node;
    }
    resumable = resumable || r2;
  }
  ast_node *e0;
  int r0;
  walk(ctx, child(node, 0), nullptr, nullptr, &e0, &r0);
  // With no else part, a failing control expression makes the whole if fail, so its resuming node
  // counts when the then part named none.
  if (no_else && e0 && !res) res = e0;
  *out_e = res;
  *out_r = resumable;
}

void mark_loop(context &ctx, ast_node *node, ast_node *bound, ast_node **out_e, int *out_r) {
  // The scope copies the loop's bound and lifetime for its breaks; it must be pushed before any
  // part is walked and popped after the last.
  loop_scope scope{bound, 0, node->result_life, 0, loop_top};
  loop_top = &scope;
  long keyword = child(node, 0)->u[0].ival;
  switch (keyword) {
    case Tok_Every:
    case Tok_Suspend:
      walk_ignored(ctx, child(node, 2), nullptr, nullptr);
      scope.next_resumes = 1;
      // The control expression is resumed after each round of the body, hence the loop as its
      // bound. Only suspend uses the produced value, so only there does it get a lifetime.
      walk_ignored(ctx, child(node, 1), keyword == Tok_Suspend ? node : nullptr, node);
      break;
    case Tok_Repeat: walk_ignored(ctx, child(node, 1), nullptr, nullptr); break;
    default:  // while, until
      walk_ignored(ctx, child(node, 2), nullptr, nullptr);
      walk_ignored(ctx, child(node, 1), nullptr, nullptr);
      break;
  }
  *out_e = bound ? bound : node;
  *out_r = scope.resumable;
  loop_top = scope.prev;
}

}  // namespace

// Operands are walked from last to first, and each receives as bound the resuming node that its
// right neighbour answered. Results: the node that may resume what precedes this one, and whether
// this node can itself be resumed.
void mark_children(context &ctx, ast_node *node, long least, long most, int resumable_op, int first,
                   int count, ast_node *bound, ast_node **resume, int *resumable) {
  ast_node *inner, *c;
  bool fold;
  if (bound) {
    // An operation that can give another result needs its temporaries until the bound; otherwise
    // they are free once the node is done.
    inner = (resumable_op || several(most)) ? bound : node;
    c = bound;
    fold = true;
  } else if (least == 0) {
    // The operation may fail and then resumes its own operands, so the node acts as their bound.
    inner = c = node;
    fold = true;
  } else {
    // Nothing resumes the operands from here; only an operand that can fail may still become the
    // bound of those to its left.
    inner = node;
    c = nullptr;
    fold = false;
  }
  node->inner_life = inner;
  int out = 0;
  ast_node *target = node;
  int gen = 0;
  for (int i = first + count - 1; i >= first; i--) {
    ast_node *ch = child(node, i);
    ch->result_life = target;
    ch->later_gen = gen;
    ast_node *e;
    int r;
    mark_lifetimes(ctx, ch, c, &e, &r);
    // In f(a, g()) with a bound B and a resumable g(), g's result lives until the node, but a's
    // must live until B: resuming g runs the call again with the same a.
    if (bound && r) target = bound;
    if (fold) gen = gen || r;
    out = out || r;
    c = e;
  }
  *resume = c;
  *resumable = several(most) ? 1 : out;
}

namespace {

// One node that is no statement list.
void mark_node(context &ctx, ast_node *node, ast_node *bound, ast_node **resume, int *resumable);

}  // namespace

void mark_lifetimes(context &ctx, ast_node *node, ast_node *bound, ast_node **resume,
                    int *resumable) {
  // A sequence's second part is walked first with the sequence's lifetime,
  // bound and answers; its first part last, without a bound and with its
  // answers unused. Chains nested either way (the parser nests them in the
  // second part) are followed here rather than by nesting calls: the first
  // parts wait on a stack, innermost on top.
  ast_node *unused_e;
  int unused_r;
  // For a; (b; c) the two sequences get -1 and -2, c gets -3, then b is popped and gets -4 and a
  // gets -5. Only c fills in the caller's answers.
  std::vector<ast_node *> firsts;
  for (;;) {
    while (node->kind == N_Slist) {
      node->position = --last_position;
      ast_node *second = child(node, 1);
      second->result_life = node->result_life;
      firsts.push_back(child(node, 0));
      node = second;
    }
    mark_node(ctx, node, bound, resume, resumable);
    if (firsts.empty()) return;
    node = firsts.back();
    firsts.pop_back();
    node->result_life = nullptr;
    bound = nullptr;
    resume = &unused_e;
    resumable = &unused_r;
  }
}

namespace {

void mark_node(context &ctx, ast_node *node, ast_node *bound, ast_node **resume, int *resumable) {
  node->position = --last_position;
  ast_node *e = nullptr;
  int r = 0;
  // Read only when called, because for N_Augop and N_Sect the same u[0] holds an operation instead
  // of a count.
  auto n = [node] { return static_cast<int>(node->u[0].ival); };
  switch (node->kind) {
    case N_Cset:
    case N_Empty:
    case N_Id:
    case N_Int:
    case N_Real:
    // A leaf cannot fail or be resumed, so whatever may resume it passes straight through to what
    // was evaluated before.
    case N_Str: e = bound; break;
    case N_Activat: mark_children(ctx, node, 0, 1, 0, 1, 2, bound, &e, &r); break;
    case N_Apply: mark_children(ctx, node, 0, -2, 1, 0, 2, bound, &e, &r); break;
    // Slot 1 holds the callee expression and the arguments follow it, hence one more than the
    // count: 3 arguments take slots 1 to 4.
    case N_Invok: mark_children(ctx, node, 0, -2, 1, 1, n() + 1, bound, &e, &r); break;
    case N_InvOp: with_seq(ctx, node, node->u[1].op, 2, n(), bound, &e, &r); break;
    case N_InvProc: {
      // Bit 2 means the procedure may fail, so the least count is 0; bit 4 means it may suspend,
      // so the most is unlimited.
      int flags = node->u[1].proc ? node->u[1].proc->ret_flags : 0;
      mark_children(ctx, node, (flags & 2) ? 0 : 1, (flags & 4) ? -2 : 1, (flags & 4) ? 1 : 0, 2,
                    n(), bound, &e, &r);
      break;
    }
    case N_InvRec:
      // With error conversion on, a constructor may fail, which lowers the least count to 0.
      mark_children(ctx, node, ctx.sw.opt_err_conv ? 0 : 1, 1, 1, 2, n(), bound, &e, &r);
      break;
    case N_Augop: {
      long least, most;
      int res;
      combined(node->u[0].op, node->u[1].op, &least, &most, &res);
      mark_children(ctx, node, least, most, res, 2, 2, bound, &e, &r);
      break;
    }
    case N_SmplAug: with_seq(ctx, node, node->u[1].op, 2, 2, bound, &e, &r); break;
    case N_Sect: {
      long least, most;
      int res;
      combined(node->u[0].op, node->u[1].op, &least, &most, &res);
      mark_children(ctx, node, least, most, res, 2, 3, bound, &e, &r);
      break;
    }
    case N_Alt: {
      ast_node *e0;
      int r0;
      walk(ctx, child(node, 1), node->result_life, bound, &e, &r);
      walk(ctx, child(node, 0), node->result_life, bound, &e0, &r0);
      // A resumed alternation can still go to its second part, so it counts as resumable whatever
      // the parts say. The second part alone supplies the resuming node, since failure leaves the
      // alternation through it.
      r = 1;
      break;
    }
    case N_Bar:
      node->inner_life = bound ? bound : node;
      walk(ctx, child(node, 0), node->result_life, bound, &e, &r);
      r = 1;
      break;
    case N_Limit: {
      node->inner_life = bound ? bound : node;
      ast_node *e0;
      int r0, r1;
      walk(ctx, child(node, 0), node->result_life, bound, &e0, &r0);
      // The limit is evaluated before the limited expression and is therefore walked after it. It
      // can be resumed once the count is used up, so the node stands in as bound if the expression
      // names none.
      walk(ctx, child(node, 1), node, e0 ? e0 : node, &e, &r1);
      r = r0 || r1;
      break;
    }
    case N_Scan: {
      if (std::strcmp(op_text(static_cast<int>(child(node, 0)->u[0].ival)), "?:=") == 0) {
        int row = op_row_of(":=");
        with_seq(ctx, node, row >= 0 ? ctx.sym.op_binary[row] : nullptr, 1, 2, bound, &e, &r);
        break;
      }
      ast_node *e2;
      int r1, r2;
      walk(ctx, child(node, 2), node->result_life, bound, &e2, &r2);
      walk(ctx, child(node, 1), node, e2, &e, &r1);
      r = r1 || r2;
      // A scan that can be resumed keeps the states it saved until what
      // takes its result is done: the operands evaluated after it run while
      // it is suspended.
      node->inner_life = bound ? bound : (r && node->result_life ? node->result_life : node);
      break;
    }
    case N_SmplAsgn:
      walk(ctx, child(node, 3), node, bound, &e, &r);
      walk_ignored(ctx, child(node, 2), node->result_life, e);
      break;
    case N_Field: walk(ctx, child(node, 0), node, bound, &e, &r); break;
    case N_Not:
      walk_ignored(ctx, child(node, 0), nullptr, nullptr);
      // Success of the operand is failure of the node, which therefore may resume what came before
      // it.
      e = bound ? bound : node;
      break;
    case N_If: mark_if(ctx, node, bound, &e, &r); break;
    case N_Case: mark_case(ctx, node, bound, &e, &r); break;
    case N_Loop: mark_loop(ctx, node, bound, &e, &r); break;
    case N_Break:
      if (!loop_top) {
        nfatal(node, "invalid context for break", nullptr);
      } else {
        loop_scope *scope = loop_top;
        // The operand runs outside the loop, so a break or next within it must find the enclosing
        // loop. The scope is put back afterwards for the rest of the body.
        loop_top = scope->prev;
        ast_node *be;
        int br;
        walk(ctx, child(node, 0), scope->loop_life, scope->bound, &be, &br);
        loop_top = scope;
        scope->resumable = scope->resumable || br;
      }
      break;
    case N_Next:
      if (!loop_top)
        nfatal(node, "invalid context for next", nullptr);
      else if (loop_top->next_resumes)
        e = node;
      break;
    case N_Create: {
      loop_scope *saved = loop_top;
      // The body of a co-expression is cut off from the loops around it; a break or next there
      // that has no loop of its own is reported as an error.
      loop_top = nullptr;
      walk_ignored(ctx, child(node, 0), node, node);
      loop_top = saved;
      break;
    }
    case N_Ret:
      if (child(node, 0)->u[0].ival == Tok_Return) walk_ignored(ctx, child(node, 1), node, nullptr);
      break;
    default: {
      char msg[48];
      std::snprintf(msg, sizeof msg, "node type %d unknown", node->kind);
      compiler_error(msg);
    }
  }
  *resume = e;
  *resumable = r;
}

}  // namespace

}  // namespace tarkc
