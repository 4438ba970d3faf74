// Conditions of #if and #elif: 32-bit signed values with unsigned arithmetic,
// suffixes checked and ignored, character constants by their first
// character, every operator's precedence and associativity.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

// One condition and whether it must hold. The tests see just true or false, so a case that pins
// down a number compares it, as "1 << 33 == 2" does.
struct cond_case {
  const char *expr;
  bool value;
};

class PpCondTest : public PpTest {
 protected:
  // Whether the condition holds, after the definitions in defs.
  bool holds(const std::string &expr, const std::string &defs = "") {
    // The group that comes through is the answer. defs goes in front as it stands, so it must be
    // empty or end in a newline, or "#if" would not start its line. A malformed condition ends the
    // test process instead of returning.
    std::string out = flat(defs + "#if " + expr + "\nT\n#else\nF\n#endif\n");
    // Any other text, such as both letters or neither, is reported here and then counts as false.
    EXPECT_TRUE(out == "T" || out == "F") << expr << ": " << out;
    return out == "T";
  }
};

TEST_F(PpCondTest, ValuesAreSigned32BitWithSuffixesIgnored) {
  // Shift counts are taken modulo 32: 33 becomes 1, so 1 << 33 is 2. 0xFFFFFFFF wraps to -1, and
  // the suffix in -1 < 0u does not make the comparison unsigned. '\377' is 255 read as a signed
  // character, -1. An octal escape takes at most three digits: '\1234' is \123, which is 83, then
  // a second character 4.
  const cond_case cases[] = {
      {"0", false},
      {"1", true},
      {"-1", true},
      {"~0 == -1", true},
      {"UNDEFINED", false},
      {"UNDEFINED + 1", true},
      {"1 << 33 == 2", true},
      {"(1 << 33) == 2", true},
      {"1 << 31 < 0", true},
      {"0xFFFFFFFF > 0", false},
      {"0xFFFFFFFF == -1", true},
      {"-1 < 0u", true},
      {"4294967296 == 0", true},
      {"2147483647 + 1 < 0", true},
      {"-2147483647 - 1 < 0", true},
      {"(-2147483647 - 1) / -1 == -2147483647 - 1", true},
      {"(-2147483647 - 1) % -1 == 0", true},
      {"65536 * 65536 == 0", true},
      {"0x10 == 16", true},
      {"0X1f == 31", true},
      {"010 == 8", true},
      {"0 == 00", true},
      {"1u && 1U && 1l && 1L && 1ul && 1lu && 1UL && 1Lu && 0x1uL && 01lU", true},
      {"'ab' == 'a'", true},
      {"L'ab' == 'a'", true},
      {"'\\377' < 0", true},
      {"'\\xff' == -1", true},
      {"'\\x41' == 65 && '\\101' == 65 && '\\0' == 0", true},
      {"'\\n' == 10 && '\\t' == 9 && '\\r' == 13 && '\\a' == 7 && '\\b' == 8", true},
      {"'\\f' == 12 && '\\v' == 11 && '\\'' == 39 && '\\\"' == 34 && '\\?' == 63", true},
      {"'\\\\' == 92 && '\\q' == 'q' && '\\1234' == 83", true},
  };
  for (const cond_case &c : cases) EXPECT_EQ(holds(c.expr), c.value) << c.expr;
}

TEST_F(PpCondTest, OperatorsBindAndAssociateAsInC) {
  // 10 - 2 - 3 is 5 grouped from the left but 11 from the right. 1 << 2 + 1 adds first, giving 1
  // << 3. 3 > 2 > 1 becomes 1 > 1, which is false.
  const cond_case cases[] = {
      {"1 + 2 * 3 == 7", true},
      {"(1 + 2) * 3 == 9", true},
      {"10 - 2 - 3 == 5", true},
      {"100 / 10 / 5 == 2", true},
      {"2 * 3 % 4 == 2", true},
      {"-7 / 2 == -3", true},
      {"-7 % 2 == -1", true},
      {"7 % -2 == 1", true},
      {"-16 >> 2 == -4", true},
      {"1 << 2 + 1 == 8", true},
      {"1 << 32 == 1", true},
      {"16 >> 33 == 8", true},
      {"3 > 2 > 1", false},
      {"1 < 2 == 1", true},
      {"2 >= 2 && 2 <= 2 && 1 != 2", true},
      {"1 | 2 ^ 3 & 4 == 3", true},
      {"(1 | 2) == 3 && (6 ^ 3) == 5 && (6 & 3) == 2", true},
      {"(2 && 3) == 1 && (0 || 5) == 1 && (0 && 1) == 0", true},
      {"1 || 0 && 0", true},
      {"(1 || 0) && 0", false},
      {"- - 1 == 1 && !!5 == 1 && ~~3 == 3 && -+-1 == 1 && !0 == 1", true},
      {"1 ? 2 : 3", true},
      {"0 ? 2 : 0", false},
      {"1 ? 0 : 1", false},
      {"(0 ? 1 : 0 ? 2 : 3) == 3", true},
      {"(1 ? 5 : 0 ? 2 : 3) == 5", true},
      {"0 || 1 ? 4 : 5", true},
  };
  for (const cond_case &c : cases) EXPECT_EQ(holds(c.expr), c.value) << c.expr;
}

TEST_F(PpCondTest, DefinedReadsItsNameUnexpanded) {
  const char *defs = "#define X\n#define NAME OTHER\n#define F(a) (a + 1)\n#define TWO 2\n";
  // NAME is defined but its body OTHER is not, so "defined NAME" would be false if the name were
  // expanded first. Outside defined, macros do expand: F(TWO - 3) is (2 - 3 + 1), or 0.
  const cond_case cases[] = {
      {"defined X", true},
      {"defined(X)", true},
      {"defined ( X )", true},
      {"defined X && defined(X)", true},
      {"!defined Y", true},
      {"defined NAME", true},
      {"defined OTHER", false},
      {"defined F && !F(TWO - 3)", true},
      {"TWO * TWO == 4", true},
      {"F(1) == 2", true},
      {"defined __LINE__ && defined __RCRS__", true},
  };
  for (const cond_case &c : cases) EXPECT_EQ(holds(c.expr, defs), c.value) << c.expr;
}

TEST_F(PpCondTest, ElifIsEvaluatedOnlyWhileNoGroupWasTaken) {
  // Two false conditions are passed over, 2 > 1 takes c, and the true #elif 1 after it adds
  // nothing.
  EXPECT_EQ(flat("#if 0\na\n#elif 0\nb\n#elif 2 > 1\nc\n#elif 1\nd\n#endif\n"), "c");
  EXPECT_EQ(flat("#define N 3\n#if N == 1\none\n#elif N == 3\nthree\n#else\nother\n#endif\n"),
            "three");
}

}  // namespace
}  // namespace rtgen_test
