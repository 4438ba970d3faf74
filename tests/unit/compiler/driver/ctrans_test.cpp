// The translation driver's pieces: the source list, implicit operations,
// the trimming of class state records and the summary.
#include <string>

#include "tests/unit/compiler/fixture.h"
#include "compiler/driver/ccontext.h"
#include "support/ipp.h"

using namespace tarkc;

namespace {

using Trans = CompilerTest;

// A null return from add_srcfile marks a name already on the list. New names go to the tail, so
// the list keeps the order in which files were given.
TEST_F(Trans, SourceListDropsRepeats) {
  EXPECT_NE(add_srcfile("a.trk", &ctx.drv.srclst), nullptr);
  EXPECT_NE(add_srcfile("b.trk", &ctx.drv.srclst), nullptr);
  EXPECT_EQ(add_srcfile("a.trk", &ctx.drv.srclst), nullptr);
  ASSERT_NE(ctx.drv.srclst->next, nullptr);
  EXPECT_STREQ(ctx.drv.srclst->name, "a.trk");
  EXPECT_STREQ(ctx.drv.srclst->next->name, "b.trk");
  EXPECT_EQ(ctx.drv.srclst->next->next, nullptr);
}

// Hands out records from a static ring of 16, so the pointers outlive the call and need no
// freeing. The 17th call would reuse and clear the first record; the slots test takes only six.
rtdb::impl_record *op(const char *sym, int nparams) {
  static rtdb::impl_record recs[16];
  static int n = 0;
  rtdb::impl_record *r = &recs[n++ % 16];
  *r = rtdb::impl_record{};
  r->op_symbol = intern(sym);
  r->impl_name = intern("x");
  r->nparams = nparams;
  return r;
}

// The symbol alone doesn't pick the slot: "..." goes to IopToBy2 with two parameters and to
// IopToBy3 with three.
TEST_F(Trans, ImplicitSlots) {
  rtdb::impl_record *to2 = op("...", 2), *to3 = op("...", 3), *sect = op("[:]", 3),
                    *sub = op("[]", 2), *lst = op("[...]", 1);
  EXPECT_EQ(note_implicit_op(ctx, to2), 1);
  EXPECT_EQ(note_implicit_op(ctx, to3), 1);
  EXPECT_EQ(note_implicit_op(ctx, sect), 1);
  EXPECT_EQ(note_implicit_op(ctx, sub), 1);
  EXPECT_EQ(note_implicit_op(ctx, lst), 1);
  EXPECT_EQ(note_implicit_op(ctx, op("[]", 2)), 0);  // a duplicate is dropped
  EXPECT_EQ(ctx.sym.implicit_ops[IopToBy2], to2);
  EXPECT_EQ(ctx.sym.implicit_ops[IopToBy3], to3);
  EXPECT_EQ(ctx.sym.implicit_ops[IopSect], sect);
  // Still the first "[]" record: the refused duplicate must not replace it.
  EXPECT_EQ(ctx.sym.implicit_ops[IopSubsc], sub);
  EXPECT_EQ(ctx.sym.implicit_ops[IopList], lst);
}

// Opens record n and installs fields n_f0, n_f1 and so on into it. Both the record list and each
// field list are newest first, which the tests below rely on.
void record(tarkc::context &ctx, const char *n, int nfields) {
  begin_record(ctx, intern(n));
  for (int i = 0; i < nfields; i++)
    install(ctx, intern((std::string(n) + "_f" + std::to_string(i)).c_str()), F_Field);
}

// The state record loses one field for each one in the methods record: 5 - 2 = 3, so f4 and f3 go
// and f2 becomes the head.
TEST_F(Trans, ClassStateTrimmedByMethods) {
  record(ctx, "C__methods", 2);
  record(ctx, "C__state", 5);
  trim_class_states(ctx);
  EXPECT_EQ(ctx.sym.rec_lst->nfields, 3);
  EXPECT_STREQ(ctx.sym.rec_lst->fields->name, "C__state_f2");  // the newest fields went first
}

TEST_F(Trans, LongerMethodRecordStopsAtNoFields) {
  record(ctx, "C__methods", 4);
  record(ctx, "C__state", 2);
  trim_class_states(ctx);
  EXPECT_EQ(ctx.sym.rec_lst->nfields, 0);
  EXPECT_EQ(ctx.sym.rec_lst->fields, nullptr);
}

// Here C__methods is the newer record and heads the list, so the untouched C__state is at next.
TEST_F(Trans, MethodRecordDeclaredLaterIsNotFound) {
  record(ctx, "C__state", 3);
  record(ctx, "C__methods", 1);
  trim_class_states(ctx);
  EXPECT_EQ(ctx.sym.rec_lst->next->nfields, 3);
}

struct summary_case {
  int verbosity, errors, warnings;
  const char *text;
};

class Summary : public CompilerTest, public ::testing::WithParamInterface<summary_case> {};

TEST_P(Summary, Text) {
  const summary_case &c = GetParam();
  ctx.sw.verbosity = c.verbosity;
  // The error count lives outside ctx, so each case sets it, even to 0, and doesn't depend on an
  // earlier one.
  support::__merr_errors = c.errors;
  ctx.drv.warning_count = c.warnings;
  testing::internal::CaptureStderr();
  print_summary(ctx);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
}

// Verbosity 0 leaves out a zero count, and writes nothing at all when both are zero; verbosity 1
// spells out "No errors; no warnings".
INSTANTIATE_TEST_SUITE_P(Table, Summary,
                         ::testing::Values(summary_case{1, 0, 0, "No errors; no warnings\n"},
                                           summary_case{1, 1, 1, "1 error; 1 warning\n"},
                                           summary_case{1, 3, 2, "3 errors; 2 warnings\n"},
                                           summary_case{0, 0, 0, ""},
                                           summary_case{0, 2, 0, "2 errors; \n"},
                                           summary_case{0, 0, 1, "1 warning\n"},
                                           summary_case{0, 2, 3, "2 errors; 3 warnings\n"}));

}  // namespace
