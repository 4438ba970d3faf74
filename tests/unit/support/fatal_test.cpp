// Fatal ends: the message, the removal of the output and partial files.
#include "support/fatal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "scratch.h"

using namespace support;
using testutil::scratch_dir;

TEST(QuitDeath, MessageAndRemovals) {
  scratch_dir t;
  std::string out = t.file("hello");
  std::string part1 = t.file("hello.u1");
  std::string part2 = t.file("hello.u2");
  std::string kept = t.file("kept.u");
  EXPECT_EXIT(
      {
        progname = "tarkt";
        ofile = out.c_str();
        add_partial_file(part1.c_str());
        add_partial_file(part2.c_str());
        add_partial_file(kept.c_str());
        drop_partial_file(kept.c_str());
        quitf("cannot open %s", "x.trk");
      },
      testing::ExitedWithCode(1), "^tarkt: cannot open x.trk\n$");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(part1));
  EXPECT_FALSE(std::filesystem::exists(part2));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(QuitDeath, QuitTakesItsMessageAsAFormatWithAnEmptyArgument) {
  EXPECT_EXIT(
      {
        progname = "rtgen";
        ofile = nullptr;
        quit("out of memory");
      },
      testing::ExitedWithCode(1), "^rtgen: out of memory\n$");
  EXPECT_EXIT(
      {
        progname = "tarkt";
        quit("50%% done [%s] %d");
      },
      testing::ExitedWithCode(1), "^tarkt: 50% done \\[\\] %d\n$");
}

TEST(QuitDeath, NoOutputFileNamed) {
  scratch_dir t;
  std::string other = t.file("other");
  EXPECT_EXIT(
      {
        ofile = nullptr;
        quitf("%d errors", 3);
      },
      testing::ExitedWithCode(1), "3 errors\n$");
  EXPECT_TRUE(std::filesystem::exists(other));
}
