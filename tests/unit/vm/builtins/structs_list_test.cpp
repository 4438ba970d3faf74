// The list end operations (list_append, list_take_first, list_push_front)
// and the set and table helpers (set_add_member, table_add_pairs): element
// order, the closed block chain, growth, and survival of collections.
#include <gtest/gtest.h>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/builtins/flist.h"
#include "vm/builtins/ftables.h"
#include "vm/values/hash.h"
#include "vm/values/rtsupport.h"

namespace {

class StructsList : public GcTest {
 protected:
  // The chain from first_blk through next_blk ends at the header, and
  // prev_blk leads back; the used counts add up to elem_count.
  static void expect_closed_chain(descrip L) {
    b_listhdr *h = &L.vword.bptr->list;
    // The header block closes the ring: the walk ends on reaching it again, and the first element
    // block must point back to it.
    union block *hb = L.vword.bptr;
    union block *prev = hb;
    word total = 0;
    int blocks = 0;
    for (union block *b = h->first_blk; b != hb; b = b->lelem.next_blk) {
      ASSERT_EQ(b->title, T_Listelem);
      EXPECT_EQ(b->lelem.prev_blk, prev);
      total += b->lelem.used_count;
      prev = b;
      // The bound ends the walk if damaged links form a loop that never reaches the header.
      ASSERT_LT(++blocks, 100000);
    }
    EXPECT_EQ(prev, h->last_blk);
    EXPECT_EQ(total, h->elem_count);
  }
};

TEST_F(StructsList, QueueKeepsOrderAcrossBlocksAndCollections) {
  // The stress build divides the length by GcScale because collections are far more frequent
  // there; with a scale of 1, n is 2020.
  const int n = 2000 / GcScale + 20;
  tended<2> t;
  // The list and the value in hand stay in tended slots, and the block is reached through t[0]
  // afresh each time, since a collection may move it.
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(new_list(0, 8)));
  for (int i = 1; i <= n; i++) {
    t[1] = mk_int(i);
    list_append(&t[0], &t[1]);
  }
  gc_collect(Blocks);
  expect_closed_chain(t[0]);
  EXPECT_EQ(t[0].vword.bptr->list.elem_count, n);
  // Take half from the front, push some at the front, then drain.
  for (int i = 1; i <= n / 2; i++) {
    ASSERT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 1);
    ASSERT_EQ(t[1].vword.integr, i);
  }
  // Pushing 0, -1, up to -29 leaves -29 at the front, so the drain below counts i down from 29
  // before it meets the rest of the queue at n / 2 + 1.
  for (int i = 0; i < 30; i++) {
    t[1] = mk_int(-i);
    ASSERT_NE(list_push_front(&t[0], &t[1]), nullptr);
  }
  gc_collect(Blocks);
  expect_closed_chain(t[0]);
  for (int i = 29; i >= 0; i--) {
    ASSERT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 1);
    ASSERT_EQ(t[1].vword.integr, -i);
  }
  for (int i = n / 2 + 1; i <= n; i++) {
    ASSERT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 1);
    ASSERT_EQ(t[1].vword.integr, i);
  }
  // 99 was never put in the list, so finding it afterwards shows that the failed take wrote
  // nothing.
  t[1] = mk_int(99);
  EXPECT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 0);
  EXPECT_EQ(t[1].vword.integr, 99);  // untouched when empty
  // Adding again after emptying: the remaining block is used first.
  t[1] = mk_int(7);
  list_append(&t[0], &t[1]);
  expect_closed_chain(t[0]);
  ASSERT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 1);
  EXPECT_EQ(t[1].vword.integr, 7);
}

TEST_F(StructsList, PushFrontUnpacksArrayBackedList) {
  tended<2> t;
  b_intarr *arr = new_intarray(3);
  for (int i = 0; i < 3; i++) arr->elems[i] = 10 + i;
  t[0] = mk_blk(
      D_List, reinterpret_cast<union block *>(alclisthdr(3, reinterpret_cast<union block *>(arr))));
  t[1] = mk_int(9);
  ASSERT_NE(list_push_front(&t[0], &t[1]), nullptr);
  // A non-null last_blk shows that the push turned the array into element blocks, which the chain
  // walk needs.
  ASSERT_NE(t[0].vword.bptr->list.last_blk, nullptr);
  expect_closed_chain(t[0]);
  for (int want : {9, 10, 11, 12}) {
    ASSERT_EQ(list_take_first(&t[0].vword.bptr->list, &t[1]), 1);
    // The array held bare machine integers, so each must come back as a full integer descriptor.
    EXPECT_EQ(t[1].dword, D_Integer);
    EXPECT_EQ(t[1].vword.integr, want);
  }
}

TEST_F(StructsList, SetAddMemberGrowsAndKeepsOneCopy) {
  const int n = 3000 / GcScale + 100;
  tended<2> t;
  t[0] = mk_blk(D_Set, htab_make(T_Set, 0, 0));
  word mask0 = t[0].vword.bptr->set.bucket_mask;
  // The second round adds the same n members again; the call still returns 1, but the count must
  // stay at n.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < n; i++) {
      t[1] = mk_int(i);
      ASSERT_EQ(set_add_member(&t[0], &t[1]), 1);
    }
  EXPECT_EQ(t[0].vword.bptr->set.elem_count, n);
  EXPECT_GT(t[0].vword.bptr->set.bucket_mask, mask0);
  // With bucket_mask + 1 buckets, this allows at most five members per bucket on average; a mask
  // of 1023, for example, allows 5120.
  EXPECT_LE(t[0].vword.bptr->set.elem_count, 5 * t[0].vword.bptr->set.bucket_mask + 5);
  // The loop goes one past the last member: n was never added and must not be found.
  for (int i = 0; i <= n; i++) {
    t[1] = mk_int(i);
    int found = 0;
    htab_lookup(t[0].vword.bptr, &t[1], static_cast<word>(desc_hash(&t[1])), &found);
    EXPECT_EQ(found != 0, i < n) << i;
  }
}

TEST_F(StructsList, TableAddPairsReplacesAndPadsWithNull) {
  tended<6> t;
  t[0] = mk_blk(D_Table, htab_make(T_Table, 0, 0));
  t[1] = mk_int(1);
  t[2] = mk_int(10);
  t[3] = mk_int(1);
  t[4] = mk_int(20);
  t[5] = mk_int(2);  // a last key without a value
  // The five descriptors from t[1] on read as 1 with 10, 1 with 20, and 2 alone. The later pair
  // replaces the value of key 1, so two elements remain.
  ASSERT_EQ(table_add_pairs(&t[0], 5, &t[1]), 0);
  EXPECT_EQ(t[0].vword.bptr->table.elem_count, 2);
  auto value_of = [&](int k) {
    descrip key = mk_int(k);
    int found = 0;
    union block **link =
        htab_lookup(t[0].vword.bptr, &key, static_cast<word>(desc_hash(&key)), &found);
    // A missing key also yields nulldesc below, so without this check the null test for key 2
    // would pass even if the key had not been added.
    EXPECT_NE(found, 0);
    return found ? (*link)->telem.entry_value : nulldesc;
  };
  EXPECT_EQ(value_of(1).vword.integr, 20);
  EXPECT_TRUE(is_null(value_of(2)));
}

}  // namespace
