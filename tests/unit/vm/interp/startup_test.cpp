// Start-up: the name test of the interpreter proper and the reading of
// numeric environment variables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vm/interp/vmmain.h"

namespace {

TEST(Startup, InterpreterName) {
  // The end of the name decides, whatever its case and with or without .exe. A bare arkx is
  // refused, yet ./arkx passes because something stands before it.
  struct {
    const char *name;
    int want;
  } cases[] = {
      {"velmarkx", 1},     {"/usr/bin/velmarkx", 1},
      {"VELMARKX.EXE", 1}, {"wvelmarkx", 1},
      {"arkx", 0},         {"arkx.exe", 0},
      {"./arkx", 1},       {"kvopmigrate", 0},
      {"velmarkx2", 0},    {"", 0},
  };
  for (auto &c : cases) EXPECT_EQ(is_interpreter_name(c.name), c.want) << c.name;
}

TEST(Startup, EnvNumberAccepts) {
  // A max of 0 sets no upper limit, as +7 shows, and negative values need nonneg to be 0. A sign
  // without digits reads as 0.
  struct {
    const char *value;
    int nonneg;
    int64_t max;
    int64_t want;
  } cases[] = {
      {"100", 1, 100, 100},
      {"0", 1, 100, 0},
      {"+7", 1, 0, 7},
      {"-1", 0, 0, -1},
      {"-", 0, 0, 0},
      {"+", 1, 0, 0},
      {"4294967295", 1, 4294967295LL, 4294967295LL},
      {"9223372036854775807", 0, 0, INT64_MAX},
      {"-9223372036854775808", 0, 0, INT64_MIN},
  };
  for (auto &c : cases) {
    setenv("VELMAR_TEST_NUM", c.value, 1);
    // The preset differs from each expected result, so a call that stored nothing would be
    // noticed.
    int64_t v = 12345;
    env_number("VELMAR_TEST_NUM", &v, c.nonneg, c.max);
    EXPECT_EQ(v, c.want) << c.value;
  }
  unsetenv("VELMAR_TEST_NUM");
  // An unset variable and an empty one both leave the caller's value as it was.
  int64_t v = 5;
  env_number("VELMAR_TEST_NUM", &v, 1, 0);
  EXPECT_EQ(v, 5);
  setenv("VELMAR_TEST_NUM", "", 1);
  env_number("VELMAR_TEST_NUM", &v, 1, 0);
  EXPECT_EQ(v, 5);
}

TEST(Startup, EnvNumberRefuses) {
  // The last two rows lie one step outside the int64_t range at either end. 20% is refused whole
  // instead of being read as 20.
  struct {
    const char *value;
    int nonneg;
    int64_t max;
    const char *msg;
  } cases[] = {
      {"101", 1, 100, "out of range"},
      {"110", 1, 100, "out of range"},
      {"-5", 1, 0, "out of range"},
      {"20%", 1, 100, "not numeric"},
      {"x", 0, 0, "not numeric"},
      {"-x", 0, 0, "not numeric"},
      {"99999999999999999999", 0, 0, "out of range"},
      {"9223372036854775808", 0, 0, "out of range"},
      {"-9223372036854775809", 0, 0, "out of range"},
  };
  for (auto &c : cases) {
    setenv("VELMAR_TEST_NUM", c.value, 1);
    std::string want = std::string("error in startup code\nenvironment variable ") + c.msg;
    // The refusal ends the process, so each case runs in a child that inherits the variable set
    // above. A value wrongly accepted reaches exit(0) and fails on the exit code.
    EXPECT_EXIT(
        {
          int64_t v = 0;
          env_number("VELMAR_TEST_NUM", &v, c.nonneg, c.max);
          exit(0);
        },
        ::testing::ExitedWithCode(1), want)
        << c.value;
  }
  unsetenv("VELMAR_TEST_NUM");
}

}  // namespace
