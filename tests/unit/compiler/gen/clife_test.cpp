// Result lifetimes: position numbers, the lifetimes and later-generator flags
// of operands, loops with break and next, and long statement sequences.
#include <string>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/gen/ccode.h"
#include "rtgen/db/dbformat.h"
#include "translator/tfront.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

class LifeTest : public CompilerTest {
 protected:
  static ast_node *leaf() { return int_leaf(N_Id, nullptr, 0); }
  static ast_node *res(long tok) { return int_leaf(N_Res, nullptr, static_cast<int>(tok)); }
  // callee(args...) as written: N_Invok [n, callee, args...].
  static ast_node *invoke(ast_node *callee, std::vector<ast_node *> args) {
    ast_node *n = node_at(N_Invok, nullptr, static_cast<int>(args.size()) + 2);
    n->u[0].ival = static_cast<long>(args.size());
    child(n, 1) = callee;
    for (size_t i = 0; i < args.size(); i++) child(n, static_cast<int>(i) + 2) = args[i];
    return n;
  }
  // An operation with the given result sequence over the operands.
  static ast_node *op(long least, long most, int resumable, std::vector<ast_node *> args) {
    auto *impl = static_cast<rtdb::impl_record *>(calloc(1, sizeof(rtdb::impl_record)));
    impl->min_result = least;
    impl->max_result = most;
    impl->resumable = resumable;
    ast_node *n = node_at(N_InvOp, nullptr, static_cast<int>(args.size()) + 2);
    n->u[0].ival = static_cast<long>(args.size());
    n->u[1].op = impl;
    for (size_t i = 0; i < args.size(); i++) child(n, static_cast<int>(i) + 2) = args[i];
    return n;
  }
  static ast_node *loop(long keyword, ast_node *control, ast_node *body) {
    return tree5(N_Loop, nullptr, res(keyword), control, body);
  }
  std::string quiet_walk(ast_node *n, ast_node *bound = nullptr) {
    testing::internal::CaptureStderr();
    ast_node *e;
    int r;
    mark_lifetimes(ctx, n, bound, &e, &r);
    return testing::internal::GetCapturedStderr();
  }
};

constexpr long Every = 271, Repeat = 284, Suspend = 287, While = 291;

// f(a, g(), b) under a bound: the operands left of the resumable g() keep
// their values until the bound, and know that a later operand can resume.
TEST_F(LifeTest, OperandsLeftOfGeneratorLiveToBound) {
  ast_node *bound = tree1(N_Empty);
  ast_node *f = leaf(), *a = leaf(), *g = leaf(), *b = leaf();
  ast_node *gcall = invoke(g, {});
  ast_node *call = invoke(f, {a, gcall, b});
  int start = last_position;
  ast_node *e;
  int r;
  mark_lifetimes(ctx, call, bound, &e, &r);
  EXPECT_EQ(e, bound);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(call->inner_life, bound);
  struct Row {
    ast_node *node;
    const char *name;
    int position;  // after the start
    ast_node *life;
    int later;
  } rows[] = {
      {call, "call", -1, nullptr, 0}, {b, "b", -2, call, 0},  {gcall, "g()", -3, call, 0},
      {g, "g", -4, gcall, 0},         {a, "a", -5, bound, 1}, {f, "f", -6, bound, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.node->position, start + row.position);
    if (row.node != call) {
      EXPECT_EQ(row.node->result_life, row.life);
    }
    EXPECT_EQ(row.node->later_gen, row.later);
  }
}

// Without a bound: an operation that cannot fail gives its last operand no
// bound and folds no flags; one that can fail bounds its operands by itself.
TEST_F(LifeTest, UnboundedOperations) {
  struct Case {
    long least;
    int later_a;        // later-generator flag of a
    bool b_bound_node;  // b walked with the operation as its bound
  } cases[] = {{1, 0, false}, {0, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.least);
    ast_node *a = leaf(), *g = leaf(), *b = leaf();
    ast_node *gcall = invoke(g, {});
    ast_node *n = op(c.least, 1, 0, {a, gcall, b});
    ast_node *e;
    int r;
    mark_lifetimes(ctx, n, nullptr, &e, &r);
    EXPECT_EQ(n->inner_life, n);
    EXPECT_EQ(a->result_life, n);
    EXPECT_EQ(b->result_life, n);
    EXPECT_EQ(gcall->result_life, n);
    EXPECT_EQ(a->later_gen, c.later_a);
    EXPECT_EQ(b->later_gen, 0);
    // g() was walked with b's resumption node as its bound: the operation
    // itself when it can fail, else none (g() then bounds its own callee).
    EXPECT_EQ(gcall->inner_life, c.b_bound_node ? n : gcall);
    EXPECT_EQ(e, gcall->inner_life);
    EXPECT_EQ(r, 1);
  }
}

TEST_F(LifeTest, LeavesReturnTheirBound) {
  ast_node *bound = tree1(N_Empty);
  for (int kind : {N_Cset, N_Empty, N_Id, N_Int, N_Real, N_Str}) {
    SCOPED_TRACE(kind);
    ast_node *n = node_at(kind, nullptr, 1);
    for (ast_node *bnd : {bound, static_cast<ast_node *>(nullptr)}) {
      ast_node *e = leaf();
      int r = 1;
      mark_lifetimes(ctx, n, bnd, &e, &r);
      EXPECT_EQ(e, bnd);
      EXPECT_EQ(r, 0);
    }
  }
}

// The count goes on from procedure to procedure.
TEST_F(LifeTest, PositionsContinueAcrossProcedures) {
  ast_node *first = op(1, 1, 0, {leaf(), leaf()});
  ast_node *second = op(1, 1, 0, {leaf()});
  int start = last_position;
  begin_proc_code(ctx, nullptr, "P01");
  quiet_walk(first);
  EXPECT_EQ(first->position, start - 1);
  EXPECT_EQ(child(first, 3)->position, start - 2);  // the last operand first
  EXPECT_EQ(child(first, 2)->position, start - 3);
  begin_proc_code(ctx, nullptr, "P02");
  quiet_walk(second);
  EXPECT_EQ(second->position, start - 4);
  EXPECT_EQ(child(second, 2)->position, start - 5);
}

// Suspend with a do clause keeps the loop as its control's lifetime; every
// gives none; the loop ends resumption unless a break can be resumed.
TEST_F(LifeTest, LoopControlLifetimes) {
  struct Case {
    long keyword;
    bool control_life;  // the control's result lifetime is the loop
  } cases[] = {{Every, false}, {Suspend, true}, {While, false}, {Repeat, false}};
  ast_node *bound = tree1(N_Empty);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyword);
    ast_node *control = leaf();
    ast_node *l = loop(c.keyword, control, tree1(N_Empty));
    for (ast_node *bnd : {static_cast<ast_node *>(nullptr), bound}) {
      control->result_life = bound;  // overwritten by the walk
      ast_node *e;
      int r = 1;
      mark_lifetimes(ctx, l, bnd, &e, &r);
      EXPECT_EQ(e, bnd ? bnd : l);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(control->result_life, c.control_life ? l : nullptr);
    }
  }
}

// A next resumes the loop only in the control part of every and suspend.
// Seen through the operand to its left: a bar walked with next's
// resumption node as its bound takes it as its inner lifetime.
TEST_F(LifeTest, NextResumesOnlyEveryControl) {
  struct Case {
    long keyword;
    bool in_control;
    bool resumes;
  } cases[] = {{Every, true, true},     {Every, false, false}, {Suspend, true, true},
               {Suspend, false, false}, {While, true, false},  {While, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.keyword << " " << c.in_control);
    ast_node *nx = tree1(N_Next);
    ast_node *bar = tree3(N_Bar, nullptr, leaf());
    ast_node *probe = op(1, 1, 0, {bar, nx});
    ast_node *l =
        c.in_control ? loop(c.keyword, probe, tree1(N_Empty)) : loop(c.keyword, leaf(), probe);
    EXPECT_EQ(quiet_walk(l), "");
    EXPECT_EQ(bar->inner_life, c.resumes ? nx : bar);
  }
}

// break takes the loop's result lifetime and bound, walked outside the loop;
// a resumable break makes the loop resumable.
TEST_F(LifeTest, BreakValue) {
  ast_node *outer_life = tree1(N_Empty), *bound = tree1(N_Empty);
  struct Case {
    bool generator;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases) {
    ast_node *value = c.generator ? invoke(leaf(), {}) : leaf();
    ast_node *brk = tree3(N_Break, nullptr, value);
    ast_node *l = loop(Repeat, brk, tree1(N_Empty));
    l->result_life = outer_life;
    ast_node *e;
    int r;
    EXPECT_EQ(error_count(), 0);
    mark_lifetimes(ctx, l, bound, &e, &r);
    EXPECT_EQ(error_count(), 0);
    EXPECT_EQ(value->result_life, outer_life);
    if (c.generator) {
      EXPECT_EQ(value->inner_life, bound);
    }
    EXPECT_EQ(e, bound);
    EXPECT_EQ(r, c.generator ? 1 : 0);
  }
}

// break and next outside any loop, or inside a create within a loop, are
// reported once each (the later statement first: it is walked first) and
// the walk goes on.
TEST_F(LifeTest, BreakAndNextOutOfContext) {
  struct Case {
    const char *name;
    ast_node *(*make)(ast_node *stmt);
  } places[] = {
      {"top", [](ast_node *stmt) { return stmt; }},
      {"create",
       [](ast_node *stmt) { return loop(Repeat, tree3(N_Create, nullptr, stmt), tree1(N_Empty)); }},
  };
  for (const Case &p : places) {
    SCOPED_TRACE(p.name);
    translator::reset_error_count();
    ast_node *brk = tree3(N_Break, nullptr, tree1(N_Empty));
    brk->file = name("t.trk");
    brk->line = 2;
    ast_node *nx = tree1(N_Next);
    nx->file = brk->file;
    nx->line = 3;
    ast_node *after = leaf();
    ast_node *seq =
        tree4(N_Slist, nullptr, tree4(N_Slist, nullptr, p.make(brk), p.make(nx)), after);
    EXPECT_EQ(quiet_walk(seq),
              "File t.trk; Line 3 # invalid context for next\n"
              "File t.trk; Line 2 # invalid context for break\n");
    EXPECT_EQ(error_count(), 2);
    EXPECT_NE(after->position, 0);
  }
}

// A long sequence is walked without a frame per statement: every statement
// is numbered, the last first, and only it keeps the sequence's lifetime.
TEST_F(LifeTest, LongSequence) {
  const int n = 200000;
  std::vector<ast_node *> stmts;
  ast_node *seq = leaf();
  stmts.push_back(seq);
  for (int i = 1; i < n; i++) {
    ast_node *s = leaf();
    stmts.push_back(s);
    seq = tree4(N_Slist, nullptr, seq, s);
  }
  ast_node *life = tree1(N_Empty), *bound = tree1(N_Empty);
  seq->result_life = life;
  int start = last_position;
  ast_node *e;
  int r;
  mark_lifetimes(ctx, seq, bound, &e, &r);
  EXPECT_EQ(e, bound);
  EXPECT_EQ(stmts[n - 1]->result_life, life);
  EXPECT_EQ(stmts[n - 2]->result_life, nullptr);
  EXPECT_EQ(stmts[n - 1]->position, start - 2);
  EXPECT_EQ(stmts[0]->position, start - 2 * n + 1);
}

// if: the later-entered of the arms' resumption nodes, or the node itself
// when it was entered later still; the condition only when there is no else.
TEST_F(LifeTest, IfResumption) {
  enum Part { Leaf, Gen, None };
  struct Case {
    bool bounded;
    Part then_part, else_part, cond;
    const char *want;  // "bound", "if", "then", "else", "cond" or "none"
    int resumable;
  } cases[] = {
      {true, Leaf, Leaf, Leaf, "bound", 0}, {false, Gen, Gen, Leaf, "if", 1},
      {false, Leaf, Gen, Leaf, "else", 1},  {false, Gen, Leaf, Leaf, "then", 1},
      {false, Leaf, None, Gen, "cond", 0},  {false, Leaf, Leaf, Gen, "none", 0},
  };
  auto make = [](Part p) {
    return p == Gen ? invoke(leaf(), {}) : p == Leaf ? leaf() : tree1(N_Empty);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    ast_node *bound = tree1(N_Empty);
    ast_node *cond = make(c.cond), *then = make(c.then_part), *els = make(c.else_part);
    ast_node *n = tree5(N_If, nullptr, cond, then, els);
    ast_node *e;
    int r;
    mark_lifetimes(ctx, n, c.bounded ? bound : nullptr, &e, &r);
    std::string got = e == bound  ? "bound"
                      : e == n    ? "if"
                      : e == then ? "then"
                      : e == els  ? "else"
                      : e == cond ? "cond"
                      : e         ? "other"
                                  : "none";
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r, c.resumable);
    EXPECT_EQ(cond->result_life, nullptr);
  }
}

// case: clauses from the last, each body before its selector, then the
// default, then the control expression.
TEST_F(LifeTest, CaseClauses) {
  struct Case {
    bool bounded;
    bool with_default;
    bool gen_body;
    const char *want;  // resumption: "bound", "case" or "none"
    int resumable;
  } cases[] = {
      {true, true, false, "bound", 0},  {false, true, false, "none", 0},
      {false, false, false, "case", 0}, {false, true, true, "case", 1},
      {true, false, true, "bound", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    ast_node *bound = tree1(N_Empty), *life = tree1(N_Empty);
    ast_node *s1 = leaf(), *b1 = leaf(), *s2 = leaf(),
             *b2 = c.gen_body ? invoke(leaf(), {}) : leaf();
    ast_node *c1 = tree4(N_Ccls, nullptr, s1, b1), *c2 = tree4(N_Ccls, nullptr, s2, b2);
    ast_node *dflt = c.with_default ? leaf() : nullptr, *control = leaf();
    ast_node *n = tree5(N_Case, nullptr, control, tree4(N_Clist, nullptr, c1, c2), dflt);
    n->result_life = life;
    int start = last_position;
    ast_node *e;
    int r;
    mark_lifetimes(ctx, n, c.bounded ? bound : nullptr, &e, &r);
    std::string got = e == bound ? "bound" : e == n ? "case" : e ? "other" : "none";
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r, c.resumable);
    EXPECT_EQ(b2->position, start - 2);
    EXPECT_EQ(s2->position, b2->position - (c.gen_body ? 2 : 1));
    EXPECT_EQ(b1->position, s2->position - 1);
    EXPECT_EQ(s1->position, s2->position - 2);
    EXPECT_EQ(control->position, s1->position - (c.with_default ? 2 : 1));
    EXPECT_EQ(b1->result_life, life);
    EXPECT_EQ(b2->result_life, life);
    EXPECT_EQ(s1->result_life, c1);
    EXPECT_EQ(s2->result_life, c2);
    EXPECT_EQ(control->result_life, n);
    if (dflt) {
      EXPECT_EQ(dflt->result_life, life);
    }
  }
}

// x := e: e first, bounded as the assignment; x keeps the assignment's
// lifetime and is bounded by e's resumption node.
TEST_F(LifeTest, SimpleAssignment) {
  ast_node *bound = tree1(N_Empty), *life = tree1(N_Empty);
  ast_node *bar = tree3(N_Bar, nullptr, leaf());
  ast_node *g = invoke(leaf(), {});
  ast_node *n = node_at(N_SmplAsgn, nullptr, 4);
  n->u[0].ival = 2;
  child(n, 2) = bar;
  child(n, 3) = g;
  n->result_life = life;
  ast_node *e;
  int r;
  mark_lifetimes(ctx, n, bound, &e, &r);
  EXPECT_EQ(e, bound);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g->result_life, n);
  EXPECT_EQ(bar->result_life, life);
  EXPECT_EQ(bar->inner_life, bound);  // e's resumption node under a bound is the bound
  EXPECT_LT(bar->position, g->position);
}

// An augmented assignment produces as many results as both operations
// together; an unbounded one stays unbounded in the product.
TEST_F(LifeTest, AugmentedCountsMultiply) {
  struct Case {
    long most_a, most_b;
    bool several;
  } cases[] = {{1, 1, false}, {2, 1, true}, {2, -2, true}, {-2, -2, true}, {0, -2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.most_a << " " << c.most_b);
    ast_node *a = op(1, c.most_a, 0, {}), *b = op(1, c.most_b, 0, {});
    ast_node *n = node_at(N_Augop, nullptr, 5);
    n->u[0].op = a->u[1].op;
    n->u[1].op = b->u[1].op;
    child(n, 2) = leaf();
    child(n, 3) = leaf();
    ast_node *bound = tree1(N_Empty);
    ast_node *e;
    int r;
    mark_lifetimes(ctx, n, bound, &e, &r);
    EXPECT_EQ(n->inner_life, c.several ? bound : n);
    EXPECT_EQ(r, c.several ? 1 : 0);
  }
}

TEST_F(LifeTest, UnknownKindIsInternalFault) {
  ast_node *odd = tree1(N_Elist);
  EXPECT_EXIT(
      {
        ast_node *e;
        int r;
        mark_lifetimes(ctx, odd, nullptr, &e, &r);
      },
      ::testing::ExitedWithCode(1), "compiler error: node type 12 unknown");
}

}  // namespace
