// The control-flow optimiser over code lists built by hand: jump chains,
// jumps onto signal returns, mutual jumps, bypassed continuations, dead
// code, breaks, frame-change marks, -nc, and a nesting too deep to recurse.
#include "compiler/opt/copt.h"
#include "compiler/driver/ccontext.h"

#include <pthread.h>

#include "compiler/driver/cswitch.h"
#include "tests/unit/compiler/emit_fixture.h"

using namespace tarkc;

namespace {

using OptTest = EmitTest;

TEST_F(OptTest, GotoChainIsRetargetedAndDeadCodeGoes) {
  code_block *b = cur_block;
  code_elem *one = new_label("one", 0), *two = new_label("two", 0), *three = new_label("three", 0);
  add_if("c", new_goto(one));
  add_text("a;");
  add_goto(three);
  place(one);
  add_goto(two);
  add_text("dead;");
  place(three);
  add_text("b;");
  place(two);
  add_text("c;");
  add(cd_proc_return);
  opt_code(ctx, b);
  // The test jumps past "one" to "two"; the goto to "three" takes the dead
  // code up to its label with it and then goes as a jump to the next label.
  EXPECT_EQ(dump(b),
            (Lines{"if (c) goto two", "a;", "three: (0)", "b;", "two: (1)", "c;", "proc return"}));
  EXPECT_EQ(one->refs, 0);
  EXPECT_EQ(b->flags & BF_SigFunc, 0u);
}

TEST_F(OptTest, GotoOntoSignalReturnBecomesIt) {
  code_elem *outer = new_label("outer", 0);
  code_block *k = new_code_block();
  cur_block = k;
  code_elem *here = new_label("here", 0);
  add_if("c", new_goto(here));
  add_text("x;");
  place(here);
  code_elem *ret = add_jump(outer);
  ASSERT_EQ(ret->kind, cd_ret_signal);
  opt_code(ctx, k);
  EXPECT_EQ(dump(k), (Lines{"if (c) return outer", "x;", "here: (0)", "return outer"}));
  EXPECT_EQ(ret->sig->count, 2);
  EXPECT_EQ(k->flags & BF_SigFunc, 0u);

  // A goto first in its block onto a signal return: the block becomes a
  // shared signal function, the return it bypassed is dead.
  code_block *k2 = new_code_block();
  cur_block = k2;
  code_elem *l = new_label("l", 0);
  add_goto(l);
  place(l);
  code_elem *r2 = add_jump(outer);
  opt_code(ctx, k2);
  EXPECT_EQ(dump(k2), (Lines{"return outer"}));
  EXPECT_EQ(r2->sig->count, 1);
  EXPECT_EQ(k2->flags & BF_SigFunc, BF_SigFunc);
}

TEST_F(OptTest, MutualGotosStop) {
  code_block *b = cur_block;
  code_elem *one = new_label("one", 0), *two = new_label("two", 0);
  place(one);
  add_goto(two);
  place(two);
  add_goto(one);
  opt_code(ctx, b);
  EXPECT_EQ(dump(b), (Lines{"one: (1)", "goto one"}));
  EXPECT_EQ(two->refs, 0);
}

// B0 calls K both through an operation that takes K as its continuation
// and through a plain continuation call; K only returns the signal of a
// label of B0.
struct SignalOnly {
  code_block *b0, *k;
  code_elem *op, *plain, *outer, *fail;
};

SignalOnly signal_only_lists(tarkc::context &ctx, bool with_op) {
  SignalOnly s{};
  s.b0 = cur_block;
  s.outer = new_label("outer", 0);
  s.fail = new_label("fail", 0);
  on_failure = s.fail;
  s.k = new_code_block();
  if (with_op)
    s.op = add_call(ctx, "O01_foo", RF_Suspend | RF_Fail, s.k, 1,
                    EmitTest::text("0, NULL, &trashcan"), nullptr);
  s.plain = call_cont(s.k);
  EmitTest::add_text("after;");
  EmitTest::place(s.outer);
  EmitTest::add_text("o;");
  EmitTest::place(s.fail);
  EmitTest::add(cd_proc_fail);
  cur_block = s.k;
  EmitTest::add_jump(s.outer);
  cur_block = s.b0;
  return s;
}

TEST_F(OptTest, SignalOnlyContinuationIsBypassed) {
  SignalOnly s = signal_only_lists(ctx, true);
  opt_code(ctx, s.b0);
  // The plain call became a goto and went as dead code; the operation's case
  // for "outer" breaks to the label that now follows it.
  EXPECT_EQ(dump(s.b0), (Lines{"call O01_foo flags 1 [outer -> break; resume -> goto fail]",
                               "outer: (0)", "o;", "fail: (1)", "fail"}));
  EXPECT_EQ(s.k->call_count, 1);
  EXPECT_EQ(s.k->flags & BF_SigFunc, BF_SigFunc);
}

TEST_F(OptTest, SignalOnlyContinuationWithoutOtherCallers) {
  SignalOnly s = signal_only_lists(ctx, false);
  opt_code(ctx, s.b0);
  EXPECT_EQ(dump(s.b0), (Lines{"outer: (0)", "o;", "fail: (0)", "fail"}));
  EXPECT_EQ(s.k->call_count, 0);
}

TEST_F(OptTest, WithoutControlFlowOptimisationOnlyCasesAreAdded) {
  ctx.sw.opt_control_flow = 0;
  SignalOnly s = signal_only_lists(ctx, true);
  opt_code(ctx, s.b0);
  EXPECT_EQ(dump(s.b0), (Lines{"call O01_foo flags 1 [outer -> goto outer; resume -> goto fail]",
                               "call cont flags 0 [outer -> goto outer]", "after;", "outer: (2)",
                               "o;", "fail: (1)", "fail"}));
  EXPECT_EQ(s.k->call_count, 2);
  EXPECT_EQ(s.k->flags & BF_SigFunc, 0u);
  EXPECT_EQ(dump(s.k), (Lines{"return outer"}));
}

TEST_F(OptTest, DeadCodeStopsAtOpenBraceOrReferencedLabelKeepingCloseBraces) {
  code_block *b = cur_block;
  code_elem *unused = new_label("unused", 0), *used = new_label("used", 0);
  code_block *k = new_code_block();
  add_if("z", new_goto(used));
  add(cd_proc_return);
  add_text("a;");
  add(cd_close_brace);
  place(unused);
  add_text("b;");
  code_elem *dead_call = call_cont(k);
  add(cd_open_brace);
  add_text("c;");
  add(cd_proc_fail);
  add(cd_close_brace);
  add_text("d;");
  add_goto(used);
  place(used);
  add_text("e;");
  opt_code(ctx, b);
  EXPECT_EQ(dump(b), (Lines{"if (z) goto used", "proc return", "}", "{", "c;", "fail", "}",
                            "used: (1)", "e;"}));
  (void)dead_call;
  EXPECT_EQ(k->call_count, 0);  // the dead call gave its count back
  EXPECT_EQ(used->refs, 1);     // the dead goto gave its reference back
}

TEST_F(OptTest, BreakBecomesTheFollowingJumpAndCallWithoutFallThroughEndsCode) {
  code_block *b = cur_block;
  code_elem *done = new_label("done", 0), *fail = new_label("fail", 0);
  on_failure = fail;
  add_call(ctx, "O01_f", RF_Return | RF_Fail, nullptr, 1, text("0, NULL, &trashcan"),
           new_elem(cd_break));
  add_goto(done);
  add_text("skipped;");
  place(fail);
  add(cd_proc_fail);
  place(done);
  add(cd_proc_return);
  opt_code(ctx, b);
  // The break took the goto's place; nothing falls through the call, so
  // the goto went; the failure case now breaks to "fail" right after it.
  EXPECT_EQ(dump(b), (Lines{"call O01_f flags 1 [continue -> goto done; resume -> break]",
                            "fail: (0)", "fail", "done: (1)", "proc return"}));
}

TEST_F(OptTest, FrameChangeMarkTravelsUp) {
  code_block *b0 = cur_block;
  code_block *k1 = new_code_block();
  code_block *k2 = new_code_block();
  on_failure = &resume_elem;
  code_elem *c0 = add_call(ctx, "O01_f", RF_Suspend | RF_Fail, k1, 1, nullptr, nullptr);
  cur_block = k1;
  add_text("one;");
  code_elem *c1 = call_cont(k2);
  add_jump(&resume_elem);
  cur_block = k2;
  add(cd_proc_suspend);
  k2->flags |= BF_Suspends;
  add_jump(&resume_elem);
  ctx.sw.opt_control_flow = 0;
  opt_code(ctx, b0);
  EXPECT_EQ(c1->call_flags & 2, 2);
  EXPECT_EQ(k1->flags & BF_Suspends, BF_Suspends);
  EXPECT_EQ(c0->call_flags & 2, 2);
  EXPECT_EQ(b0->flags & BF_Suspends, BF_Suspends);
  // The operation resumes its own continuation: no case for it; the plain
  // call fails to its failure target.
  EXPECT_EQ(show(c0), "call O01_f flags 3 [resume -> return resume]");
  EXPECT_EQ(show(c1), "call cont flags 2 [resume -> return resume]");
}

TEST_F(OptTest, OneCallContinuationIsCalledInItsPlace) {
  // K is one operation call whose cases return signals: the plain call of
  // K becomes that call, its cases jumps from B0.
  code_block *b0 = cur_block;
  code_elem *out = new_label("out", 0);
  code_elem *fail = new_label("fail", 0);
  on_failure = fail;
  code_block *k = new_code_block();
  code_block *k2 = new_code_block();
  code_elem *c = call_cont(k);
  place(out);
  add_text("o;");
  place(fail);
  add(cd_proc_fail);
  cur_block = k;
  on_failure = &resume_elem;
  add_call(ctx, "O01_g", RF_Suspend | RF_Fail, k2, 1, nullptr, nullptr);
  cur_block = k2;
  add_jump(out);
  cur_block = b0;
  opt_code(ctx, b0);
  EXPECT_EQ(k->call_count, 0);
  EXPECT_EQ(k2->call_count, 1);
  EXPECT_EQ(c->cont, k2);
  // K's cases: "out" (from K2) and resume; from B0 "out" is its own label
  // and resume goes to B0's failure label; both then follow as breaks.
  EXPECT_EQ(dump(b0), (Lines{"call O01_g flags 1 [resume -> goto fail; out -> break]", "out: (0)",
                             "o;", "fail: (1)", "fail"}));
}

// Runs the optimiser on a thread whose stack is small (256 KB), so that a
// walk that recursed once per block or per jump would overflow it.
void opt_on_small_stack(tarkc::context &ctx, code_block *b) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  struct job {
    tarkc::context &ctx;
    code_block *b;
  } j{ctx, b};
  auto run = [](void *arg) -> void * {
    job *jp = static_cast<job *>(arg);
    opt_code(jp->ctx, jp->b);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &j), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(OptTest, LongGotoChain) {
  code_block *b = cur_block;
  const int n = 50000;
  std::vector<code_elem *> labels;
  for (int i = 0; i <= n; i++) labels.push_back(new_label("l", 0));
  add_if("c", new_goto(labels[0]));
  add_text("a;");
  for (int i = 0; i < n; i++) {
    place(labels[i]);
    add_goto(labels[i + 1]);
  }
  place(labels[n]);
  add_text("end;");
  opt_on_small_stack(ctx, b);
  // The test jumps to the end of the chain directly; every goto of the
  // chain is dead after the first, which jumps to the label that follows.
  labels[0]->comment = "first";
  labels[n]->comment = "last";
  EXPECT_EQ(dump(b), (Lines{"if (c) goto last", "a;", "first: (0)", "last: (1)", "end;"}));
}

TEST_F(OptTest, DeepNestingOfContinuations) {
  // A call of n generator arguments nests n continuations deep.
  code_block *b0 = cur_block;
  on_failure = &resume_elem;
  const int n = 50000;
  for (int i = 0; i < n; i++)
    gen_op_call(ctx, "O01_gen", RF_Suspend | RF_Fail, nullptr, 0, nullptr, 0);
  add_text("last;");
  add_jump(&resume_elem);
  opt_on_small_stack(ctx, b0);
  int count = 0, visited = 0;
  for (code_block *b = first_block; b; b = b->next) {
    count++;
    if (b->flags & BF_Visited) visited++;
  }
  EXPECT_EQ(count, n + 1);
  EXPECT_EQ(visited, n + 1);
  // Every continuation keeps its one caller and its operation's case.
  for (code_block *b = first_block->next; b; b = b->next) ASSERT_EQ(b->call_count, 1);
  code_elem *deepest = nullptr;
  for (code_block *b = first_block; b->next; b = b->next) deepest = b->head.next;
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(show(deepest), "call O01_gen flags 1 [resume -> return resume]");
}

}  // namespace
