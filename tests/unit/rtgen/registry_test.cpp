// The output registry: a fatal end removes every registered C file, closed
// or open, and what the registry holds is its own copy of the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rtgen/rtdiag.h"
#include "support/fatal.h"
#include "tests/unit/support/scratch.h"

namespace {

TEST(OutputRegistryDeath, FatalRemovesClosedAndOpenFiles) {
  testutil::scratch_dir t;
  // a and b are only paths until the block below opens them; db and kept are never registered, so
  // they must survive.
  std::string a = t / "a.c", b = t / "b.c", db = t.file("rt.db"), kept = t.file("kept.c");
  // The block runs in a child process: its registry ends with it, but its effect on the directory
  // can be checked afterwards. Overwriting path at equal length would spoil a name that was merely
  // pointed to. "progress" goes to stdout, so the anchored pattern does not see it.
  EXPECT_EXIT(
      {
        std::string path = a;
        FILE *fa = fopen(path.c_str(), "w");
        rtgen::track_output(path.c_str(), fa);
        path.assign(path.size(), 'z');  // the caller's text changes afterwards
        fputs("done\n", fa);
        rtgen::output_closed(fa);
        fclose(fa);
        FILE *fb = fopen(b.c_str(), "w");
        rtgen::track_output(b.c_str(), fb);
        fputs("half", fb);
        printf("progress\n");
        rtgen::fatal_at2("b.r", 3, "redefinition of ", "x");
      },
      testing::ExitedWithCode(1), "^rtgen: File b.r; Line 3: redefinition of x\n$");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// Here the end comes through support::quit instead of rtgen's own diagnostics, and must reach the
// registry all the same.
TEST(OutputRegistryDeath, OutOfMemoryEndRemovesThemToo) {
  testutil::scratch_dir t;
  std::string a = t / "a.c";
  EXPECT_EXIT(
      {
        FILE *fa = fopen(a.c_str(), "w");
        rtgen::track_output(a.c_str(), fa);
        support::progname = "rtgen";
        support::quit("out of memory");
      },
      testing::ExitedWithCode(1), "^rtgen: out of memory\n$");
  EXPECT_FALSE(std::filesystem::exists(a));
}

TEST(OutputRegistry, EmptyAfterDrop) {
  testutil::scratch_dir t;
  std::string a = t / "a.c";
  // Needs a registry nobody has filled; the death tests above register files in their child
  // processes only.
  EXPECT_TRUE(rtgen::no_outputs());
  FILE *fa = fopen(a.c_str(), "w");
  rtgen::track_output(a.c_str(), fa);
  EXPECT_FALSE(rtgen::no_outputs());
  // Dropping empties the registry and also deletes the file, without ending the process.
  rtgen::drop_outputs();
  EXPECT_TRUE(rtgen::no_outputs());
  EXPECT_FALSE(std::filesystem::exists(a));
}

}  // namespace
