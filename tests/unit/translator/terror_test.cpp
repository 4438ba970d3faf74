// The front end's reporter as each tool uses it: what a report writes and
// what it counts under a tool's counts, the syntax-error message chosen by
// the look-ahead, and a tool's own parse of a file through the front end's
// face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "front_fixture.h"
#include "support/ipp.h"
#include "translator/tfront.h"
#include "translator/tgram_tab.h"
#include "translator/tparse.h"

using namespace translator;

namespace {

TEST(Reporter, ToolsCountsDecideWhatAReportAdds) {
  int warnings = 0;
  const diag_counts tarkc_like = {false, &warnings};
  struct count_case {
    const diag_counts *counts;
    bool warning;
    int errors, nocode, warned;
  };
  const count_case cases[] = {
      {&tarkt_counts, false, 1, 1, 0},
      {&tarkt_counts, true, 0, 0, 0},
      {&tarkc_like, false, 1, 0, 0},
      {&tarkc_like, true, 0, 0, 1},
  };
  const diag_at at{"f.trk", 4};
  for (const auto &c : cases) {
    support::__merr_errors = 0;
    support::nocode = 0;
    warnings = 0;
    testing::internal::CaptureStderr();
    if (c.warning)
      report_warning(*c.counts, &at, "msg", "t");
    else
      report_error(*c.counts, &at, "msg", "t");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File f.trk; Line 4 # \"t\": msg\n");
    EXPECT_EQ(error_count(), c.errors);
    EXPECT_EQ(support::nocode, c.nocode);
    EXPECT_EQ(warnings, c.warned);
  }
  reset_error_count();
  EXPECT_EQ(support::__merr_errors, 0);
}

TEST(Reporter, PlacesWithoutAFileOrWithoutAPlace) {
  const diag_at line_only{nullptr, 7};
  testing::internal::CaptureStderr();
  report_error(tarkt_counts, &line_only, "a", nullptr);
  report_error(tarkt_counts, nullptr, "b", "t");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line 7 # a\n\"t\": b\n");
}

TEST(Reporter, SyntaxMessageFollowsTheLookahead) {
  int state = -1;
  for (int s = 0; s < yy_nstates && state < 0; ++s)
    if (yy_errtab[s].count > 1) state = s;
  ASSERT_GE(state, 0) << "no situation with messages per token";
  const yyerrentry &e = yy_errtab[state];
  int other = -2;  // no token
  front_test::open_source("x\n");
  ASSERT_EQ(yylex(), IDENT);
  int warnings = 0;
  const diag_counts tarkc_like = {false, &warnings};
  testing::internal::CaptureStderr();
  report_syntax_error(tarkt_counts, "syntax error", state, e.pairs[0].token);
  report_syntax_error(tarkc_like, "syntax error", state, other);
  report_syntax_error(tarkc_like, "syntax error", yy_nstates, IDENT);
  std::string err = front_test::strip_dir(testing::internal::GetCapturedStderr());
  EXPECT_EQ(err, std::string("t.trk:1: # \"x\": ") + e.pairs[0].msg + "\n" +
                     "t.trk:1: # \"x\": " + e.msg + "\n" + "t.trk:1: # \"x\": syntax error (" +
                     std::to_string(yy_nstates) + ";257)\n");
  EXPECT_EQ(error_count(), 3);
  EXPECT_EQ(support::nocode, 1);  // only the translator's report stops code
}

// A tool of its own: counts the declarations, keeps the look-ahead of each
// syntax error.
struct counting_tool {
  int procs = 0;
  std::vector<int> errors;
  bool finished = false;
  node *leaf(node *n) { return n; }
  void reduce(int p, node **, node *&) {
    if (p == 26) ++procs;  // procedure_head ";" locals initial body "end"
  }
  void syntax_error(int, int lookahead) { errors.push_back(lookahead); }
  [[noreturn]] void overflow() { std::abort(); }
  [[noreturn]] void table_error() { std::abort(); }
  void finish() { finished = true; }
};

TEST(ParseFile, AToolParsesWithItsOwnActionsAndLookahead) {
  parse_stacks<node *> stacks{500, 5000};
  front_test::open_source("procedure p()\n  x := 1\nend\nprocedure q()\nend\n");
  counting_tool good;
  EXPECT_EQ(parse_file(stacks, good), 0);
  EXPECT_EQ(good.procs, 2);
  EXPECT_TRUE(good.errors.empty());
  EXPECT_TRUE(good.finished);

  yychar = 12345;  // the translator's own parse state is not this parse's
  front_test::open_source("procedure p()\n  x := )\nend\n");
  counting_tool bad;
  parse_file(stacks, bad);
  ASSERT_FALSE(bad.errors.empty());
  EXPECT_EQ(bad.errors[0], RPAREN);
  EXPECT_TRUE(bad.finished);
  EXPECT_EQ(yychar, 12345);
  yychar = -1;
}

}  // namespace
