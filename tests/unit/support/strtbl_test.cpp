// The string table and the growing string buffers.
#include "support/strtbl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace support;

namespace {
char *build(str_buf *sb, const std::string &text) {
  for (char c : text) AppChar(sb, c);
  return str_install(sb);
}

// Every test starts with a fresh table and forgets it at the end, because
// the table points at the tests' own arrays.
class Strtbl : public testing::Test {
 protected:
  void SetUp() override { init_str(); }
  void TearDown() override { free_stbl(); }
};
}  // namespace

TEST_F(Strtbl, SpecStrEqualTextsShareTheFirstAddress) {
  char a[] = "spec_str_alpha";
  char b[] = "spec_str_alpha";
  EXPECT_EQ(spec_str(a), a);
  EXPECT_EQ(spec_str(b), a);

  // str_install of that text answers it too and takes the text back out.
  str_buf sb;
  init_sbuf(&sb);
  char *before = sb.endimage;
  EXPECT_EQ(build(&sb, "spec_str_alpha"), a);
  EXPECT_EQ(sb.endimage, before);
  EXPECT_EQ(sb.strtimage, before);
  clear_sbuf(&sb);
}

TEST_F(Strtbl, SpecStrDistinctTexts) {
  char x[] = "tail";
  char y[] = "tail2";
  EXPECT_EQ(spec_str(x), x);
  EXPECT_EQ(spec_str(y), y);  // differs only by a trailing byte
  char p[] = "abcxyz_perm";
  char q[] = "zyxcba_perm";  // same bytes, same bucket, other entry
  EXPECT_EQ(spec_str(p), p);
  EXPECT_EQ(spec_str(q), q);
  char e1[] = "";
  char e2[] = "";
  char *first = spec_str(e1);
  EXPECT_EQ(spec_str(e2), first);
}

TEST_F(Strtbl, SpecStrFreeForgetsTheTable) {
  char a[] = "forgotten_name";
  char b[] = "forgotten_name";
  EXPECT_EQ(spec_str(a), a);
  free_stbl();
  init_str();
  EXPECT_EQ(spec_str(b), b);
  EXPECT_STREQ(a, "forgotten_name");  // the strings themselves stay
}

TEST_F(Strtbl, StrBufInstalledTextsStayInTheBuffer) {
  str_buf sb;
  init_sbuf(&sb);
  EXPECT_EQ(sb.size, 1024);
  char *one = build(&sb, "buffer_one");
  char *two = build(&sb, "buffer_two");
  EXPECT_STREQ(one, "buffer_one");
  EXPECT_STREQ(two, "buffer_two");
  EXPECT_EQ(two, one + strlen("buffer_one") + 1);
  EXPECT_EQ(build(&sb, "buffer_one"), one);
  clear_sbuf(&sb);
  EXPECT_EQ(sb.chunks, nullptr);
  EXPECT_EQ(sb.endimage, nullptr);
}

TEST_F(Strtbl, StrBufLongTokenGrowsTwiceAndOldStringsStay) {
  str_buf sb;
  init_sbuf(&sb);
  char *early = build(&sb, "early_token");
  std::string big(3000, 'q');
  big[0] = 'B';
  big[2999] = 'E';
  int growths = 0, last = sb.size;
  for (char c : big) {
    AppChar(&sb, c);
    if (sb.size != last) {
      growths++;
      last = sb.size;
    }
  }
  char *s = str_install(&sb);
  EXPECT_EQ(growths, 2);
  EXPECT_EQ(sb.size, 4096);
  EXPECT_EQ(std::string(s), big);
  EXPECT_STREQ(early, "early_token");
  std::string again = big;
  EXPECT_EQ(spec_str(again.data()), s);
  // The next string starts behind the big one in the same chunk.
  char *after = build(&sb, "after_big");
  EXPECT_EQ(after, s + 3001);
  clear_sbuf(&sb);
}

TEST_F(Strtbl, StrBufInstallAtTheExactEndOfAChunk) {
  str_buf sb;
  init_sbuf(&sb);
  std::string full(1024, 'f');  // fills the first chunk; the NUL needs a new one
  char *s = build(&sb, full);
  EXPECT_EQ(sb.size, 2048);
  EXPECT_EQ(std::string(s), full);
  clear_sbuf(&sb);
}
