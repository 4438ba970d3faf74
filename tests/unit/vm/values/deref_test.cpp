// Dereferencing and the names of variables.
#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/deref.h"
#include "vm/values/hash.h"
#include "vm/values/rtsupport.h"
#include "vm/values/vmexit.h"

// Follows variables of each tested sort to their values with deref and asks get_name what they are
// called. Before each test the fixture hangs two named globals on root_program and builds a block
// called point, which the records are made from; names such as count and record point_1.y come
// from these. Tables are filled through the same hash lookup that their trapped variables depend
// on. Cases that end in a run-time error leave the process, so they run in a child, and where the
// message matters its error output goes to a file that is read afterwards.
class DerefTest : public VmTest {
 protected:
  b_proc *point = nullptr;
  descrip globals[2];
  descrip gnames[2];

  void SetUp() override {
    VmTest::SetUp();
    // local_names is the trailing array of the block, so the size is the offset of the array plus
    // room for the two names stored below.
    size_t size = offsetof(b_proc, local_names) + 2 * sizeof(descrip);
    point = static_cast<b_proc *>(calloc(1, size));
    point->title = T_Proc;
    point->param_count = 2;
    point->local_count = -2;
    point->first_static = 1;
    point->proc_name = mk_str("point", 5);
    point->local_names[0] = mk_str("x", 1);
    point->local_names[1] = mk_str("y", 1);
    globals[0] = mk_int(1);
    globals[1] = emptystr;
    gnames[0] = mk_str("count", 5);
    gnames[1] = mk_str("s", 1);
    root_program->globals = globals;
    // The end pointers stand one past the last entry. globals and gnames run in parallel, so a
    // variable's index in one gives its name in the other.
    root_program->eglobals = globals + 2;
    root_program->gnames = gnames;
    root_program->egnames = gnames + 2;
    root_program->n_globals = 2;
  }
  void TearDown() override {
    free(point);
    VmTest::TearDown();
  }
  descrip value(descrip v) {
    descrip out;
    deref(&v, &out);
    return out;
  }
  // Checks the returned code as well as the text, since a failing lookup still delivers a
  // description such as (temp).
  std::string name(descrip v, int want_kind) {
    descrip out;
    EXPECT_EQ(get_name(&v, &out), want_kind);
    return text(out);
  }
  // A table with one segment of 16 buckets, each chain ending in the header.
  block *table() {
    block *t = new_settable(T_Table);
    b_hashseg *seg = new_hashseg(16);
    // An empty bucket holds the table itself and not null, so code that reads a bucket directly
    // must check the title before taking it for an element.
    for (auto &b : seg->buckets) b = t;
    t->table.seg_dir[0] = seg;
    t->table.bucket_mask = 15;
    // No test stores -1, so reading it shows that the default was used.
    t->table.default_value = mk_int(-1);
    t->table.changes = 0;
    return t;
  }
  void insert(block *t, descrip key, descrip val) {
    b_tblelem *e = new_tblelem();
    e->hash = static_cast<word>(desc_hash(&key));
    e->entry_key = key;
    e->entry_value = val;
    int found;
    word visited;
    // The search yields the link at which the new element belongs. Whether the key was found is
    // not looked at, so callers must insert only absent keys.
    block **link = htab_find(t, &e->entry_key, e->hash, &found, &visited);
    hbucket_insert(t, reinterpret_cast<block *>(e), link);
  }
  // A new trapped variable for key of table td, keeping nothing yet.
  descrip tvtbl(dptr td, dptr key, word hash) {
    b_tetv *tv = new_tvtbl(td, key, hash);
    tvtbl_forget(tv);
    return mk_blk(D_Tvtbl, reinterpret_cast<block *>(tv));
  }
};

TEST_F(DerefTest, NonVariablesAreCopied) {
  descrip s = str("abc");
  EXPECT_EQ(text(value(s)), "abc");
  EXPECT_EQ(value(mk_int(4)).vword.integr, 4);
}

TEST_F(DerefTest, PlainVariables) {
  descrip cell = str("held");
  EXPECT_EQ(text(value(mk_var(&cell))), "held");
  b_record *r = alcrecd(2, point);
  r->fields[1] = mk_int(9);
  // Offsets into a block count words from its start: the fields begin at word 6 and each
  // descriptor takes two, so 6 + 2 is fields[1].
  EXPECT_EQ(value(mk_blkvar(reinterpret_cast<block *>(r), 6 + 2)).vword.integr, 9);
  b_intarr *ia = new_intarray(2);
  ia->elems[1] = -5;
  // Array elements are bare words with no type word, so elems[1] is at 4 + 1, and deref has to
  // supply D_Integer itself.
  descrip iv = value(mk_blkvar(reinterpret_cast<block *>(ia), 4 + 1));
  EXPECT_EQ(iv.dword, D_Integer);
  EXPECT_EQ(iv.vword.integr, -5);
  b_realarr *ra = alcrealarray(1);
  ra->elems[0] = 2.5;
  descrip rv = value(mk_blkvar(reinterpret_cast<block *>(ra), 4));
  EXPECT_EQ(rv.dword, D_Real);
  EXPECT_EQ(rv.vword.realval, 2.5);
}

TEST_F(DerefTest, TableElements) {
  block *t = table();
  descrip td = mk_blk(D_Table, t);
  descrip key = str("k");
  word h = static_cast<word>(desc_hash(&key));
  descrip tv = tvtbl(&td, &key, h);
  EXPECT_EQ(value(tv).vword.integr, -1) << "an absent key gives the default";
  descrip same = str("k");  // an equal key in other characters
  insert(t, same, mk_int(42));
  // The same trapped variable gave the default a moment ago, so the lookup must be made again and
  // the default not kept.
  EXPECT_EQ(value(tv).vword.integr, 42);
  descrip real0 = mk_real(0.0), realm0 = mk_real(-0.0);
  insert(t, real0, mk_int(7));
  // The two zeros differ in their bits, and the hash used here is that of -0.0, so hashing and key
  // comparison must both treat them as equal.
  descrip tv2 = tvtbl(&td, &realm0, static_cast<word>(desc_hash(&realm0)));
  EXPECT_EQ(value(tv2).vword.integr, 7) << "-0.0 finds the key 0.0";
}

TEST_F(DerefTest, Substrings) {
  descrip whole = str("hello");
  descrip var = mk_var(&whole);
  // The arguments are length 3 and start 2, counted from 1, so hello gives ell.
  descrip sub = mk_blk(D_Tvsubs, reinterpret_cast<block *>(new_tvsubs(3, 2, &var)));
  EXPECT_EQ(text(value(sub)), "ell");
  whole = str("he");
  // The error ends the process, so it happens in a child. Status 99 marks a failed redirection and
  // cannot be mistaken for the expected 1.
  EXPECT_EXIT(
      {
        if (!freopen("/dev/null", "w", stderr)) _exit(99);
        descrip o;
        deref(&sub, &o);
      },
      ::testing::ExitedWithCode(1), "");
  whole = mk_int(3);
  std::string p = temp_path("subs");
  EXPECT_EXIT(
      {
        if (!freopen(p.c_str(), "w", stderr)) _exit(99);
        root_program->kywd_err = mk_int(3);
        descrip o;
        deref(&sub, &o);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(slurp(p), "\nRun-time error 103 in startup code\nstring expected\noffending value: 3\n")
      << "&error never turns it into failure";
  remove(p.c_str());
}

// The substring needs characters 2 to 4, but the variable holds only two. Unlike error 103, this
// report has no line for an offending value.
TEST_F(DerefTest, ShortenedSubstringIs205) {
  descrip whole = str("ab");
  descrip var = mk_var(&whole);
  descrip sub = mk_blk(D_Tvsubs, reinterpret_cast<block *>(new_tvsubs(3, 2, &var)));
  std::string p = temp_path("subs205");
  EXPECT_EXIT(
      {
        if (!freopen(p.c_str(), "w", stderr)) _exit(99);
        descrip o;
        deref(&sub, &o);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(slurp(p), "\nRun-time error 205 in startup code\ninvalid value\n");
  remove(p.c_str());
}

TEST_F(DerefTest, Keywords) {
  roottstate.k_pos = mk_int(3);
  roottstate.k_subject = str("subj");
  root_program->kywd_trc = mk_int(-1);
  root_program->kywd_err = mk_int(2);
  k_dump = mk_int(1);
  descrip pos = {D_Kywdpos, {.descptr = &roottstate.k_pos}};
  descrip subj = {D_Kywdsubj, {.descptr = &roottstate.k_subject}};
  // &trace, &error and &dump share the type word D_Kywdint, so only the address of the cell tells
  // their names apart.
  descrip trc = {D_Kywdint, {.descptr = &root_program->kywd_trc}};
  descrip err = {D_Kywdint, {.descptr = &root_program->kywd_err}};
  descrip dmp = {D_Kywdint, {.descptr = &k_dump}};
  EXPECT_EQ(value(pos).vword.integr, 3);
  EXPECT_EQ(text(value(subj)), "subj");
  EXPECT_EQ(value(trc).vword.integr, -1);
  EXPECT_EQ(value(err).vword.integr, 2);
  EXPECT_EQ(value(dmp).vword.integr, 1);
  EXPECT_EQ(name(pos, RC_OK), "&pos");
  EXPECT_EQ(name(subj, RC_OK), "&subject");
  EXPECT_EQ(name(trc, RC_OK), "&trace");
  EXPECT_EQ(name(err, RC_OK), "&error");
  EXPECT_EQ(name(dmp, RC_OK), "&dump");
  // Put back so that the 1 set above does not reach later tests.
  k_dump = mk_int(0);
}

TEST_F(DerefTest, Names) {
  EXPECT_EQ(name(mk_var(&globals[0]), 0), "count");
  descrip temp = mk_int(1);
  EXPECT_EQ(name(mk_var(&temp), RC_FAIL), "(temp)");
  EXPECT_EQ(name(mk_int(1), RC_FAIL), "(non-variable)");

  b_listhdr *h = new_list(3, 4);
  // The byte offset of the slots is divided by 8 to get words, and 2 * 2 skips two descriptors of
  // two words each, landing on the third slot.
  descrip third = mk_blkvar(h->first_blk, offsetof(b_listelem, slots) / 8 + 2 * 2);
  EXPECT_EQ(name(third, RC_OK), "list_1[3]");
  // The element number is counted from the first used slot: slot 2 was 2 - 0 + 1 = 3 and becomes 2
  // - 1 + 1 = 2.
  h->first_blk->lelem.first_used = 1;  // circular slots: slot 2 is now element 2
  EXPECT_EQ(name(third, RC_OK), "list_1[2]");

  b_record *r = alcrecd(2, point);
  EXPECT_EQ(name(mk_blkvar(reinterpret_cast<block *>(r), 6 + 2), RC_OK), "record point_1.y");

  globals[1] = str("hello");
  descrip var = mk_var(&globals[1]);
  descrip sub = mk_blk(D_Tvsubs, reinterpret_cast<block *>(new_tvsubs(2, 2, &var)));
  // The name gives start and end positions, the end being start plus length: 2 + 2 = 4.
  EXPECT_EQ(name(sub, RC_OK), "s[2:4]");

  block *t = table();
  descrip td = mk_blk(D_Table, t), key = str("k");
  descrip tv = tvtbl(&td, &key, 0);
  // The key is not in the table; the name is made from the table and the key alone, with a string
  // key shown in quotes.
  EXPECT_EQ(name(tv, RC_OK), "table_1[\"k\"]");
  insert(t, mk_int(5), str("five"));
  descrip five = mk_int(5);
  // The table has only this one element, so it heads its chain and can be read straight from the
  // bucket.
  block *found = t->table.seg_dir[0]->buckets[desc_hash(&five) & 15];
  ASSERT_EQ(found->title, T_Tblelem);
  descrip valvar = mk_blkvar(found, offsetof(b_tblelem, entry_value) / 8);
  EXPECT_EQ(name(valvar, RC_OK), "table_1[5]") << "a variable into an element names its table";
  EXPECT_EQ(text(value(valvar)), "five");
  descrip cs = mk_blk(D_Cset, reinterpret_cast<block *>(new_cset()));
  // A cset block has no part that is a variable, so the name falls back to a general word and the
  // lookup fails.
  EXPECT_EQ(name(mk_blkvar(cs.vword.bptr, 2), RC_FAIL), "(struct)");
}
