// The messages of the driver and the shown line with its caret.
#include <gtest/gtest.h>

#include <cerrno>

#include "prsgen_fixture.h"

namespace {

// Calls show_error_line with a temporary file as the context's error stream, then reads back what
// it wrote. The text has to be taken before fclose, since the file disappears with the stream.
std::string shown(const std::string &line, int place) {
  prsgen::context ctx;
  FILE *f = tmpfile();
  ctx.err = f;
  prsgen::show_error_line(ctx, line, place);
  std::string s = prsgen_test::file_text(f);
  fclose(f);
  return s;
}

// The place is a zero-based offset into the line. In "  a\tb" place 4 is the b, so the caret line
// has three blanks, a copied tab and then the caret. Each control or non-ASCII byte prints as one
// '?', which keeps the offsets true.
TEST(Diag, ShowErrorLineKeepsTabsUnderTheCaret) {
  struct {
    const char *line;
    int place;
    const char *out;
  } cases[] = {
      {"  a\tb\n", 4, "  a\tb\n   \t^\n"},
      {"\fx\n", 1, "?x\n ^\n"},
      {"a\x01\x7f\xc3z\n", 4, "a???z\n    ^\n"},
      {"abc\n", 0, "abc\n^\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(shown(c.line, c.place), c.out) << c.line;
}

TEST(Diag, FatalMessages) {
  struct {
    void (*raise)(prsgen::context &);
    const char *out;
  } cases[] = {
      {[](prsgen::context &c) { prsgen::fail_fatal(c, "too many states"); },
       "prsgen: f - too many states\n"},
      {[](prsgen::context &c) { prsgen::fail_nomem(c); }, "prsgen: f - out of space\n"},
      {[](prsgen::context &c) {
         // The message ends with the system's text for errno, so errno is set right before the
         // call.
         errno = ENOENT;
         prsgen::fail_open(c, "no.y");
       },
       "prsgen: f - cannot open \"no.y\" -Error: No such file or directory\n"},
      {[](prsgen::context &c) {
         errno = ENOSPC;
         prsgen::fail_write(c, "g.trk");
       },
       "prsgen: f - cannot write \"g.trk\" -Error: No space left on device\n"},
  };
  for (const auto &c : cases) {
    prsgen::context ctx;
    ctx.set.program = "prsgen";
    FILE *f = tmpfile();
    ctx.err = f;
    // Starts at 0 so that a helper which returns instead of throwing run_stopped fails the check
    // for 2.
    int status = 0;
    try {
      c.raise(ctx);
    } catch (const prsgen::run_stopped &s) {
      status = s.status;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(prsgen_test::file_text(f), c.out);
    fclose(f);
  }
}

}  // namespace
