// The parser's error report: its form, the message chosen by situation and
// look-ahead, the numbers an unspecific message carries, and the twelfth
// error, which ends the run with status 12 and removes the outputs.
#include "rtgen/rperr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rtgen/rlex.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace rtgen;

// Each row holds a context number, its default message and up to two look-ahead tokens whose own
// message replaces that default. In context 20, token 269 gives "illegal array declaration" and
// ';' falls back to "syntax error". A 0 with a null message fills an unused pair.
const parse_msg table[] = {
    {10, "bad enumeration", 0, nullptr, 0, nullptr},
    {20, "syntax error", 269, "illegal array declaration", TkIdent, "syntax error"},
    {30, "bad function prototype", TkIdent, "syntax error", 0, nullptr},
};

class RparseErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parse_msgs = table;
    // Must equal the number of rows in table.
    parse_msg_count = 3;
    rt.errors = 0;
    lex_file = "io.r";
    lex_line = 7;
    lex_text = "x";
  }
  void TearDown() override {
    parse_msgs = nullptr;
    parse_msg_count = 0;
    rt.errors = 0;
  }
  // Returns what one call writes to stderr, so it suits only calls that return; the error that
  // ends the run needs a death test.
  std::string report(const char *msg, int context, int look) {
    testing::internal::CaptureStderr();
    rparse_error(msg, context, look);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(RparseErrorTest, MessageBySituation) {
  struct ec {
    const char *msg;
    int context, look;
    const char *line;
  };
  // Only a plain "syntax error" carries the numbers (context;look-ahead), as in (20;59), where 59
  // is ';'. Context 99 has no row and keeps the general text. "memory exhausted" is printed as
  // given although context 10 has a row.
  const ec cases[] = {
      {"syntax error", 10, TkIdent, "io.r:7: # \"x\": bad enumeration\n"},
      {"syntax error", 20, 269, "io.r:7: # \"x\": illegal array declaration\n"},
      {"syntax error", 20, TkIdent, "io.r:7: # \"x\": syntax error (20;257)\n"},
      {"syntax error", 20, ';', "io.r:7: # \"x\": syntax error (20;59)\n"},
      {"parse error", 30, TkStr, "io.r:7: # \"x\": bad function prototype\n"},
      {"syntax error", 30, TkIdent, "io.r:7: # \"x\": syntax error (30;257)\n"},
      {"syntax error", 99, 0, "io.r:7: # \"x\": syntax error (99;0)\n"},
      {"memory exhausted", 10, TkIdent, "io.r:7: # \"x\": memory exhausted\n"},
  };
  for (const ec &c : cases)
    EXPECT_EQ(report(c.msg, c.context, c.look), c.line) << c.context << " " << c.look;
  EXPECT_EQ(rt.errors, 8);
  lex_file = nullptr;
  // A null lex_file drops the name and its colon, so the report begins with the line number.
  EXPECT_EQ(report("a typedef may not be a function definition", 1, 0),
            "7: # \"x\": a typedef may not be a function definition\n");
}

TEST_F(RparseErrorTest, TwelfthErrorEndsTheRun) {
  testutil::scratch_dir d;
  std::string out = d / "io.c";
  // Eleven calls print their report; the twelfth prints only the abort text. The statement runs in
  // a child process, so the parent's error count stays as it was.
  EXPECT_EXIT(
      {
        FILE *f = fopen(out.c_str(), "w");
        track_output(out.c_str(), f);
        for (int i = 0; i < 12; i++) rparse_error("syntax error", 10, TkIdent);
      },
      ::testing::ExitedWithCode(12),
      "^(io.r:7: # \"x\": bad enumeration\n){11}too many errors, aborting$");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
