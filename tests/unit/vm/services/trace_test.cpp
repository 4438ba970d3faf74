// The lines of a run-time error report that the interpreter writes: the
// offending operation by the opcode being run, and the chain of calls,
// oldest first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/operators.h"
#include "vm/builtins/bitable.h"
#include "vm/interp/interp.h"
#include "vm/services/trace.h"
#include "vm/values/rtsupport.h"

namespace {

using namespace support;

// What f received, from the start.
std::string contents(FILE *f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

class Report : public ::testing::Test {
 protected:
  b_coexpr co{};
  b_proc mainb{}, qb{};
  word stack[64]{};

  void SetUp() override {
    sort_builtins();
    init_program_state(root_program);
    cur_program = root_program;
    for (auto [b, n] : {std::pair{&mainb, "main"}, std::pair{&qb, "q"}}) {
      b->title = T_Proc;
      b->proc_name = mk_str(const_cast<char *>(n), static_cast<word>(strlen(n)));
    }
    co.ipc = nullptr;  // no line to show
    roottstate.c = &co;
    roottstate.op_value = nulldesc;
    global_curtstate = &roottstate;
  }
  void TearDown() override {
    roottstate.c = nullptr;
    roottstate.op_argp = nullptr;
  }

  // The operation line for opcode op over the argument area a (n operands).
  std::string showop(int op, dptr a, int n) {
    co.last_opcode = op;
    roottstate.op_argp = a;
    roottstate.op_nargs = n;
    FILE *f = tmpfile();
    err_showop(f);
    std::string s = contents(f);
    fclose(f);
    return s;
  }
};

// Operators are named by their symbols, with the operands where the source
// has them; the other instructions by their own forms, and those that run
// no operation (a mark, a failure) by nothing.
TEST_F(Report, OperationLineByOpcode) {
  descrip a[4] = {mk_int(0), mk_int(1), mk_int(2), mk_int(3)};
  struct {
    int op;
    int n;
    const char *want;
  } cases[] = {
      {Op_plus, 2, "{1 + 2}"},
      {Op_cat, 2, "{1 || 2}"},
      {Op_numle, 2, "{1 <= 2}"},
      {Op_neg, 1, "{-1}"},
      {Op_bang, 1, "{!1}"},
      {Op_random, 1, "{?1}"},
      {Op_tabmat, 1, "{=1}"},
      {Op_value, 1, "{.1}"},
      {Op_null, 1, "{/1}"},
      {Op_sect, 3, "{1[2:3]}"},
      {Op_subsc, 2, "{1[2]}"},
      {Op_toby, 3, "{1 to 2 by 3}"},
      {Op_swap, 2, "{1 :=: 2}"},
      {Op_create, 0, "{create ..}"},
      {Op_esusp, 0, "{suspend ..}"},
      {Op_lsusp, 0, "{suspend ..}"},
      {Op_psusp, 0, "{suspend ..}"},
      {Op_keywd, 0, "bad keyword reference"},
      {Op_limit, 0, "limit counter: 0"},
      {Op_llist, 3, "[ ... ]"},
      {Op_bscan, 2, "{0 ? ..}"},
      {Op_coact, 1, "{0 @ 1}"},
      {Op_invoke, 2, "0(1,2)"},
      // No operation: nothing but the indent.
      {Op_mark, 0, ""},
      {Op_amark, 0, ""},
      {Op_cofail, 0, ""},
      {Op_init, 0, ""},
      {Op_pfail, 0, ""},
      {Op_pnull, 0, ""},
      {Op_escan, 1, ""},
  };
  for (auto &c : cases)
    EXPECT_EQ(showop(c.op, a, c.n), std::string("   ") + c.want + "\n") << "opcode " << c.op;
  // No argument area: no operation either.
  EXPECT_EQ(showop(Op_plus, nullptr, 2), "   \n");
}

// The calls are listed oldest first, each with the arguments of its own
// argument area, which the next newer frame saved (the newest one's is the
// one passed).
TEST_F(Report, TracebackListsCallsOldestFirst) {
  // main's argument area, main's frame, q's argument area (q(5)), q's frame.
  dptr main_args = reinterpret_cast<dptr>(stack);
  main_args[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(&mainb));
  proc_frame *mainf = pframe(stack + 2);
  mainf->nargs = 0;
  mainf->ilevel = 1;
  dptr q_args = reinterpret_cast<dptr>(frame_words(mainf) + ProcFrameWords);
  q_args[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(&qb));
  q_args[1] = mk_int(5);
  proc_frame *qf = pframe(reinterpret_cast<word *>(q_args + 2));
  qf->nargs = 1;
  qf->pfp = mainf;
  qf->argp = main_args;
  qf->ilevel = 1;
  co.last_opcode = Op_invoke;
  roottstate.op_argp = q_args;
  roottstate.op_nargs = 1;

  FILE *log = tmpfile();
  testing::internal::CaptureStderr();
  err_traceback(frame_words(qf), q_args, log);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "   main()\n   q(5)\n   q(5)\n");
  EXPECT_EQ(contents(log), "   main()\n   q(5)\n   q(5)\n\n\n\n");
  fclose(log);
}

}  // namespace
