// The shared tables: ucode operations, keywords and built-in names.
#include <gtest/gtest.h>

#include <cstring>

#include "support/ftable.h"
#include "support/keytab.h"
#include "support/optable.h"

using namespace support;

TEST(Tables, EveryOperationIsFoundByBisection) {
  // A search by bisection misses entries that are out of order, so looking up each name also
  // checks that the table is sorted. Zero means "not found".
  for (const opentry &e : optable) EXPECT_EQ(opcode_of(e.name), e.opcode) << e.name;
  EXPECT_EQ(opcode_of("nosuch"), 0);
  EXPECT_EQ(opcode_of(""), 0);
  EXPECT_EQ(opcode_of("noop"), 0);  // qcode-only names are no ucode
}

TEST(Tables, OperationNumbers) {
  // Some names share a number, such as version and record with 105 or filen and error with 107, so
  // a number alone does not identify a name.
  struct {
    const char *name;
    int op;
  } cases[] = {{"asgn", 1},   {"value", 47},  {"cofail", 48},   {"pnull", 69},
               {"var", 80},   {"tally", 88},  {"proc", 101},    {"declend", 102},
               {"end", 103},  {"link", 104},  {"version", 105}, {"record", 105},
               {"impl", 106}, {"con", 106},   {"filen", 107},   {"error", 107},
               {"colm", 108}, {"trace", 108}, {"lab", 109},     {"invocable", 110},
               {"synt", 114}, {"uid", 115},   {"einit", 116},   {"coact", 120},
               {"local", 83}, {"global", 84}, {"mark0", 85},    {"number", 23}};
  for (auto &c : cases) EXPECT_EQ(opcode_of(c.name), c.op) << c.name;
  EXPECT_EQ(Op_noop, 98);
  EXPECT_EQ(Op_apply, 89);
  EXPECT_EQ(Op_arg, 81);
  EXPECT_EQ(Op_static, 82);
  EXPECT_EQ(Op_quit, 86);
}

TEST(Tables, Keywords) {
  EXPECT_EQ(NKEYWORDS, 67);
  // One entry behind the last keyword holds -1 as an end mark, so the array is one longer than
  // NKEYWORDS.
  EXPECT_EQ(keytab[NKEYWORDS].number, -1);
  EXPECT_EQ(keyword_number("allocated"), 1);
  EXPECT_EQ(keyword_number("fail"), 24);
  EXPECT_EQ(keyword_number("null"), 43);
  EXPECT_EQ(keyword_number("pos"), 48);
  EXPECT_EQ(keyword_number("y"), 67);
  EXPECT_EQ(keyword_number("nosuch"), 0);
  // Case counts: "pos" is a keyword, "Pos" is not.
  EXPECT_EQ(keyword_number("Pos"), 0);
}

TEST(Tables, BuiltinNames) {
  EXPECT_EQ(ftbsize, 299);
  struct {
    const char *name;
    int n;
  } cases[] = {{"abs", 1},      {"delete", 20},  {"key", 40},     {"write", 86},
               {"Any", 89},     {"Attrib", 299}, {"array", 291},  {"spawn", 292},
               {"signal", 298}, {"fetch", 189},  {"Active", 190}, {"IdentityMatrix", 281}};
  for (auto &c : cases) {
    EXPECT_EQ(ftable_lookup(c.name), c.n) << c.name;
    // Numbers start at 1, because 0 means "not found"; "abs" has number 1 and stands at ftable[0].
    EXPECT_STREQ(ftable[c.n - 1], c.name);
  }
  EXPECT_EQ(ftable_lookup("nosuch"), 0);
  // Compares each pair once, 44551 for 299 names. With a duplicate, a lookup by name could answer
  // only one of the two numbers.
  for (int i = 0; i < ftbsize; ++i)
    for (int j = i + 1; j < ftbsize; ++j) EXPECT_STRNE(ftable[i], ftable[j]);
}
