// Opening a file to read: files open (close-on-exec), directories and
// missing names do not.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "platform/readfile.h"
#include "tests/unit/support/scratch.h"

namespace {

TEST(ReadFile, OpensFilesButNotDirectories) {
  testutil::scratch_dir s;
  std::string f = s.file("a.txt", "text");
  FILE *in = platform::open_for_reading(f.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fgetc(in), 't');
  EXPECT_TRUE(fcntl(fileno(in), F_GETFD) & FD_CLOEXEC);
  fclose(in);
  EXPECT_EQ(platform::open_for_reading(s.dir("d").c_str()), nullptr);
  EXPECT_EQ(platform::open_for_reading((s / "missing").c_str()), nullptr);
  EXPECT_EQ(platform::open_for_reading(""), nullptr);
  EXPECT_EQ(platform::open_for_reading(nullptr), nullptr);
}

}  // namespace
