// The outer layer of rtgen's preprocessor: -D and -U, the include search,
// #line, and the layout of -E output with and without line directives.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

TEST_F(PpTest, OptionsDefineAndUndefineInCommandLineOrder) {
  struct {
    std::vector<std::string> opts;
    const char *out;
  } cases[] = {
      {{"-DX=1"}, "1"},
      {{"-DX"}, "1"},
      {{"-DX="}, ""},
      {{"-DX=  a   b  "}, "a b"},
      {{"-DX=1", "-UX"}, "X"},
      {{"-UX", "-DX=2"}, "2"},
      {{"-DX=1", "-DX=1"}, "1"},
      {{"-DY=X", "-DX=3", "-I."}, "3"},
  };
  for (const auto &c : cases) {
    pp_run r;
    r.opts = c.opts;
    EXPECT_EQ(flat("X\n", r), c.out);
  }
  pp_run r;
  r.opts = {"-DX=1"};
  EXPECT_EQ(flat("#define X 1\nX\n", r), "1");
}

TEST_F(PpTest, QuotedIncludesLookBesideEveryIncludingFile) {
  dir.file("inc/a.h", "#include \"b.h\"\n#include \"c.h\"\n#include <d.h>\n");
  dir.file("inc/c.h", "c_beside_a\n");
  dir.file("b.h", "b_beside_source\n");
  dir.file("c.h", "c_beside_source\n");
  dir.file("d.h", "d_beside_source\n");
  dir.file("inc/d.h", "d_in_inc\n");
  dir.file("other/d.h", "d_in_other\n");
  dir.file("abs.h", "absolute\n");
  pp_run r;
  r.opts = {"-Iother", "-Iinc/"};
  EXPECT_EQ(flat("#include <a.h>\n#include \"" + dir.path() + "/abs.h\"\n", r),
            "b_beside_source c_beside_a d_in_other absolute");
  // Beside the including file first, then the -I directories in order.
  EXPECT_EQ(flat("#include \"d.h\"\n#include <d.h>\n", r), "d_beside_source d_in_other");
}

TEST_F(PpTest, LineDirectivesRenameAndRenumber) {
  const char *src =
      "#line 100\n"
      "__LINE__ __FILE__\n"
      "#line 7 \"a\\\\b\\\"c.r\"\n"
      "__LINE__ __FILE__\n";
  EXPECT_EQ(flat(src), "100 \"s.r\" 7 \"a\\\\b\\\"c.r\"");
  EXPECT_EQ(flat("#line 2147483647\na\nb __LINE__\n__LINE__\n"), "a b 2147483647 2147483647");
  pp_run lines;
  lines.lines = true;
  EXPECT_EQ(run("#line 20 \"x\\\"y\"\nz\n", lines), "#line 19 \"x\\\"y\"\n\nz\n");
}

TEST_F(PpTest, OutputKeepsTokensOnTheirLines) {
  pp_run lines;
  lines.lines = true;
  EXPECT_EQ(run("a\n\nb\n\n\n\nc\n", lines), "#line 1 \"s.r\"\na\n\nb\n#line 6 \"s.r\"\n\nc\n");
  EXPECT_EQ(run("  a\n    b /* c */ d\n", lines), "#line 1 \"s.r\"\n  a\n    b   d\n");
  dir.file("i.h", "in\n");
  EXPECT_EQ(run("x\n#include \"i.h\"\ny\n", lines),
            "#line 1 \"s.r\"\nx\n#line 1 \"i.h\"\nin\n#line 2 \"s.r\"\n\ny\n");
  // Without line directives a jump still starts a line.
  EXPECT_EQ(run("x\n#include \"i.h\"\ny\n\n\n\n\nz\n"), "x\nin\ny\nz\n");
  // A token placed before the output's line gets a directive back.
  EXPECT_EQ(run("#define M(a) a a\nM(p\n\nq) r\n", lines),
            "#line 1 \"s.r\"\n\np\n\nq p\n\nq\n#line 3 \"s.r\"\n\n r\n");
}

TEST_F(PpTest, CommentsStayInModeTwo) {
  pp_run r;
  r.mode = 2;
  EXPECT_EQ(run("a /* one */ b // two\n/* three\n   four */ c\n", r),
            "a /* one */ b // two\n/* three\n   four */ c\n");
  EXPECT_EQ(run("/* head\n   er */\nint x;\n", pp_run{{}, 2, true, ""}),
            "/* head\n   er */\n#line 2 \"s.r\"\n\nint x;\n");
  // Comments as blanks (mode 1): the line of a token is synced after them.
  r.mode = 1;
  EXPECT_EQ(run("a /* one */ b // two\n/* three\n   four */ c\n", r), "a   b\n\n  c\n");
}

}  // namespace
}  // namespace rtgen_test
