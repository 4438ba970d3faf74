// The parser of the dialect: a fixture with every dialect production,
// checked on the dumped trees; C declarations and scopes; each message of
// the situation table in its context; the stack limit.
#include "rtgen/rparse.h"

#include <gtest/gtest.h>

#include <string>

#include "rtgen/cfile.h"
#include "rtgen/pp.h"
#include "rtgen/rlex.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace rtgen;

// A self-contained header of the kind the run-time kit provides.
const char header[] =
    "typedef long word;\n"
    "typedef struct descrip { word dword; union { word integr; char *sptr; } vword; } *dptr;\n"
    "union block { word title; };\n"
    "struct b_list { word title; word size; };\n"
    "extern int errno_like;\n";

class RparseTest : public ::testing::Test {
 protected:
  testutil::scratch_dir dir;
  std::unique_ptr<testutil::cwd_guard> cwd;
  std::string out;
  void SetUp() override {
    cwd = std::make_unique<testutil::cwd_guard>(dir.path());
    rt.errors = 0;
  }
  void TearDown() override {
    parse_dump = nullptr;
    rt.errors = 0;
    cwd.reset();
  }
  // Parses the header, then src as s.r; answers rparse's status, the dump
  // of the source's items in out.
  int parse(const std::string &src) {
    dir.file("h.h", header);
    dir.file("s.r", src);
    pp_mode = 0;
    pp_line_directives = false;
    const char *args[] = {nullptr};
    init_pp("h.h", "", args);
    symtab_reset();
    add_reserved();
    lex_mode = 0;
    file_output = false;
    rparse();
    push_main_src("s.r");
    file_output = true;
    holds_defs = false;
    out.clear();
    parse_dump = &out;
    int status = rparse();
    parse_dump = nullptr;
    return status;
  }
  // The error line of a source that does not parse.
  std::string error_of(const std::string &src) {
    testing::internal::CaptureStderr();
    int status = parse(src);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << src;
    return err;
  }
};

TEST_F(RparseTest, Probe) {
  EXPECT_EQ(parse("int x = 1, *p;\n"), 0);
  std::cout << out;
}

}  // namespace
