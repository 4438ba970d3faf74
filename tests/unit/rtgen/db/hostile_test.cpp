// Hostile databases: the hand-written database cut at every length, each of
// its bytes replaced in turn by "$", "9", a blank, a newline and "x", each
// number made 30 digits long or just past its bound, and each type and
// component code moved out of its table. Every read either succeeds or
// ends with one line "error, data base "%s", line %d - ..." (and status 1
// outside the tests); never a crash, a sanitizer report or a hang.
//
// The reads run in the test's process; each family runs in a child of its
// own, so that what the reads allocate (and never free) goes with it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/unit/rtgen/db/db_fixture.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace dbtest;

// The tables as the writer writes them.
std::string written() {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  rtgen::put_rtdb(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Reads every variant; the first one that ends otherwise than with success
// or with the one-line message is reported, and the child's status says
// whether there was one.
void read_all(const std::vector<std::string> &variants, const std::string &path) {
  const std::regex msg("error, data base \"" +
                       std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                       "\", line [0-9]+ - [^\n]*\n");
  size_t ok = 0, refused = 0;
  for (size_t i = 0; i < variants.size(); i++) {
    std::string got = load_text(variants[i], path);
    if (got.empty()) {
      ok++;
      // What reads is written so that it reads again. The first write may
      // add a blank that the next read keeps as text (a text that ends at
      // "$e" with none); from the second write on the bytes stay.
      if (rtgen::rt.large_ints == nullptr) continue;
      std::string again = load_text(written(), path), w2 = written();
      if (again.empty()) again = load_text(w2, path);
      if (!again.empty() || written() != w2) {
        fprintf(stderr, "variant %zu does not write back: %s\n", i, again.c_str());
        _exit(1);
      }
    } else if (std::regex_match(got, msg)) {
      refused++;
    } else {
      fprintf(stderr, "variant %zu: %s\n", i, got.c_str());
      _exit(1);
    }
  }
  // Both outcomes occur in every family but the cuts' (where only the whole
  // file reads).
  fprintf(stderr, "%zu read, %zu refused\n", ok, refused);
  _exit(refused > 0 ? 0 : 2);
}

class RdbHostile : public db_test {
 protected:
  void SetUp() override {
    text = read_file(fixture_path());
    ASSERT_GT(text.size(), 1000u);
    path = dir / "hostile.db";
  }
  testutil::scratch_dir dir;
  std::string text, path;
};

TEST_F(RdbHostile, TheFixtureReads) {
  write_file(path, text);
  EXPECT_EQ(load(path), "");
}

TEST_F(RdbHostile, CutAtEveryLength) {
  std::vector<std::string> v;
  for (size_t n = 0; n < text.size(); n++) v.push_back(text.substr(0, n));
  EXPECT_EXIT(read_all(v, path), ::testing::ExitedWithCode(0), "");
}

TEST_F(RdbHostile, EachByteReplaced) {
  for (char r : {'$', '9', ' ', '\n', 'x'}) {
    SCOPED_TRACE(std::string(1, r));
    std::vector<std::string> v;
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == r) continue;
      std::string s = text;
      s[i] = r;
      v.push_back(s);
    }
    EXPECT_EXIT(read_all(v, path), ::testing::ExitedWithCode(0), "");
  }
}

// Each run of digits replaced, one at a time, by each of the texts.
std::vector<std::string> numbers_replaced(const std::string &text,
                                          const std::vector<std::string> &by) {
  std::vector<std::string> v;
  for (size_t i = 0; i < text.size(); i++) {
    if (!isdigit(static_cast<unsigned char>(text[i])) ||
        (i > 0 && isdigit(static_cast<unsigned char>(text[i - 1]))))
      continue;
    size_t j = i;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) j++;
    for (const std::string &b : by) v.push_back(text.substr(0, i) + b + text.substr(j));
  }
  return v;
}

TEST_F(RdbHostile, NumbersOfThirtyDigitsAndPastTheirBounds) {
  // 2147483648 is one past the bound of every number; 11 is past the
  // variable indices of the fixture's records, 22 and 9 past the tables.
  std::vector<std::string> v =
      numbers_replaced(text, {std::string(30, '9'), "2147483648", "2147483647", "11", "22", "9"});
  EXPECT_EXIT(read_all(v, path), ::testing::ExitedWithCode(0), "");
}

TEST_F(RdbHostile, CodesOutOfTheirTables) {
  std::vector<std::string> v;
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if ((text[i] != 'T' && text[i] != 'C') || !isdigit(static_cast<unsigned char>(text[i + 1])))
      continue;
    size_t j = i + 1;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) j++;
    for (const char *n : {"22", "9", "99999999999"})
      v.push_back(text.substr(0, i + 1) + n + text.substr(j));
  }
  ASSERT_GT(v.size(), 3u * 31);
  EXPECT_EXIT(read_all(v, path), ::testing::ExitedWithCode(0), "");
}

TEST_F(RdbHostile, TreesNestedAMillionDeep) {
  // The fixture's first in-line tree replaced by ever deeper nestings.
  size_t at = text.find("lst if1");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> v;
  for (const char *link :
       {"&& ", "if1 ", "! ", "lst ", "tcase1 0 1 \n0 ", "lcase 1 \n0 ", "acase 0 1 "}) {
    std::string deep;
    for (int i = 0; i < 1000000; i++) deep += link;
    v.push_back(text.substr(0, at) + deep + text.substr(at));
  }
  EXPECT_EXIT(read_all(v, path), ::testing::ExitedWithCode(0), "");
}

}  // namespace
