// Every fatal message of rtgen's preprocessor, each in its form
// "rtgen: File %s; Line %d: %s" and with status 1, from the source that
// provokes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

// A source and the message it must die with. Both pointers are borrowed, so strings built at run
// time must outlive the table that refers to them.
struct fatal_case {
  const char *src;
  const char *line;  // standard error, without "rtgen: " and the newline
  // Left out by cases whose source alone provokes the message; needed where the error lies in a -D
  // or -U text.
  std::vector<std::string> opts = {};
};

class PpFatalTest : public PpTest {
 protected:
  // The source runs in a child process, because the fatal message exits. The test therefore goes
  // on to the next case, and macros or open files left by one case do not reach another. The
  // matcher compares the whole of standard error, so a second message or a stray warning fails the
  // case, as does a run that returns normally.
  void expect_fatal(const fatal_case &c) {
    pp_run r;
    r.opts = c.opts;
    EXPECT_EXIT(run(c.src, r), ::testing::ExitedWithCode(1),
                stderr_is(std::string("rtgen: ") + c.line + "\n"))
        << c.src;
  }
  // Taking the array by reference lets N be deduced, so a table can grow without a count to keep
  // in step.
  template <size_t N>
  void expect_all(const fatal_case (&cases)[N]) {
    for (const fatal_case &c : cases) expect_fatal(c);
  }
};

TEST_F(PpFatalTest, ScannerMessages) {
  const fatal_case cases[] = {
      {"a /* open\n", "File s.r; Line 2: eof encountered in comment"},
      {"x\n\"abc\n", "File s.r; Line 2: New-line encountered within a literal"},
      {"'c\n", "File s.r; Line 1: New-line encountered within a literal"},
      {"X\n", "File <options>; Line 0: End-of-file encountered within a literal", {"-DX=\"abc"}},
      {"''\n", "File s.r; Line 1: invalid character constant"},
      {"L''\n", "File s.r; Line 1: invalid character constant"},
      {"#include <a.h\n", "File s.r; Line 1: New-line encountered within a header name"},
      {"X\n",
       "File <options>; Line 0: End-of-file encountered within a header name",
       {"-D#include \"x"}},
      {"\n# 1\n", "File s.r; Line 2: # must be followed by an identifier or keyword"},
      {"#include\n", "File s.r; Line 1: file name missing from #include"},
      {"#include  /* c */\n", "File s.r; Line 1: file name missing from #include"},
      {"#define X a\n## b\n",
       "File s.r; Line 2: ## expressions must not cross directive boundaries"},
      {"#define X a #\n",
       "File s.r; Line 1: # preprocessing expression must not cross directive boundary"},
      {"#define h # ## #\n",
       "File s.r; Line 1: # preprocessing expression must not cross directive boundary"},
      {"#define X a ## /* c */\n",
       "File s.r; Line 1: ## preprocessing expression must not cross directive boundary"},
      {"#if 1\nx\n", "File s.r; Line 1: no matching #endif for #if"},
      // Skipped groups are scanned too.
      {"#if 0\nit's\n#endif\n", "File s.r; Line 2: New-line encountered within a literal"},
  };
  expect_all(cases);
}

TEST_F(PpFatalTest, DefinitionMessages) {
  const fatal_case cases[] = {
      {"#define defined 1\n", "File s.r; Line 1: 'defined' may not be the subject of #define"},
      {"#undef defined\n", "File s.r; Line 1: 'defined' may not be the subject of #undef"},
      {"#define __RCRS__ x\n", "File s.r; Line 1: __RCRS__ must be a decimal integer"},
      {"#define __RCRS__ 1 2\n", "File s.r; Line 1: __RCRS__ must be a decimal integer"},
      {"#define __RCRS__ 0x3\n", "File s.r; Line 1: __RCRS__ must be a decimal integer"},
      {"#define __RCRS__\n", "File s.r; Line 1: __RCRS__ must be a decimal integer"},
      {"#define __RCRS__ 2147483648\n", "File s.r; Line 1: __RCRS__ must be a decimal integer"},
      {"#define __RCRS__() 1\n", "File s.r; Line 1: __RSCS__ may have no arguments"},
      {"#define X 1\n#define X 2\n", "File s.r; Line 2: invalid redefinition of macro X"},
      {"#define X 1\n#define X 1 \\\n 2\n", "File s.r; Line 2: invalid redefinition of macro X"},
      {"#define F(a) a\n#define F(b) b\n", "File s.r; Line 2: invalid redefinition of macro F"},
      {"#define F(a) a\n#define F a\n", "File s.r; Line 2: invalid redefinition of macro F"},
      {"#define __LINE__ 1\n", "File s.r; Line 1: invalid redefinition of macro __LINE__"},
      {"X\n", "File <options>; Line 0: invalid redefinition of macro X", {"-DX=1", "-DX=2"}},
      {"X\n", "File <options>; Line 0: invalid redefinition of macro __FILE__", {"-D__FILE__"}},
      {"#undef __LINE__\n", "File s.r; Line 1: __LINE__ may not be the subject of #undef"},
      {"\n#undef __FILE__\n", "File s.r; Line 2: __FILE__ may not be the subject of #undef"},
      {"#undef __DATE__\n", "File s.r; Line 1: __DATE__ may not be the subject of #undef"},
      {"X\n", "File <options>; Line 0: __TIME__ may not be the subject of #undef", {"-U__TIME__"}},
      {"#define 1\n", "File s.r; Line 1: syntax error in #define"},
      {"#define F(..., a) a\n", "File s.r; Line 1: syntax error in #define"},
      {"#define F(a..., b) a\n", "File s.r; Line 1: syntax error in #define"},
      {"#define F(a, ...\n", "File s.r; Line 1: syntax error in #define"},
      {"#define F(a...) a\n#define F(a) a\n", "File s.r; Line 2: invalid redefinition of macro F"},
      {"#define\n", "File s.r; Line 1: syntax error in #define"},
      {"#define f(a b) a\n", "File s.r; Line 1: syntax error in #define"},
      {"#define f(a\n", "File s.r; Line 1: syntax error in #define"},
      {"#define f(1) a\n", "File s.r; Line 1: a parameter to a macro must be an identifier"},
      {"#define f(a, .) a\n", "File s.r; Line 1: a parameter to a macro must be an identifier"},
      {"#define f(a,) a\n", "File s.r; Line 1: a parameter to a macro must be an identifier"},
      {"#define f(\n", "File s.r; Line 1: a parameter to a macro must be an identifier"},
      {"#begdef B x\n#enddef\n", "File s.r; Line 1: expecting new-line at end of #begdef"},
      {"#begdef B\nx\n", "File s.r; Line 1: unexpected end-of-file in #begdef"},
      {"#begdef B\nx\n#enddef y\n", "File s.r; Line 3: expecting new-line at end of #enddef"},
      {"#enddef\n", "File s.r; Line 1: invalid context for #enddef"},
      {"#undef\n", "File s.r; Line 1: #undef requires an identifier argument"},
      {"#undef \"X\"\n", "File s.r; Line 1: #undef requires an identifier argument"},
      {"#undef X Y\n", "File s.r; Line 1: syntax error for #undef"},
  };
  expect_all(cases);
}

TEST_F(PpFatalTest, ExpansionMessages) {
  const fatal_case cases[] = {
      {"#define f(a, b) a\nf(1, 2, 3)\n",
       "File s.r; Line 2: too many arguments for macro call to f"},
      {"#define f() x\nf(1)\n", "File s.r; Line 2: too many arguments for macro call to f"},
      {"#define f() x\nf(,)\n", "File s.r; Line 2: too many arguments for macro call to f"},
      {"#define f(a, b) a\nf(1)\n", "File s.r; Line 2: too few arguments for macro call to f"},
      {"#define f(a, b) a\nf(\n)\n", "File s.r; Line 3: too few arguments for macro call to f"},
      // Only the variadic arguments may be left out.
      {"#define v(a, b, ...) a\nv(1)\n", "File s.r; Line 2: too few arguments for macro call to v"},
      {"#define v(a, ...) a\nv(1\n", "File s.r; Line 2: unexpected end-of-file in call to macro v"},
      {"#define f(a) a\nf(1\n", "File s.r; Line 2: unexpected end-of-file in call to macro f"},
      {"#define f(a) a\nf((1)\n", "File s.r; Line 2: unexpected end-of-file in call to macro f"},
      {"#begdef s(x)\nx #\n#enddef\ns(1)\n",
       "File s.r; Line 2: the # operator must have an argument"},
      {"#define s(x) #y\ns(1)\n",
       "File s.r; Line 1: the # operator may only be applied to a macro argument"},
      // "#" in an object-like body is always this error.
      {"#define h x # y\nh\n",
       "File s.r; Line 1: the # operator may only be applied to a macro argument"},
      {"#begdef p(x)\nx ##\n#enddef\np(1)\n",
       "File s.r; Line 2: the ## operator must not appear at the end of a macro"},
      {"#define cat(a, b) a ## b\ncat(/, *)\n", "File s.r; Line 1: eof encountered in comment"},
      {"#error  stop \"here\"   'c'  now\n", "File s.r; Line 1: stop \"here\" 'c' now"},
      {"\n\n#error\n", "File s.r; Line 3: "},
      {"#define E(x) x\n#begdef ERR\n#error E(\"e\")\n#enddef\nERR\n",
       "File s.r; Line 3: E(\"e\")"},
  };
  expect_all(cases);
}

TEST_F(PpFatalTest, ConditionalMessages) {
  const fatal_case cases[] = {
      {"#ifdef\n#endif\n", "File s.r; Line 1: identifier must follow #ifdef"},
      {"#ifndef 1\n#endif\n", "File s.r; Line 1: identifier must follow #ifndef"},
      {"#ifdef X Y\n#endif\n",
       "File s.r; Line 1: expecting end of line following argument to #ifdef"},
      {"#ifndef X (\n#endif\n",
       "File s.r; Line 1: expecting end of line following argument to #ifndef"},
      {"#else\n", "File s.r; Line 1: invalid context for #else"},
      {"x\n#endif\n", "File s.r; Line 2: invalid context for #endif"},
      {"#elif 1\n", "File s.r; Line 1: invalid context for #elif"},
      {"#if 0\nx\n", "File s.r; Line 1: no matching #endif for #if"},
      {"#ifdef X\n#if 1\n#endif\n", "File s.r; Line 1: no matching #endif for #ifdef"},
      {"#if 0\n#else\n", "File s.r; Line 2: no matching #endif for #else"},
      {"#if 1\n#else\nx\n", "File s.r; Line 2: no matching #endif for #else"},
      {"#if 1\n#elif 0\n#if 1\n#endif\n", "File s.r; Line 2: no matching #endif for #elif"},
      // A group is open only in the file where it began.
      {"#if 1\n#include \"end.h\"\n", "File end.h; Line 1: invalid context for #endif"},
      {"#include \"open.h\"\n#endif\n", "File open.h; Line 1: no matching #endif for #if"},
  };
  // These two files serve the last two cases. Each run rewrites s.r and h.h but no other file, so
  // writing them once is enough.
  dir.file("end.h", "#endif\n");
  dir.file("open.h", "#if 1\n");
  expect_all(cases);
}

TEST_F(PpFatalTest, ConditionMessages) {
  // Both sides of && and || and both branches of ?: are evaluated, so 0 && 1/0 is fatal here,
  // unlike in C. Messages name the directive that holds the condition, #if or #elif. '\400' and
  // '\x100' are both 256, one more than a character holds. 0xL has a suffix but no digits, and 1ll
  // and 0x1uu repeat a suffix letter that may occur once.
  const fatal_case cases[] = {
      {"#if 1 ? 2\n#endif\n", "File s.r; Line 1: expected ':' in conditional of #if"},
      {"#if 1 2\n#endif\n", "File s.r; Line 1: expected end of condition of #if"},
      {"#if 0 && 1/0\n#endif\n", "File s.r; Line 1: division by zero in #if"},
      {"#if 1 || 1/0\n#endif\n", "File s.r; Line 1: division by zero in #if"},
      {"#if 0 ? 1/0 : 1\n#endif\n", "File s.r; Line 1: division by zero in #if"},
      {"#if 1 % 0\n#endif\n", "File s.r; Line 1: modulo by zero in #if"},
      {"#if 0\n#elif 1 / (2 - 2)\n#endif\n", "File s.r; Line 2: division by zero in #elif"},
      {"#if (1\n#endif\n", "File s.r; Line 1: expected ')' in conditional of #if"},
      {"#if (1 2)\n#endif\n", "File s.r; Line 1: expected ')' in conditional of #if"},
      {"#if defined(X\n#endif\n", "File s.r; Line 1: ')' missing in 'defined' expression"},
      {"#if defined 1\n#endif\n", "File s.r; Line 1: 'defined' must be followed by an identifier"},
      {"#if defined\n#endif\n", "File s.r; Line 1: 'defined' must be followed by an identifier"},
      {"#if defined()\n#endif\n", "File s.r; Line 1: 'defined' must be followed by an identifier"},
      {"#if '\\400'\n#endif\n", "File s.r; Line 1: octal escape sequece larger than a character"},
      {"#if '\\x100'\n#endif\n", "File s.r; Line 1: hex escape sequece larger than a character"},
      {"#if 0x\n#endif\n", "File s.r; Line 1: invalid hex constant in condition of #if"},
      {"#if 0xL\n#endif\n", "File s.r; Line 1: invalid hex constant in condition of #if"},
      {"#if 0x1g\n#endif\n", "File s.r; Line 1: invalid hex constant in condition of #if"},
      {"#if 08\n#endif\n", "File s.r; Line 1: invalid octal constant in condition of #if"},
      {"#if 1.0\n#endif\n", "File s.r; Line 1: invalid decimal constant in condition of #if"},
      {"#if 1e5\n#endif\n", "File s.r; Line 1: invalid decimal constant in condition of #if"},
      {"#if 1ll\n#endif\n", "File s.r; Line 1: invalid integer constant in condition of #if"},
      {"#if 0x1uu\n#endif\n", "File s.r; Line 1: invalid integer constant in condition of #if"},
      {"#if\n#endif\n", "File s.r; Line 1: syntax error in condition of #if"},
      {"#if \"s\"\n#endif\n", "File s.r; Line 1: syntax error in condition of #if"},
      {"#if 1 +\n#endif\n", "File s.r; Line 1: syntax error in condition of #if"},
  };
  expect_all(cases);
}

TEST_F(PpFatalTest, FileAndLineMessages) {
  // Includes itself without end, so the nesting limit is what stops it; the message then names
  // self.h, the file being read at that depth.
  dir.file("self.h", "#include \"self.h\"\n");
  dir.dir("adir.h");
  const fatal_case cases[] = {
      {"#include \"nothere.h\"\n", "File s.r; Line 1: cannot open include file nothere.h"},
      {"\n#include <s.r>\n", "File s.r; Line 2: cannot open include file s.r"},
      // A directory reads as nothing: it is refused.
      {"#include \"\"\n", "File s.r; Line 1: cannot open include file "},
      {"#include \"adir.h\"\n", "File s.r; Line 1: cannot open include file adir.h"},
      {"#include \"self.h\"\n", "File self.h; Line 1: include files nested too deeply"},
      {"#line x\n", "File s.r; Line 1: #line requires an integer argument"},
      {"#line 0x10\n", "File s.r; Line 1: #line requires an integer argument"},
      {"#line 2147483648\n", "File s.r; Line 1: #line requires an integer argument"},
      {"#line 5 x\n", "File s.r; Line 1: syntax error in #line"},
      {"#line 5 \"a\" b\n", "File s.r; Line 1: syntax error in #line"},
      {"#line 10 \"other.c\"\n#error x\n", "File other.c; Line 10: x"},
      {"#line 10\n\n#if 1/0\n#endif\n", "File s.r; Line 11: division by zero in #if"},
  };
  expect_all(cases);
  pp_run r;
  // The header is drained before the source is pushed, so its error comes first and names h.h, not
  // s.r.
  r.header = "#if\n#endif\n";
  EXPECT_EXIT(run("x\n", r), ::testing::ExitedWithCode(1),
              stderr_is("rtgen: File h.h; Line 1: syntax error in condition of #if\n"));
  // Called directly, without start. A main source that cannot be opened has no position to report,
  // so the message lacks the File and Line part.
  EXPECT_EXIT(rtgen::push_main_src("missing.r"), ::testing::ExitedWithCode(1),
              stderr_is("rtgen: cannot open missing.r\n"));
  EXPECT_EXIT(rtgen::push_main_src("adir.h"), ::testing::ExitedWithCode(1),
              stderr_is("rtgen: cannot open adir.h\n"));
}

// A line is refused while it is read, once it passes the limit: so reading
// a device that never ends a line stops. Lines joined by a backslash count
// as one; a line of exactly the limit is read whole.
TEST_F(PpFatalTest, LineLimit) {
  // Blanks fill the line, so its length alone is at stake and no long token is involved.
  const std::string at_limit(rtgen::PpMaxLine, ' ');
  const std::string msg = "line longer than " + std::to_string(rtgen::PpMaxLine) + " characters";
  const std::string past_src = "x\n" + at_limit + "y\n";
  const std::string spliced_src = std::string(rtgen::PpMaxLine / 2, ' ') + "\\\n" +
                                  std::string(rtgen::PpMaxLine / 2, ' ') + "y\n";
  const std::string dev_line = "File /dev/zero; Line 1: " + msg;
  const std::string past_line = "File s.r; Line 2: " + msg;
  const std::string spliced_line = "File s.r; Line 2: " + msg;
  // The table keeps bare pointers, so the strings above are named variables: a temporary would be
  // gone before the loop below reads it.
  const fatal_case cases[] = {
      {"#include \"/dev/zero\"\n", dev_line.c_str()},
      {past_src.c_str(), past_line.c_str()},
      {spliced_src.c_str(), spliced_line.c_str()},
  };
  // Both translation and -E must enforce the limit. expect_fatal leaves the mode at its default of
  // 1, so the check is written out here.
  for (const fatal_case &c : cases)
    for (int mode : {0, 1}) {
      pp_run r;
      r.mode = mode;
      EXPECT_EXIT(run(c.src, r), ::testing::ExitedWithCode(1),
                  stderr_is(std::string("rtgen: ") + c.line + "\n"))
          << c.line << " mode " << mode;
    }
  // Dropping one blank and adding the y gives exactly PpMaxLine characters, the longest line
  // accepted. This run is expected to return, so it needs no child process; squash reduces the
  // blanks to the one between x and y.
  EXPECT_EQ(squash(run("x\n" + at_limit.substr(1) + "y\n")), "x y");
}

}  // namespace
}  // namespace rtgen_test
