// The option scanner with the translator's option string.
#include "support/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fatal.h"

using support::getopt_reset;
using support::progname;

namespace {

// A colon marks the letter before it as taking an argument: e, f, l, o, O and v do, the others are
// plain flags.
const char *const OPTS = "cBe:f:l:o:O:stuGv:ELKZ";

struct scan {
  std::string seen;    // each answer, with "=arg" behind options that took one
  std::string errors;  // standard error of the whole scan
  int optind_at_end;
};

// The arguments are taken by value so that argv can point at writable strings that live through
// the whole scan. The null at the end is not counted in the size passed to getopt.
scan run(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The scanner keeps its position in globals between calls, so without the reset a table row
  // would start where the last one stopped.
  getopt_reset();
  progname = "tarkt";
  scan out;
  testing::internal::CaptureStderr();
  int c;
  while ((c = support::getopt(static_cast<int>(args.size()), argv.data(), OPTS)) != -1) {
    if (!out.seen.empty()) out.seen += ' ';
    out.seen += static_cast<char>(c);
    if (c != '?' && support::optarg) out.seen += "=" + std::string(support::optarg);
    // A scanner that never answered -1 would loop here for good; the cut turns that into a failed
    // comparison.
    if (out.seen.size() > 200) break;
  }
  out.errors = testing::internal::GetCapturedStderr();
  out.optind_at_end = support::optind;
  return out;
}

}  // namespace

// The final index shows what was consumed: "-se file" ends at 3, a lone "-" stays an operand at 1,
// and "--" is stepped over to 2. An illegal letter does not end its group, so "-cxs" still yields
// s.
TEST(Getopt, Table) {
  struct {
    std::vector<std::string> args;
    const char *seen;
    const char *errors;
    int optind;
  } cases[] = {
      {{"tarkt", "-se", "file", "x.trk"}, "s e=file", "", 3},
      {{"tarkt", "-x"}, "?", "tarkt: illegal option -- x\n", 2},
      {{"tarkt", "-c", "-o"}, "c ?", "tarkt: option requires an argument -- o\n", 3},
      {{"tarkt", "-ofoo", "a.trk"}, "o=foo", "", 2},
      {{"tarkt", "-o", "foo", "a.trk"}, "o=foo", "", 3},
      {{"tarkt", "-cB", "-v", "3", "f"}, "c B v=3", "", 4},
      {{"tarkt", "-", "a"}, "", "", 1},
      {{"tarkt", "--", "-c"}, "", "", 2},
      {{"tarkt", "a.trk", "-c"}, "", "", 1},
      {{"tarkt"}, "", "", 1},
      {{"tarkt", "-cxs"}, "c ? s", "tarkt: illegal option -- x\n", 2},
      {{"tarkt", "-:"}, "?", "tarkt: illegal option -- :\n", 2},
      {{"tarkt", "-sv0", "x"}, "s v=0", "", 2},
      {{"tarkt", "-e", "-", "p.trk", "-x", "a"}, "e=-", "", 3},
  };
  for (auto &c : cases) {
    scan s = run(c.args);
    // The modulo picks the first option as the label, and falls back to index 0 for the row that
    // has the program name alone.
    EXPECT_EQ(s.seen, c.seen) << c.args[1 % c.args.size()];
    EXPECT_EQ(s.errors, c.errors) << c.args[1 % c.args.size()];
    EXPECT_EQ(s.optind_at_end, c.optind) << c.args[1 % c.args.size()];
  }
}

TEST(Getopt, OptoptAndRepeatedEnd) {
  std::string a0 = "tarkt", a1 = "-u", a2 = "file";
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  getopt_reset();
  EXPECT_EQ(support::getopt(3, argv, OPTS), 'u');
  EXPECT_EQ(support::optopt, 'u');
  EXPECT_EQ(support::optarg, nullptr);
  EXPECT_EQ(support::getopt(3, argv, OPTS), -1);
  // Asking again after the end keeps answering the end.
  EXPECT_EQ(support::getopt(3, argv, OPTS), -1);
  // The index still names "file" after two answers of -1, so asking again consumes no operand.
  EXPECT_EQ(support::optind, 2);
}
