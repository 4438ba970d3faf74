// Descriptor words, type tests and the per-type block tables.
#include <gtest/gtest.h>

#include "vm/values/blocks.h"

// Pins the 64-bit descriptor words, the tests that classify them and the tables indexed by type
// code, so a changed bit or block layout shows up here. The top four bits give the class: bit 63
// is clear for a string, bit 62 marks a variable, bit 61 a type code and bit 60 a pointer. The low
// bits carry the type code, and the same code indexes blk_names, blk_size and the offset tables:
// D_Cset ends in 4, and entry 4 of the tables is the cset.
TEST(Descriptors, WordsHaveTheirFixedValues) {
  EXPECT_EQ(D_Null, 0xa000000000000000ULL);
  EXPECT_EQ(D_Integer, 0xa000000000000001ULL);
  EXPECT_EQ(D_Real, 0xa000000000000003ULL);
  EXPECT_EQ(D_Lrgint, 0xb000000000000002ULL);
  EXPECT_EQ(D_Cset, 0xb000000000000004ULL);
  EXPECT_EQ(D_File, 0xb000000000000005ULL);
  EXPECT_EQ(D_Proc, 0xb000000000000006ULL);
  EXPECT_EQ(D_Record, 0xb000000000000007ULL);
  EXPECT_EQ(D_List, 0xb000000000000008ULL);
  EXPECT_EQ(D_Set, 0xb00000000000000aULL);
  EXPECT_EQ(D_Table, 0xb00000000000000cULL);
  EXPECT_EQ(D_Refreshblk, 0xb000000000000011ULL);
  EXPECT_EQ(D_Coexpr, 0xb000000000000012ULL);
  EXPECT_EQ(D_Pattern, 0xb00000000000001aULL);
  EXPECT_EQ(D_Patelem, 0xb00000000000001bULL);
  EXPECT_EQ(D_Intarr, 0xb00000000000001dULL);
  EXPECT_EQ(D_Realarr, 0xb00000000000001eULL);
  // The top digit 0xd is binary 1101, a variable without a type code, which leaves the low bits
  // free to hold an offset.
  EXPECT_EQ(D_Var, 0xd000000000000000ULL);
  // From here the top digit 0xf sets the variable and the type bit together, so a trapped variable
  // still carries its code in the low bits (14 here).
  EXPECT_EQ(D_Tvtbl, 0xf00000000000000eULL);
  EXPECT_EQ(D_Tvsubs, 0xf000000000000010ULL);
  EXPECT_EQ(D_Kywdint, 0xf000000000000014ULL);
  EXPECT_EQ(D_Kywdpos, 0xf000000000000015ULL);
  EXPECT_EQ(D_Kywdsubj, 0xf000000000000016ULL);
  EXPECT_EQ(D_Kywdwin, 0xf000000000000017ULL);
  EXPECT_EQ(D_Kywdstr, 0xf000000000000018ULL);
  EXPECT_EQ(D_Kywdevent, 0xf000000000000019ULL);
  EXPECT_EQ(D_Tvmonitored, 0xf00000000000001cULL);
  // Equal to D_Null because the code of null is 0; D_Integer is the same word with code 1 in the
  // low bits.
  EXPECT_EQ(D_Typecode, 0xa000000000000000ULL);
  // 0x9 is binary 1001, with the variable and type bits both clear, so this word fails all five
  // class tests in the table below.
  EXPECT_EQ(D_Tended, 0x9000000000000000ULL);
  EXPECT_EQ(sizeof(descrip), 16u);
  EXPECT_EQ(sizeof(tend_desc), 32u);  // two header words and one slot
}

// Every descriptor word classified by the type tests.
TEST(Descriptors, TypeTestsClassifyEveryWord) {
  struct Row {
    uword dword;
    bool qual, typed, var, tvar, plainvar;
    // -1 stands for a word without a type code: strings, plain variables and D_Tended.
    int code;
  };
  // A trapped variable is both typed and var, and a plain variable is var without typed. The row
  // D_Var | 6 shows that a nonzero offset does not change the class.
  const Row rows[] = {
      {0, true, false, false, false, false, -1},  // empty string
      {5, true, false, false, false, false, -1},  // string of 5
      {D_Null, false, true, false, false, false, T_Null},
      {D_Integer, false, true, false, false, false, T_Integer},
      {D_Real, false, true, false, false, false, T_Real},
      {D_Lrgint, false, true, false, false, false, T_Lrgint},
      {D_Cset, false, true, false, false, false, T_Cset},
      {D_File, false, true, false, false, false, T_File},
      {D_Proc, false, true, false, false, false, T_Proc},
      {D_Record, false, true, false, false, false, T_Record},
      {D_List, false, true, false, false, false, T_List},
      {D_Set, false, true, false, false, false, T_Set},
      {D_Table, false, true, false, false, false, T_Table},
      {D_Refreshblk, false, true, false, false, false, T_Refreshblk},
      {D_Coexpr, false, true, false, false, false, T_Coexpr},
      {D_Pattern, false, true, false, false, false, T_Pattern},
      {D_Patelem, false, true, false, false, false, T_Patelem},
      {D_Intarr, false, true, false, false, false, T_Intarr},
      {D_Realarr, false, true, false, false, false, T_Realarr},
      {D_Var, false, false, true, false, true, -1},
      {D_Var | 6, false, false, true, false, true, -1},
      {D_Tvtbl, false, true, true, true, false, T_Tvtbl},
      {D_Tvsubs, false, true, true, true, false, T_Tvsubs},
      {D_Kywdint, false, true, true, true, false, T_Kywdint},
      {D_Kywdpos, false, true, true, true, false, T_Kywdpos},
      {D_Kywdsubj, false, true, true, true, false, T_Kywdsubj},
      {D_Kywdwin, false, true, true, true, false, T_Kywdwin},
      {D_Kywdstr, false, true, true, true, false, T_Kywdstr},
      {D_Kywdevent, false, true, true, true, false, T_Kywdevent},
      {D_Tvmonitored, false, true, true, true, false, T_Tvmonitored},
      {D_Tended, false, false, false, false, false, -1},
  };
  for (const Row &r : rows) {
    // The vword is 0 in each row, so the dword alone has to decide the answers.
    descrip d{r.dword, {0}};
    SCOPED_TRACE(testing::Message() << std::hex << r.dword);
    EXPECT_EQ(is_qual(d), r.qual);
    EXPECT_EQ(is_typed(d), r.typed);
    EXPECT_EQ(is_var(d), r.var);
    EXPECT_EQ(is_tvar(d), r.tvar);
    EXPECT_EQ(is_plainvar(d), r.plainvar);
    EXPECT_EQ(type_code(d), r.code);
    if (r.code >= 0) {
      EXPECT_TRUE(is_type(d, r.code));
    }
  }
  descrip var6{D_Var | 6, {0}};
  // The 6 in the low bits is read back as the offset, with the class bits masked away.
  EXPECT_EQ(var_offset(var6), 6u);
  // The exact type test ignores F_Ptr.
  descrip d{D_Typecode | T_Cset, {0}};
  // The word here is 0xa000000000000004, which differs from D_Cset in bit 60 alone.
  EXPECT_TRUE(is_type(d, T_Cset));
}

// Zero-filled storage reads as the empty string and not as null, because null needs the class bits
// of D_Null in its dword.
TEST(Descriptors, StaticDescriptors) {
  EXPECT_EQ(nulldesc.dword, D_Null);
  EXPECT_EQ(nulldesc.vword.integr, 0);
  EXPECT_TRUE(is_qual(emptystr));
  EXPECT_EQ(str_len(emptystr), 0);
  descrip zero{0, {0}};  // a dword of 0 is the empty string, whatever the vword
  EXPECT_TRUE(is_qual(zero));
  EXPECT_EQ(str_len(zero), 0);
}

// The per-type tables against the layouts: names, sizes, descriptor and
// pointer offsets in bytes, pointer counts.
TEST(BlockTables, AgreeWithTheLayouts) {
  struct Row {
    int code;
    const char *name;
    // A size of 0 marks blocks whose length varies, such as the record, and -1 marks codes with no
    // block size here. A descoff of 0 means no descriptors, and a ptroff of -1 no pointers. The
    // numbers must fit together: the set has 18 pointers from byte 48, and 48 + 18 * 8 = 192, its
    // size.
    int size, descoff, ptroff, ptrcount;
  };
  const Row rows[] = {
      {0, "illegal object", -1, 0, -1, -1},
      {1, "illegal object", -1, 0, -1, -1},
      {2, "large integer", 0, 0, -1, -1},
      {3, "real number", -1, 0, -1, -1},
      {4, "cset", 48, 0, -1, -1},
      {5, "file", 56, 40, -1, -1},
      {6, "procedure", 0, 56, -1, -1},
      {7, "record", 0, 48, 40, 1},
      {8, "list", 96, 0, 80, 2},
      {9, "list element", 0, 56, 16, 2},
      {10, "set", 192, 0, 48, 18},
      {11, "set element", 40, 24, 8, 1},
      {12, "table", 216, 192, 48, 18},
      {13, "table element", 56, 24, 8, 1},
      {14, "table element trapped variable", 56, 40, 8, 2},
      {15, "hash block", 0, 0, 16, 0},
      {16, "substring trapped variable", 40, 24, -1, -1},
      {17, "refresh block", 0, 120, -1, -1},
      {18, "co-expression", -1, 0, -1, -1},
      {19, "external block", 0, 0, -1, -1},
      {20, "integer keyword variable", -1, 0, -1, -1},
      {21, "&pos", -1, 0, -1, -1},
      {22, "&subject", -1, 0, -1, -1},
      {23, "illegal object", -1, 0, -1, -1},
      {24, "illegal object", -1, 0, -1, -1},
      {25, "illegal object", -1, 0, -1, -1},
      {26, "pattern", 32, 0, 24, 1},
      {27, "pattern element", 56, 40, 16, 1},
      {28, "monitor trapped variable", 32, 16, -1, -1},
      {29, "integer array", 0, 0, 16, 2},
      {30, "real array", 0, 0, 16, 2},
      {31, "cons", 24, 0, 8, 2},
  };
  // One row for each code from 0 to 31, so a new type code needs a new row as well.
  ASSERT_EQ(sizeof rows / sizeof rows[0], 32u);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_STREQ(blk_names[r.code], r.name);
    EXPECT_EQ(blk_size[r.code], r.size);
    EXPECT_EQ(blk_descoff[r.code], r.descoff);
    EXPECT_EQ(blk_ptroff[r.code], r.ptroff);
    EXPECT_EQ(blk_ptrcount[r.code], r.ptrcount);
  }
}

TEST(BlockTables, VariableSizes) {
  EXPECT_EQ(lrgint_size(1), 40u);  // 36 bytes of fixed fields + 4, rounded to 8
  EXPECT_EQ(lrgint_size(2), 48u);
  // The fields start at byte 48 and take 16 bytes each: 48 + 2 * 16 = 80.
  EXPECT_EQ(record_size(2), 80u);
  // The slots start at byte 56, so three of them end at 56 + 48 = 104.
  EXPECT_EQ(listelem_size(3), 104u);
  // Sixteen 8-byte pointers after a 16-byte header.
  EXPECT_EQ(hashseg_size(16), 144u);
  EXPECT_EQ(intarr_size(0), 40u);  // at least one element word
  EXPECT_EQ(intarr_size(3), 56u);
  // A record's field i is word 6 + 2i.
  EXPECT_EQ(offsetof(b_record, fields) / 8, 6u);
}
