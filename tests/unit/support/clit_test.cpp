// The opening comment of generated C and the literal helpers: escapes,
// csets, cset blocks and C string bodies.
#include "support/clit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fatal.h"

using namespace support;

namespace {

// What f writes to a memory stream.
template <class F>
std::string written(F f) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  f(out);
  // The buffer and length of a memory stream are valid only after a flush or close, so the string
  // is built after this. The length keeps any NUL bytes, and the buffer belongs to the caller.
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

struct esc_case {
  const char *after;  // the text after the backslash
  int value;
  int left;  // characters of it not consumed
};

TEST(LitEscape, EachForm) {
  // Octal takes at most three digits and keeps the low eight bits: 401 octal is 257, giving 1 with
  // the final 5 left over. Hexadecimal takes at most two digits, and none at all gives 0. A
  // control form keeps the low five bits, so c and C both give 3. Letters without a meaning stand
  // for themselves, and the byte 0xc8 comes back as 200, not as a negative value.
  const esc_case cases[] = {
      {"101", 65, 0},   {"777", 0777 & 0xff, 0},
      {"4005", 0, 1},   {"4015", 1, 1},
      {"12x", 10, 1},   {"7", 7, 0},
      {"8", 8, 0},      {"9", 9, 0},
      {"x41", 0x41, 0}, {"x414", 0x41, 1},
      {"xg", 0, 1},     {"x", 0, 0},
      {"xAf", 0xaf, 0}, {"x4", 4, 0},
      {"^c", 3, 0},     {"^C", 3, 0},
      {"^", 0, 0},      {"b", 8, 0},
      {"B", 8, 0},      {"d", 127, 0},
      {"D", 127, 0},    {"e", 27, 0},
      {"E", 27, 0},     {"f", 12, 0},
      {"F", 12, 0},     {"l", 10, 0},
      {"L", 10, 0},     {"n", 10, 0},
      {"N", 10, 0},     {"r", 13, 0},
      {"R", 13, 0},     {"t", 9, 0},
      {"T", 9, 0},      {"v", 11, 0},
      {"V", 11, 0},     {"\\", '\\', 0},
      {"\"", '"', 0},   {"'", '\'', 0},
      {"q", 'q', 0},    {"a", 'a', 0},
      {"\xc8", 200, 0},
  };
  for (const esc_case &c : cases) {
    const char *cur = c.after;
    int count = static_cast<int>(strlen(c.after));
    EXPECT_EQ(lit_escape(&cur, &count), c.value) << c.after;
    EXPECT_EQ(count, c.left) << c.after;
    // The cursor and the count must move together; a caller that goes on through the literal
    // relies on both.
    EXPECT_EQ(cur, c.after + strlen(c.after) - c.left) << c.after;
  }
}

TEST(LitEscape, StopsAtTheEndOfTheLiteral) {
  // The count, not a NUL, ends the literal: "\12" with one character left.
  const char *text = "123";
  const char *cur = text;
  int count = 1;
  EXPECT_EQ(lit_escape(&cur, &count), 1);
  EXPECT_EQ(count, 0);
  cur = "x41";
  // Two characters cover only the x and the 4, so the value is 4 although another hexadecimal
  // digit follows in memory.
  count = 2;
  EXPECT_EQ(lit_escape(&cur, &count), 4);
  cur = "^c";
  count = 1;
  EXPECT_EQ(lit_escape(&cur, &count), 0);
}

TEST(LitCset, MembersAndBlock) {
  cset_bits s = lit_cset("ab\\x41\\^a\\\\", 11);
  cset_bits want{};
  // Each word holds 16 characters: the high four bits of the code choose the word and the low four
  // the bit. For 'a' (0x61) and 'b' (0x62) these are bits 1 and 2 of word 6, giving 0x6, and the
  // backslash (0x5c) sets bit 12 of word 5, giving 0x1000.
  for (int c : {int{'a'}, int{'b'}, 0x41, 1, int{'\\'}}) want.w[c >> 4] |= 1u << (c & 15);
  EXPECT_EQ(memcmp(&s, &want, sizeof s), 0);
  EXPECT_EQ(written([&](FILE *f) { put_cset_block(f, s.w); }),
            "{T_Cset, 5,\n   cset_display(0x2,0x0,0x0,0x0,0x2,0x1000,0x6,0x0,0x0,0x0,0x0,0x0,"
            "0x0,0x0,0x0,0x0)\n    };\n");
  cset_bits empty = lit_cset("", 0);
  EXPECT_EQ(written([&](FILE *f) { put_cset_block(f, empty.w); }),
            "{T_Cset, 0,\n   cset_display(0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,"
            "0x0,0x0,0x0,0x0)\n    };\n");
  cset_bits all{};
  for (int c = 0; c < 256; c++) all.w[c >> 4] |= 1u << (c & 15);
  // The first 36 characters reach just past the first word, enough to check a size of 256 and a
  // full word.
  EXPECT_EQ(written([&](FILE *f) { put_cset_block(f, all.w); }).substr(0, 36),
            "{T_Cset, 256,\n   cset_display(0xffff");
}

// len counts the characters of the string's value, not those of the C text, so \310 counts as one.
struct str_case {
  const char *lit;
  const char *c;
  int len;
};

TEST(PutCString, EachCharacterClass) {
  // A question mark directly after another gets a backslash, even if the literal had escaped it
  // already. Bytes without a short C escape are written as three octal digits, so a digit that
  // follows can't be read as part of them.
  const str_case cases[] = {
      {"abc", "abc", 3},
      {"a\\\\b", "a\\\\b", 3},
      {"\\b\\t\\n\\v\\f\\r\\\"", "\\b\\t\\n\\v\\f\\r\\\"", 7},
      {"\\l\\e\\d", "\\n\\033\\177", 3},
      {"\xc8", "\\310", 1},
      {"\\310", "\\310", 1},
      {"\\x41\\101", "AA", 2},
      {"a?b", "a?b", 3},
      // No trigraph reaches the C compiler.
      {"a?"
       "?/b",
       "a?\\?/b", 5},
      {"???", "?\\?\\?", 3},
      {"?\\??", "?\\?\\?", 3},
      {"\\000", "\\000", 1},
      {"", "", 0},
  };
  for (const str_case &c : cases) {
    // No case expects -1, so a count that was never stored would show.
    int n = -1;
    std::string out =
        written([&](FILE *f) { n = put_c_string(f, c.lit, static_cast<int>(strlen(c.lit))); });
    EXPECT_EQ(out, c.c) << c.lit;
    EXPECT_EQ(n, c.len) << c.lit;
  }
}

TEST(GenHeader, FiveLinesOneStampPerRun) {
  const char *saved = progname;
  progname = "rtgen";
  std::string first = written(put_gen_header);
  // The stamp has a resolution of one second, so after this pause a newly taken time would differ;
  // equal texts show that it is taken once and kept.
  sleep(1);
  std::string second = written(put_gen_header);
  // Restored before the ASSERT below, which would leave the test early on failure.
  progname = saved;
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.substr(0, 6), "/*\n * ");
  // The search starts at 3 to skip the newline that ends the opening line, at index 2.
  size_t nl = first.find('\n', 3);
  std::string stamp = first.substr(6, nl - 6);
  // The ctime form: "Sun Dec 27 01:53:12 2026".
  EXPECT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(first.substr(nl + 1),
            " * This file was produced by\n"
            " *   rtgen: Velmar Version 13.3 (tarkc).  December 09, 2026\n"
            " */\n");
}

}  // namespace
