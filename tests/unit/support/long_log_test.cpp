// longwrite and the log file of -l.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "scratch.h"
#include "support/log.h"
#include "support/long.h"

using namespace support;
using testutil::scratch_dir;

namespace {
// Opened in binary so the bytes come back as stored; a file that cannot be opened reads as an
// empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(Longwrite, WritesEverythingOrAnswersMinusOne) {
  scratch_dir t;
  std::string path = t / "out.bin";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string data(100000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, NUL included,
  // so a write that stopped at a NUL would show.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  EXPECT_EQ(longwrite(data.data(), static_cast<long>(data.size()), f), 100000);
  EXPECT_EQ(longwrite(data.data(), 0, f), 0);
  fclose(f);
  EXPECT_EQ(slurp(path), data);

  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so the device's "no space" error reaches the write itself; with a buffer the ten
  // bytes would seem written until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(longwrite(data.data(), 10, full), -1);
  fclose(full);
  EXPECT_EQ(longwrite(data.data(), -1, stdout), -1);
}

TEST(Log, CreatesAppendsAndCloses) {
  scratch_dir t;
  std::string path = t / "run.log";
  openlog(path.c_str());
  ASSERT_NE(flog, nullptr);
  EXPECT_STREQ(lognam, path.c_str());
  // The log must be close-on-exec, or programs started later would inherit its descriptor.
  EXPECT_NE(fcntl(fileno(flog), F_GETFD) & FD_CLOEXEC, 0);
  fputs("first\n", flog);
  closelog();
  EXPECT_EQ(flog, nullptr);
  openlog(path.c_str());  // an existing log is added to
  ASSERT_NE(flog, nullptr);
  fputs("second\n", flog);
  closelog();
  EXPECT_EQ(slurp(path), "first\nsecond\n");

  openlog((t / "no/such/dir/x.log").c_str());
  EXPECT_EQ(flog, nullptr);
  // A null name leaves no log open and clears lognam as well; the closelog that follows must
  // accept having nothing to close.
  openlog(nullptr);
  EXPECT_EQ(flog, nullptr);
  EXPECT_EQ(lognam, nullptr);
  closelog();
}
