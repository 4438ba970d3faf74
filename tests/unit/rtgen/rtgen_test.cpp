// rtgen's driver: the run-time root comes from the stamp when binstamp has
// written one, and -r overrides it; the header is read under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "rtgen/rtgen.h"
#include "support/markers.h"
#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

[[noreturn]] void run_driver(std::vector<const char *> args, const char *stamp) {
  if (stamp) strcpy(support::patchpath + support::MARKER_LEN, stamp);
  args.insert(args.begin(), "rtgen");
  args.push_back(nullptr);
  exit(rtgen::rtgen_main(static_cast<int>(args.size()) - 1, const_cast<char **>(args.data())));
}

TEST_F(PpTest, RootComesFromTheStampUnlessGiven) {
  dir.file("x.r", "x\n");
  EXPECT_EXIT(run_driver({"-E", "x.r"}, "/stamped/root/"), ::testing::ExitedWithCode(1),
              stderr_is("rtgen: cannot open /stamped/root/../src/h/grtgenin.h\n"));
  EXPECT_EXIT(run_driver({"-E", "-r", "given/", "x.r"}, "/stamped/root/"),
              ::testing::ExitedWithCode(1),
              stderr_is("rtgen: cannot open given/../src/h/grtgenin.h\n"));
  dir.file("kit/src/h/grtgenin.h", "#define X from_kit\n");
  dir.dir("kit/bin");
  EXPECT_EXIT(run_driver({"-E", "-P", "x.r"}, (dir.path() + "/kit/bin/").c_str()),
              ::testing::ExitedWithCode(0), stderr_is(""));
}

}  // namespace
}  // namespace rtgen_test
