// The per-type tables of the blocks, made from the block layouts, and the
// static null and empty-string descriptors.
#include "vm/values/blocks.h"

extern "C" {

const descrip nulldesc = {D_Null, {0}};
static char empty_chars[1] = "";
// The first word is the length, 0, and the pointer still names real storage, so the address of an
// empty string is not null.
const descrip emptystr = {0, {.sptr = empty_chars}};

// offsetof and sizeof give an unsigned type, while the tables hold int because they use -1 as a
// mark.
#define OFF(T, f) static_cast<int>(offsetof(T, f))
#define SZ(T) static_cast<int>(sizeof(T))

// The position in the list is the type code, here and in the four tables below, so a new type
// needs its entry at the same index in all five. A forgotten entry still compiles: the later ones
// move down by one and the last becomes null (0 in the int tables).
const char *const blk_names[MaxType + 1] = {
    "illegal object",                  // 0 null
    "illegal object",                  // 1 integer
    "large integer",                   // 2
    "real number",                     // 3
    "cset",                            // 4
    "file",                            // 5
    "procedure",                       // 6
    "record",                          // 7
    "list",                            // 8
    "list element",                    // 9
    "set",                             // 10
    "set element",                     // 11
    "table",                           // 12
    "table element",                   // 13
    "table element trapped variable",  // 14
    "hash block",                      // 15
    "substring trapped variable",      // 16
    "refresh block",                   // 17
    "co-expression",                   // 18
    "external block",                  // 19
    "integer keyword variable",        // 20
    "&pos",                            // 21
    "&subject",                        // 22
    "illegal object",                  // 23
    "illegal object",                  // 24
    "illegal object",                  // 25
    "pattern",                         // 26
    "pattern element",                 // 27
    "monitor trapped variable",        // 28
    "integer array",                   // 29
    "real array",                      // 30
    "cons",                            // 31
};

// block_size takes a positive entry as the size and otherwise reads bsize. A type marked -1 would
// therefore also be sent to bsize, so it must not be asked about.
const int blk_size[MaxType + 1] = {
    -1,
    -1,
    0,
    -1,
    SZ(b_cset),
    SZ(b_fileblk),
    0,
    0,
    SZ(b_listhdr),
    0,
    SZ(b_sethdr),
    SZ(b_setelem),
    SZ(b_table),
    SZ(b_tblelem),
    SZ(b_tetv),
    0,
    SZ(b_sstv),
    0,
    -1,
    0,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    SZ(b_patblk),
    SZ(b_patelem),
    SZ(b_monitoredtv),
    0,
    0,
    SZ(b_conscell),
};

// Offset 0 is the title of a block, which is why 0 can mean that there are no descriptors. A table
// element starts at 24 and ends at 56, which gives two descriptors of 16 bytes, key and value.
const int blk_descoff[MaxType + 1] = {
    0,
    0,
    0,
    0,
    0,
    OFF(b_fileblk, open_name),
    OFF(b_proc, proc_name),
    OFF(b_record, fields),
    0,
    OFF(b_listelem, slots),
    0,
    OFF(b_setelem, set_member),
    OFF(b_table, default_value),
    OFF(b_tblelem, entry_key),
    OFF(b_tetv, entry_key),
    0,
    OFF(b_sstv, strvar),
    OFF(b_refreshblk, saved_values),
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    OFF(b_patelem, param),
    OFF(b_monitoredtv, var),
    0,
    0,
    0,
};

// Works together with blk_ptrcount: the pointers of a block must lie side by side from this offset
// on. For a list header that is offset 80 with 2 words, first_blk and last_blk.
const int blk_ptroff[MaxType + 1] = {
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    OFF(b_record, recdesc),
    OFF(b_listhdr, first_blk),
    OFF(b_listelem, prev_blk),
    OFF(b_sethdr, seg_dir),
    OFF(b_setelem, next),
    OFF(b_table, seg_dir),
    OFF(b_tblelem, next),
    OFF(b_tetv, tv_table),
    OFF(b_hashseg, buckets),
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    OFF(b_patblk, first_elem),
    OFF(b_patelem, next_elem),
    -1,
    OFF(b_intarr, list_hdr),
    OFF(b_realarr, list_hdr),
    OFF(b_conscell, data),
};

// Adding a pointer field next to the others needs a higher count here. The 0 at index 15 is the
// hash segment, whose bucket count follows from its bsize.
const int blk_ptrcount[MaxType + 1] = {
    -1, -1, -1, -1, -1, -1, -1, 1,  2,  2,  HSegs, 1, HSegs, 1, 2, 0,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1,     1, -1,    2, 2, 2,
};

#undef OFF
#undef SZ

}  // extern "C"
