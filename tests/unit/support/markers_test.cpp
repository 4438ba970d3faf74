// The marker buffers and what binstamp writes behind them.
#include "support/markers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace support;

namespace {
// The markers are put together here at run time, so that this test program
// holds each of them only once: in its buffer.
std::string marker(const char *reversed) {
  std::string s(reversed);
  return std::string(s.rbegin(), s.rend());
}

size_t count_in_self(const std::string &what) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t n = 0;
  for (size_t at = image.find(what); at != std::string::npos; at = image.find(what, at + 1)) n++;
  return n;
}
}  // namespace

TEST(Markers, BuffersStartWithTheirMarkerThenNuls) {
  std::string pp = marker(">-ereHgnipmatsniB%");
  std::string vr = marker(">-ereHtorleVhctaP%");
  ASSERT_EQ(pp.size(), static_cast<size_t>(MARKER_LEN));
  EXPECT_EQ(std::string(patchpath, MARKER_LEN), pp);
  EXPECT_EQ(std::string(velroot, MARKER_LEN), vr);
  for (int i = MARKER_LEN; i < MARKER_BUFSIZE; i++) {
    ASSERT_EQ(patchpath[i], 0) << i;
    ASSERT_EQ(velroot[i], 0) << i;
  }
  EXPECT_EQ(sizeof patchpath, 1056u);
  // Each marker is in the executable exactly once, so binstamp cannot pick
  // a copy that nobody reads.
  EXPECT_EQ(count_in_self(pp), 1u);
  EXPECT_EQ(count_in_self(vr), 1u);
}

TEST(Markers, StampedValue) {
  EXPECT_EQ(stamped_value(patchpath), nullptr);
  EXPECT_EQ(stamped_value(velroot), nullptr);
  strcpy(patchpath + MARKER_LEN, "/opt/velmar/bin/velmarkx");
  EXPECT_STREQ(stamped_value(patchpath), "/opt/velmar/bin/velmarkx");
  EXPECT_EQ(stamped_value(velroot), nullptr);
  // A buffer filled to its end with no NUL is not taken as stamped.
  char full[MARKER_BUFSIZE];
  memset(full, 'a', sizeof full);
  EXPECT_EQ(stamped_value(full), nullptr);
  memset(patchpath + MARKER_LEN, 0, MARKER_BUFSIZE - MARKER_LEN);
  EXPECT_EQ(stamped_value(patchpath), nullptr);
  EXPECT_EQ(stamped_value(nullptr), nullptr);
}
