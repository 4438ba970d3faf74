// The fatal ends of the compiler remove the C file and header that the run
// was writing: an internal fault, the twelfth syntax error, an internal
// error of the lexer's kind; the messages and statuses stay.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compiler/front/coptab.h"
#include "support/ipp.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

class FatalEnds : public CompilerTest {
 protected:
  std::string path;
  void SetUp() override {
    CompilerTest::SetUp();
    char tmpl[] = "/tmp/tarkc-partial-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path = tmpl;
    support::add_partial_file(path.c_str());
  }
  void TearDown() override {
    support::drop_partial_file(path.c_str());
    std::remove(path.c_str());
  }
  bool exists() const { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(FatalEnds, CompilerErrorRemovesThePartialFiles) {
  EXPECT_EXIT(compiler_error("parse table error"), ::testing::ExitedWithCode(1),
              "^compiler error: parse table error\n$");
  EXPECT_FALSE(exists());
}

TEST_F(FatalEnds, UnaryOperatorWithoutARow) {
  ast_node *tok = int_leaf(N_Op, nullptr, op_row_of("%"));
  EXPECT_EXIT(unops_node(ctx, "%", tok, tree1(N_Empty)), ::testing::ExitedWithCode(1),
              "compiler error: inconsistent parsing of unary operators");
  EXPECT_FALSE(exists());
}

TEST_F(FatalEnds, TwelfthSyntaxError) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 12; i++) yyerror("syntax error", 0, -1);
      },
      ::testing::ExitedWithCode(12), "too many errors, aborting$");
  EXPECT_FALSE(exists());
}

TEST_F(FatalEnds, StackMessagesAreNotCounted) {
  testing::internal::CaptureStderr();
  yyerror("yacc stack overflow", 0, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(error_count(), 0);
  EXPECT_TRUE(exists());
}

TEST_F(FatalEnds, InternalErrorOfTheParser) {
  EXPECT_EXIT(tsyserr("parse stack overflow"), ::testing::ExitedWithCode(1),
              "# parse stack overflow\n$");
  EXPECT_FALSE(exists());
}

}  // namespace
