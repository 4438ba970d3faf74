// The linker's symbol tables: globals, fields, locals.
#include <gtest/gtest.h>

#include "linker/link.h"
#include "linker/lmem.h"
#include "linker/lsym.h"
#include "support/toolopts.h"

using namespace linker;

namespace {
// Checks how declarations fill the linker's tables and how names in them are resolved. A name is
// first interned with instid, and its offset is the key for globals and fields. locinit starts the
// local table of a procedure, and putlocal then fills one slot of lltable, looking up a name
// without flags among the globals, then the builtins, and otherwise making it a dynamic local.
struct Symbols : ::testing::Test {
  void SetUp() override {
    support::initglob();
    linit();
    fatals = 0;
  }
  void TearDown() override { lmfree(); }
};
}  // namespace

TEST_F(Symbols, MainIsGlobalZero) {
  gentry *gp = glocate(instid("main"));
  ASSERT_NE(gp, nullptr);
  EXPECT_EQ(gp->g_index, 0);
  EXPECT_EQ(gp->g_flag, static_cast<int>(F_Global));
}

TEST_F(Symbols, UndeclaredWriteBecomesTheBuiltin) {
  locinit();
  int64_t p = instid("p");
  putglobal(p, F_Global | F_Proc, 0, 0);
  putlocal(0, instid("write"), 0, 0, p);
  gentry *gp = glocate(instid("write"));
  ASSERT_NE(gp, nullptr);
  // The lookup itself enters a new global for the builtin, so later uses find it in the global
  // table.
  EXPECT_EQ(gp->g_flag, static_cast<int>(F_Global | F_Proc | F_Builtin));
  EXPECT_EQ(gp->g_nargs, -1);
  EXPECT_EQ(gp->g_procid, 86);
  EXPECT_EQ(lltable[0].l_flag, F_Global | F_Builtin);
}

TEST_F(Symbols, DeclaredGlobalWinsOverTheBuiltin) {
  gentry *w = putglobal(instid("write"), F_Global, 0, 0);
  locinit();
  putlocal(0, instid("write"), 0, 0, instid("main"));
  EXPECT_EQ(lltable[0].l_val.global, w);
  // g_procid stays 0: the program's own global is not turned into the builtin.
  EXPECT_EQ(w->g_procid, 0);
}

TEST_F(Symbols, ArgumentsLocalsAndStaticsAreNumbered) {
  locinit();
  int64_t p = instid("p");
  putlocal(0, instid("a"), F_Argument, 0, p);
  putlocal(1, instid("b"), F_Argument, 0, p);
  putlocal(2, instid("c"), F_Argument, 0, p);
  putlocal(3, instid("x"), F_Dynamic, 0, p);
  putlocal(4, instid("y"), F_Dynamic, 0, p);
  putlocal(5, instid("s"), F_Static, 0, p);
  // Each kind has its own count from 1, apart from the slot number: slot 4 holds the second
  // dynamic local, so its offset is 2.
  EXPECT_EQ(lltable[2].l_val.offset, 3);
  EXPECT_EQ(lltable[4].l_val.offset, 2);
  EXPECT_EQ(lltable[5].l_val.offset, 1);
  locinit();
  putlocal(0, instid("t"), F_Static, 0, p);
  EXPECT_EQ(lltable[0].l_val.offset, 2);  // statics count across the program
  EXPECT_EQ(static1, 1);
}

TEST_F(Symbols, UndeclaredIdentifierWarnsOnlyWhenAsked) {
  locinit();
  int64_t p = instid("p");
  ::testing::internal::CaptureStderr();
  putlocal(0, instid("zork"), 0, 0, p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lltable[0].l_flag, F_Dynamic);
  trkname = "t.trk";
  ::testing::internal::CaptureStderr();
  // The fourth argument, 1, asks for the warning, which does not add to fatals.
  putlocal(1, instid("zap"), 0, 1, p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "t.trk: \"zap\": undeclared identifier, procedure p\n");
  EXPECT_EQ(fatals, 0);
}

TEST_F(Symbols, FieldRecordListsAreOrderedByRecordNumber) {
  gentry *r1 = putglobal(instid("r1"), F_Record, 2, 1);
  gentry *r2 = putglobal(instid("r2"), F_Record, 1, 2);
  int64_t a = instid("a"), b = instid("b");
  putfield(b, r2, 0);  // entered out of order
  putfield(a, r1, 0);
  putfield(b, r1, 1);
  fentry *fb = flocate(b), *fa = flocate(a);
  ASSERT_NE(fb, nullptr);
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fb->f_fid, 1);
  EXPECT_EQ(fa->f_fid, 2);
  ASSERT_NE(fb->f_rlist, nullptr);
  // r2 was entered first, but r1 has the lower record number and so leads the list.
  EXPECT_EQ(fb->f_rlist->r_gp, r1);
  EXPECT_EQ(fb->f_rlist->r_fnum, 1);
  ASSERT_NE(fb->f_rlist->r_link, nullptr);
  EXPECT_EQ(fb->f_rlist->r_link->r_gp, r2);
}
