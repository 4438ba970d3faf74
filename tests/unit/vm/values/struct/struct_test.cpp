// List sections and slot copies, array-backed lists, run-time record
// constructors and the event value filter.
#include <string>
#include <vector>

#include "tests/unit/vm/values/struct/hashutil.h"
#include "vm/values/struct.h"

// Checks list operations against lists whose block layout is set by hand, then the cache of record
// constructors and the event value filter. two_block_list gives an ordinary list that wraps inside
// its first block and continues in a second, while real_array gives one backed by a single array
// block. The tests run an operation into a slot of globals[], then compare block titles and links
// directly or flatten the result with ints. In that flattened form reals appear times ten, so an
// expected 30 stands for 3.0 and 3 for an integer.
class StructTest : public GcTest {
 protected:
  // A list of 1..n in two element blocks; the first is used circularly
  // (its slots hold 3, 4, 1, 2), the second holds the rest.
  descrip two_block_list(word n) {
    // n must be at least 4, since n - 4 becomes the unsigned size of the second block; with n = 4
    // that block is empty.
    tended<1> t;
    b_listhdr *h = new_list(0, 4);
    t[0] = mk_blk(D_List, reinterpret_cast<block *>(h));
    b_listelem *e2 = new_listelem(static_cast<uword>(n - 4), 0, n - 4);
    // new_listelem may have moved the header, so it is read again from the tended descriptor
    // before any field is set.
    h = &t[0].vword.bptr->list;
    b_listelem *e1 = &h->first_blk->lelem;
    // Element 1 sits in slot 2, and the order wraps after slot 3: elements 3 and 4 are in slots 0
    // and 1.
    e1->first_used = 2;
    e1->used_count = 4;
    e1->slots[2] = mk_int(1);
    e1->slots[3] = mk_int(2);
    e1->slots[0] = mk_int(3);
    e1->slots[1] = mk_int(4);
    for (word k = 0; k < n - 4; k++) e2->slots[k] = mk_int(5 + k);
    e1->next_blk = reinterpret_cast<block *>(e2);
    e2->prev_blk = reinterpret_cast<block *>(e1);
    // The chain closes on the header instead of a null pointer.
    e2->next_blk = reinterpret_cast<block *>(h);
    h->last_blk = reinterpret_cast<block *>(e2);
    h->elem_count = n;
    return t[0];
  }
  static std::vector<word> ints(const descrip &list) {
    std::vector<word> out;
    union block *h = list.vword.bptr;
    word n = h->list.elem_count;
    std::vector<descrip> d(static_cast<size_t>(n));
    descrip l = list;
    // The end position is exclusive, so n + 1 takes in the last element.
    cpslots(&l, d.data(), 1, n + 1);
    for (auto &x : d)
      out.push_back(is_real(x) ? static_cast<word>(x.vword.realval * 10) : x.vword.integr);
    return out;
  }
  descrip real_array(std::vector<double> v) {
    tended<1> t;
    b_realarr *a = alcrealarray(v.size());
    for (size_t k = 0; k < v.size(); k++) a->elems[k] = v[k];
    // The array is filled and tended before alclisthdr allocates, because that call may move it;
    // the header then receives the current address.
    t.tend_ptr(0, reinterpret_cast<block *>(a));
    b_listhdr *h = alclisthdr(v.size(), t.ptr(0));
    return mk_blk(D_List, reinterpret_cast<block *>(h));
  }
};

// Sections run from i up to but not including j. 2:4 crosses the wrap from slot 3 to slot 0, 3:7
// crosses into the second block, and 6:6 is empty.
TEST_F(StructTest, SectionsAcrossBlocks) {
  globals[0] = two_block_list(10);
  EXPECT_EQ(ints(globals[0]), (std::vector<word>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  struct {
    word i, j;
    std::vector<word> want;
  } cases[] = {
      {1, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {2, 4, {2, 3}},
      {3, 7, {3, 4, 5, 6}},
      {5, 11, {5, 6, 7, 8, 9, 10}},
      {4, 5, {4}},
      {6, 6, {}},
  };
  for (auto &c : cases) {
    ASSERT_EQ(list_section(&globals[0], &globals[1], c.i, c.j), RC_OK);
    EXPECT_EQ(ints(globals[1]), c.want) << c.i << ":" << c.j;
    b_listelem *e = &globals[1].vword.bptr->list.first_blk->lelem;
    // A section gets exactly as many slots as it has elements, except that an empty one still gets
    // 8 so that it can take elements.
    EXPECT_EQ(e->slot_count, c.i == c.j ? 8 : c.j - c.i);
  }
  EXPECT_EQ(root_program->list_ser, 8) << "the list and its six sections took serial numbers";
}

TEST_F(StructTest, ArraySections) {
  globals[0] = real_array({1.5, 2.5, 3.5, 4.5, 5.5});
  ASSERT_EQ(realarray_section(&globals[0], &globals[1], 2, 5), RC_OK);
  union block *a = globals[1].vword.bptr->list.first_blk;
  ASSERT_EQ(a->title, T_Realarr);
  EXPECT_EQ(globals[1].vword.bptr->list.elem_count, 3);
  // An array-backed list hangs its one array on first_blk and leaves last_blk null.
  EXPECT_EQ(globals[1].vword.bptr->list.last_blk, nullptr);
  // The section's array must point back at the new list header, not at the source's.
  EXPECT_EQ(a->realarr.list_hdr, &globals[1].vword.bptr->list);
  EXPECT_EQ(a->realarr.elems[0], 2.5);
  EXPECT_EQ(a->realarr.elems[2], 4.5);

  // An integer array from list_build, then a section of it.
  globals[2] = two_block_list(6);
  // All six elements are integers, so list_build answers an integer array.
  ASSERT_EQ(list_build(&globals[3], &globals[2]), RC_OK);
  ASSERT_EQ(globals[3].vword.bptr->list.first_blk->title, T_Intarr);
  ASSERT_EQ(intarray_section(&globals[3], &globals[4], 3, 6), RC_OK);
  EXPECT_EQ(ints(globals[4]), (std::vector<word>{3, 4, 5}));
}

TEST_F(StructTest, ListBuildKeepsMixedListsAsTheyAre) {
  tended<1> t;
  t[0] = two_block_list(5);
  // One real among integers rules out both array kinds.
  t[0].vword.bptr->list.last_blk->lelem.slots[0] = mk_real(0.5);  // element 5
  ASSERT_EQ(list_build(&globals[0], &t[0]), RC_OK);
  EXPECT_EQ(globals[0].vword.bptr, t[0].vword.bptr) << "abandoned: the list itself";
  // All reals: a real array.
  globals[1] = real_array({0.25, 0.5});
  // Unpacking first gives list_build an ordinary list of reals to convert.
  ASSERT_EQ(array_unpack(&globals[1]), RC_OK);
  ASSERT_EQ(list_build(&globals[2], &globals[1]), RC_OK);
  EXPECT_EQ(globals[2].vword.bptr->list.first_blk->title, T_Realarr);
  EXPECT_EQ(globals[2].vword.bptr->list.first_blk->realarr.elems[1], 0.5);
}

TEST_F(StructTest, UnpackTurnsAnArrayIntoElements) {
  globals[0] = real_array({1.0, 2.0, 3.0});
  ASSERT_EQ(array_unpack(&globals[0]), RC_OK);
  union block *h = globals[0].vword.bptr;
  ASSERT_EQ(h->list.first_blk->title, T_Listelem);
  EXPECT_EQ(h->list.first_blk, h->list.last_blk);
  EXPECT_EQ(h->list.first_blk->lelem.prev_blk, h);
  EXPECT_EQ(ints(globals[0]), (std::vector<word>{10, 20, 30}));
  EXPECT_EQ(array_unpack(&globals[0]), RC_OK) << "already ordinary";
  descrip notalist = mk_int(3);
  EXPECT_EQ(array_unpack(&notalist), RC_ERROR);
}

TEST_F(StructTest, ArraySectionConverts) {
  globals[0] = two_block_list(6);
  globals[0].vword.bptr->list.last_blk->lelem.slots[0] = str("2.5");  // element 5
  // With 0 as the last argument the result holds reals: 3, 4 and the string "2.5" become 3.0, 4.0
  // and 2.5, which ints shows as 30, 40 and 25.
  ASSERT_EQ(array_section(&globals[0], &globals[1], 3, 6, 0), RC_OK);
  EXPECT_EQ(ints(globals[1]), (std::vector<word>{30, 40, 25}));
  ASSERT_EQ(array_section(&globals[0], &globals[2], 1, 4, 1), RC_OK);
  EXPECT_EQ(globals[2].vword.bptr->list.elem_count, 3);
  globals[0].vword.bptr->list.last_blk->lelem.slots[0] = str("abc");
  // "abc" has no numeric value, so the whole section fails with an error.
  EXPECT_EQ(array_section(&globals[0], &globals[3], 3, 6, 0), RC_ERROR);
  // From an integer array.
  globals[5] = two_block_list(4);
  ASSERT_EQ(list_build(&globals[4], &globals[5]), RC_OK);
  ASSERT_EQ(array_section(&globals[4], &globals[6], 2, 4, 0), RC_OK);
  EXPECT_EQ(ints(globals[6]), (std::vector<word>{20, 30}));
  // From descriptors that are not a list.
  descrip args[3] = {mk_int(7), mk_real(1.5), mk_int(9)};
  // When the first descriptor is no list, the pointer is taken as the start of a run of
  // descriptors, and 1:4 covers all three.
  ASSERT_EQ(array_section(args, &globals[7], 1, 4, 0), RC_OK);
  EXPECT_EQ(ints(globals[7]), (std::vector<word>{70, 15, 90}));
}

// A constructor is found again by its name and its fields in order: x, y twice gives the same
// block, while y, x gives another.
TEST_F(StructTest, RecordConstructorsAreCached) {
  descrip name = mk_str("point", 5);
  descrip xy[2] = {mk_str("x", 1), mk_str("y", 1)};
  descrip yx[2] = {mk_str("y", 1), mk_str("x", 1)};
  b_proc *a = recctor_byfields(&name, xy, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(recctor_byfields(&name, xy, 2), a);
  b_proc *b = recctor_byfields(&name, yx, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->title, T_Proc);
  EXPECT_EQ(a->bsize, 88 + 32);
  EXPECT_EQ(a->param_count, 2);
  EXPECT_EQ(a->local_count, -2);
  EXPECT_EQ(a->static_count, -1);
  EXPECT_EQ(a->first_static, 1);
  EXPECT_EQ(std::string(str_loc(a->proc_name)), "point");
  EXPECT_EQ(std::string(str_loc(a->local_names[1])), "y");
  EXPECT_EQ(recctor_byfields(&name, xy, -1), nullptr);
  // A count beyond the table's capacity grows it.
  std::vector<descrip> many(40, mk_str("f", 1));
  b_proc *big = recctor_byfields(&name, many.data(), 40);
  ASSERT_NE(big, nullptr);
  // Forty fields need a capacity of at least 41, one more than the field count, as counts start at
  // 0.
  EXPECT_GE(root_program->rec_ctor_cap, 41);
  // Growing the cache must keep earlier constructors at their addresses.
  EXPECT_EQ(recctor_byfields(&name, xy, 2), a);
  // Zero fields make a valid constructor; a negative count, tried above, gives null.
  b_proc *none = recctor_byfields(&name, xy, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->param_count, 0);
  free_rec_ctors(root_program);
  EXPECT_EQ(root_program->rec_ctors, nullptr);
}

TEST_F(StructTest, EventValueFilter) {
  descrip v = mk_int(42);
  EXPECT_EQ(ev_valuefilter(root_program, 7, &v), RC_ERROR) << "no mask";
  // The mask: 7 -> {42}, 8 -> 80 (not a set).
  globals[0] = mk_blk(D_Table, htab_make(T_Table, 0, 0));
  globals[1] = mk_blk(D_Set, htab_make(T_Set, 0, 0));
  ASSERT_TRUE(hinsert(&globals[1], 42));
  // hinsert stores v * 10 as the table value, so key 7 starts with 70 and key 8 keeps 80, which
  // serves as the value that is not a set. The entry for 7 is overwritten with the set below.
  ASSERT_TRUE(hinsert(&globals[0], 7));
  ASSERT_TRUE(hinsert(&globals[0], 8));
  descrip k = mk_int(7);
  int found;
  union block **l =
      htab_lookup(globals[0].vword.bptr, &k, static_cast<word>(desc_hash(&k)), &found);
  ASSERT_TRUE(found);
  (*l)->telem.entry_value = globals[1];
  root_program->valuemask = globals[0];
  descrip other = mk_int(43);
  // An event code with a set admits just its members, a code without an entry (9) admits any
  // value, and an entry that is not a set is an error.
  struct {
    int code;
    dptr value;
    int want;
  } cases[] = {
      {7, &v, RC_OK},
      {7, &other, RC_FAIL},
      {9, &v, RC_OK},
      {8, &v, RC_ERROR},
  };
  for (auto &c : cases) EXPECT_EQ(ev_valuefilter(root_program, c.code, c.value), c.want) << c.code;
  EXPECT_EQ(ev_valuefilter_admits(root_program, 7, &other), 0);
  EXPECT_EQ(ev_valuefilter_admits(root_program, 7, &v), 1);
  root_program->valuemask = nulldesc;
}
