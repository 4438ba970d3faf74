// The pieces of the C command: whole words, -O words dropped with their
// quotes, the buffer, shell quoting and the order of the command's parts.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/unit/compiler/fixture.h"
#include "compiler/driver/ccontext.h"
#include "rt/link_line.h"
#include "support/alloc.h"

using namespace tarkc;

namespace {

// Blanks, tabs and the ends of the text bound a word. In "-lz-lz -lz" the first hit is no whole
// word, so the search has to go on to the last one.
TEST(HasWord, Table) {
  struct {
    const char *text, *word;
    int want;
  } cases[] = {{"-lz", "-lz", 1},       {" a -lz b", "-lz", 1},
               {"a\t-lz\tb", "-lz", 1}, {"-lzz", "-lz", 0},
               {"x-lz", "-lz", 0},      {"-lz-lz -lz", "-lz", 1},
               {"", "-lz", 0},          {"-lpthreads", "-lpthread", 0}};
  for (auto &c : cases) EXPECT_EQ(has_word(c.text, c.word), c.want) << c.text;
}

// One blank after a dropped word goes with it: two blanks before and two after -O2 leave three. A
// quote inside the word carries it across blanks, so -O'2 a' is a single word.
TEST(DropOptFlags, Table) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"  -std=c11 -m64 -O2 -fno-omit-frame-pointer ", "  -std=c11 -m64 -fno-omit-frame-pointer "},
      {"-O3 gcc", "gcc"},
      {"cc -O", "cc "},
      {"cc x-O2", "cc x-O2"},
      {"cc '-O2 a' b", "cc '-O2 a' b"},  // the word begins with a quote
      {"cc -O'2 a' b", "cc b"},
      {"cc -O\"x \\\" y\" z", "cc z"},
      {"cc a'-O2' b", "cc a'-O2' b"},
      {"cc  -O2  z", "cc   z"},
  };
  for (auto &c : cases) {
    char *got = drop_opt_flags(c.in);
    EXPECT_STREQ(got, c.out) << c.in;
    std::free(got);
  }
}

TEST(StrAppend, Grows) {
  size_t cap = 4;
  char *b = static_cast<char *>(std::malloc(cap));
  b[0] = '\0';
  // The buffer may move when it grows, so the returned pointer replaces the old one. The 3 is the
  // number of strings that follow.
  b = str_append(b, &cap, 3, "ab", "cdefgh", "");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "abcdefgh");
  EXPECT_GT(cap, std::strlen(b));
  std::string big(1000, 'x');
  b = str_append(b, &cap, 1, big.c_str());
  EXPECT_EQ(std::strlen(b), 1008u);
  // 8 + 1000 characters and the NUL: the capacity grows to exactly what is needed.
  EXPECT_EQ(cap, 1009u);
  std::free(b);
}

// A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped quote
// added and a new part opened. Empty text becomes '' so that it remains an argument.
TEST(ShQuote, Table) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$(touch p)", "'$(touch p)'"}, {"", "''"}};
  for (auto &c : cases) {
    char *q = sh_quote(c.in);
    EXPECT_STREQ(q, c.out);
    std::free(q);
  }
}

using CcCommand = CompilerTest;

TEST_F(CcCommand, PartsInOrder) {
  ctx.opt.rt_root = "/r t";
  add_linklib(ctx, support::salloc("a.a"));
  add_linklib(ctx, support::salloc("/r t/rt/lib/rt.a"));
  ctx.opt.c_opts = support::salloc(" -lz -DX");
  char *cmd = cc_command(ctx, "x.c", "x y");
  std::string s = cmd;
  std::free(cmd);
  EXPECT_EQ(s.rfind(" gcc  -std=c11", 0), 0u) << s;
  size_t inc = s.find(" -I'/r t/rt/include'"), lib = s.find(" -L'/r t/rt/lib'"),
         out = s.find("-o 'x y' 'x.c'"), a = s.find(" 'a.a'"), rt = s.find(" '/r t/rt/lib/rt.a'"),
         sys = s.find(std::string(" ") + rtkit::system_libs);
  // A part that is not found has position npos, the largest value, which already breaks the chain
  // for all but the last; hence the separate test of sys. Libraries follow the C file because a
  // linker takes from an archive only what is needed so far.
  EXPECT_TRUE(inc < lib && lib < out && out < a && a < rt && rt < sys && sys != std::string::npos)
      << s;
  // The kit's libraries end the line, once, whatever the -p text holds.
  EXPECT_EQ(sys + 1 + std::strlen(rtkit::system_libs), s.size()) << s;
  EXPECT_EQ(s.find("--static"), std::string::npos);
  EXPECT_EQ(s.find("-mwin32"), std::string::npos);
}

TEST_F(CcCommand, CompilerGivenAndNoOptimize) {
  ctx.opt.rt_root = "r";
  ctx.opt.c_compiler = "cc -O1 -m";
  ctx.opt.c_compiler_given = true;
  // Turning optimization off strips -O words from the compiler text given by the user as well as
  // from the default flags.
  ctx.opt.c_optimize = false;
  char *cmd = cc_command(ctx, "x.c", "x");
  std::string s = cmd;
  std::free(cmd);
  EXPECT_EQ(s.rfind("cc -m  -std=c11 -m64 -fno-omit", 0), 0u) << s;
  EXPECT_EQ(s.find("-O"), std::string::npos) << s;
}

}  // namespace
