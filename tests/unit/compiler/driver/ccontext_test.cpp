// A run's state is the context's: tarkc run twice in one process, with
// another program between, writes the same C for the same program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/driver/cdriver.h"
#include "translator/tlex.h"

namespace {

// Uses a record, a global, a suspending procedure, a table, a co-expression and string scanning,
// so the comparison covers the C written for each of them.
const char *const First =
    "record point(x, y)\n"
    "global count\n"
    "procedure evens(n)\n"
    "  every i := 1 to n do if i % 2 = 0 then suspend i\n"
    "end\n"
    "procedure main(args)\n"
    "  local t, c, p\n"
    "  count := 0\n"
    "  t := table(0)\n"
    "  every t[evens(10)] +:= 1\n"
    "  p := point(3, \"y\")\n"
    "  c := create !\"abc\"\n"
    "  while writes(@c)\n"
    "  \"key=value\" ? { k := tab(upto('=')); move(1); v := tab(0) }\n"
    "  write(*t, k, v, p.x, \"write\"(count))\n"
    "end\n";

const char *const Second =
    "procedure f(a, b)\n"
    "  return a || b\n"
    "end\n"
    "procedure main()\n"
    "  L := [1, 2.5, \"s\"]\n"
    "  every write(f(!L, \"x\"))\n"
    "  x := 12 \\ 0 | 3\n"
    "end\n";

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The C file without the lines of its header comment that name the time.
std::string c_of(const std::string &path) {
  // Lines that begin with " * " are dropped wherever they stand, since rfind from position 0
  // matches only at a line's start. A missing file gives an empty string.
  std::stringstream in(read_file(path)), out;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(" * ", 0) != 0) out << line << "\n";
  return out.str();
}

int run_tarkc(const std::string &file) {
  std::string root = std::string(VELMAR_BIN_DIR) + "/..";
  std::vector<std::string> words = {"tarkc", "-s", "-c", "-r", root, file};
  // The pointers lead into the strings of words, which must stay unchanged during the run. The
  // closing null is not counted in the argument count.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int status = tarkc::tarkc_main(static_cast<int>(words.size()), argv.data());
  translator::lex_reset(nullptr);  // no source position left for later cases
  return status;
}

TEST(RunState, ASecondRunWritesTheSameC) {
  char dir[] = "/tmp/ccontext_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  std::ofstream(d + "/one.trk") << First;
  std::ofstream(d + "/two.trk") << Second;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The sources are named relative to this directory, and the C files are read back from it.
  ASSERT_EQ(chdir(d.c_str()), 0);
  ASSERT_EQ(run_tarkc("one.trk"), 0);
  // Read now, because the later run of the same program writes to the same names.
  std::string c1 = c_of("one.c"), h1 = read_file("one.h");
  ASSERT_EQ(run_tarkc("two.trk"), 0);
  ASSERT_EQ(run_tarkc("one.trk"), 0);
  std::string c2 = c_of("one.c"), h2 = read_file("one.h");
  ASSERT_EQ(chdir(cwd), 0);
  // Two missing files would also compare equal, so the first text must hold something.
  EXPECT_FALSE(c1.empty());
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(h1, h2);
  std::system(("rm -rf " + d).c_str());
}

}  // namespace
