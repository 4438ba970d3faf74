// Fatal ends: the message, the removal of the output and partial files.
#include "support/fatal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <vector>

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

// A failed allocation by operator new (here a vector under a 256 MB address
// space limit) ends the run as quit does: the message, the output and the
// partial files removed, status 1. The sanitizers replace operator new with
// their own, which reports failures itself.
TEST(QuitDeath, FailedNewEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "operator new is the sanitizer's";
#else
  scratch_dir t;
  std::string out = t.file("hello");
  std::string part = t.file("hello.u1");
  EXPECT_EXIT(
      {
        progname = "tarkt";
        ofile = out.c_str();
        add_partial_file(part.c_str());
        quit_on_failed_new();
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = rlim_t{256} << 20;
        setrlimit(RLIMIT_AS, &lim);
        std::vector<char> v;
        for (size_t n = 1 << 20;; n *= 2) v.resize(n, 'x');
      },
      testing::ExitedWithCode(1), "^tarkt: out of memory\n$");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(part));
#endif
}
