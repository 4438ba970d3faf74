// Segmented hash tables: sizes and masks, bucket addressing, growth points,
// generation during growth, copies and shrinking.
#include <random>
#include <vector>

#include "tests/unit/vm/values/struct/hashutil.h"

// Checks the hash tables behind sets and tables by comparing their masks, segment directories and
// members with expected numbers. Tests typically build a table with htab_make, keep it in
// globals[] and fill it through hinsert, which applies the growth rule after an insertion; hcheck
// then walks the chains and returns the members. Since an allocation may move blocks, headers are
// read from globals[] again after insertions. Where GcScale is above 1, the longer tests use fewer
// elements.
class HashTest : public GcTest {};

// Segment 0 holds buckets 0 to 15, and segment k from 1 on holds 2^(k+3) to 2^(k+4)-1. Bucket 4095
// is thus the last of segment 8 and 4096 the first of segment 9.
TEST(HashSegments, BucketToSegment) {
  struct {
    uword b;
    int seg;
  } cases[] = {
      {0, 0},      {15, 0},     {16, 1},       {31, 1},       {32, 2},       {63, 2},
      {4095, 8},   {4096, 9},   {16383, 10},   {16384, 11},   {32767, 11},   {32768, 12},
      {65535, 12}, {65536, 13}, {1048575, 16}, {1048576, 17}, {2097151, 17},
  };
  for (auto &c : cases) EXPECT_EQ(hseg_index(c.b), c.seg) << c.b;
  // Every bucket lands inside its segment, and segments tile the buckets.
  uword first = 0;
  for (int k = 0; k < HSegs; k++) {
    EXPECT_EQ(hseg_index(first), k);
    EXPECT_EQ(hseg_index(first + segsize[k] - 1), k);
    first += segsize[k];
  }
  EXPECT_EQ(first, 2097152u);
}

// Bucket counts round up to a power of two of at least 16, and an element count asks for room at
// five to a bucket: 80 fits 16 buckets, 81 needs 32. The 1024-bucket case spans segments of 16,
// 16, 32, 64, 128, 256 and 512 buckets, seven in all.
TEST_F(HashTest, MakeSizesTheDirectory) {
  struct {
    int type;
    uword buckets, elements;
    word mask;
    int segs;
  } cases[] = {
      {T_Set, 0, 0, 15, 1},      {T_Table, 0, 0, 15, 1}, {T_Set, 0, 100, 31, 2},
      {T_Set, 0, 80, 15, 1},     {T_Set, 0, 81, 31, 2},  {T_Table, 1024, 0, 1023, 7},
      {T_Set, 1025, 0, 2047, 8}, {T_Set, 17, 0, 31, 2},
  };
  for (auto &c : cases) {
    union block *h = htab_make(c.type, c.buckets, c.elements);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->title, c.type);
    EXPECT_EQ(h->set.bucket_mask, c.mask) << c.buckets << "/" << c.elements;
    int segs = 0;
    while (segs < HSegs && h->set.seg_dir[segs]) segs++;
    EXPECT_EQ(segs, c.segs);
    for (int k = 0; k < segs; k++)
      EXPECT_EQ(h->set.seg_dir[k]->bsize, static_cast<word>(hashseg_size(segsize[k])));
    globals[0] = mk_blk(c.type == T_Table ? D_Table : D_Set, h);
    hcheck(globals[0].vword.bptr);  // empty buckets: null in a set, the header in a table
  }
}

// The table doubles once its count exceeds five times its buckets. 2000 elements end at 512
// buckets because 5 * 256 = 1280 is exceeded and 5 * 512 = 2560 is not.
TEST_F(HashTest, GrowsAtTheEightyFirstElement) {
  for (int type : {T_Set, T_Table}) {
    globals[0] = mk_blk(type == T_Table ? D_Table : D_Set, htab_make(type, 0, 0));
    for (word v = 1; v <= 80; v++) ASSERT_TRUE(hinsert(&globals[0], v));
    EXPECT_EQ(globals[0].vword.bptr->set.bucket_mask, 15) << "80 > 80 is false";
    ASSERT_TRUE(hinsert(&globals[0], 81));
    EXPECT_EQ(globals[0].vword.bptr->set.bucket_mask, 31);
    EXPECT_FALSE(hinsert(&globals[0], 40)) << "already present";
    for (word v = 82; v <= 2000; v++) ASSERT_TRUE(hinsert(&globals[0], v));
    EXPECT_EQ(globals[0].vword.bptr->set.bucket_mask, 511) << "2000 elements: > 5 * 255 + 5";
    auto members = hcheck(globals[0].vword.bptr);
    EXPECT_EQ(members.size(), 2000u);
    EXPECT_EQ(*members.begin(), 1);
    EXPECT_EQ(*members.rbegin(), 2000);
  }
}

TEST_F(HashTest, AFullDirectoryNeverGrows) {
  restart(100000, 100000);
  union block *h = htab_make(T_Set, 2097152, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->set.bucket_mask, 2097151);
  EXPECT_NE(h->set.seg_dir[HSegs - 1], nullptr);
  // At five to a bucket, 2097152 buckets reach their limit at 10485760 elements, so this count
  // alone would call for growth; the refusal must come from the full directory.
  h->set.elem_count = 100000000;  // far beyond the growth point
  EXPECT_FALSE(htab_wants_growth(h));
  char *avail = blks()->avail;
  // Called directly, past the check hinsert makes, to show that htab_grow itself leaves a full
  // table alone.
  htab_grow(h);
  EXPECT_EQ(h->set.bucket_mask, 2097151);
  EXPECT_EQ(blks()->avail, avail) << "nothing allocated";
}

TEST_F(HashTest, ShrinkMergesChainsInOrder) {
  globals[0] = mk_blk(D_Table, htab_make(T_Table, 0, 0));
  for (word v = 0; v < 1000; v++) ASSERT_TRUE(hinsert(&globals[0], v * 7));
  union block *h = globals[0].vword.bptr;
  ASSERT_EQ(h->set.bucket_mask, 255);
  h->set.elem_count = 1000;
  htab_shrink(h);  // mask 255 < 1000: nothing
  EXPECT_EQ(h->set.bucket_mask, 255);
  // Pretend most elements are gone from the count: shrinks while mask >= count.
  h->set.elem_count = 40;
  // Masks 255, 127 and 63 are at least 40 and 31 is not, so halving stops at 32 buckets. Those
  // fill segments 0 and 1, hence the null entry 2.
  htab_shrink(h);
  EXPECT_EQ(h->set.bucket_mask, 31);
  EXPECT_EQ(h->set.seg_dir[2], nullptr);
  // hcheck compares the members it finds with elem_count, so the true count goes back first. Its
  // hash-order check covers the merged chains.
  h->set.elem_count = 1000;
  EXPECT_EQ(hcheck(h).size(), 1000u);
}

// Generation answers every element present at its start exactly once, and
// nothing twice, while insertions grow the table under it.
TEST_F(HashTest, GenerationDuringGrowthYieldsEachElementOnce) {
  std::mt19937_64 rng(12345);
  int grown_rounds = 0;
  const int rounds = GcScale > 1 ? 8 : 40;
  for (int round = 0; round < rounds; round++) {
    int type = round % 2 ? T_Table : T_Set;
    // The first eight rounds use sizes at the boundaries, such as 80 and 81 on either side of the
    // first doubling; later rounds draw sizes below 3000.
    word initial =
        std::vector<word>{0, 1, 15, 16, 80, 81, 300, 1500}[static_cast<size_t>(round % 8)];
    if (round >= 8) initial = static_cast<word>(rng() % 3000);
    initial /= GcScale > 1 ? 10 : 1;
    restart(100000, 100000);
    globals[0] = mk_blk(type == T_Table ? D_Table : D_Set, htab_make(type, 0, 0));
    std::set<word> start;
    while (static_cast<word>(start.size()) < initial) {
      word v = static_cast<word>(rng() % 1000000);
      // A repeated random value is refused by hinsert and not recorded, so start matches the table
      // exactly.
      if (hinsert(&globals[0], v)) start.insert(v);
    }
    // Start values stay below 1000000, so additions numbered from here cannot collide with them.
    word next_new = 2000000;
    std::multiset<word> produced;
    word mask0 = globals[0].vword.bptr->set.bucket_mask;
    hgen_state st;
    // Holds the current element across the insertions below, whose allocations may move it.
    tended<1> e;
    e.tend_ptr(0, htab_genfirst(globals[0].vword.bptr, &st));
    while (e.ptr(0)) {
      produced.insert(e.ptr(0)->selem.set_member.vword.integr);
      // New elements may be answered too, so the additions have a budget.
      int adds = static_cast<int>(rng() % (round < 20 ? 8 : 40));
      for (int a = 0; a < adds && next_new < 2000000 + (GcScale > 1 ? 1000 : 4000); a++)
        hinsert(&globals[0], next_new++);
      e.tend_ptr(0, htab_gennext(globals[0].vword.bptr, &st, e.ptr(0)));
    }
    for (word v : start) EXPECT_EQ(produced.count(v), 1u) << "round " << round << " value " << v;
    for (word v : produced)
      ASSERT_EQ(produced.count(v), 1u) << "round " << round << " twice: " << v;
    hcheck(globals[0].vword.bptr);
    // One doubling turns mask m into 2m + 1, so a larger mask means at least two: from 15, one
    // step gives 31 and two give 63.
    if (globals[0].vword.bptr->set.bucket_mask > 2 * mask0 + 1) grown_rounds++;
  }
  EXPECT_GT(grown_rounds, GcScale > 1 ? 1 : rounds / 2)
      << "most rounds grew more than once while generating";
}

TEST_F(HashTest, CopiedTableShrinksAndPointsAtItsOwnHeader) {
  // With 1024 buckets for three elements the copy has something to shrink; it stops at the 16
  // buckets of segment 0, although mask 15 is still above the count.
  globals[0] = mk_blk(D_Table, htab_make(T_Table, 1024, 0));
  globals[0].vword.bptr->table.default_value = mk_int(-1);
  for (word v : {5, 77, 1234}) ASSERT_TRUE(hinsert(&globals[0], v));
  ASSERT_EQ(globals[0].vword.bptr->set.bucket_mask, 1023);
  ASSERT_EQ(table_copy(&globals[0], &globals[1], 3), RC_OK);
  union block *src = globals[0].vword.bptr, *cp = globals[1].vword.bptr;
  EXPECT_NE(src, cp);
  EXPECT_EQ(cp->set.bucket_mask, 15) << "shrunk to 16 buckets";
  EXPECT_EQ(src->set.bucket_mask, 1023) << "the source is unchanged";
  EXPECT_EQ(cp->table.default_value.vword.integr, -1);
  // For a table, hcheck expects each chain to end at the header it was given, so a copied chain
  // that still ended at the source would fail here.
  EXPECT_EQ(hcheck(cp), (std::multiset<word>{5, 77, 1234}));
  EXPECT_EQ(hcheck(src), (std::multiset<word>{5, 77, 1234}));
  // Values were copied, and the elements are new blocks.
  for (word v : {5, 77, 1234}) {
    descrip k = mk_int(v);
    int f1, f2;
    union block **l1 = htab_lookup(src, &k, static_cast<word>(desc_hash(&k)), &f1);
    union block **l2 = htab_lookup(cp, &k, static_cast<word>(desc_hash(&k)), &f2);
    ASSERT_TRUE(f1 && f2);
    EXPECT_NE(*l1, *l2);
    EXPECT_EQ((*l2)->telem.entry_value.vword.integr, v * 10);
  }
}

TEST_F(HashTest, CopiedSetKeepsItsSizeAndOrder) {
  globals[0] = mk_blk(D_Set, htab_make(T_Set, 0, 0));
  for (word v = 0; v < 700; v++) ASSERT_TRUE(hinsert(&globals[0], v * 3));
  // 700 elements exceed 5 * 128 = 640 but not 1280, so the source has 256 buckets. Mask 255 is
  // below 700, which leaves nothing to shrink in the copy.
  ASSERT_EQ(set_copy(&globals[0], &globals[1], 700), RC_OK);
  EXPECT_EQ(globals[1].dword, D_Set);
  EXPECT_EQ(globals[1].vword.bptr->set.bucket_mask, globals[0].vword.bptr->set.bucket_mask);
  EXPECT_EQ(hcheck(globals[1].vword.bptr), hcheck(globals[0].vword.bptr));
  EXPECT_NE(globals[1].vword.bptr->set.serial_no, globals[0].vword.bptr->set.serial_no);
}

TEST_F(HashTest, TablesSurviveCollections) {
  restart(5000, 5000);
  globals[0] = mk_blk(D_Table, htab_make(T_Table, 0, 0));
  for (word v = 0; v < 3000 / GcScale; v++) {
    ASSERT_TRUE(hinsert(&globals[0], v));
    new_cset();  // garbage
  }
  // Without a collection during the loop, the member check below would prove nothing about
  // surviving one.
  EXPECT_GT(root_program->collblk, 0);
  EXPECT_EQ(hcheck(globals[0].vword.bptr).size(), static_cast<size_t>(3000 / GcScale));
}

// Elements that share hash numbers (three to a number) keep the generation
// exact across growth: a step that finds the table grown continues with the
// same hash number's successors before it records where it was.
TEST_F(HashTest, GenerationWithSharedHashNumbers) {
  for (int type : {T_Set, T_Table}) {
    restart(100000, 100000);
    globals[0] = mk_blk(type == T_Table ? D_Table : D_Set, htab_make(type, 0, 0));
    std::set<word> start;
    for (word v = 0; v < 240 / (GcScale > 1 ? 4 : 1); v++) {
      // The division is an integer one: 0, 1 and 2 get hash number 0, and 3, 4 and 5 get 7919.
      // Equal numbers share a bucket at any table size.
      ASSERT_TRUE(hinsert(&globals[0], v, v / 3 * 7919));
      start.insert(v);
    }
    std::multiset<word> produced;
    hgen_state st;
    tended<1> e;
    word next_new = 100000;
    e.tend_ptr(0, htab_genfirst(globals[0].vword.bptr, &st));
    while (e.ptr(0)) {
      produced.insert(e.ptr(0)->selem.set_member.vword.integr);
      for (int a = 0; a < 5 && next_new < 100000 + 1500 / (GcScale > 1 ? 4 : 1); a++, next_new++)
        hinsert(&globals[0], next_new, next_new / 3 * 7919);
      e.tend_ptr(0, htab_gennext(globals[0].vword.bptr, &st, e.ptr(0)));
    }
    // Elements added during the walk may be missed, but the next loop still forbids producing one
    // twice.
    for (word v : start) EXPECT_EQ(produced.count(v), 1u) << v;
    for (word v : produced) ASSERT_EQ(produced.count(v), 1u) << "twice: " << v;
    EXPECT_GE(globals[0].vword.bptr->set.bucket_mask, 63);
    hcheck(globals[0].vword.bptr);
  }
}
