// Co-expression blocks in a small running virtual machine: their layout and
// guard, the collection threshold, the region sizes and the block cache.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/interp/interp.h"
#include "vm/services/coexpr.h"
#include "vm/services/threads.h"
#include "vm/values/seams.h"

namespace {

class CoexprBlockTest : public GcTest {
 protected:
  void SetUp() override {
    GcTest::SetUp();
    coexpr_init(0);
    coexpr_threshold = 250;
    coexpr_alloc_count = 0;
    coexpr_mem_cached = 0;
  }
  void TearDown() override {
    // Give back what the tests made, then leave the seams as others expect.
    while (b_coexpr *c = coexpr_chain) {
      coexpr_chain = c->next;
      coexpr_teardown(c);
      coexpr_free(c);
    }
    vm_seams.coexpr_free = nullptr;
    vm_seams.coexpr_teardown = nullptr;
    coexpr_block_bytes = 0;
    running_threads.store(1);
    GcTest::TearDown();
  }
};

TEST_F(CoexprBlockTest, FreshBlockHeaderAndLayout) {
  b_coexpr *c = coexpr_block_new(0, 0);
  ASSERT_NE(c, nullptr);
  b_coexpr *d = coexpr_block_new(0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(c->title, T_Coexpr);
  EXPECT_EQ(c->size, 0);
  EXPECT_EQ(c->flags, 0);
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(c->semp, &c->semaphore);
  EXPECT_EQ(c->program, root_program);
  EXPECT_EQ(d->serial_no, c->serial_no + 1);
  EXPECT_EQ(coexpr_chain, d);
  EXPECT_EQ(d->next, c);

  // A body with one argument and two locals.
  b_refreshblk *rb = new_refresh(reinterpret_cast<word *>(0x1000), 2, 2);
  ASSERT_NE(rb, nullptr);
  rb->frame_image[0] = 1;  // nargs
  rb->saved_values[1] = mk_int(41);
  rb->saved_values[2] = mk_int(1);
  rb->saved_values[3] = mk_int(2);
  c->refresh = mk_blk(D_Refreshblk, reinterpret_cast<block *>(rb));
  coexpr_stack_init(c);
  // Made, never run: no stacks yet, only where its body starts.
  EXPECT_EQ(c->stacks, nullptr);
  EXPECT_EQ(c->sp, nullptr);
  EXPECT_EQ(c->ipc, reinterpret_cast<word *>(0x1000));
  ASSERT_EQ(coexpr_stacks_ready(c), RC_OK);
  char *b = c->stacks;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<char *>(c->stack_base), b);
  EXPECT_EQ(c->saved_argp, reinterpret_cast<dptr>(c->stack_base));
  word half = coexpr_block_bytes / 2;
  EXPECT_EQ(reinterpret_cast<char *>(c->boundary), b + (half & ~word(127)));
  EXPECT_EQ(c->pfp, c->stack_base + 4);  // after the procedure and one argument
  EXPECT_EQ(reinterpret_cast<dptr>(c->stack_base)[1].vword.integr, 41);
  EXPECT_EQ(reinterpret_cast<dptr>(c->pfp + ProcFrameWords)[1].vword.integr, 2);
  EXPECT_EQ(c->sp, c->pfp + ProcFrameWords + 4 + 3);  // two locals, two nulls
  EXPECT_EQ(c->ipc, reinterpret_cast<word *>(0x1000));
  char *low, *high;
  coexpr_native_bounds(c, &low, &high);
  EXPECT_GT(low, reinterpret_cast<char *>(c->boundary));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(high) % 128, 0u);
  EXPECT_LE(high, b + coexpr_block_bytes - 8);
  // The first frame is laid out once: a second call changes nothing.
  word *sp = c->sp;
  ASSERT_EQ(coexpr_stacks_ready(c), RC_OK);
  EXPECT_EQ(c->sp, sp);
  EXPECT_EQ(c->stacks, b);
  EXPECT_GE(high - low, coexpr_min_block_bytes() / 2 - 3 * 4096);
}

TEST_F(CoexprBlockTest, GuardPageBetweenTheStacksFaults) {
  b_coexpr *c = coexpr_block_new(0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(coexpr_stacks_ready(c), RC_OK);
  char *low, *high;
  coexpr_native_bounds(c, &low, &high);
  long page = sysconf(_SC_PAGESIZE);
  volatile char *guard = low - page;
  // Both neighbours are writable: the native stack's last byte and the byte
  // below the guard (the interpreter stack's side).
  low[0] = 1;
  guard[-1] = 1;
  EXPECT_DEATH(guard[0] = 1, "");
}

TEST_F(CoexprBlockTest, SmallSizesAreRaisedToTheFloor) {
  coexpr_init(1000);
  EXPECT_EQ(coexpr_block_bytes, coexpr_min_block_bytes());
  coexpr_init(coexpr_min_block_bytes() + 1);
  EXPECT_EQ(coexpr_block_bytes % sysconf(_SC_PAGESIZE), 0);
  EXPECT_GT(coexpr_block_bytes, coexpr_min_block_bytes());
}

TEST_F(CoexprBlockTest, CollectsOnlyWhenMoreThanTheThresholdWereMade) {
  struct row {
    word made, threshold;
    bool collects;
  } rows[] = {
      {250, 250, false}, {251, 250, true}, {0, 250, false}, {600, 599, true}, {599, 599, false}};
  for (const row &r : rows) {
    coexpr_alloc_count = r.made;
    coexpr_threshold = r.threshold;
    word before = root_program->colltot;
    ASSERT_NE(coexpr_block_new(0, 0), nullptr);
    EXPECT_EQ(root_program->colltot - before, r.collects ? 1 : 0) << r.made << " made";
    // The count restarts at a collection, then counts the new block.
    EXPECT_EQ(coexpr_alloc_count, r.collects ? 1 : r.made + 1);
  }
}

TEST_F(CoexprBlockTest, DroppedBlocksAreCollectedAndReused) {
  coexpr_threshold = 1000;
  for (int i = 0; i < 300; i++) ASSERT_NE(coexpr_block_new(0, 0), nullptr);
  coexpr_alloc_count = 251;
  coexpr_threshold = 250;
  // Nothing refers to the 300: the collection before the next one frees
  // them, keeping at most the cache's worth for reuse.
  b_coexpr *c = coexpr_block_new(0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(coexpr_cache_count, coexpr_cache_max - 1);
}

// 1 when the page holding p is resident.
bool resident(const void *p) {
  long page = sysconf(_SC_PAGESIZE);
  auto *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(page - 1));
  unsigned char v = 0;
  if (mincore(start, static_cast<size_t>(page), &v) != 0) return false;
  return v & 1;
}

TEST_F(CoexprBlockTest, ADeepDroppedBlockGivesItsStackPagesBackWhenCached) {
  struct row {
    word ilevel;
    bool trimmed;
  } rows[] = {{100, true}, {2, false}};
  for (const row &r : rows) {
    b_coexpr *c = coexpr_block_new(0, 0);
    ASSERT_NE(c, nullptr);
    coexpr_chain = c->next;  // given back by hand below
    ASSERT_EQ(coexpr_stacks_ready(c), RC_OK);
    char *low, *high;
    coexpr_native_bounds(c, &low, &high);
    char *far_interp = c->stacks + 256 * 1024;
    char *near_native = high - 4096;
    low[0] = far_interp[0] = near_native[0] = 1;
    ASSERT_TRUE(resident(low) && resident(far_interp));
    c->stack_base = reinterpret_cast<word *>(c->stacks);
    c->sp = c->stack_base;
    c->ilevel = r.ilevel;
    int before = coexpr_cache_count;
    coexpr_free(c);
    ASSERT_EQ(coexpr_cache_count, before + 1) << "cached";
    EXPECT_EQ(resident(low), !r.trimmed) << r.ilevel;
    EXPECT_EQ(resident(far_interp), !r.trimmed) << r.ilevel;
    EXPECT_TRUE(resident(near_native));  // the top of the native stack stays
    // The next block made is this one, zeroed where it was written.
    b_coexpr *d = coexpr_block_new(0, 0);
    EXPECT_EQ(d, c);
    if (r.trimmed) {
      EXPECT_EQ(low[0], 0);
    }
  }
}

TEST_F(CoexprBlockTest, RegionSizesFollowMemoryAndThreads) {
  struct row {
    int32_t threads;
    uword mem;
    word size;
  } rows[] = {{40, 1000000000, 4000000}, {600, 3000000, 5000},       {1, 2000000, 10000},
              {32, 1000000, 5000},       {224, 1000000000, 3000000}, {480, 1000000000, 2000000}};
  for (const row &r : rows) {
    running_threads.store(r.threads);
    coexpr_mem_cached = r.mem;
    b_coexpr *c = coexpr_block_new(0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->blk_size, r.size) << r.threads << " threads, " << r.mem << " bytes";
    EXPECT_EQ(c->str_size, r.size);
  }
}

}  // namespace
