// String concatenation grows the newest string in place and reuses the room
// it reserves behind long results; a collection forgets that room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/builtins/routines.h"
#include "vm/values/region.h"
#include "vm/values/tend.h"

namespace {

// In the stress build every allocation collects and moves the strings, so
// only the contents can be checked there.
constexpr bool Stable = GcScale == 1;

class OpsConcat : public GcTest {
 protected:
  // x || y through the operator routine; the argument area is tended.
  static descrip cat(tended<3> &t, const descrip &x, const descrip &y) {
    t[1] = x;
    t[2] = y;
    EXPECT_EQ(o_cat(t.d), A_Continue);
    return t[0];
  }
  static std::string text(const descrip &d) {
    return std::string(str_loc(d), static_cast<size_t>(str_len(d)));
  }
  static descrip lit(const char *s) {
    return mk_str(const_cast<char *>(s), static_cast<word>(strlen(s)));
  }
};

TEST_F(OpsConcat, AdjacentOperandsJoinWithoutCopy) {
  char *p = new_string("abcdef", 6);
  ASSERT_NE(p, nullptr);
  tended<3> t;
  descrip r = cat(t, mk_str(p, 3), mk_str(p + 3, 3));
  if (Stable) {
    EXPECT_EQ(str_loc(r), p);
  }
  EXPECT_EQ(text(r), "abcdef");
}

TEST_F(OpsConcat, NewestStringGrowsInPlaceAndOldValuesStay) {
  tended<3> t;
  tended<2> keep;
  keep[0] = cat(t, lit("abc"), lit("d"));
  char *first = str_loc(keep[0]);
  keep[1] = cat(t, keep[0], lit("e"));  // keep[0] is the newest string
  if (Stable) {
    EXPECT_EQ(str_loc(keep[1]), first);
  }
  EXPECT_EQ(text(keep[0]), "abcd");
  EXPECT_EQ(text(keep[1]), "abcde");
  // keep[0] no longer ends at the free pointer: a copy, the others unchanged.
  descrip c = cat(t, keep[0], lit("X"));
  if (Stable) {
    EXPECT_NE(str_loc(c), first);
  }
  EXPECT_EQ(text(c), "abcdX");
  EXPECT_EQ(text(keep[1]), "abcde");
}

TEST_F(OpsConcat, LongResultsReuseReservedRoomUntilACollection) {
  tended<3> t;
  tended<2> s;
  std::string want(300, 'x');
  s[0] = mk_str(new_string(want.data(), 300), 300);
  s[1] = lit("pad");  // another string behind it, so s[0] is not the newest
  s[1] = cat(t, s[1], lit("!"));
  s[0] = cat(t, s[0], lit("y"));  // a copy of 301 bytes, remembered
  want += "y";
  heap_region *r = cur_tstate()->str_region;
  if (Stable) {
    ASSERT_EQ(r->concat_end, str_loc(s[0]) + 301);
    EXPECT_EQ(r->concat_limit, r->concat_end);  // no room reserved yet
  }
  s[1] = cat(t, s[1], lit("?"));  // the free pointer moves on
  s[0] = cat(t, s[0], lit("y"));  // ends at the remembered place: copied with half again
  want += "y";
  char *base = str_loc(s[0]);
  r = cur_tstate()->str_region;
  if (Stable) {
    ASSERT_EQ(r->concat_end, base + 302);
    EXPECT_EQ(r->concat_limit - r->concat_end, 151);
  }
  s[1] = cat(t, s[1], lit("?"));
  for (int i = 0; i < 100; i++) {
    s[0] = cat(t, s[0], lit("z"));
    want += "z";
    if (Stable) {
      EXPECT_EQ(str_loc(s[0]), base) << i;
    }
  }
  EXPECT_EQ(text(s[0]), want);
  gc_collect(Strings);
  EXPECT_EQ(cur_tstate()->str_region->concat_end, nullptr);
  EXPECT_EQ(text(s[0]), want);
  s[0] = cat(t, s[0], lit("w"));
  want += "w";
  EXPECT_EQ(text(s[0]), want);
}

}  // namespace
