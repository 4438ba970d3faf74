// Reservation with a working collector: collection in place, the cushion,
// growth, spare regions collected and reused, and failure.
#include <cstdlib>
#include <string>

#include "tests/unit/vm/values/gc/gcfixture.h"

class ReserveTest : public GcTest {
 protected:
  // The stress build collects at every allocation, so regions never fill
  // with garbage and the collection counts below do not hold there.
  void SetUp() override {
    start_gc_vm(10000, 10000, 1024);
    if (GcScale > 1) GTEST_SKIP() << "counts collections; meaningless under collector stress";
  }
  void TearDown() override {
    region_area_malloc = malloc;
    ixgrowth = 200;
    stop_vm();
  }
  // Fills the current block region with csets kept in globals from slot
  // `from` on; answers the next free slot.
  size_t fill_live(size_t from) {
    heap_region *r = blks();
    while (static_cast<uword>(r->limit - r->avail) >= sizeof(b_cset) && from < globals.size()) {
      b_cset *c = new_cset();
      c->member_count = static_cast<word>(from);
      globals[from++] = mk_blk(D_Cset, reinterpret_cast<block *>(c));
    }
    return from;
  }
  void fill_garbage() {
    heap_region *r = blks();
    while (static_cast<uword>(r->limit - r->avail) >= sizeof(b_cset)) new_cset();
  }
  bool live_intact(size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
      if (globals[i].vword.bptr->title != T_Cset || globals[i].vword.bptr->cset.member_count != static_cast<word>(i))
        return false;
    return true;
  }
};

TEST_F(ReserveTest, GarbageIsReclaimedInPlace) {
  heap_region *r = blks();
  fill_garbage();
  ASSERT_NE(new_cset(), nullptr);
  EXPECT_EQ(blks(), r);
  EXPECT_EQ(root_program->collblk, 1);
  EXPECT_EQ(chain_length(all_blk_regions), 1);
  EXPECT_EQ(r->avail, r->start + sizeof(b_cset));
}

TEST_F(ReserveTest, LiveDataLeavesLessThanTheCushionSoARegionIsAdded) {
  heap_region *a = blks();
  size_t n = fill_live(0);
  ASSERT_NE(new_cset(), nullptr);
  EXPECT_EQ(root_program->collblk, 1);
  heap_region *b = blks();
  ASSERT_NE(b, a);
  EXPECT_EQ(b->capacity, 20000u);
  EXPECT_EQ(root_program->blk_spare, a);
  EXPECT_TRUE(live_intact(0, n));
}

TEST_F(ReserveTest, ASpareRegionIsCollectedAndReused) {
  heap_region *a = blks();
  size_t n = fill_live(0);
  ASSERT_NE(new_cset(), nullptr);
  heap_region *b = blks();
  ASSERT_NE(b, a);
  // A's contents die; B fills with live data.
  for (size_t i = 0; i < n; i++) globals[i] = nulldesc;
  size_t m = fill_live(0);
  word before = root_program->collblk;
  ASSERT_NE(new_cset(), nullptr);
  EXPECT_EQ(blks(), a) << "the spare was swapped in and collected";
  EXPECT_EQ(root_program->collblk, before + 2) << "B first, then A";
  EXPECT_EQ(root_program->blk_spare, b);
  EXPECT_TRUE(live_intact(0, m)) << "B's blocks survive unmoved";
  for (size_t i = 0; i < m; i++) {
    char *p = reinterpret_cast<char *>(globals[i].vword.bptr);
    EXPECT_TRUE(p >= b->start && p < b->avail);
  }
  EXPECT_EQ(chain_length(all_blk_regions), 2);
}

TEST_F(ReserveTest, WithoutMemoryASmallerSpareIsTried) {
  ixgrowth = 400;
  heap_region *a = blks();
  size_t n = fill_live(0);
  ASSERT_NE(new_cset(), nullptr);
  heap_region *b = blks();
  ASSERT_EQ(b->capacity, 40000u);
  for (size_t i = 0; i < n; i++) globals[i] = nulldesc;
  size_t m = fill_live(0);
  ASSERT_LT(m, globals.size()) << "B is full of live data";
  ASSERT_LT(static_cast<uword>(b->limit - b->avail), sizeof(b_cset));
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  ASSERT_NE(new_cset(), nullptr);
  EXPECT_EQ(blks(), a) << "a spare below half of B's capacity, taken when no memory is left";
  EXPECT_EQ(root_program->blk_spare, b);
  EXPECT_TRUE(live_intact(0, m));
}

TEST_F(ReserveTest, NoRoomAnywhereIsError307) {
  size_t n = fill_live(0);
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  heap_region *r = blks();
  EXPECT_EQ(new_cset(), nullptr);
  EXPECT_EQ(pending(), 307);
  EXPECT_EQ(blks(), r);
  EXPECT_TRUE(live_intact(0, n));
  roottstate.t_errornumber = 0;
  // Strings: 306 (the qualifier list did not overflow).
  std::string hundred(100, 's');
  while (strs()->limit - strs()->avail >= 100) globals[n++] = str(hundred.c_str());
  word left = strs()->limit - strs()->avail;
  char *rest = new_string(nullptr, left);
  globals[n++] = mk_str(rest, left);
  ASSERT_LT(n, globals.size());
  EXPECT_EQ(new_string("x", 1), nullptr);
  EXPECT_EQ(pending(), 306);
  EXPECT_EQ(text(globals[n - 2]), hundred);
}
