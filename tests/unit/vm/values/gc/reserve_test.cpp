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
      if (globals[i].vword.bptr->title != T_Cset ||
          globals[i].vword.bptr->cset.member_count != static_cast<word>(i))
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

// A large region shows the allocators a window of itself: a program whose
// live data is small collects and reuses the bottom of its region instead
// of running through fresh pages, and the window widens with the live data.
class WindowTest : public GcTest {
 protected:
  static constexpr uword Mb = uword(1) << 20;
  static constexpr uword Window = 8 * Mb;
  void SetUp() override {
    if (GcScale > 1) GTEST_SKIP() << "counts collections; meaningless under collector stress";
    start_gc_vm(64 * Mb, 64 * Mb, 16);
  }
  void TearDown() override {
    threads_used = 0;
    if (co) stop_vm();
  }
  static char *end(const heap_region *r) { return r->start + r->capacity; }
  // Allocates dead csets until the next one no longer fits below `limit`.
  void fill_window() {
    heap_region *r = blks();
    while (static_cast<uword>(r->limit - r->avail) >= sizeof(b_cset)) new_cset();
  }
};

TEST_F(WindowTest, ALargeRegionShowsAWindowAndKeepsItsCapacity) {
  for (heap_region *r : {strs(), blks()}) {
    EXPECT_EQ(r->capacity, 64 * Mb);
    EXPECT_EQ(r->limit, r->avail + Window);
  }
  restart(10 * Mb, 10 * Mb);
  EXPECT_EQ(blks()->limit, end(blks())) << "a small region is whole";
}

TEST_F(WindowTest, GarbageAtTheWindowIsCollectedInPlace) {
  heap_region *b = blks(), *s = strs();
  globals[0] = str("kept string");
  b_cset *c = new_cset();
  c->member_count = 42;
  globals[1] = mk_blk(D_Cset, reinterpret_cast<block *>(c));
  fill_window();
  ASSERT_NE(new_cset(), nullptr);
  EXPECT_EQ(root_program->colltot, 1);
  EXPECT_EQ(root_program->collblk, 1);
  EXPECT_EQ(blks(), b);
  EXPECT_EQ(chain_length(all_blk_regions), 1);
  EXPECT_EQ(b->avail, b->start + 2 * sizeof(b_cset)) << "the kept cset and the new one";
  EXPECT_EQ(b->limit, b->start + sizeof(b_cset) + Window) << "the window set above the kept data";
  EXPECT_EQ(s->limit, s->avail + Window) << "the string region collected too, its window set again";
  EXPECT_EQ(globals[1].vword.bptr->cset.member_count, 42);
  EXPECT_EQ(text(globals[0]), "kept string");
}

TEST_F(WindowTest, TheWindowWidensWithTheLiveData) {
  // 6 MB of live csets: the window becomes twice that; with 24 MB of them
  // in a 64 MB region it would pass the end, so the region is whole.
  auto keep = [&](uword bytes) {
    globals.assign(bytes / sizeof(b_cset) + 1, nulldesc);
    root_program->globals = globals.data();
    root_program->eglobals = globals.data() + globals.size();
    for (size_t i = 0; i * sizeof(b_cset) < bytes; i++)
      globals[i] = mk_blk(D_Cset, reinterpret_cast<block *>(new_cset()));
  };
  keep(6 * Mb);
  fill_window();
  ASSERT_NE(new_cset(), nullptr);
  heap_region *b = blks();
  uword used = static_cast<uword>(b->avail - b->start) - sizeof(b_cset);
  EXPECT_EQ(b->limit, b->start + used + 2 * used);
  keep(24 * Mb);
  while (blks()->limit != end(blks())) new_cset();
  EXPECT_EQ(blks(), b);
  EXPECT_EQ(chain_length(all_blk_regions), 1);
}

TEST_F(WindowTest, ThreadsOrAMonitorSeeTheWholeRegion) {
  for (int monitored = 0; monitored <= 1; monitored++) {
    restart(64 * Mb, 64 * Mb);
    if (monitored)
      root_program->eventmask = mk_blk(D_Cset, reinterpret_cast<block *>(new_cset()));
    else
      threads_used = 1;
    fill_window();
    ASSERT_NE(new_cset(), nullptr);
    EXPECT_EQ(root_program->colltot, 0) << "monitored " << monitored;
    EXPECT_EQ(blks()->limit, end(blks()));
    threads_used = 0;
  }
}
