// The signal name table and the name/number look-ups over it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "vm/io/signals.h"
#include "vm/io/sitable.h"

namespace {

TEST(SignalNames, SortedRowsFoundByNameAndNumber) {
  // Row 0 holds no signal: its value is the count of the rows behind it, so the loops below run
  // from 1 to 40.
  ASSERT_EQ(signal_names[0].value, 40);
  // Starting at 2 keeps row 0 out of the comparison, and the strict less-than also rules out two
  // rows with one name.
  for (int i = 2; i <= 40; i++)
    EXPECT_LT(strcmp(signal_names[i - 1].name, signal_names[i].name), 0) << i;
  for (int i = 1; i <= 40; i++) {
    EXPECT_EQ(si_s2i(signal_names, signal_names[i].name), signal_names[i].value)
        << signal_names[i].name;
    EXPECT_LE(signal_names[i].value, MaxTrapSignal);
  }
  // A result of 0 means the name is in the table but has no signal here, while -1 means the name
  // is unknown. Matching is exact, so a longer name or lower case gives -1.
  struct {
    const char *name;
    int number;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGUSR1", SIGUSR1}, {"SIGCLD", SIGCHLD}, {"SIGBREAK", 0},
               {"SIGEMT", 0},      {"SIGFREEZE", 0},     {"SIGLOST", 0},      {"SIGLWP", 0},
               {"SIGTHAW", 0},     {"SIGWAITING", 0},    {"SIGNOPE", -1},     {"", -1},
               {"SIGABRTX", -1},   {"sigint", -1}};
  for (auto c : cases) EXPECT_EQ(si_s2i(signal_names, c.name), c.number) << c.name;
  EXPECT_STREQ(si_i2s(signal_names, SIGIOT), "SIGABRT");  // the first row with the number
  EXPECT_STREQ(si_i2s(signal_names, SIGCHLD), "SIGCHLD");
  EXPECT_STREQ(si_i2s(signal_names, SIGPOLL), "SIGIO");
  EXPECT_EQ(si_i2s(signal_names, 16), nullptr);
  EXPECT_EQ(si_i2s(signal_names, 999), nullptr);
}

TEST(SignalNames, EmptyAndMissingTables) {
  // The count in row 0 is 0, and that row must not itself be found when number 0 is looked up.
  const si_row none[] = {{nullptr, 0}};
  EXPECT_EQ(si_s2i(none, "x"), -1);
  EXPECT_EQ(si_i2s(none, 0), nullptr);
  EXPECT_EQ(si_s2i(nullptr, "x"), -1);
  EXPECT_EQ(si_s2i(signal_names, nullptr), -1);
}

}  // namespace
