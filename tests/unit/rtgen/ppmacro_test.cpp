// Macros and directives of rtgen's preprocessor: expansion, the recursion
// limit __RCRS__, "#" and "##", positions and __LINE__, #begdef bodies,
// pass-through lines, joined literals, conditional groups.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

struct text_case {
  const char *src;
  const char *out;  // -E text, white space squashed
};

class PpMacroTest : public PpTest {
 protected:
  template <size_t N>
  void check(const text_case (&cases)[N]) {
    for (const text_case &c : cases) EXPECT_EQ(flat(c.src), c.out) << c.src;
  }
};

TEST_F(PpMacroTest, RecursionLimitFollowsRcrs) {
  // count(n) names itself while n is positive: the limit decides the depth.
  const char *count =
      "#begdef count(n)\n#if n > 0\ncount(n - 1) n\n#endif\n#enddef\n"
      "count(4)\n";
  const text_case cases[] = {
      {"#define f f + 1\nf\n", "f + 1"},
      {"#define __RCRS__ 3\n#define f f + 1\nf\n", "f + 1 + 1 + 1"},
      {"#define __RCRS__ 0\n#define f 1\nf\n", "f"},
      {"#define __RCRS__ 2\n#define __RCRS__ 1\n#define f f+\nf\n", "f+"},
      {"#define f(x) x f(x)\nf(1)\n", "1 f(1)"},
      {"#define AA BB\n#define BB AA\nAA BB\n", "AA BB"},
  };
  check(cases);
  EXPECT_EQ(flat(count), "count(4 - 1) 4");
  EXPECT_EQ(flat(std::string("#define __RCRS__ 2\n") + count), "count(4 - 1 - 1) 4 - 1 4");
  EXPECT_EQ(flat(std::string("#undef __RCRS__\n") + count), "4 - 1 - 1 - 1 4 - 1 - 1 4 - 1 4");
  EXPECT_EQ(flat("#ifdef __RCRS__\nyes\n#endif\n#undef __RCRS__\n#ifdef __RCRS__\nstill\n#endif\n"),
            "yes");
}

TEST_F(PpMacroTest, CallsNeedAnOpeningParenthesis) {
  const text_case cases[] = {
      {"#define f(x) [x]\nf + f\n(1)\n", "f + [1]"},
      {"#define f(x) [x]\n#define g f\ng(2) g\n", "[2] f"},
      {"#define f() [ ]\nf() f( ) f\n", "[ ] [ ] f"},
      {"#define f(x) [x]\n#define lp (\nf lp 3)\n", "f ( 3)"},
  };
  check(cases);
  // The white space after a name that takes no call is kept as it was.
  EXPECT_EQ(run("#define f(x) x\nf  +\tf\n"), "f  +\tf\n");
}

TEST_F(PpMacroTest, StringizingEscapesQuotesAndBackslashes) {
  const text_case cases[] = {
      {"#define s(x) #x\ns(\"a\\\"b\" '\\'' L\"w\" L'c')\n",
       "\"\\\"a\\\\\\\"b\\\" '\\\\'' L\\\"w\\\" L'c'\""},
      {"#define s(x) # x\ns(  a   +\n  b  ), s(), s(/**/)\n", "\"a + b\" , \"\", \"\""},
      {"#define s(x) #x\n#define X 1\ns(X)\n", "\"X\""},
      {"#define s(x, y) #y, #x\ns(1, 2)\n", "\"2\", \"1\""},
  };
  check(cases);
}

TEST_F(PpMacroTest, PastesAreScannedAgain) {
  const text_case cases[] = {
      {"#define p(x, y) x ## y\np(a,) p(,b) p(,) p(a b, c d)\n", "a b a bc d"},
      {"#define cat(a, b) a ## b\n#define ab done\ncat(a, b)\n", "done"},
      // A paste that makes more than one token is scanned as text again.
      {"#define cat(a, b) a ## b\n#define plus PLUS\ncat(+, plus) cat(., .)\n", "+PLUS .."},
      {"#define cat3(a, b, c) a ## b ## c\ncat3(1, 2, 3) cat3(x, , y) cat3(<, <, =)\n",
       "123 xy <<="},
      {"#define sx(x) #x ## _s\nsx(a)\n", "\"a\"_s"},
      {"#define q(x) L ## x\nq(\"w\") q('c')\n", "L\"w\" L'c'"},
  };
  check(cases);
}

TEST_F(PpMacroTest, FirstTokenTakesTheCallPosition) {
  const char *src =
      "#define L __LINE__\n"    // 1
      "#define M x __LINE__\n"  // 2
      "#define A(x) x\n"        // 3
      "L\n"                     // 4: the call's line
      "M\n"                     // 5: the definition's line after the first token
      "A(\n"                    // 6
      "__LINE__)\n"             // 7: where it was written
      "#define F __FILE__\n"
      "F, __FILE__\n";
  EXPECT_EQ(flat(src), "4 x 2 7 \"s.r\", \"s.r\"");
  std::string dates = flat("__DATE__, __TIME__\n");
  EXPECT_TRUE(std::regex_match(
      dates, std::regex("\"[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\", \"[0-9]{2}:[0-9]{2}:[0-9]{2}\"")))
      << dates;
  // Positions in -E output: the expansion sits on the call's line.
  pp_run lines;
  lines.lines = true;
  EXPECT_EQ(run("#define TWO a \\\n b\n\n\nTWO z\n", lines), "#line 4 \"s.r\"\n\na  b z\n");
}

TEST_F(PpMacroTest, BegdefBodiesRunTheirDirectivesAtEachExpansion) {
  const text_case cases[] = {
      {"#begdef pick(n)\n#if n == 1\none\n#else\nother\n#endif\n#enddef\npick(1) pick(2) pick(1)\n",
       "one other one"},
      {"#begdef def(name, v)\n#define name v\n#enddef\ndef(A, 1) def(B, 2) A B\n", "1 2"},
      {"#begdef outer\n#begdef inner\nIN\n#enddef\nOUT\n#enddef\nouter inner\n", "OUT IN"},
      {"#begdef twice(x)\nx\nx\n#enddef\ntwice(y)\n", "y y"},
      // A #line of a body is dropped alone; its operands stay text.
      {"#begdef B\n#line 50\n#enddef\nB\n", "50"},
      {"#begdef U\n#undef U\nu\n#enddef\nU U\n", "u U"},
  };
  check(cases);
}

TEST_F(PpMacroTest, PassThroughLinesAreOneTokenEach) {
  const char *src =
      "#define a 1\n"
      "#passthru  a  \"s\"   'c'\n"
      "#host x /* c */ y\n"
      "  #rawc z\n"
      "a\n";
  EXPECT_EQ(run(src), "#passthru a \"s\" 'c'\n#host x y\n  #rawc z\n1\n");
}

TEST_F(PpMacroTest, AdjacentLiteralsAreJoined) {
  const text_case cases[] = {
      {"\"a\" \"b\"\n\"c\" x \"d\"\n", "\"abc\" x \"d\""},
      {"\"\\x41\" \"B\"\n", "\"\\101B\""},
      {"\"\\x4\" \"fx\" \"\\xfff\" \"1\"\n", "\"\\004fx\\3771\""},
      {"\"\\1\" \"2\" \"\\12\" \"3\" \"\\123\" \"4\"\n", "\"\\0012\\0123\\1234\""},
      {"\"\\\\x41\" \"B\" \"\\\\1\" \"2\"\n", "\"\\\\x41B\\\\12\""},
      {"\"\\x41\" \"g\" \"\\7\" \"8\"\n", "\"\\x41g\\78\""},
      {"L\"a\" \"b\"\n", "L\"ab\""},
      {"#define S \"m\"\n\"a\" S\n", "\"am\""},
      {"\"a\"\n#define Z z\n\"b\" Z\n", "\"ab\" z"},
  };
  check(cases);
}

TEST_F(PpMacroTest, IdenticalRedefinitionsAreAccepted) {
  const text_case cases[] = {
      {"#define X a  b\n#define X a /* */ b\nX\n", "a b"},
      {"#define F(p, q) p+q\n#define F( p , q ) p+q\nF(1,2)\n", "1+2"},
      {"#undef NOT_DEFINED\n#define X 1\n#undef X\n#define X 2\nX\n", "2"},
  };
  check(cases);
}

TEST_F(PpMacroTest, ConditionalGroups) {
  const text_case cases[] = {
      {"#if 1\na\n#else\nb\n#endif\n", "a"},
      {"#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif\n", "b"},
      {"#if 0\n#if 1\nx\n#else\ny\n#endif\nz\n#elif 0\nv\n#else\nw\n#endif\n", "w"},
      {"#define D\n#ifdef D\n1\n#endif\n#ifndef D\n2\n#endif\n#ifdef E\n3\n#else\n4\n#endif\n",
       "1 4"},
      // An #else met while its group is read skips the rest, nested groups too.
      {"#if 1\na\n#else\nb\n#if 1\nc\n#endif\nd\n#endif\ne\n", "a e"},
      {"#if 1\na\n#elif 1/0\nb\n#endif\n", "a"},
      // Unknown directives are text; in skipped groups they are skipped.
      {"#if 0\n#include_next <x.h>\n#warning skipped\n#endif\n#warning shown\n#include_next "
       "<y.h>\n",
       "#warning shown #include_next <y.h>"},
      // A skipped #line changes nothing.
      {"#if 0\n#line 100\n#endif\n__LINE__\n", "4"},
      {"#pragma once\n#\n# /* c */\nx\n", "x"},
      {"_Pragma(\"x\") y\n", "_Pragma(\"x\") y"},
  };
  check(cases);
}

TEST_F(PpMacroTest, IncludeNamesMayComeFromMacros) {
  dir.file("inc/a.h", "in_a\n");
  dir.file("inc/b c.h", "in_bc\n");
  dir.file("q.h", "in_q\n");
  pp_run r;
  r.opts = {"-Iinc"};
  EXPECT_EQ(flat("#define H <a.h>\n#define Q \"q.h\"\n#define S b c.h\n#include H\n#include Q\n"
                 "#define B2 <S>\n#include <b c.h>\n",
                 r),
            "in_a in_q in_bc");
}

}  // namespace
}  // namespace rtgen_test
