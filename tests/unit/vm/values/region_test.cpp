// Regions, reservation, serial numbers and the allocators.
#include <vector>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/tend.h"

// Drives the string and block regions through their limits and checks what the allocators leave
// behind. A region hands out space by moving avail towards limit; the tests set avail by hand to
// make a region full or empty, then look at which region serves the next request. Failures show as
// a null result with a pending error, 306 for strings and 307 for blocks. State lives in
// root_program, roottstate and co, and tests that need known capacities stop the machine and start
// it again. region_area_malloc is a global hook, so a test that replaces it must put malloc back.
class RegionTest : public VmTest {};

TEST_F(RegionTest, ExactFillNeedsNoReservation) {
  heap_region *r = blks();
  uword room = static_cast<uword>(r->limit - r->avail);
  // Fill all but one cset's worth, then take exactly the rest.
  uword fill = room - sizeof(b_cset);
  // A request for no characters, with no source, still returns a non-null pointer, so null remains
  // a sign of failure.
  ASSERT_NE(new_string(nullptr, 0), nullptr);
  char *before = r->avail;
  // Leaves exactly sizeof(b_cset) bytes free. A request equal to the free space must be served in
  // place, so the room check may not demand a byte to spare.
  r->avail += fill;
  b_cset *cs = new_cset();
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(blks(), r) << "the same region served the request";
  EXPECT_EQ(r->avail, r->limit);
  EXPECT_EQ(reinterpret_cast<char *>(cs), before + fill);
  // A string request that exactly fills the string region.
  heap_region *s = strs();
  word left = s->limit - s->avail;
  // A null source asks for space with nothing to copy in.
  char *p = new_string(nullptr, left);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(strs(), s);
  EXPECT_EQ(s->avail, s->limit);
}

TEST_F(RegionTest, FullRegionGetsAGrownSuccessor) {
  stop_vm();
  start_vm(10000, 10000);
  heap_region *old = blks();
  old->avail = old->limit;  // full; the collector cannot relieve it yet
  ASSERT_NE(new_cset(), nullptr);
  heap_region *fresh = blks();
  ASSERT_NE(fresh, old);
  // 10000 / 100 x 200 = 20000.
  EXPECT_EQ(fresh->capacity, 20000u) << "C/100 x IXGROWTH";
  EXPECT_EQ(old->prog_next, fresh);
  EXPECT_EQ(fresh->prog_prev, old);
  EXPECT_EQ(old->all_next, fresh);
  EXPECT_EQ(root_program->blk_spare, old) << "the old region is spare";
  // Counts the bytes of the one real allocation; moving avail by hand does not enter the total.
  EXPECT_EQ(roottstate.blktotal, sizeof(b_cset));

  // A request larger than the grown size: n + IXCUSHION bytes.
  fresh->avail = fresh->limit;
  // Growth from 20000 would give 40000, less than the request, so the size comes from the request
  // instead: 50000 + 20.
  char *p = region_reserve(Blocks, 50000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(blks()->capacity, 50020u);
}

TEST_F(RegionTest, CushionForcesANewRegionEvenWhenTheRequestFits) {
  stop_vm();
  start_vm(10000, 10000);
  heap_region *r = strs();
  r->avail = r->limit - 100;  // 100 free, cushion is 2000
  ASSERT_NE(region_reserve(Strings, 500), nullptr);
  EXPECT_NE(strs(), r);
  // The request with its cushion is far below the grown size, so growth decides: 10000 / 100 x 200
  // = 20000.
  EXPECT_EQ(strs()->capacity, 20000u);
}

TEST_F(RegionTest, SpareRegionIsSwappedIn) {
  stop_vm();
  start_vm(10000, 10000);
  heap_region *first = blks();
  first->avail = first->limit;
  ASSERT_NE(new_cset(), nullptr);
  heap_region *second = blks();
  second->avail = second->limit;
  // The first region is spare; empty it (as a collection would) and ask.
  first->avail = first->start;
  ASSERT_NE(new_cset(), nullptr);
  // The spare holds 10000 against the current 20000, exactly half, so this also checks the
  // boundary of the rule.
  EXPECT_EQ(blks(), first) << "a spare with room and half the capacity is reused";
  EXPECT_EQ(root_program->blk_spare, second) << "the replaced region takes its place";
  // A region in use must be off the spare list, so both of its spare links are cleared.
  EXPECT_EQ(first->spare_next, nullptr);
  EXPECT_EQ(first->spare_prev, nullptr);
}

TEST_F(RegionTest, BadRequestsLeavePendingErrors) {
  EXPECT_EQ(region_reserve(Strings, -1), nullptr);
  EXPECT_EQ(pending(), 306);
  EXPECT_EQ(region_reserve(Blocks, -1), nullptr);
  EXPECT_EQ(pending(), 307);
  // Clearing the old number keeps an earlier error from satisfying the next check.
  roottstate.t_errornumber = 0;
  // This is 5000 below the largest signed 64-bit value, so adding a cushion or the space in use
  // could overflow. The request must fail with an error and not wrap to a small size.
  EXPECT_EQ(region_reserve(Strings, 0x7fffffffffffec77LL), nullptr);
  EXPECT_EQ(pending(), 306);
  EXPECT_EQ(new_string("x", -1), nullptr);
  EXPECT_EQ(pending(), 306) << "a negative length is a string-region error";
  roottstate.t_errornumber = 0;
  // The count is 2^59 - 64. At 16 bytes a descriptor that is 2^63 - 1024 bytes before headers, so
  // the size calculation is at the edge of the signed range.
  EXPECT_EQ(new_list(0, uword{0x07ffffffffffffc0}), nullptr);
  EXPECT_EQ(pending(), 307);
  roottstate.t_errornumber = 0;
  EXPECT_EQ(new_intarray(uword{0x07ffffffffffffc0}), nullptr);
  EXPECT_EQ(pending(), 307);
  roottstate.t_errornumber = 0;
  // The constructor is null, so the field count must be rejected before the constructor is read
  // for a serial number.
  EXPECT_EQ(alcrecd(-1, nullptr), nullptr);
  EXPECT_EQ(pending(), 307);
  roottstate.t_errornumber = 0;
  EXPECT_EQ(new_refresh(nullptr, -1, 0), nullptr);
  EXPECT_EQ(pending(), 307);
}

static int fail_big_calls;
static void *fail_big(size_t n) {
  // Counts failed and successful calls alike, so the counter gives the number of sizes tried.
  fail_big_calls++;
  return n > 30000 ? nullptr : malloc(n);
}

TEST_F(RegionTest, ShortHeapHalvesTheExcess) {
  region_area_malloc = fail_big;
  fail_big_calls = 0;
  heap_region *r = region_malloc(10000, 100000);
  // 100000 fails; 10000 + 45000 - 1 = 54999 fails; 10000 + 22499 - 1 = 32498
  // fails; 10000 + 11249 - 1 = 21248 succeeds.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->capacity, 21248u);
  // The four sizes traced above. The heap_region struct itself is not allocated through the hook,
  // or the count would be higher.
  EXPECT_EQ(fail_big_calls, 4);
  EXPECT_EQ(r->avail, r->start);
  EXPECT_EQ(r->limit, r->start + r->capacity);
  // The area goes first, because its address is read from the struct freed next.
  free(r->start);
  free(r);
  // Nothing at or above the request fits: no region.
  EXPECT_EQ(region_malloc(40000, 100000), nullptr);
  region_area_malloc = malloc;
  // A size below the request is added to it.
  r = region_malloc(6000, 1000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->capacity, 7000u);
  free(r->start);
  free(r);
}

TEST_F(RegionTest, NoRoomAnywhereIs307) {
  stop_vm();
  start_vm(10000, 10000);
  blks()->avail = blks()->limit;
  // The checks that follow are all EXPECT, so a failing one does not return early and the hook is
  // still restored below.
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  EXPECT_EQ(new_cset(), nullptr);
  EXPECT_EQ(pending(), 307);
  strs()->avail = strs()->limit;
  EXPECT_EQ(new_string("abc", 3), nullptr);
  EXPECT_EQ(pending(), 306);
  region_area_malloc = malloc;
}

TEST_F(RegionTest, SerialNumbers) {
  b_listhdr *l1 = new_list(0, 4);
  b_listhdr *l2 = new_list_nulls(2, 4);
  // A size of -1 asks for a message queue. Queues count down from -1 and leave the ordinary list
  // numbers, which count up from 1, undisturbed.
  b_listhdr *q1 = new_list(-1, 8);
  b_listhdr *q2 = new_list(-1, 8);
  ASSERT_TRUE(l1 && l2 && q1 && q2);
  EXPECT_EQ(l1->serial_no, 1);
  EXPECT_EQ(l2->serial_no, 2);
  EXPECT_EQ(q1->serial_no, -1);
  EXPECT_EQ(q2->serial_no, -2);
  EXPECT_EQ(q1->elem_count, 0) << "a message queue starts empty";
  // Sets and tables come from one function but have separate counters, so the first table is
  // number 1 although a set was made before it.
  block *s1 = new_settable(T_Set);
  block *t1 = new_settable(T_Table);
  block *s2 = new_settable(T_Set);
  EXPECT_EQ(s1->set.serial_no, 1);
  EXPECT_EQ(t1->table.serial_no, 1);
  EXPECT_EQ(s2->set.serial_no, 2);
  EXPECT_EQ(t1->title, T_Table);
  EXPECT_EQ(new_pattern(3)->serial_no, 1);
  b_proc ctor{};
  // Records take their serial numbers from their constructor: this field holds the next number, so
  // two records move it from 1 to 3.
  ctor.first_static = 1;
  ctor.param_count = 2;
  EXPECT_EQ(alcrecd(2, &ctor)->serial_no, 1);
  EXPECT_EQ(alcrecd(2, &ctor)->serial_no, 2);
  EXPECT_EQ(ctor.first_static, 3);
  EXPECT_EQ(root_program->coexp_ser, 2) << "co-expressions count from 2";
}

TEST_F(RegionTest, SerialBlocksOf1024PerThread) {
  word counter = 1;
  // The first call draws 1024 numbers at once and moves the counter from 1 to 1025. Later calls
  // use up that block without touching the counter, until number 1025 needs a new draw.
  EXPECT_EQ(serial_block_take(&counter), 1);
  EXPECT_EQ(counter, 1025);
  EXPECT_EQ(serial_block_take(&counter), 2);
  for (int i = 3; i <= 1024; i++) ASSERT_EQ(serial_block_take(&counter), i);
  EXPECT_EQ(serial_block_take(&counter), 1025) << "the next block is drawn";
  EXPECT_EQ(counter, 2049);
}

TEST_F(RegionTest, ListLayout) {
  b_listhdr *h = new_list(2, 5);
  ASSERT_NE(h, nullptr);
  b_listelem *e = &h->first_blk->lelem;
  EXPECT_EQ(h->title, T_List);
  EXPECT_EQ(h->elem_count, 2);
  EXPECT_EQ(h->shared, 0);
  EXPECT_EQ(h->last_blk, h->first_blk);
  EXPECT_EQ(e->title, T_Listelem);
  EXPECT_EQ(e->bsize, static_cast<word>(listelem_size(5)));
  // The links at both ends of the element chain lead back to the header, not to null, so code that
  // walks the chain must stop at the header.
  EXPECT_EQ(&e->prev_blk->list, h);
  EXPECT_EQ(&e->next_blk->list, h);
  EXPECT_EQ(e->slot_count, 5);
  EXPECT_EQ(e->first_used, 0);
  EXPECT_EQ(e->used_count, 2);
  // Just the free slots 2 to 4 are checked for null; nothing here promises the contents of slots 0
  // and 1, which count as used.
  for (int i = 2; i < 5; i++) EXPECT_TRUE(is_null(e->slots[i]));
  EXPECT_EQ(reinterpret_cast<char *>(e), reinterpret_cast<char *>(h) + sizeof(b_listhdr))
      << "header and element block lie together";
}

TEST_F(RegionTest, BlocksAreMadeAsTheLayoutSays) {
  b_cset *cs = new_cset();
  EXPECT_EQ(cs->member_count, -1);
  for (uint32_t w : cs->member_bits) EXPECT_EQ(w, 0u);

  descrip name = str("f.txt");
  b_fileblk *f = new_file(stdout, FS_WRITE, &name);
  EXPECT_EQ(f->title, T_File);
  EXPECT_EQ(f->fd.fp, stdout);
  EXPECT_EQ(f->status, FS_WRITE);
  EXPECT_EQ(f->token, 0);
  EXPECT_EQ(text(f->open_name), "f.txt");

  b_lrgint *li = new_lrgint(3);
  EXPECT_EQ(li->bsize, 48);
  EXPECT_EQ(li->first_digit, 0);
  EXPECT_EQ(li->last_digit, 2);
  EXPECT_EQ(li->negative, 0);

  b_intarr *ia = new_intarray(4);
  EXPECT_EQ(ia->bsize, 64);
  // Wraps an existing array in a list header and sets the array's pointer back to it. last_blk
  // stays null here, while a list from new_list has it equal to first_blk.
  b_listhdr *h = alclisthdr(4, reinterpret_cast<block *>(ia));
  EXPECT_EQ(&h->first_blk->intarr, ia);
  EXPECT_EQ(h->last_blk, nullptr);
  EXPECT_EQ(ia->list_hdr, h);
  EXPECT_EQ(h->elem_count, 4);

  b_hashseg *hs = new_hashseg(16);
  // 16 bucket pointers of 8 bytes take 128, leaving 16 for the rest of the block.
  EXPECT_EQ(hs->bsize, 144);
  for (int i = 0; i < 16; i++) EXPECT_EQ(hs->buckets[i], nullptr);

  descrip member = mk_int(7);
  b_setelem *se = new_setelem(&member, 99);
  EXPECT_EQ(se->hash, 99);
  EXPECT_EQ(se->next, nullptr);
  EXPECT_EQ(se->set_member.vword.integr, 7);

  b_conscell *cc = new_cons(reinterpret_cast<block *>(cs));
  EXPECT_EQ(&cc->data->cset, cs);
  EXPECT_EQ(cc->next, nullptr);

  b_patelem *pe = new_patelem(192, nullptr);
  EXPECT_EQ(pe->pcode, 192);
  EXPECT_TRUE(is_null(pe->param));
}

TEST_F(RegionTest, StringsCopyAndCount) {
  uword before = roottstate.strtotal;
  char *p = new_string("hello", 5);
  ASSERT_NE(p, nullptr);
  // The length must be given, since the copy has no terminating NUL to rely on.
  EXPECT_EQ(std::string(p, 5), "hello");
  EXPECT_EQ(roottstate.strtotal, before + 5);
  // The source may lie in the string region itself.
  char *q = new_string(p, 5);
  EXPECT_EQ(std::string(q, 5), "hello");
  // Strings are packed without padding or a terminator, so the second starts right after the five
  // bytes of the first.
  EXPECT_EQ(q, p + 5);
}

TEST_F(RegionTest, TendGuardsNestInOrder) {
  EXPECT_EQ(co->tend, nullptr);
  {
    tended<2> a;
    // Guards form a stack linked through previous with co->tend as its top: construction pushes a
    // record and the end of the scope pops it.
    EXPECT_EQ(co->tend, a.as_record());
    EXPECT_EQ(co->tend->num, 2);
    EXPECT_TRUE(is_null(a[0]));
    {
      tended<1> b;
      // Registers a plain pointer instead of a descriptor; the D_Tended mark in the slot tells the
      // two kinds apart.
      b.tend_ptr(0, nullptr);
      EXPECT_EQ(co->tend->previous, a.as_record());
      EXPECT_EQ(co->tend->d[0].dword, D_Tended);
    }
    EXPECT_EQ(co->tend, a.as_record());
  }
  EXPECT_EQ(co->tend, nullptr);
}

TEST_F(RegionTest, HeapTendRecords) {
  {
    tended<1> outer;
    {
      tended_n many(40);
      // The record is allocated at run time for a count not fixed by the type, so ok() must be
      // checked before the slots are used.
      ASSERT_TRUE(many.ok());
      EXPECT_EQ(co->tend, many.rec);
      EXPECT_EQ(co->tend->num, 40);
      // Heap records join the same chain as the fixed-size guards, so the two kinds can be nested.
      EXPECT_EQ(co->tend->previous, outer.as_record());
      many[39] = mk_int(1);
      EXPECT_TRUE(is_null(many[0]));
    }
    EXPECT_EQ(co->tend, outer.as_record());
  }
  EXPECT_EQ(co->tend, nullptr);
}

TEST_F(RegionTest, RoutineVectorHoldsThePlainRoutines) {
  program_routines &r = root_program->routines;
  EXPECT_EQ(r.new_string, new_string);
  EXPECT_EQ(r.region_reserve, region_reserve);
  EXPECT_EQ(r.new_list, new_list);
  EXPECT_EQ(r.alcrecd, alcrecd);
  EXPECT_EQ(r.unused34, nullptr);
}

#if defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0
// The stress build counts every allocation request and calls the collector
// entry at every Nth one.
TEST_F(RegionTest, StressModeCountsAllocations) {
  uint64_t before = gc_stress_count;
  ASSERT_NE(new_cset(), nullptr);
  ASSERT_NE(new_string("a", 1), nullptr);
  // One count for each of the two requests, whether it went to the block or the string region.
  EXPECT_EQ(gc_stress_count, before + 2);
}
#endif

#ifndef NDEBUG
// Scopes alone always unwind guards in order, so the first is made with new to let it be deleted
// early. The abort happens in the child process of EXPECT_DEATH and leaves the chain of this
// process intact.
TEST_F(RegionTest, TendRecordsMustBePoppedInOrder) {
  EXPECT_DEATH(
      {
        auto *a = new tended<1>;
        tended<1> b;
        delete a;  // pops a while b is on top
      },
      "out of order");
}
#endif
