// Allocation, table growth, round2 and the syntax-construct names.
#include "support/alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fatal.h"

using namespace support;

// A request for zero bytes must still give a separate area with at least one writable, zeroed
// byte; writing to one area must not show in the other.
TEST(Alloc, ZeroBytesGiveDistinctUsableAreas) {
  char *a = static_cast<char *>(alloc(0));
  char *b = static_cast<char *>(alloc(0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(*a, 0);
  *a = 'x';  // usable
  EXPECT_EQ(*b, 0);
  free(a);
  free(b);
}

TEST(Alloc, MemoryIsZeroFilled) {
  unsigned char *p = static_cast<unsigned char *>(alloc(4096));
  // ASSERT stops at the first nonzero byte instead of reporting up to 4096 failures.
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  free(p);
  int *t = static_cast<int *>(tcalloc(100, sizeof(int)));
  for (int i = 0; i < 100; i++) ASSERT_EQ(t[i], 0);
  free(t);
}

TEST(Alloc, SallocCopies) {
  char src[] = "hello";
  char *c = salloc(src);
  EXPECT_NE(c, src);
  EXPECT_STREQ(c, "hello");
  // Changing the source afterwards shows that the copy shares no storage with it.
  src[0] = 'j';
  EXPECT_STREQ(c, "hello");
  free(c);
  char *e = salloc("");
  EXPECT_STREQ(e, "");
  free(e);
}

TEST(Trealloc, GrowsByHalfOrByTheRequest) {
  unsigned units = 100;
  int *t = static_cast<int *>(alloc(units * sizeof(int)));
  for (int i = 0; i < 100; i++) t[i] = i + 1;
  int *freeptr = &t[90];

  // Half of 100 is 50, more than the 10 requested, so the table grows to 150. The free pointer
  // keeps its offset of 90 in the new area, and the added entries are zero.
  int *t2 = trealloc(t, &freeptr, &units, 10, "test");
  EXPECT_EQ(units, 150u);
  EXPECT_EQ(freeptr, &t2[90]);
  for (int i = 0; i < 100; i++) ASSERT_EQ(t2[i], i + 1);
  for (int i = 100; i < 150; i++) ASSERT_EQ(t2[i], 0);
  // The old area is kept and still readable.
  EXPECT_EQ(t[90], 91);

  unsigned units2 = 100;
  int *u = static_cast<int *>(alloc(units2 * sizeof(int)));
  int *fp2 = &u[90];
  // The request of 80 exceeds half of 100, so it decides: 100 + 80 = 180.
  int *u2 = trealloc(u, &fp2, &units2, 80, "test");
  EXPECT_EQ(units2, 180u);
  EXPECT_EQ(fp2, &u2[90]);
  for (int i = 100; i < 180; i++) ASSERT_EQ(u2[i], 0);

  // No freeptr; a growth from an empty table.
  unsigned zero = 0;
  // Half of zero is zero, so the request alone sets the size. The type is spelled out because a
  // null pointer gives the template nothing to deduce it from.
  int *z = trealloc<int>(nullptr, nullptr, &zero, 5, "test");
  EXPECT_EQ(zero, 5u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(z[i], 0);
  free(t2);
  free(u2);
  free(z);
}

TEST(TreallocDeath, BadRequestsEndTheRun) {
  progname = "tarkt";
  unsigned units = 10;
  void *t = alloc(10);
  // A -1 as the last number and a 0 before it are both refused, with a message naming the table.
  EXPECT_EXIT(trealloc(t, nullptr, &units, 1, -1, "names"), testing::ExitedWithCode(1),
              "^tarkt: out of memory for names\n$");
  EXPECT_EXIT(trealloc(t, nullptr, &units, 0, 1, "names"), testing::ExitedWithCode(1),
              "^tarkt: out of memory for names\n$");
  unsigned huge = 2000000000u;  // 1.5 times is above 2147483647 entries
  // Growth by half would give 3000000000 entries. The area really holds ten bytes, so the refusal
  // must come before anything is copied.
  EXPECT_EXIT(trealloc(t, nullptr, &huge, 1, 0, "code"), testing::ExitedWithCode(1),
              "^tarkt: out of memory for code\n$");
  free(t);
}

// The result is the smallest power of two not below the input, so 129 gives 256 and exact powers
// stay as they are. Zero gives 1.
TEST(Round2, Values) {
  struct {
    unsigned in, out;
  } cases[] = {{0, 1},     {1, 1},     {2, 2},     {3, 4},
               {127, 128}, {128, 128}, {129, 256}, {0x80000000u, 0x80000000u}};
  for (auto &c : cases) EXPECT_EQ(round2(c.in), c.out) << c.in;
}

// The code is the name's index in Syntax, matched with case. An unknown name gives 0, the same as
// "any", so 0 alone doesn't tell the two apart.
TEST(SyntCode, Names) {
  EXPECT_EQ(SyntCode("endwhile"), 8);
  EXPECT_EQ(SyntCode("any"), 0);
  EXPECT_EQ(SyntCode("endsuspend"), 16);
  EXPECT_EQ(SyntCode("case"), 1);
  EXPECT_EQ(SyntCode("nosuch"), 0);
  EXPECT_EQ(SyntCode("While"), 0);
  for (int i = 0; i < 17; i++) EXPECT_EQ(SyntCode(Syntax[i]), i);
}
