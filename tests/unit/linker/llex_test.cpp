// The ucode readers on small inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "linker/link.h"
#include "linker/llex.h"
#include "linker/lmem.h"
#include "linker/lsym.h"
#include "support/optable.h"
#include "support/toolopts.h"

using namespace linker;

namespace {

// Feeds short in-memory texts to the linker's ucode readers and checks the value each returns, and
// in many cases whether it also took the line end, which shows in nlflag. The readers take their
// input from the shared stream infile, which feed replaces while the tables made by linit stay, so
// strings stored from one text can be compared with those from the next. Each test starts with
// fresh tables and a zero error count. A test that sets infile itself must leave it on an open
// stream or null, because TearDown closes it.
struct UcodeReader : ::testing::Test {
  std::string text;
  void SetUp() override {
    support::initglob();
    linit();
    fatals = 0;
  }
  void TearDown() override {
    if (infile) fclose(infile);
    infile = nullptr;
    lmfree();
  }
  void feed(const std::string &t) {
    if (infile) fclose(infile);
    // The old stream must be closed before this assignment, since fmemopen reads straight from the
    // buffer of text.
    text = t;
    infile = fmemopen(text.data(), text.size(), "r");
    // A line end taken from the previous text must not count for the new one.
    nlflag = 0;
  }
};

}  // namespace

TEST_F(UcodeReader, OpcodeWithCarriageReturn) {
  feed("\tpnull\r\n\tpop\n");
  const char *name;
  EXPECT_EQ(getopc(&name), support::Op_pnull);
  EXPECT_EQ(nlflag, 1);
  // getopc has already taken "\r\n" and set nlflag; if newline read on here, it would swallow the
  // pop line.
  newline();  // reads nothing
  EXPECT_EQ(getopc(&name), support::Op_pop);
}

TEST_F(UcodeReader, EmptyLinesAndFormFeed) {
  feed("\n\n\tdup\n\f\r\n\tpop\n");
  const char *name;
  EXPECT_EQ(getopc(&name), support::Op_dup);
  // A form feed line gives -1 just as the end of the file does, but reading can go on after it.
  EXPECT_EQ(getopc(&name), -1);
  EXPECT_EQ(getopc(&name), support::Op_pop);
  EXPECT_EQ(getopc(&name), -1);  // end of file
}

TEST_F(UcodeReader, UnknownOpcodeGivesItsName) {
  feed("\tfrobnicate\n");
  const char *name;
  // 0 means an unknown name and -1 the end of a section, so callers can tell them apart.
  EXPECT_EQ(getopc(&name), 0);
  EXPECT_STREQ(name, "frobnicate");
}

// Values beyond 32 bits are clamped to 2147483647 or its negative, not wrapped. A lone comma gives
// 0, and nlflag stays 0 because no line end was taken.
TEST_F(UcodeReader, Decimals) {
  struct {
    const char *in;
    int value;
    int nl;
  } cases[] = {{"3\n", 3, 1},
               {"-12,", -12, 0},
               {"99999999999\n", 2147483647, 1},
               {"-99999999999\n", -2147483647, 1},
               {",", 0, 0},
               {"  7\r\n", 7, 1}};
  for (auto &c : cases) {
    feed(c.in);
    EXPECT_EQ(getdec(), c.value) << c.in;
    EXPECT_EQ(nlflag, c.nl) << c.in;
  }
}

TEST_F(UcodeReader, Octal) {
  feed("010000,");
  EXPECT_EQ(getoct(), 010000u);
  // The number has more than 32 one bits and the low 32 are kept, whereas getdec would clamp.
  feed("37777777777777\n");  // wraps in 32 bits
  EXPECT_EQ(getoct(), 0xffffffffu);
}

TEST_F(UcodeReader, Labels) {
  feed("\tL17\n");
  EXPECT_EQ(getlab(), 17);
  feed("\t\n");
  EXPECT_EQ(getlab(), 0);
  EXPECT_EQ(nlflag, 1);
}

// The first argument is the literal's length in characters, radix prefix included: "36rZZ" has 5
// and gives 35*36+35 = 1295. The largest int64_t already counts as too large and is kept as text.
TEST_F(UcodeReader, Integers) {
  struct {
    int len;
    const char *in;
    int64_t value;  // -1: too large, text follows
    const char *text;
  } cases[] = {
      {5, "36rZZ\n", 1295, nullptr},
      {2, "42\n", 42, nullptr},
      {4, "16rF\n", 15, nullptr},
      {20, "18446744073709551616\n", -1, "18446744073709551616"},
      {19, "9223372036854775807\n", -1, "9223372036854775807"},
      {19, "9000000000000000000\n", 9000000000000000000LL, nullptr},
      {12, "2r1111111111\n", 1023, nullptr},
  };
  for (auto &c : cases) {
    feed(c.in);
    int64_t text = -2;
    int64_t v = getint(c.len, &text);
    EXPECT_EQ(v, c.value) << c.in;
    if (c.text) {
      EXPECT_STREQ(strname(text), c.text) << c.in;
    }
    EXPECT_EQ(nlflag, 1) << c.in;
  }
}

TEST_F(UcodeReader, Reals) {
  struct {
    const char *in;
    double value;
  } cases[] = {{"000.5\n", 0.5},
               {".5\n", 0.5},
               {"5.\n", 5.0},
               {"1e308\n", 1e308},
               {"1.5e3\n", 1500},
               {"2.5E-3\n", 2.5e-3},
               {"0\n", 0.0},
               {"\n", 0.0},
               {"123456789012345678901234567890\n", 1.2345678901234568e29}};
  for (auto &c : cases) {
    feed(c.in);
    EXPECT_DOUBLE_EQ(getreal(), c.value) << c.in;
    EXPECT_EQ(fatals, 0) << c.in;
  }
}

TEST_F(UcodeReader, RealsOutOfRangeOrMalformedAreCountedErrors) {
  // The inputs cover overflow, a second point, an exponent without digits, and two forms that
  // strtod would accept but ucode does not allow.
  for (const char *in : {"1e400\n", "1e999999999\n", "1.2.3\n", "1e\n", "inf\n", "0x10\n"}) {
    fatals = 0;
    feed(in);
    ::testing::internal::CaptureStderr();
    double v = getreal();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, 0.0) << in;
    // The error is counted and the reader returns, so a link can go on to report more.
    EXPECT_EQ(fatals, 1) << in;
    EXPECT_NE(err.find("real literal"), std::string::npos) << err;
  }
}

TEST_F(UcodeReader, StringLiterals) {
  feed("101,102\n");
  int64_t off = getstrlit(3);
  // Codes are octal: 101 is 'A'. The length asks for three characters but two are given, so the
  // third is filled with zero.
  EXPECT_EQ(std::string(strname(off), 4), std::string("AB\0\0", 4));
  feed("150,151\n");
  int64_t a = getstrlit(2);
  feed("150,151\n");
  EXPECT_EQ(getstrlit(2), a);  // identical literals share one copy
  feed("000,377\n");
  int64_t z = getstrlit(2);
  // The length is passed because a zero byte inside a literal does not end it.
  EXPECT_EQ(std::string(strname(z), 2), std::string("\0\377", 2));
}

TEST_F(UcodeReader, RestOfLine) {
  feed("\t  my lib.u   \r\nnext\n");
  int64_t off = getrest();
  EXPECT_STREQ(strname(off), "my lib.u");
  EXPECT_EQ(nlflag, 1);
  const char *name;
  // getopc finds "next" only if getrest took the whole line end.
  EXPECT_EQ(getopc(&name), 0);
  EXPECT_STREQ(name, "next");
}

TEST_F(UcodeReader, Interning) {
  int64_t a = instid("alpha");
  int64_t free_after = lsfree;
  EXPECT_EQ(instid("alpha"), a);
  EXPECT_EQ(lsfree, free_after);
  const char *s = "never";
  lsroom(6);
  memcpy(lsspace + lsfree, s, 6);
  // With 0 as second argument putident only looks up; the 6 counts the closing zero of "never".
  EXPECT_EQ(putident(6, 0), -1);
  // "ab" and "ba" have the same byte sum: one bucket, two offsets.
  int64_t ab = instid("ab"), ba = instid("ba");
  EXPECT_NE(ab, ba);
  EXPECT_STREQ(strname(ab), "ab");
  EXPECT_STREQ(strname(ba), "ba");
}

// What a count read from the stream may stand for: any number up to 4096, and
// beyond that no more items than the file has bytes (2^24 when the size of
// the stream is not known).
TEST_F(UcodeReader, CountsAreBoundedByTheStream) {
  auto file_of = [](size_t size) {
    char name[] = "/tmp/llex-size-XXXXXX";
    int fd = mkstemp(name);
    std::string bytes(size, '\n');
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
    close(fd);
    // Unlinking leaves the open stream usable, and the file disappears when it is closed.
    FILE *f = fopen(name, "r");
    unlink(name);
    return f;
  };
  FILE *small = file_of(100), *large = file_of(10000);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  feed("\tpnull\n");
  FILE *memory = infile;
  struct {
    FILE *stream;
    int64_t n;
    bool beyond;
  } cases[] = {
      {small, 4096, false},          {small, 4097, true},
      {large, 10000, false},         {large, 10001, true},
      {large, INT64_MAX, true},      {memory, 1 << 24, false},
      {memory, (1 << 24) + 1, true}, {nullptr, (1 << 24) + 1, true},
  };
  for (auto &c : cases) {
    infile = c.stream;
    EXPECT_EQ(beyond_infile(c.n), c.beyond) << c.n
                                            << (c.stream == small   ? " small"
                                                : c.stream == large ? " large"
                                                                    : " unsized");
  }
  // The last case leaves infile null; putting the memory stream back lets TearDown close it, and
  // not one of the two closed here.
  infile = memory;
  fclose(small);
  fclose(large);
}
