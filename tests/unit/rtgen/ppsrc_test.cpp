// Characters and tokens of rtgen's preprocessor: the scanner's token kinds,
// directive lines, trigraphs, line splicing, CR LF, refills, white space in
// each mode, spellings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtgen/pptok.h"
#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

// Puts a bar between entries, none before the first: {"257:a", "ws: "} gives "257:a|ws: ". Bars
// inside a token are not escaped, so the token "||" followed by a newline reads "279:|||ws:" and a
// newline in the tables below.
std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &t : v) s += (s.empty() ? "" : "|") + t;
  return s;
}

// White space and the end of a directive line carry the words "ws" and "end" where other tokens
// have their number.
struct scan_case {
  const char *src;
  const char *tokens;  // "kind:text" joined by "|"
};

// The scanner takes the longest token it can: "<<<=" is "<<" then "<=", while "..", one short of
// "...", falls back to two single dots. A sign joins a number only after e or E, so "0x1p-3"
// splits in three. Literals lose their outer quotes, but backslashes stay as written.
TEST_F(PpTest, ScannerGivesEachKindOfToken) {
  const scan_case cases[] = {
      {"a _b9 L Lx\n", "257:a|ws: |257:_b9|ws: |257:L|ws: |257:Lx|ws:\n"},
      {"12 .5 1e+5 1.2E-3x 0x1p-3 7.\n",
       "1002:12|ws: |1002:.5|ws: |1002:1e+5|ws: |1002:1.2E-3x|ws: |1002:0x1p|45:-|1002:3|ws: "
       "|1002:7.|ws:\n"},
      {"'c' '\\'' \"s\\\"t\" L'w' L\"x\" \"\"\n",
       "263:c|ws: |263:\\'|ws: |258:s\\\"t|ws: |264:w|ws: |259:x|ws: |258:|ws:\n"},
      {"-> ++ -- << >> <= >= == != && ||\n",
       "269:->|ws: |270:++|ws: |271:--|ws: |272:<<|ws: |273:>>|ws: |274:<=|ws: |275:>=|ws: "
       "|276:==|ws: "
       "|277:!=|ws: |278:&&|ws: |279:|||ws:\n"},
      {"*= /= %= += -= <<= >>= &= ^= |=\n",
       "280:*=|ws: |281:/=|ws: |282:%=|ws: |283:+=|ws: |284:-=|ws: |285:<<=|ws: |286:>>=|ws: "
       "|287:&=|ws: "
       "|288:^=|ws: |289:|=|ws:\n"},
      {".. ... .\n", "46:.|46:.|ws: |314:...|ws: |46:.|ws:\n"},
      {"a##b a ## b # c\n",
       "257:a|1015:##|257:b|ws: |257:a|1015:##|ws: |257:b|ws: |35:#|ws: |257:c|ws:\n"},
      {"@ $ ` \\ x\n", "64:@|ws: |36:$|ws: |96:`|ws: |92:\\|ws: |257:x|ws:\n"},
      {"<<<=>>>=---\n", "272:<<|274:<=|273:>>|275:>=|271:--|45:-|ws:\n"},
  };
  for (const scan_case &c : cases) EXPECT_EQ(join(scan(c.src)), c.tokens) << c.src;
}

// A "#" counts as a directive only when nothing but white space or block comments precede it on
// its line; after "a" it is plain 35. White space after "#" vanishes, as does that between
// "include" and the name. "##define" is no directive because "##" is taken first. The text of
// "end" holds the white space that closes the line, a comment standing as one blank.
TEST_F(PpTest, DirectiveLinesAreRecognisedAtTheStartOfALine) {
  const scan_case cases[] = {
      {"#define X 1\n", "1010:define|ws: |257:X|ws: |1002:1|end:\n"},
      {"  #  define X\n", "ws:  |1010:define|ws: |257:X|end:\n"},
      // A name that is no directive leaves an ordinary line: "#" and the name.
      {"#foo bar\n", "35:#|257:foo|ws: |257:bar|ws:\n"},
      {"#\n", "1020:#|end:\n"},
      {"# \t\n", "1020:#|end: \t\n"},
      {"a # define\n", "257:a|ws: |35:#|ws: |257:define|ws:\n"},
      {"##define\n", "1015:##|257:define|ws:\n"},
      {"/* c */ #define Y\n", "ws:  |1010:define|ws: |257:Y|end:\n"},
      // The line after a "//" comment starts a directive; a "//" comment ends one.
      {"a //c\n#define Z\n", "257:a|ws:  \n|1010:define|ws: |257:Z|end:\n"},
      {"#define X 1 // c\nX\n", "1010:define|ws: |257:X|ws: |1002:1|end:  \n|257:X|ws:\n"},
      // A block comment spanning lines keeps the directive going.
      {"#define X 1 /* a\nb */ 2\nX\n",
       "1010:define|ws: |257:X|ws: |1002:1|ws:   |1002:2|end:\n|257:X|ws:\n"},
      {"#include <a b.h>\n", "1009:include|1017:a b.h|end:\n"},
      {"#include\t\"x\\y.h\" // c\n", "1009:include|258:x\\y.h|end:  \n"},
      {"#include MAC\n", "1009:include|257:MAC|end:\n"},
      {"#passthru a  b\n#host c\n#rawc d\n",
       "1021:passthru|ws: |257:a|ws:  |257:b|end:\n|1021:host|ws: |257:c|end:\n|1021:rawc|ws: "
       "|257:d|end:\n"},
      {"#if\n#else\n#ifdef\n#ifndef\n#elif\n#endif\n#undef\n#error\n#pragma\n#begdef\n#enddef\n",
       "1003:if|end:\n|1004:else|end:\n|1005:ifdef|end:\n|1006:ifndef|end:\n|1007:elif|end:\n|1008:"
       "endif|end:\n"
       "|1011:undef|end:\n|1013:error|end:\n|1014:pragma|end:\n|1018:begdef|end:\n|1019:enddef|end:"
       "\n"},
  };
  for (const scan_case &c : cases) EXPECT_EQ(join(scan(c.src)), c.tokens) << c.src;
}

TEST_F(PpTest, WhiteSpaceTextFollowsTheMode) {
  // The white space between a and b mixes blank, block comment, tab, line comment and newline, so
  // each mode gives a different text for the same run.
  const char *src = "a /* c */\t// d\nb\n";
  // Mode 0 reduces a run to a single blank, newlines included.
  EXPECT_EQ(join(scan(src, 0)), "257:a|ws: |257:b|ws: ");
  // Mode 1 keeps the characters but turns each comment into one blank: blank, blank for the block
  // comment, tab, blank for the line comment, newline.
  EXPECT_EQ(join(scan(src, 1)), "257:a|ws:  \t \n|257:b|ws:\n");
  // Mode 2 copies the comments unchanged.
  EXPECT_EQ(join(scan(src, 2)), "257:a|ws: /* c */\t// d\n|257:b|ws:\n");
  // A carriage return not before a newline is white space.
  EXPECT_EQ(join(scan("a\rb\n")), "257:a|ws:\r|257:b|ws:\n");
}

struct text_case {
  const char *src;
  const char *out;  // -E text, white space squashed
};

TEST_F(PpTest, TrigraphsSplicesAndLineEndsAreReadAway) {
  const text_case cases[] = {
      {"a ?\?( ?\?) ?\?< ?\?> ?\?! ?\?' ?\?- ?\?= x\n", "a [ ] { } | ^ ~ # x"},
      {"x ?\?\?= y\n", "x ?# y"},
      {"a?\?b ?\? ?\n", "a?\?b ?\? ?"},
      {"ab?\?/\ncd\n", "abcd"},
      {"ab\\\ncd \"s\\\nt\"\n", "abcd \"st\""},
      {"?\?=define T 1\nT\n", "1"},
      {"#define X 1\r\nX\r\n", "1"},
      {"#define X \\\r\n 2\r\nX\n", "2"},
      {"#define X 1\nX", "1"},
      {"", ""},
  };
  for (const text_case &c : cases) EXPECT_EQ(flat(c.src), c.out) << c.src;
}

TEST_F(PpTest, RefillsKeepTheLookAhead) {
  // Trigraphs, splices and three-character tokens placed across the end of
  // every 256-character buffer.
  for (int pad = 240; pad < 270; pad++) {
    // Each step of pad moves the text one place against the buffer's end. Counting from zero,
    // character 256 is the first "?" at pad 255, and at pad 240 the newline that the second splice
    // must swallow. The leading blanks do not show in the result, so the expected text is the same
    // for every pad.
    std::string src =
        std::string(static_cast<size_t>(pad), ' ') + "x?\?/\ny ?\?= \"s?\?/\nt\" ... <<= \\\nz\n";
    EXPECT_EQ(flat(src), "xy # \"st\" ... <<= z") << pad;
  }
  // About 2700 characters, enough for more than ten refills. Each i divisible by 7 ends in a
  // splice instead of a blank, so its token runs into the next one: "tok7tok8". The last, 399, is
  // such a case, hence the extra newline passed to flat below.
  std::string many;
  for (int i = 0; i < 400; i++) many += "tok" + std::to_string(i) + (i % 7 ? " " : "\\\n");
  std::string want;
  for (int i = 0; i < 400; i++) want += "tok" + std::to_string(i) + (i % 7 ? " " : "");
  EXPECT_EQ(flat(many + "\n"), squash(want));
}

TEST_F(PpTest, LinesCountPhysicalLinesThroughSplices) {
  EXPECT_EQ(flat("a\\\nb __LINE__\n__LINE__\r\n\n __LINE__\n"), "ab 2 3 5");
  // A splice inside a string literal counts as well.
  EXPECT_EQ(flat("\"x?\?/\ny\" __LINE__\n"), "\"xy\" 2");
}

TEST(PpSpelling, LiteralsAreQuotedAndWideOnesPrefixed) {
  struct {
    int kind;
    const char *text, *spelt;
  } cases[] = {
      {rtgen::PpStr, "a\\\"b", "\"a\\\"b\""}, {rtgen::PpLStr, "w", "L\"w\""},
      {rtgen::PpChar, "\\n", "'\\n'"},        {rtgen::PpLChar, "c", "L'c'"},
      {rtgen::PpIdent, "id", "id"},           {rtgen::PpNumber, "0x1", "0x1"},
  };
  for (const auto &c : cases) {
    // The cast only fits the literal to the token's text field; the characters are constants, so
    // tok_spelling must not write to them.
    rtgen::pp_token t{c.kind, const_cast<char *>(c.text), "", 0, 0};
    std::string s;
    rtgen::tok_spelling(&t, s);
    EXPECT_EQ(s, c.spelt);
  }
  std::string q;
  // Unlike tok_spelling, which adds quotes around text that is already escaped, quote_text escapes
  // double quotes and backslashes itself. The single quote stays bare, and the caller chooses both
  // delimiters.
  rtgen::quote_text("<", "a\"b\\c'", ">", q);
  EXPECT_EQ(q, "<a\\\"b\\\\c'>");
}

}  // namespace
}  // namespace rtgen_test
