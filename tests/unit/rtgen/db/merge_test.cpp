// rtgen's side of the database: the records that operation definitions
// begin (prefixes that never change, operators by symbol and arity,
// parameter flags and result sequences), the dependency lists and the
// archive's objects, and the writer's refusals. The parser's calls are made
// here as the parser makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/alloc.h"
#include "tests/unit/rtgen/db/db_fixture.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace dbtest;
using rtdb::impl_record;

rtgen::pp_token *tok(const char *text) {
  return rtgen::new_tok(rtgen::PpIdent, rtgen::intern(text, strlen(text)), rtgen::intern("t.r", 3),
                        1);
}

// The declared parameters of the operation being parsed: (position, kind).
class params {
 public:
  params(std::initializer_list<std::pair<int, int>> ps) : entries_(ps.size()) {
    rtgen::op_params = nullptr;
    size_t i = 0;
    for (auto [pos, kind] : ps) {
      rtgen::sym_entry &e = entries_[i++];
      e.value = pos;
      e.kind = kind;
      e.param_prev = rtgen::op_params;
      rtgen::op_params = &e;
    }
  }
  ~params() { rtgen::op_params = nullptr; }

 private:
  std::vector<rtgen::sym_entry> entries_;
};

impl_record *find(int kind, const char *name) {
  for (int b = 0; b < rtdb::ImplBuckets; b++)
    for (impl_record *r = rtgen::impl_table(kind)[b]; r; r = r->next)
      if (strcmp(r->impl_name, name) == 0) return r;
  return nullptr;
}

int count_lines(const std::string &text, const std::string &start) {
  int n = 0;
  for (size_t at = 0; (at = text.find("\n" + start, at)) != std::string::npos; at++) n++;
  return n;
}

class RtdbMerge : public db_test {
 protected:
  void SetUp() override {
    support::progname = "rtgen";
    support::init_str();
    rtgen::rt.interp = false;
    rtgen::rt.large_ints = nullptr;
    db = dir / "rt.db";
  }
  // Writes the database, answering what was printed.
  std::string write() {
    ::testing::internal::CaptureStdout();
    rtgen::write_rtdb(db.c_str());
    return ::testing::internal::GetCapturedStdout();
  }
  testutil::scratch_dir dir;
  std::string db;
};

TEST_F(RtdbMerge, AFreshDatabaseStartsEverySectionAtZero) {
  rtgen::read_rtdb(db.c_str());
  rtgen::rt.large_ints = "NoLargeInts";
  {
    params p{
        {0, rtgen::DeclUnderef}, {0, rtgen::DeclDeref}, {1, rtgen::DeclDeref | rtgen::DeclVarArgs}};
    rtgen::set_result_seq(-2, -2, 1);
    rtgen::set_impl_description(tok("any of them"));
    rtgen::begin_function_impl(tok("abs"));
  }
  impl_record *abs = rtgen::cur_impl;
  EXPECT_STREQ(abs->impl_prefix, "00");
  ASSERT_EQ(abs->nparams, 2);
  EXPECT_EQ(abs->param_flags[0], rtdb::ParamUnderef | rtdb::ParamDeref);
  EXPECT_EQ(abs->param_flags[1], rtdb::ParamDeref | rtdb::ParamVarArgs);
  EXPECT_EQ(abs->min_result, 0);  // "*" as the least
  EXPECT_EQ(abs->max_result, -2);
  EXPECT_STREQ(abs->description, "any of them");
  {
    params p{{0, rtgen::DeclDeref}, {1, rtgen::DeclDeref}};
    rtgen::set_result_seq(1, 1, 0);
    rtgen::begin_operator_impl(tok("+"), tok("add"));
  }
  {
    params p{{0, rtgen::DeclDeref}};
    rtgen::set_result_seq(1, 1, 0);
    rtgen::begin_operator_impl(tok("+"), tok("plus"));
  }
  {
    params p{};
    rtgen::begin_keyword_impl(tok("pos"));
  }
  EXPECT_EQ(rtgen::cur_impl->min_result, -1);  // no clause
  EXPECT_STREQ(rtgen::cur_impl->description, "");
  EXPECT_EQ(write(), "creating new data base: " + db + "\n");
  std::string text = read_file(db);
  EXPECT_EQ(count_lines(text, "   T"), 22);
  EXPECT_EQ(count_lines(text, "   C"), 9);
  EXPECT_NE(text.find("\nabs\t00 2(ud,dv)\t{0,*+} ____ f \n\"any of them\"\n"), std::string::npos)
      << text;
  // One symbol, two records, in ascending arity; each section from 00.
  size_t plus = text.find("\n+\tplus\t01 1(d)\t{1,1} "),
         add = text.find("\n+\tadd\t00 2(d,d)\t{1,1} ");
  EXPECT_NE(plus, std::string::npos);
  EXPECT_NE(add, std::string::npos);
  EXPECT_LT(plus, add);
  EXPECT_NE(text.find("\npos\t00 0()\t{} ____ f \n"), std::string::npos);
  // Read back, it is no new database, and it writes the same bytes.
  EXPECT_EQ(load(db), "");
  EXPECT_STREQ(rtgen::rt.large_ints, "NoLargeInts");
  EXPECT_EQ(write(), "");
  EXPECT_EQ(read_file(db), text);
}

TEST_F(RtdbMerge, PrefixesNeverChangeAndNewOnesFollowTheGreatest) {
  const std::string rec = "\t0() {} _r__ f \n\"old\"\n0 \n0 \nnil \n$end\n\n";
  write_file(db, db_text("a\t00" + rec + "c\t05" + rec,
                         "+\tadd\t03 2(d,d)\t{1,1} _r__ f \n\"old\"\n0 \n0 \nnil \n$end\n\n",
                         "pos\tz8" + rec));
  ASSERT_EQ(load(db), "");
  EXPECT_STREQ(rtgen::next_free_prefix('F'), "06");
  rtgen::begin_function_impl(tok("a"));
  EXPECT_STREQ(rtgen::cur_impl->impl_prefix, "00");
  EXPECT_STREQ(rtgen::cur_impl->description, "");  // the old one is replaced
  rtgen::begin_function_impl(tok("b"));
  EXPECT_STREQ(rtgen::cur_impl->impl_prefix, "06");  // 01 to 04 stay free
  {
    params p{{0, rtgen::DeclDeref}, {1, rtgen::DeclDeref}};
    rtgen::begin_operator_impl(tok("+"), tok("sum"));  // renamed, same record
  }
  EXPECT_STREQ(rtgen::cur_impl->impl_prefix, "03");
  EXPECT_STREQ(rtgen::cur_impl->impl_name, "sum");
  EXPECT_EQ(find('O', "add"), nullptr);
  rtgen::begin_keyword_impl(tok("new"));
  EXPECT_STREQ(rtgen::cur_impl->impl_prefix, "z9");
  // Records that no source defines stay.
  EXPECT_NE(find('F', "c"), nullptr);
}

TEST_F(RtdbMerge, ASourceTranslatedAgainLosesItsOldFiles) {
  write_file(db, db_text("", "", "", "x.r           a.c b.c $end\ny.r           c.c $end\n"));
  ASSERT_EQ(load(db), "");
  rtgen::dep_reset("src/x.r");
  rtgen::dep_add("src/x.r", "x.c");
  rtgen::dep_add("src/x.r", "f_00abs.c");
  rtgen::dep_reset("z.r");  // translated, but nothing with definitions
  // The entries by source name, the files of each newest first.
  EXPECT_EQ(rtgen::collect_objects(), (std::vector<std::string>{"f_00abs.o", "x.o", "c.o"}));
  write();
  std::string text = read_file(db);
  EXPECT_NE(text.find("\nx.r           x.c f_00abs.c $end\ny.r           c.c $end\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("z.r"), std::string::npos);
  ASSERT_EQ(load(db), "");
  for (const rtgen::dep_entry_rec *e : rtgen::dep_entries()) EXPECT_STRNE(e->source, "z.r");
}

TEST_F(RtdbMerge, AnInterpreterBuildOpensNoDatabase) {
  rtgen::rt.interp = true;
  rtgen::read_rtdb(fixture_path().c_str());
  EXPECT_EQ(rtgen::rt.large_ints, nullptr);
  EXPECT_EQ(find('F', "any"), nullptr);
  rtgen::rt.interp = false;
  rtgen::read_rtdb(fixture_path().c_str());
  EXPECT_NE(find('F', "any"), nullptr);
}

// A record whose in-line tree is a block of one text element.
void define_with_text(const char *name, const char *text) {
  rtgen::begin_function_impl(tok(name));
  rtdb::il_code *c = static_cast<rtdb::il_code *>(support::alloc(sizeof(rtdb::il_code)));
  c->nelems = 1;
  c->elems = static_cast<rtdb::il_elem *>(support::alloc(sizeof(rtdb::il_elem)));
  c->elems[0].kind = rtdb::IcText;
  c->elems[0].text = rtgen::intern(text, strlen(text));
  rtdb::il_node *b = rtdb::new_il_node(rtdb::IlBlock, 4);
  b->u[3].code = c;
  rtgen::cur_impl->inline_tree = rtdb::new_il_node(rtdb::IlLst, 2);
  rtgen::cur_impl->inline_tree->u[1].node = b;
}

TEST_F(RtdbMerge, TheWriterRefusesWhatCouldNotBeReadBack) {
  write_file(db, read_file(fixture_path()));
  std::string old = read_file(db);
  ASSERT_EQ(load(db), "");
  // A "$" inside quotes is text.
  define_with_text("quoted", "x = \"$\" + '$';");
  write();
  EXPECT_EQ(load(db), "");
  old = read_file(db);
  define_with_text("bare", "x = a$b;");
  EXPECT_EXIT(write(), ::testing::ExitedWithCode(1), "^rtgen: C code holds \\$: bare\n$");
  EXPECT_EQ(read_file(db), old);
  // Nothing read and nothing translated: the large-integer word is unknown.
  std::string fresh = dir / "fresh.db";
  rtgen::read_rtdb(fresh.c_str());
  rtgen::rt.large_ints = nullptr;
  EXPECT_EXIT(rtgen::write_rtdb(fresh.c_str()), ::testing::ExitedWithCode(1),
              "^rtgen: large-integer setting unknown, data base not written: " + fresh + "\n$");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // A database that cannot be made.
  std::string nodir = dir / "no/rt.db";
  rtgen::rt.large_ints = "LargeInts";
  EXPECT_EXIT(rtgen::write_rtdb(nodir.c_str()), ::testing::ExitedWithCode(1),
              "^rtgen: cannot open data base for output:" + nodir + "\n$");
}

TEST_F(RtdbMerge, RunningOutOfPrefixesRemovesTheRunsFiles) {
  write_file(db, db_text("last\tz9\t0() {} _r__ f \n\"\"\n0 \n0 \nnil \n$end\n\n"));
  ASSERT_EQ(load(db), "");
  std::string c = dir.file("io.c", "/* part */");
  EXPECT_EXIT(
      {
        FILE *f = fopen(c.c_str(), "a");
        rtgen::track_output(c.c_str(), f);
        rtgen::begin_function_impl(tok("one_more"));
      },
      ::testing::ExitedWithCode(1), "^out of unique prefixes\n$");
  EXPECT_FALSE(std::filesystem::exists(c));
  // A redefinition needs no new prefix.
  rtgen::begin_function_impl(tok("last"));
  EXPECT_STREQ(rtgen::cur_impl->impl_prefix, "z9");
}

}  // namespace
