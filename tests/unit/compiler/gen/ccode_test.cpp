// Code lists: the work areas and their restoration records, the signal cases
// of calls, operation calls, result dereferencing and line changes.
#include "compiler/gen/ccode.h"
#include "compiler/driver/ccontext.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/driver/cswitch.h"
#include "tests/unit/compiler/code_lines.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

using Lines = std::vector<std::string>;

class CodeTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    fresh_code_state(ctx, "P01");
  }
  static ast_node *at_position(int p) {
    ast_node *n = tree1(N_Empty);
    n->position = p;
    return n;
  }
  static value_loc *tmp(int n) { return desc_tmp(n); }
  static void add_marker() {
    code_elem *t = new_c_text(1);
    t->ops[0].u.str = "next;";
    cd_add(t);
  }
};

// The integer and double temporaries: the 21st in use at once doubles the table.
TEST_F(CodeTest, SingleSlotTablesDoubleWhenFull) {
  struct Case {
    int kind;
    int (*alloc)(ast_node *);
  } cases[] = {{WA_Itmp, alloc_itmp}, {WA_Dtmp, alloc_dtmp}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    ast_node *owner = at_position(-1);
    for (int i = 0; i < 20; i++) EXPECT_EQ(c.alloc(owner), i);
    EXPECT_EQ(work_areas[c.kind].size, 20);
    EXPECT_EQ(c.alloc(owner), 20);
    EXPECT_EQ(work_areas[c.kind].size, 40);
    EXPECT_EQ(work_areas[c.kind].hwm, 21);
    for (int i = 0; i < 21; i++) EXPECT_EQ(work_areas[c.kind].status[i], 1) << i;
    for (int i = 21; i < 40; i++) EXPECT_EQ(work_areas[c.kind].status[i], 0) << i;
    // The node's end gives every slot back; the records go to the free list
    // and are taken from it again.
    int before = free_restore_count();
    release_temps(owner);
    EXPECT_EQ(free_restore_count(), before + 21);
    for (int i = 0; i < 40; i++) EXPECT_EQ(work_areas[c.kind].status[i], 0) << i;
    EXPECT_EQ(work_areas[c.kind].hwm, 21);
    ast_node *next = at_position(-2);
    EXPECT_EQ(c.alloc(next), 0);
    EXPECT_EQ(free_restore_count(), before + 20);
    release_temps(next);
  }
}

// A run of descriptor temporaries that passes the end grows the table first.
TEST_F(CodeTest, TendedRunGrowsTableThenTakesFreeTail) {
  work_table &t = work_areas[WA_Tend];
  for (int i = 0; i < 18; i++) t.status[i] = 1;
  ast_node *a = at_position(-3), *b = at_position(-4), *c = at_position(-5);
  tend_life want[] = {{-10, a}, {-11, b}, {1, c}};
  EXPECT_EQ(alloc_tend(3, want), 18);
  EXPECT_EQ(t.size, 40);
  EXPECT_EQ(t.hwm, 21);
  EXPECT_EQ(t.status[18], -10);
  EXPECT_EQ(t.status[19], -11);
  EXPECT_EQ(t.status[20], 1);
  // Each slot's record is on its own entry's node.
  release_temps(b);
  EXPECT_EQ(t.status[18], -10);
  EXPECT_EQ(t.status[19], 0);
  release_temps(a);
  release_temps(c);
  EXPECT_EQ(t.status[18], 0);
  EXPECT_EQ(t.status[20], 0);
  EXPECT_EQ(alloc_tend(0, want), 0);
  EXPECT_EQ(t.hwm, 21);
}

// A slot that holds a result is shared only with a request whose lifetime
// node was entered after the holder (a lower position number).
TEST_F(CodeTest, HeldSlotSharedByPosition) {
  struct Case {
    int held;      // status of slot 0
    int life_pos;  // position of the request's lifetime node
    int slot;      // slot given
  } cases[] = {
      {-9, -12, 0}, {-9, -10, 0}, {-9, -9, 1}, {-9, -5, 1}, {1, -100, 1}, {0, -1, 0},
  };
  work_table &t = work_areas[WA_Tend];
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " " << c.life_pos);
    t.status[0] = c.held;
    ast_node *life = at_position(c.life_pos);
    tend_life want[] = {{-20, life}};
    EXPECT_EQ(alloc_tend(1, want), c.slot);
    EXPECT_EQ(t.status[c.slot], -20);
    release_temps(life);
    EXPECT_EQ(t.status[0], c.held);
    EXPECT_EQ(t.status[1], 0);
  }
}

// Buffers: runs of free slots; a run past the end grows by the larger of the
// size and the request.
TEST_F(CodeTest, BufferRuns) {
  struct Case {
    int kind;
    int (*alloc)(int, ast_node *);
  } cases[] = {{WA_Sbuf, alloc_sbuf}, {WA_Cbuf, alloc_cbuf}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    work_table &t = work_areas[c.kind];
    ast_node *owner = at_position(-1);
    EXPECT_EQ(c.alloc(0, owner), 0);
    EXPECT_EQ(owner->restores, nullptr);
    EXPECT_EQ(t.hwm, 0);
    EXPECT_EQ(c.alloc(30, owner), 0);
    EXPECT_EQ(t.size, 50);
    EXPECT_EQ(t.hwm, 30);
    release_temps(owner);
    // One slot in use in the middle: a run of 3 starts after it.
    t.status[1] = 1;
    EXPECT_EQ(c.alloc(1, owner), 0);
    EXPECT_EQ(c.alloc(3, owner), 2);
    EXPECT_EQ(t.hwm, 30);
    // The records come off the list last slot first, so slot 2 is on top.
    ASSERT_NE(owner->restores, nullptr);
    EXPECT_EQ(owner->restores->slot, 2);
    release_temps(owner);
    t.status[1] = 0;
  }
}

// The sizes a procedure reached stay for the next one; the marks and the
// statuses start again.
TEST_F(CodeTest, SizesStayMarksDoNot) {
  ast_node *owner = at_position(-1);
  for (int i = 0; i < 21; i++) alloc_itmp(owner);
  alloc_sbuf(30, owner);
  tend_life want[] = {{1, owner}};
  alloc_tend(1, want);
  begin_proc_code(ctx, nullptr, "P02");
  int sizes[] = {0, 20, 40, 20, 50, 20};
  for (int k = 1; k <= WA_Kinds; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(work_areas[k].size, sizes[k]);
    EXPECT_EQ(work_areas[k].hwm, 0);
    for (int i = 0; i < work_areas[k].size; i++) EXPECT_EQ(work_areas[k].status[i], 0);
  }
  EXPECT_STREQ(first_block->frame_prefix, "P02");
  EXPECT_EQ(cur_block, first_block);
}

TEST_F(CodeTest, TargetLocations) {
  value_loc *given = tmp(3);
  EXPECT_EQ(target_loc(given, nullptr), given);
  EXPECT_EQ(work_areas[WA_Tend].status[3], 1);
  EXPECT_EQ(target_loc(nullptr, nullptr), &ignore_loc);
  ast_node *life = at_position(-4);
  value_loc *l = target_loc(nullptr, life);
  EXPECT_EQ(l->kind, vl_tmp);
  EXPECT_EQ(l->u.ival, 0);
  EXPECT_EQ(work_areas[WA_Tend].status[0], 1);
}

// Signal cases: made resume, continue, fall-through, so read in the
// opposite order; resume only with flag 2 or, under error conversion, 8.
TEST_F(CodeTest, CallCasesFromReturnFlags) {
  struct Case {
    int flags;
    int err_conv;
    std::vector<int> signals;  // element kinds, in list order
  } cases[] = {
      {1 | 2 | 16, 0, {cd_fall_thru, cd_continue, cd_resume}},
      {1, 0, {cd_continue}},
      {8, 0, {}},
      {8, 1, {cd_resume}},
      {2 | 16, 0, {cd_fall_thru, cd_resume}},
      {4, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    ctx.sw.opt_err_conv = c.err_conv;
    on_failure = new_label("fail", 0);
    code_elem *succ = new_elem(cd_break);
    code_block *cont = new_code_block();
    code_elem *call = add_call(ctx, "O0ab_x", c.flags, cont, 1, nullptr, succ);
    EXPECT_EQ(cur_block->calls, call);
    EXPECT_EQ(cont->call_count, 1);
    EXPECT_EQ(call->call_flags, 1);
    std::vector<int> got;
    for (sig_case *s = call->cases; s; s = s->next) {
      got.push_back(s->signal->kind);
      if (s->signal->kind == cd_continue) {
        EXPECT_EQ(s->action, succ);
      }
      if (s->signal->kind == cd_fall_thru) {
        EXPECT_EQ(s->action->kind, cd_break);
      }
      if (s->signal->kind == cd_resume) {
        // Failure to a label of the same block is a goto.
        EXPECT_EQ(s->action->kind, cd_goto);
        EXPECT_EQ(s->action->target, on_failure);
        EXPECT_EQ(on_failure->refs, 1);
      }
    }
    EXPECT_EQ(got, c.signals);
  }
}

// Failure to another block's label, or to the resume element, returns a
// signal counted on the block.
TEST_F(CodeTest, JumpsOutOfBlockReturnSignals) {
  code_elem *outer = new_label("outer", 0);
  code_block *b = new_code_block();
  cur_block = b;
  on_failure = outer;
  add_call(ctx, "f", 2, nullptr, 0, nullptr, nullptr);
  add_call(ctx, "g", 2, nullptr, 0, nullptr, nullptr);
  code_elem *action = b->calls->cases->action;
  EXPECT_EQ(action->kind, cd_ret_signal);
  EXPECT_EQ(action->sig->target, outer);
  EXPECT_EQ(action->sig->count, 2);
  EXPECT_EQ(outer->refs, 0);
  begin_proc_code(ctx, nullptr, "P01");
  on_failure = &resume_elem;
  add_call(ctx, "h", 2, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(cur_block->sig_uses->target, &resume_elem);
  EXPECT_EQ(cur_block->sig_uses->next, nullptr);
}

// Operation and procedure calls: their argument texts, and a suspending
// callee's continuation.
TEST_F(CodeTest, OpCallArgumentTexts) {
  struct Case {
    int proc_form;
    int meth;
    int flags;
    bool args;
    bool result;
    int nargs;
    const char *text;  // null: no argument text
  } cases[] = {
      {0, 0, 1, true, true, 2, "2, &d0, &d5"},
      {0, 1, 1, true, true, 2, "2 - r_signal, &d0 + r_signal, &d5"},
      {0, 0, 1, false, true, 0, "0, NULL, &d5"},
      {0, 1, 1, false, true, 0, "0 - r_signal, NULL, &d5"},
      {0, 0, 2, true, false, 1, "1, &d0, &trashcan"},
      {1, 0, 1, true, true, 2, "&d0, &d5"},
      {1, 1, 1, true, true, 2, "&d0 + r_signal, &d5"},
      {1, 0, 2, true, true, 2, "&d0"},
      {1, 0, 1, false, true, 0, "&d5"},
      {1, 0, 2, false, true, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.proc_form << c.meth << c.flags << c.args << c.result);
    begin_proc_code(ctx, nullptr, "P01");
    on_failure = new_label("fail", 0);
    meth_arg_flag = c.meth;
    gen_op_call(ctx, "F", c.flags, c.args ? tmp(0) : nullptr, c.nargs, c.result ? tmp(5) : nullptr,
                c.proc_form);
    code_elem *call = cur_block->calls;
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->call_flags, c.proc_form ? 0 : 1);
    if (c.text)
      EXPECT_EQ(show_text(call->args), c.text);
    else
      EXPECT_EQ(call->args, nullptr);
    // A plain return leaves the signal dispatch.
    if (c.flags & 1) {
      EXPECT_EQ(call->cases->action->kind, cd_break);
    }
  }
}

TEST_F(CodeTest, SuspendingCallContinuesInNewBlock) {
  struct Case {
    int flags;
    int cont_calls;  // calls of the continuation
    int calls;       // calls appended to the first block
  } cases[] = {{4, 1, 1}, {4 | 1, 2, 2}, {4 | 2 | 1, 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    begin_proc_code(ctx, nullptr, "P01");
    code_block *first = cur_block;
    code_elem *fail = new_label("fail", 0);
    on_failure = fail;
    gen_op_call(ctx, "F", c.flags, nullptr, 0, tmp(1), 0);
    code_block *cont = first->next;
    ASSERT_NE(cont, nullptr);
    EXPECT_EQ(cur_block, cont);
    EXPECT_EQ(on_failure, &resume_elem);
    EXPECT_EQ(cont->call_count, c.cont_calls);
    int n = 0;
    for (code_elem *e = first->calls; e; e = e->next_call) n++;
    EXPECT_EQ(n, c.calls);
    if (c.flags & 1) {
      // The plain-return path calls the continuation too, failing as before.
      EXPECT_EQ(first->calls->fname, nullptr);
      EXPECT_EQ(first->calls->cont, cont);
      EXPECT_EQ(first->calls->fail, fail);
    }
    EXPECT_EQ(first->calls->next_call ? first->calls->next_call->cont : first->calls->cont, cont);
  }
}

// Copying and dereferencing a result by what it may be: 1 a value, 2 a frame
// variable, 4 an argument, 8 another variable.
TEST_F(CodeTest, ResultDerefByRange) {
  struct Case {
    int bits;
    bool same;
    Lines want;
  } cases[] = {
      {0, false, {"next;"}},
      {2, false, {"DerefAny(&d1, &d2);", "next;"}},
      {2 | 4, false, {"DerefAny(&d1, &d2);", "next;"}},
      {1, false, {"d2 = d1;", "next;"}},
      {1, true, {"next;"}},
      {8, false, {"d2 = d1;", "next;"}},
      {1 | 2, false, {"d2 = d1;", "if (!Var(d2)) goto L1", "DerefAny(&d2, &d2);", "L1:", "next;"}},
      {1 | 2, true, {"if (!Var(d2)) goto L1", "DerefAny(&d2, &d2);", "L1:", "next;"}},
      {4 | 8,
       false,
       {"d2 = d1;", "retderef(&d2, (word *)glbl_argp, (word *)(glbl_argp + 3));", "next;"}},
      {2 | 8,
       false,
       {"d2 = d1;", "retderef(&d2, (word *)pfp->t.d, (word *)(pfp->t.d + pfp->t.num));",
        "if (!Var(d2)) goto L1", "L1:", "next;"}},
      {1 | 2 | 4 | 8,
       false,
       {"d2 = d1;", "if (!Var(d2)) goto L1",
        "retderef(&d2, (word *)pfp->t.d, (word *)(pfp->t.d + pfp->t.num));",
        "if (!Var(d2)) goto L1", "retderef(&d2, (word *)glbl_argp, (word *)(glbl_argp + 3));",
        "L1:", "next;"}},
  };
  proc_entry proc{};
  proc.nargs = -3;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    begin_proc_code(ctx, &proc, "P01");
    value_loc *dest = tmp(2);
    gen_result_deref(ctx, c.same ? dest : tmp(1), dest, c.bits);
    add_marker();
    EXPECT_EQ(lines(cur_block), c.want);
  }
  begin_proc_code(ctx, &proc, "P01");
  gen_result_deref(ctx, nullptr, tmp(2), 1 | 2);
  EXPECT_EQ(cur_block->head.next, nullptr);
}

// Line changes: without line numbering every line gets its poll; with it an
// unchanged position writes nothing and a change names only what changed.
TEST_F(CodeTest, LineChanges) {
  char *f1 = name("a.trk"), *f2 = name("b.trk");
  struct Step {
    char *file;
    int line;
  };
  std::vector<Step> steps = {{f1, 1}, {f1, 1}, {f1, 2}, {f2, 2}, {nullptr, 5}, {f2, 0}};
  struct Case {
    int line_nums;
    Lines want;
  } cases[] = {
      {0, {"Poll();", "Poll();", "Poll();", "Poll();"}},
      {1, {"Poll();", "loc a.trk 1", "Poll();", "loc - 2", "Poll();", "loc b.trk 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line_nums);
    ctx.sw.opt_line_nums = c.line_nums;
    begin_proc_code(ctx, nullptr, "P01");
    gen_line(ctx, nullptr);
    for (const Step &s : steps) {
      ast_node *n = tree1(N_Empty);
      n->file = s.file;
      n->line = s.line;
      gen_line(ctx, n);
    }
    EXPECT_EQ(lines(cur_block), c.want);
  }
}

TEST_F(CodeTest, ReadyMadeLines) {
  value_loc *a = tmp(1), *b = tmp(2);
  struct Case {
    int type_class;
    const char *macro;
  } derefs[] = {{0, "DerefAny"},
                {8 | 2, "DerefAny"},
                {4 | 2, "DerefElem"},
                {2, "DerefPlain"},
                {1, "DerefPlain"}};
  Lines want;
  for (const Case &c : derefs) {
    gen_deref(a, b, c.type_class);
    want.push_back(std::string(c.macro) + "(&d1, &d2);");
  }
  gen_plain_deref(a);
  want.push_back("d1 = *(dptr)((word *)VarLoc(d1) + Offset(d1));");
  save_scan_state(a, b);
  want.insert(want.end(), {"d1 = k_subject;", "d2 = k_pos;"});
  restore_scan_state(a, b);
  want.insert(want.end(), {"k_subject = d1;", "k_pos = d2;"});
  record_field_ptr(7, 2);
  want.insert(want.end(), {"      r_rp = (struct b_record *)BlkLoc(globals[7]);",
                           "      r_dp = &r_rp->fields[2];"});
  EXPECT_EQ(lines(cur_block), want);
  ctx.sw.wopt_bits = 4;
  EXPECT_EQ(wopt_on(ctx, 1), 0);
  EXPECT_EQ(wopt_on(ctx, 2), 1);
  EXPECT_EQ(wopt_on(ctx, 3), -1);
}

}  // namespace
