// The command line and the names of the files a run writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prsgen_fixture.h"

namespace {

// What one parse leaves behind, copied out of its context so that a test can look at it after the
// context is gone.
struct parsed {
  int status = 0;  // 0, or the status of a usage error or --help
  std::string err;
  prsgen::settings set;
  prsgen::file_names names;
};

// Takes the arguments by value because argv needs writable char pointers, and these point into the
// strings of args, which must not be resized afterwards. argv ends with a null that the count
// leaves out. When parse_options stops the run, make_file_names is skipped, yet the messages,
// settings and names gathered so far are still returned.
parsed parse(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  prsgen::context ctx;
  FILE *f = tmpfile();
  ctx.err = f;
  parsed p;
  try {
    prsgen::parse_options(ctx, static_cast<int>(args.size()), argv.data());
    prsgen::make_file_names(ctx);
  } catch (const prsgen::run_stopped &s) {
    p.status = s.status;
  }
  p.err = prsgen_test::file_text(f);
  fclose(f);
  p.set = ctx.set;
  p.names = ctx.names;
  return p;
}

const char usage[] = "usage: prsgen [--help] [-d[d]] [-ilrtv] [-p symbol_prefix] filename\n";

TEST(Options, UsageErrors) {
  // Covers a run with no file name, an option standing after the file name, a second file name,
  // "-b" without its value, and unknown letters both alone and inside a group.
  const std::vector<std::vector<std::string>> cases = {
      {"prsgen"},
      {"prsgen", "-v"},
      {"prsgen", "-vx", "Runner", "g.y"},
      {"prsgen", "g.y", "-b"},
      {"prsgen", "-b"},
      {"prsgen", "g.y", "-v"},
      {"prsgen", "-", "g.y"},
      {"prsgen", "--", "a.y", "b.y"},
      {"prsgen", "-q", "g.y"},
      {"prsgen", "-vq", "g.y"},
      {"prsgen", "a.y", "b.y"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c);
    EXPECT_EQ(p.status, 1) << c.size() << " " << c.back();
    // The "--" notice is printed as soon as the option is met, so it comes before the usage line.
    // The size test comes first because the first case has no c[1].
    std::string want =
        c.size() > 1 && c[1] == "--" ? std::string("user says no more options\n") + usage : usage;
    EXPECT_EQ(p.err, want) << c.back();
  }
  // Help ends the run with status 1, the same as a usage error, but prints its own longer text.
  parsed h = parse({"prsgen", "--help"});
  EXPECT_EQ(h.status, 1);
  // "Usage:" has six characters, so stepping back six from the first newline and taking seven
  // gives the end of the first line. Whatever precedes it on that line is left unchecked.
  EXPECT_EQ(h.err.substr(h.err.find('\n') - 6, 7), "Usage:\n");
  EXPECT_NE(h.err.find("\n   prsgen [-d[d]] [-ilrtv] [-p symbol_prefix] filename\n"),
            std::string::npos);
  EXPECT_NE(h.err.find("   -v                write verbose output to y.output\n"),
            std::string::npos);
}

TEST(Options, SettingsAndNames) {
  // The output name replaces what follows the last dot, but only a dot inside the last path
  // component and not at its start: "dir.v2/gram" and ".y" keep their whole text. Of -i and -j the
  // later one decides the target, while the line base of -1 set by a separate -i survives a
  // following -j. In a group such as -vi the base stays 0. The include level stops at 2, or at 1
  // for Java.
  struct {
    std::vector<std::string> args;
    const char *output, *report;
    bool java;
    int include, line_base;
  } cases[] = {
      {{"prsgen", "gram.y"}, "gram.trk", "y.output", false, 0, 0},
      {{"prsgen", "a.b.y"}, "a.b.trk", "y.output", false, 0, 0},
      {{"prsgen", "gram"}, "gram.trk", "y.output", false, 0, 0},
      {{"prsgen", "dir.v2/gram"}, "dir.v2/gram.trk", "y.output", false, 0, 0},
      {{"prsgen", "dir.v2/gram.y"}, "dir.v2/gram.trk", "y.output", false, 0, 0},
      {{"prsgen", ".y"}, ".y.trk", "y.output", false, 0, 0},
      {{"prsgen", "-b", "out", "-v", "g.y"}, "g.trk", "out.output", false, 0, 0},
      {{"prsgen", "-bout", "g.y"}, "g.trk", "out.output", false, 0, 0},
      {{"prsgen", "-"}, ".trk", "y.output", false, 0, 0},
      {{"prsgen", "--", "g.y"}, "g.trk", "y.output", false, 0, 0},
      {{"prsgen", "--x", "g.y"}, "g.trk", "y.output", false, 0, 0},
      {{"prsgen", "-i", "g.y"}, "g.trk", "y.output", false, 0, -1},
      {{"prsgen", "-vi", "g.y"}, "g.trk", "y.output", false, 0, 0},
      {{"prsgen", "-j", "-i", "g.y"}, "g.trk", "y.output", false, 0, -1},
      {{"prsgen", "-i", "-j", "g.y"}, "parser.java", "y.output", true, 0, -1},
      {{"prsgen", "-vj", "g.y"}, "parser.java", "y.output", true, 0, 0},
      {{"prsgen", "-j", "-f", "Calc", "-d", "g.y"}, "Calc.java", "y.output", true, 1, 0},
      {{"prsgen", "-dd", "g.y"}, "g.trk", "y.output", false, 2, 0},
      {{"prsgen", "-ddd", "g.y"}, "g.trk", "y.output", false, 2, 0},
      {{"prsgen", "-jdd", "g.y"}, "parser.java", "y.output", true, 1, 0},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    ASSERT_EQ(p.status, 0) << c.args.back() << p.err;
    EXPECT_EQ(p.names.output, c.output) << c.args.back();
    EXPECT_EQ(p.names.report, c.report);
    EXPECT_EQ(p.set.target == prsgen::target_kind::java, c.java) << c.args[1];
    EXPECT_EQ(p.set.include_level, c.include) << c.args[1];
    EXPECT_EQ(p.set.line_base, c.line_base) << c.args[1];
  }
  parsed s = parse({"prsgen", "-"});
  EXPECT_TRUE(s.set.read_stdin);
  EXPECT_EQ(s.set.input_name, "");
  // The notice also appears on a run that succeeds, so the table above leaves the messages
  // unchecked and this case looks at them.
  parsed d = parse({"prsgen", "--", "g.y"});
  EXPECT_EQ(d.err, "user says no more options\n");
  // With -j the name given by -f also names the value class, by adding "val", while the include
  // file keeps a fixed name.
  parsed j = parse({"prsgen", "-j", "-f", "Calc", "-d", "g.y"});
  EXPECT_EQ(j.names.value_class, "Calcval.java");
  EXPECT_EQ(j.names.include, "ytab.java");
  // One group may set several flags at once, but -p takes its value from the next argument. The
  // single -d is enough to name the include file after the grammar.
  parsed t = parse({"prsgen", "-d", "-ltvr", "-p", "xx", "g.y"});
  EXPECT_EQ(t.names.include, "g_tab.trk");
  EXPECT_EQ(t.names.code, "y.code.c");
  EXPECT_TRUE(t.set.no_lines && t.set.debug == 1 && t.set.verbose && t.set.code_file);
  EXPECT_EQ(t.set.symbol_prefix, "xx");
  // Here argc is 0 and argv holds only its null, so there is no argv[0] to take the program name
  // from and a built-in one is used.
  EXPECT_EQ(parse({}).set.program, "yacc");
}

// A size of zero gives null without stopping the run, so callers can't take null as a sign of
// failure. A real block comes back zeroed and is released with free.
TEST(Driver, CheckedCalloc) {
  prsgen::context ctx;
  EXPECT_EQ(prsgen::checked_calloc(ctx, 0), nullptr);
  auto *p = static_cast<unsigned char *>(prsgen::checked_calloc(ctx, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
  free(p);
}

}  // namespace
