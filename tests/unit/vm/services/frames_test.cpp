// Variable names and look-up in the running procedure's frame, and the
// frame of a call level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/interp/interp.h"
#include "vm/services/frames.h"
#include "vm/values/rtsupport.h"

namespace {

// Gives the procedure block room for four names. SetUp indexes onward from local_names[0], so the
// names after the first land in more.
struct fake_proc {
  b_proc b;
  descrip more[4];  // the names after local_names[0]
};

// Builds by hand one activation of q, its argument cells, frame words and local laid out in stack,
// and hangs it on roottstate through co, so that the look-ups run without an interpreter.
class Frames : public ::testing::Test {
 protected:
  fake_proc fp{};
  b_coexpr co{};
  word stack[64]{};
  descrip statics[3];
  word *pf = nullptr;

  void SetUp() override {
    // procedure q(a, b) local c; static s
    fp.b.title = T_Proc;
    fp.b.param_count = 2;
    fp.b.local_count = 1;
    fp.b.static_count = 1;
    // q owns just statics[2]; the two cells before it lie in the program's static area but outside
    // q's range.
    fp.b.first_static = 2;
    fp.b.proc_name = mk_str("q", 1);
    const char *names[] = {"a", "b", "c", "s"};
    for (int i = 0; i < 4; i++) (&fp.b.local_names[0])[i] = mk_str(names[i], 1);
    init_program_state(root_program);
    cur_program = root_program;
    for (descrip &d : statics) d = nulldesc;
    root_program->statics = statics;
    root_program->estatics = statics + 3;
    // With an empty global range, a name that is found must come from q itself.
    root_program->globals = root_program->eglobals = nullptr;
    root_program->n_globals = 0;
    // Argument area (procedure, a, b), then the frame, then local c.
    dptr argp = reinterpret_cast<dptr>(stack);
    argp[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(&fp.b));
    argp[1] = mk_int(1);
    argp[2] = mk_int(2);
    // Three two-word descriptors fill words 0 to 5, so the frame starts at word 6.
    pf = stack + 6;
    pf[0] = 2;
    pf[6] = 1;  // called from level 1
    // A marker that is compared and never followed as an address; FrameAtLevel expects it back for
    // level 1.
    pf[5] = 4242;
    co.pfp = pf;
    roottstate.c = &co;
    roottstate.glbl_argp = argp;
    roottstate.op_value = nulldesc;
    global_curtstate = &roottstate;
  }
  // co dies with the fixture while roottstate lives on, so the link is cut here.
  void TearDown() override { roottstate.c = nullptr; }
  dptr arg(int i) { return reinterpret_cast<dptr>(stack) + i; }
  dptr local(int i) { return reinterpret_cast<dptr>(pf + ProcFrameWords) + i; }
  static std::string s(const descrip &d) { return std::string(str_loc(d), str_len(d)); }
};

TEST_F(Frames, NamesOfArgumentsLocalsAndStatics) {
  descrip out;
  EXPECT_EQ(frame_name(arg(1), &out), 2);
  EXPECT_EQ(s(out), "a");
  EXPECT_EQ(frame_name(arg(2), &out), 2);
  EXPECT_EQ(s(out), "b");
  EXPECT_EQ(frame_name(local(0), &out), 3);
  EXPECT_EQ(s(out), "c");
  EXPECT_EQ(frame_name(&statics[2], &out), 1);
  EXPECT_EQ(s(out), "s");
  // q has one local, so the cell after it has no name, nor does argument cell 0, which holds the
  // procedure.
  EXPECT_EQ(frame_name(local(1), &out), RC_FAIL);
  EXPECT_EQ(frame_name(arg(0), &out), RC_FAIL);
}

TEST_F(Frames, StaticOfAnotherProcedureIsAnInternalFault) {
  descrip out;
  EXPECT_EXIT(frame_name(&statics[0], &out), ::testing::ExitedWithCode(1),
              "name: unreferencable static variable");
}

TEST_F(Frames, VariablesByName) {
  descrip out;
  EXPECT_EQ(frame_var_byname("b", &out), 2);
  EXPECT_EQ(out.vword.descptr, arg(2));
  EXPECT_EQ(frame_var_byname("c", &out), 3);
  EXPECT_EQ(out.vword.descptr, local(0));
  EXPECT_EQ(frame_var_byname("s", &out), 1);
  EXPECT_EQ(out.vword.descptr, &statics[2]);
  EXPECT_EQ(frame_var_byname("zz", &out), RC_FAIL);
  // Without a procedure frame even a name that q does have is not found.
  co.pfp = nullptr;
  EXPECT_EQ(frame_var_byname("a", &out), RC_FAIL);
}

TEST_F(Frames, FrameAtLevel) {
  EXPECT_EQ(frame_at_level(&co, 1), reinterpret_cast<word *>(4242));
  EXPECT_EQ(frame_at_level(&co, 2), nullptr);
  EXPECT_EQ(frame_at_level(&co, 0), nullptr);
}

}  // namespace
