// Large integers in the real string and block regions: results that outgrow
// a small block region, and a region that cannot grow.
#include <string>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/lrgint.h"
#include "vm/values/tend.h"

namespace {

class LrgintRegions : public VmTest {
 protected:
  void SetUp() override { start_vm(100000, 6000); }
  std::string dec(const descrip &v) {
    if (is_integer(v)) return std::to_string(v.vword.integr);
    tended<2> t;
    t[0] = v;
    lrgint_tostring(&t[0], &t[1]);
    return text(t[1]);
  }
};

TEST_F(LrgintRegions, ResultsOutgrowTheFirstBlockRegion) {
  tended<3> t;
  t[0] = mk_int(3);
  t[1] = mk_int(3000);
  ASSERT_EQ(lrgint_pow(&t[0], &t[1], &t[2]), RC_OK);
  std::string s = dec(t[2]);
  EXPECT_EQ(s.size(), 1432u);
  EXPECT_EQ(s.substr(0, 20), "23108095781119092726");
  EXPECT_EQ(s.substr(s.size() - 20), "01769798453765660001");
  // Back from the text, and the quotient by 3^1500 squared is one.
  vword_u w;
  ASSERT_EQ(lrgint_fromradix('+', 10, s.data(), s.data() + s.size(), &w), T_Lrgint);
  t[0] = mk_blk(D_Lrgint, w.bptr);
  EXPECT_EQ(lrgint_cmp(&t[0], &t[2]), 0);
  ASSERT_EQ(lrgint_div(&t[0], &t[2], &t[1]), RC_OK);
  EXPECT_TRUE(is_integer(t[1]) && t[1].vword.integr == 1);
}

TEST_F(LrgintRegions, NoRoomIsPendingError307) {
  struct restore {
    ~restore() { region_area_malloc = malloc; }
  } keep;
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  tended<3> t;
  t[0] = mk_int(7);
  t[1] = mk_int(100000);
  t[2] = mk_int(-1);
  EXPECT_EQ(lrgint_pow(&t[0], &t[1], &t[2]), RC_ERROR);
  EXPECT_EQ(pending(), 307);
  EXPECT_TRUE(is_integer(t[2]) && t[2].vword.integr == -1);
}

}  // namespace
