// The collector: roots, back chains, string compaction, marks in other
// regions, bounded marking depth, co-expression sweep and threshold.
#include <cstring>
#include <string>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/values/hash.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"

namespace {

// The eight words differ from one another, so a block that was shifted or partly copied will not
// match. The result is a raw pointer: store it where the collector looks before allocating again.
b_cset *cset_with(uint32_t pattern) {
  b_cset *c = new_cset();
  for (int i = 0; i < 8; i++) c->member_bits[i] = pattern + static_cast<uint32_t>(i);
  return c;
}

bool cset_is(const b_cset *c, uint32_t pattern) {
  // A title still altered by marking or chaining counts as a mismatch too.
  if (c->title != T_Cset) return false;
  for (int i = 0; i < 8; i++)
    if (c->member_bits[i] != pattern + static_cast<uint32_t>(i)) return false;
  return true;
}

}  // namespace

TEST_F(GcTest, BeforeTheInterpreterRunsOnlyCounts) {
  // A null sp tells the collector that there is no stack to walk yet. It then returns 0, moves
  // nothing and just updates its counters.
  co->sp = nullptr;
  // Non-zero values, so that the resets to 0 can be seen.
  coexpr_alloc_count = 7;
  coexpr_mem_cached = 99;
  new_cset();  // garbage that stays
  char *avail = blks()->avail;
  word colls = root_program->colltot, blkcolls = root_program->collblk;
  EXPECT_EQ(gc_collect(3), 0);
  EXPECT_EQ(root_program->colltot, colls + 1);
  EXPECT_EQ(root_program->collblk, blkcolls + 1);
  EXPECT_EQ(coexpr_alloc_count, 0);
  EXPECT_EQ(coexpr_mem_cached, 0u);
  EXPECT_EQ(blks()->avail, avail);
}

TEST_F(GcTest, CountersByKind) {
  struct {
    int kind;
    word stat, str, blk;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}, {3, 0, 0, 1}};
  for (auto &c : cases) {
    // A fresh VM for each kind, so that the counters start from 0. Kind 0 raises the total alone.
    restart(100000, 100000);
    EXPECT_EQ(gc_collect(c.kind), 1);
    EXPECT_EQ(root_program->colltot, 1) << c.kind;
    EXPECT_EQ(root_program->collstat, c.stat) << c.kind;
    EXPECT_EQ(root_program->collstr, c.str) << c.kind;
    EXPECT_EQ(root_program->collblk, c.blk) << c.kind;
  }
}

TEST_F(GcTest, ThreeKindsOfReferenceAreUpdated) {
  // With nothing below it the block would stay where it is, and a reference that was not updated
  // would go unnoticed.
  for (int i = 0; i < 10; i++) new_cset();  // garbage below the live block
  b_cset *b = cset_with(0x1234);
  b_conscell *cell = new_cons(reinterpret_cast<block *>(b));
  // Making the cell can trigger a collection, so the local b may be stale; the field in the cell
  // is up to date.
  b = &cell->data->cset;  // a stress collection may have moved it
  tended<1> t;
  t.tend_ptr(0, reinterpret_cast<block *>(b));                // a tended raw pointer
  globals[0] = mk_blk(D_Cset, reinterpret_cast<block *>(b));  // a descriptor
  tended<1> t2;
  t2.tend_ptr(0, reinterpret_cast<block *>(cell));  // holds the pointer word
  ASSERT_EQ(gc_collect(3), 1);
  auto *nb = reinterpret_cast<b_cset *>(globals[0].vword.bptr);
  EXPECT_EQ(reinterpret_cast<char *>(nb) - blks()->start, 0) << "moved down over the garbage";
  EXPECT_TRUE(cset_is(nb, 0x1234));
  EXPECT_EQ(t.ptr(0), reinterpret_cast<block *>(nb));
  auto *ncell = &t2.ptr(0)->cons;
  EXPECT_EQ(ncell->title, T_Conscell);
  EXPECT_EQ(ncell->data, reinterpret_cast<block *>(nb));
  // Both survivors keep their order: the cset at the start, the cell right behind it, and none of
  // the ten garbage csets left.
  EXPECT_EQ(blks()->avail, blks()->start + sizeof(b_cset) + sizeof(b_conscell));
}

TEST_F(GcTest, VariableIntoABlockFollowsTheBlock) {
  // Garbage below the list makes both of its blocks move.
  for (int i = 0; i < 5; i++) new_cset();
  b_listhdr *l = new_list(3, 3);
  b_listelem *e = &l->first_blk->lelem;
  for (int i = 0; i < 3; i++) e->slots[i] = mk_int(100 + i);
  globals[0] = mk_blk(D_List, reinterpret_cast<block *>(l));
  // A variable for slot 2: word offset of the slot in the element block.
  uword off = (offsetof(b_listelem, slots) + 2 * sizeof(descrip)) / 8;
  globals[1] = mk_blkvar(reinterpret_cast<block *>(e), off);
  ASSERT_EQ(gc_collect(3), 1);
  // The descriptor points at the start of the block and holds the offset separately. Slot 2 begins
  // 4 words after slots, as a descriptor takes 2 words, so the move changes the pointer and leaves
  // the offset alone.
  dptr slot = reinterpret_cast<dptr>(reinterpret_cast<word *>(globals[1].vword.bptr) + off);
  EXPECT_EQ(var_offset(globals[1]), off);
  EXPECT_EQ(slot->vword.integr, 102);
  b_listhdr *nl = &globals[0].vword.bptr->list;
  EXPECT_EQ(nl->first_blk, globals[1].vword.bptr);
  // The back link from the element block to its header has to follow the move as well.
  EXPECT_EQ(nl->first_blk->lelem.prev_blk, reinterpret_cast<block *>(nl));
}

// The cuts overlap, repeat, nest and touch the end, yet share the same 10 bytes. Compaction has to
// move them as one piece, or the distances between them would change.
TEST_F(GcTest, OverlappingAndSharedQualifiersKeepTheirBytes) {
  str("garbage one");
  struct {
    word off, len;
  } cuts[] = {{0, 10}, {0, 5}, {3, 5}, {2, 2}, {9, 1}, {0, 5}, {10, 0}};
  size_t n = sizeof cuts / sizeof cuts[0];
  globals[0] = str("abcdefghij");
  str("garbage two, longer");
  globals[n] = str("XYZ");
  // Taken after the last allocation, so no collection can move the string while the loop cuts it
  // up.
  char *p = str_loc(globals[0]);
  std::vector<std::string> before;
  for (size_t i = 0; i < n; i++) {
    globals[i] = mk_str(p + cuts[i].off, cuts[i].len);
    before.push_back(text(globals[i]));
  }
  ASSERT_EQ(gc_collect(2), 1);
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(text(globals[i]), before[i]) << i;
    EXPECT_EQ(str_loc(globals[i]) - str_loc(globals[0]), cuts[i].off) << i;
  }
  EXPECT_EQ(str_loc(globals[0]), strs()->start);
  EXPECT_EQ(text(globals[n]), "XYZ");
  // 10 shared bytes plus the 3 of "XYZ": overlapping cuts must not be counted or copied twice.
  EXPECT_EQ(strs()->avail, strs()->start + 13);
}

TEST_F(GcTest, QualifierAtTheFreePointerIsRelocated) {
  str("dead");
  globals[0] = str("live");
  str("dead again");
  // An empty string at avail lies one past the last used byte. It still has to be relocated, or it
  // would point beyond the new free pointer.
  globals[1] = mk_str(strs()->avail, 0);
  ASSERT_EQ(gc_collect(2), 1);
  EXPECT_EQ(text(globals[0]), "live");
  EXPECT_EQ(str_loc(globals[1]), strs()->avail);
  EXPECT_EQ(strs()->avail, strs()->start + 4);
}

TEST_F(GcTest, NoQualifiersEmptiesTheStringRegion) {
  str("nothing keeps this");
  // Both concat pointers refer to the old end of the region. Once the region is emptied they would
  // be stale, so the collection must clear them.
  strs()->concat_end = strs()->avail;
  strs()->concat_limit = strs()->avail;
  globals[0] = mk_str("a literal", 9);  // outside every region: ignored
  ASSERT_EQ(gc_collect(2), 1);
  EXPECT_EQ(strs()->avail, strs()->start);
  EXPECT_EQ(strs()->concat_end, nullptr);
  EXPECT_EQ(strs()->concat_limit, nullptr);
  EXPECT_EQ(text(globals[0]), "a literal");
}

TEST_F(GcTest, BlockReachedFromAnotherRegionSurvivesAndItsMarkIsCleared) {
  // Another block region on the global chain, as another thread's.
  heap_region *other = region_malloc(10000, 10000);
  ASSERT_NE(other, nullptr);
  // Puts the region on the chain of all block regions. It is not the one being collected, so its
  // blocks are marked but stay in place.
  other->all_prev = blks();
  blks()->all_next = other;
  // Blocks are laid out by hand by advancing avail, because the allocators work on the current
  // region.
  auto *cell = reinterpret_cast<b_conscell *>(other->avail);
  other->avail += sizeof(b_conscell);
  cell->title = T_Conscell;
  cell->data = nullptr;
  cell->next = nullptr;
  // A descriptor in a block of the other region pointing at a collected string.
  auto *sv = reinterpret_cast<b_monitoredtv *>(other->avail);
  other->avail += sizeof(b_monitoredtv);
  sv->title = T_Tvmonitored;
  sv->owner_count = 0;
  sv->var = nulldesc;
  tended<2> t;
  t.tend_ptr(0, reinterpret_cast<block *>(cell));
  t[1] = mk_blk(D_Tvmonitored, reinterpret_cast<block *>(sv));
  for (int i = 0; i < 4; i++) new_cset();
  // This field in the other region is the sole reference to the cset, which lies above four
  // garbage csets. It survives only if the collector looks into that region, and the field must
  // then be updated to the new address.
  cell->data = reinterpret_cast<block *>(cset_with(77));
  str("dead string");
  sv->var = str("kept");
  ASSERT_EQ(gc_collect(3), 1);
  EXPECT_EQ(t.ptr(0), reinterpret_cast<block *>(cell)) << "not moved";
  // Blocks that stay in place are not rewritten by compaction, so their marks have to be removed
  // separately, or the next collection would take them as already visited.
  EXPECT_EQ(cell->title, T_Conscell) << "mark cleared";
  EXPECT_EQ(sv->title, T_Tvmonitored);
  EXPECT_EQ(reinterpret_cast<char *>(cell->data), blks()->start);
  EXPECT_TRUE(cset_is(&cell->data->cset, 77));
  EXPECT_EQ(text(sv->var), "kept");
  EXPECT_EQ(str_loc(sv->var), strs()->start);
}

TEST_F(GcTest, LongChainsAreMarkedWithoutDeepRecursion) {
  restart(100000, 100000);
  const int n = 200000 / GcScale;
  tended<1> t;
  for (int i = 0; i < n; i++) {
    b_conscell *c = new_cons(nullptr);
    ASSERT_NE(c, nullptr);
    // The old head is read from the tended slot after the allocation, because new_cons may have
    // moved the whole chain.
    c->next = reinterpret_cast<b_conscell *>(t.ptr(0));
    c->data = reinterpret_cast<block *>(static_cast<uintptr_t>(0));
    t.tend_ptr(0, reinterpret_cast<block *>(c));
    if (i % 1000 == 0) new_cset();  // garbage between
  }
  // Nested lists: each list's only element is the previous list.
  const int depth = 20000 / GcScale;
  tended<1> l;
  for (int i = 0; i < depth; i++) {
    b_listhdr *h = new_list(1, 1);
    ASSERT_NE(h, nullptr);
    // Read l[0] after new_list for the same reason.
    h->first_blk->lelem.slots[0] = l[0];
    l[0] = mk_blk(D_List, reinterpret_cast<block *>(h));
  }
  ASSERT_EQ(gc_collect(3), 1);
  // The bound does not depend on n or depth. Recursion along either chain would go thousands of
  // levels deep.
  EXPECT_LE(gc_max_depth, 17);
  int count = 0;
  for (auto *c = reinterpret_cast<b_conscell *>(t.ptr(0)); c; c = c->next) {
    ASSERT_EQ(c->title, T_Conscell);
    count++;
  }
  EXPECT_EQ(count, n);
  int levels = 0;
  // Ends at the innermost list, whose element is the initial, non-list value of l[0].
  for (descrip d = l[0]; is_type(d, T_List); d = d.vword.bptr->list.first_blk->lelem.slots[0])
    levels++;
  EXPECT_EQ(levels, depth);
}

TEST_F(GcTest, ChurnFarBeyondTheRegionSizeKeepsLiveValues) {
  restart(20000, 20000, 64);
  for (int i = 0; i < 40000 / GcScale; i++) {
    std::string s = "value " + std::to_string(i) + std::string(static_cast<size_t>(i % 400), '.');
    // Keeps the string across new_list; the slot below is then filled from d[0], which holds the
    // current address.
    tended<1> d;
    d[0] = str(s.c_str());
    b_listhdr *h = new_list(1, 1);
    ASSERT_NE(h, nullptr);
    h->first_blk->lelem.slots[0] = d[0];
    // Of 40000 rounds every 625th is kept, which makes 64 lists, one for each global. With GcScale
    // above 1 both figures shrink together.
    if (i % 625 == 0) {
      tended<1> t;
      t[0] = mk_blk(D_List, reinterpret_cast<block *>(h));
      char *p = new_string(s.c_str(), static_cast<word>(s.size()));
      // new_string may collect and move the list, so the element block is reached again through
      // the tended t[0] and not through h.
      t[0].vword.bptr->list.first_blk->lelem.slots[0] = mk_str(p, static_cast<word>(s.size()));
      globals[i / 625] = t[0];
    }
  }
  for (int k = 0; k < 64 / GcScale; k++) {
    descrip v = globals[k].vword.bptr->list.first_blk->lelem.slots[0];
    EXPECT_EQ(text(v), "value " + std::to_string(k * 625) +
                           std::string(static_cast<size_t>(k * 625 % 400), '.'))
        << k;
  }
  EXPECT_GT(root_program->collstr, 0);
  EXPECT_GT(root_program->collblk, 0);
  // No collection of kind 0 or 1 took place, so the string and block counts must add up to the
  // total.
  EXPECT_EQ(root_program->colltot, root_program->collstr + root_program->collblk);
  // Bounded memory: the regions grew a little, not with the churn.
  EXPECT_LE(chain_length(all_str_regions), 3);
  EXPECT_LE(chain_length(all_blk_regions), 3);
}

TEST_F(GcTest, StackFramesAreWalkedByTheirMarkers) {
  // [proc slot][arg] | proc frame (9 words) | local0 local1 | expr frame (4)
  // | d1 | generator frame, kind 5 (4) | d2 <- sp
  word *s = stack.data() + 8;
  // A descriptor takes two stack words. The address is returned so that the test can fill the slot
  // later and check it after the collection.
  auto put = [&](descrip d) {
    dptr at = reinterpret_cast<dptr>(s);
    *at = d;
    s += 2;
    return at;
  };
  put(nulldesc);  // the procedure slot (a static block in real use)
  dptr arg = put(nulldesc);
  word *pf = s;
  // Word 0 is the argument count, from which the walker knows how many descriptors lie beneath the
  // frame.
  word frame[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  memcpy(pf, frame, sizeof frame);
  s += 9;
  dptr loc0 = put(nulldesc);
  dptr loc1 = put(nulldesc);
  word *ef = s;
  // The frame words are not descriptors. The walker has to step over them, so each frame must sit
  // exactly where the register or saved pointer says.
  ef[0] = ef[1] = ef[2] = ef[3] = 0;
  s += 4;
  dptr d1 = put(nulldesc);
  word *gf = s;
  gf[0] = G_Osusp;
  // The saved expression frame pointer leads the walk from the generator frame back to ef.
  gf[1] = reinterpret_cast<word>(ef);
  gf[2] = gf[3] = 0;
  s += 4;
  dptr d2 = put(nulldesc);
  co->pfp = pf;
  co->efp = ef;
  co->gfp = gf;
  // sp names the last word in use, not the next free one. The registers are set before anything is
  // allocated, so a collection during the filling already sees a complete stack.
  co->sp = s - 1;
  // Values made with garbage around them; each is stored at once.
  for (int i = 0; i < 3; i++) new_cset();
  *arg = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(1)));
  *loc0 = str("local zero");
  *loc1 = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(2)));
  str("garbage");
  *d1 = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(3)));
  for (int i = 0; i < 3; i++) new_cset();
  *d2 = str("on top");
  ASSERT_EQ(gc_collect(3), 1);
  EXPECT_TRUE(cset_is(&arg->vword.bptr->cset, 1));
  EXPECT_EQ(text(*loc0), "local zero");
  EXPECT_TRUE(cset_is(&loc1->vword.bptr->cset, 2));
  EXPECT_TRUE(cset_is(&d1->vword.bptr->cset, 3));
  EXPECT_EQ(text(*d2), "on top");
  EXPECT_EQ(blks()->avail - blks()->start, static_cast<long>(3 * sizeof(b_cset)));
  // "local zero" is 10 bytes and "on top" is 6; the garbage string between them is gone.
  EXPECT_EQ(strs()->avail - strs()->start, 16);
  // The frame words are untouched.
  EXPECT_EQ(pf[0], 1);
  EXPECT_EQ(gf[1], reinterpret_cast<word>(ef));
}

TEST_F(GcTest, CoexpressionSweep) {
  static int teardowns;
  teardowns = 0;
  // Counts the co-expressions that the sweep gives up.
  vm_seams.coexpr_teardown = [](b_coexpr *) { teardowns++; };
  auto make = [](word serial) {
    // Co-expressions come from calloc, outside the block regions. The collector does not move them
    // but frees the unreached ones by walking coexpr_chain.
    auto *c = static_cast<b_coexpr *>(calloc(1, sizeof(b_coexpr)));
    c->title = T_Coexpr;
    c->serial_no = serial;
    c->program = root_program;
    c->refresh = c->waiters = c->inbox = c->outbox = nulldesc;
    c->next = coexpr_chain;
    coexpr_chain = c;
    return c;
  };
  // A string kept by the reached co-expression's tend chain (made first:
  // nothing allocates once the co-expressions exist).
  str("dead");
  descrip kept = str("kept by a tend record");
  b_coexpr *reached = make(2);
  b_coexpr *activator = make(3);
  make(4);  // unreachable
  reached->activators = calloc(1, sizeof(act_chunk));
  // The activator is not stored in any global; this entry alone keeps it alive.
  static_cast<act_chunk *>(reached->activators)->entries[0] = {1, activator};
  static_cast<act_chunk *>(reached->activators)->count = 1;
  // Laid out like a tend record with room for one descriptor. It lives on this function's stack
  // and is reached through reached->tend.
  struct {
    tend_desc *previous;
    int32_t num;
    descrip d[1];
  } rec = {nullptr, 1, {kept}};
  reached->tend = reinterpret_cast<tend_desc *>(&rec);
  globals[0] = mk_blk(D_Coexpr, reinterpret_cast<block *>(reached));
  ASSERT_EQ(gc_collect(1), 1);
  // Just the one with serial 4 goes: reached is held by the global, and activator by reached.
  EXPECT_EQ(teardowns, 1);
  int n = 0;
  for (b_coexpr *c = coexpr_chain; c; c = c->next) {
    EXPECT_EQ(c->title, T_Coexpr);
    EXPECT_TRUE(c == reached || c == activator);
    n++;
  }
  EXPECT_EQ(n, 2);
  // co is not on coexpr_chain, so the loop above does not cover it, but its title must be restored
  // too.
  EXPECT_EQ(co->title, T_Coexpr);
  EXPECT_EQ(std::string(str_loc(rec.d[0]), str_len(rec.d[0])), "kept by a tend record");
  EXPECT_EQ(str_loc(rec.d[0]), strs()->start);
  // Nothing reaches them any more.
  globals[0] = nulldesc;
  ASSERT_EQ(gc_collect(1), 1);
  EXPECT_EQ(coexpr_chain, nullptr);
  // One from the first sweep and two from the second, since dropping the global also cuts off the
  // activator.
  EXPECT_EQ(teardowns, 3);
  vm_seams.coexpr_teardown = nullptr;
}

TEST(GcThreshold, FromTheLiveCount) {
  // The limit is twice the live count, so 126 gives 252, but at least 250 and at most 1000, so 600
  // gives 1000. Memory lowers it to mem / 4 / size: 4 * 300 * 1000 at size 1000 gives 300 instead
  // of 400. A size of 0 switches the memory rule off, and the live count is the last lower bound.
  struct {
    word live;
    uword mem;
    word size;
    word want;
  } cases[] = {
      {0, 0, 0, 250},
      {125, 0, 0, 250},
      {126, 0, 0, 252},
      {600, 0, 0, 1000},
      {200, 4 * 400 * 1000, 1000, 400},
      {200, 4 * 300 * 1000, 1000, 300},
      {200, 4 * 100 * 1000, 1000, 250},
      {200, 4 * 400 * 1000, 0, 400},
      // Never below the live count: without a memory figure, and where the
      // memory figure counts whole blocks of address space.
      {5000, 0, 0, 5000},
      {320000, 4 * 1250 * 4505600ull, 4505600, 320000},
      {2000, 4 * 1250 * 4505600ull, 4505600, 2000},
  };
  for (auto &c : cases)
    EXPECT_EQ(coexpr_threshold_for(c.live, c.mem, c.size), c.want) << c.live << " " << c.mem;
}

TEST(GcMemory, PhysicalFigures) {
  uword total = mem_physical(0);
  EXPECT_EQ(total, mem_total());
  EXPECT_LE(mem_physical(1), total);
}

// A suspended call (psusp): the caller's frame, the callee's frame with a
// pattern cache, the kind-3 generator frame and the copied region on top.
TEST_F(GcTest, SuspendedCallFramesAndThePatternCache) {
  word *s = stack.data() + 8;
  auto put = [&](descrip d) {
    dptr at = reinterpret_cast<dptr>(s);
    *at = d;
    s += 2;
    return at;
  };
  auto frame = [&](word nargs, word *saved_pfp) {
    // Word 0 is the argument count and word 1 the caller's frame, with the other seven words
    // empty.
    word *f = s;
    for (int i = 0; i < 9; i++) f[i] = 0;
    f[0] = nargs;
    f[1] = reinterpret_cast<word>(saved_pfp);
    s += 9;
    return f;
  };
  put(nulldesc);            // caller's procedure slot
  dptr a0 = put(nulldesc);  // caller's argument
  word *pf0 = frame(1, nullptr);
  dptr l0 = put(nulldesc);  // caller's local
  dptr p1 = put(nulldesc);  // callee's procedure slot
  dptr a1 = put(nulldesc);  // callee's argument
  word *pf1 = frame(1, pf0);
  dptr l1 = put(nulldesc);  // callee's local
  word *g = s;
  // A kind-3 frame has six words, two more than the kind-5 frame. Word 4 holds the callee's frame
  // pointer.
  word gen[6] = {3, 0, 0, 0, reinterpret_cast<word>(pf1), 0};
  memcpy(g, gen, sizeof gen);
  s += 6;
  dptr copy = put(nulldesc);    // the caller's region, copied
  dptr result = put(nulldesc);  // the suspended result
  // The caller is the running procedure, so the callee's frame can be found just through word 4 of
  // the generator frame.
  co->pfp = pf0;
  co->efp = nullptr;
  co->gfp = g;
  co->sp = s - 1;

  for (int i = 0; i < 4; i++) new_cset();
  *a0 = str("a0");
  *l0 = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(10)));
  *p1 = str("p1");
  str("garbage");
  *a1 = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(11)));
  *l1 = str("l1");
  // The cache is a raw block pointer inside the frame, not a descriptor. The collector has to
  // treat word 8 as a root of its own and update it.
  pf1[8] = reinterpret_cast<word>(htab_make(T_Table, 0, 0));
  new_cset();
  *copy = mk_blk(D_Cset, reinterpret_cast<block *>(cset_with(12)));
  *result = str("result");
  ASSERT_EQ(gc_collect(3), 1);
  EXPECT_EQ(text(*a0), "a0");
  EXPECT_TRUE(cset_is(&l0->vword.bptr->cset, 10));
  EXPECT_EQ(text(*p1), "p1");
  EXPECT_TRUE(cset_is(&a1->vword.bptr->cset, 11));
  EXPECT_EQ(text(*l1), "l1");
  EXPECT_TRUE(cset_is(&copy->vword.bptr->cset, 12));
  EXPECT_EQ(text(*result), "result");
  auto *t = reinterpret_cast<union block *>(pf1[8]);
  EXPECT_EQ(t->title, T_Table);
  EXPECT_EQ(t->set.bucket_mask, 15);
  // An empty bucket holds the address of its own table, so moving the table means updating all
  // those self-references as well.
  EXPECT_EQ(t->set.seg_dir[0]->buckets[3], t) << "the empty buckets point at the moved header";
  // "a0", "p1" and "l1" take 2 bytes each and "result" takes 6, which makes 12.
  EXPECT_EQ(strs()->avail - strs()->start, 12) << "only the garbage string went";
}

// When the qualifier list cannot grow, strings are not compacted; a string
// request that then finds no room is error 304.
TEST_F(GcTest, QualifierListOverflowSkipsStringCompaction) {
  restart(5000, 100000);
  // A destructor does the clean-up so that the hooks are restored even when an ASSERT leaves the
  // test early.
  struct restore {
    ~restore() {
      gc_qual_realloc = realloc;
      region_area_malloc = malloc;
      qlsize = 5000;
    }
  } restore_hooks;
  free(quallist);
  // Room for two entries. The three kept strings need a third, and the failing hook refuses the
  // growth.
  qlsize = 2 * sizeof(dptr);
  quallist = static_cast<dptr *>(malloc(qlsize));
  gc_qual_realloc = [](void *, size_t) -> void * { return nullptr; };
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  for (int i = 0; i < 3; i++) globals[static_cast<size_t>(i)] = str("kept");
  str("garbage");
  char *avail = strs()->avail;
  // The collection still counts as done and returns 1; it only leaves the string region as it was,
  // because moving strings with an incomplete list would strand the unlisted ones.
  ASSERT_EQ(gc_collect(2), 1);
  EXPECT_EQ(qual_overflowed, 1);
  EXPECT_EQ(strs()->avail, avail) << "nothing moved";
  for (int i = 0; i < 3; i++) EXPECT_EQ(text(globals[static_cast<size_t>(i)]), "kept");
  strs()->avail = strs()->limit - 2;  // the region is full (of nothing anyone holds)
  // 100 bytes do not fit in the 2 that remain, compaction cannot help and the malloc hook denies a
  // new region, so the request fails with 304 pending.
  EXPECT_EQ(new_string(nullptr, 100), nullptr);
  EXPECT_EQ(pending(), 304);
}

// The qualifier list doubles from whatever size QLSIZE gave it, even one byte.
TEST_F(GcTest, QualifierListGrowsFromATinySize) {
  struct restore {
    ~restore() { qlsize = 5000; }
  } restore_size;
  // One byte is less than a single entry, so one doubling is not enough before the first store. 24
  // bytes hold three entries and overflow at the fourth.
  for (uword first : {uword(1), uword(8), uword(24)}) {
    restart(100000, 100000, 64);
    free(quallist);
    qlsize = first;
    quallist = static_cast<dptr *>(malloc(first));
    // All 64 strings are separate roots, so the list needs at least 64 entries of 8 bytes, or 512
    // bytes: nine doublings from 1, six from 8, and five from 24, which ends at 768.
    for (size_t i = 0; i < 64; i++) globals[i] = str(("q" + std::to_string(i)).c_str());
    str("garbage");
    ASSERT_EQ(gc_collect(2), 1);
    EXPECT_EQ(qual_overflowed, 0);
    for (size_t i = 0; i < 64; i++) EXPECT_EQ(text(globals[i]), "q" + std::to_string(i));
    EXPECT_GE(qlsize, 64 * sizeof(dptr));
  }
}
