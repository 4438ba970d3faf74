// The segmented hash tables of sets and tables: bucket addressing, ordered
// chains, lookup, insertion, growth and shrinking, generation that stays
// correct while the table grows, and copying.
//
// A set or table header has a directory of 18 segment pointers. Segment 0
// holds buckets 0-15, segment k (k >= 1) buckets 16*2^(k-1) to 16*2^k - 1,
// so segments 0..k hold 16*2^k buckets and the mask is that number less 1.
// Each bucket holds a chain of elements in increasing order of hash
// number. A set chain ends in null; a table chain ends in a pointer to the
// table's own header (an empty table bucket holds that pointer too), so a
// walk stops at null or at a block whose title is T_Table.
#pragma once
#include <cstdint>

#include "vm/values/blocks.h"

extern "C" {

// Segment sizes; sets and tables use the first 18 (HSegs).
extern const uword segsize[20];

// The segment that holds bucket b (b at most the largest mask).
int hseg_index(uword b);
// The address of the bucket slot of hash number h under the header's mask.
union block **hbucket_addr(union block *hdr, uword h);
// True when e is an element (not the end of a chain).
inline bool helem(const union block *e) { return e != nullptr && e->title != T_Table; }

// A table's chains changed (an element went in or out, the table grew or
// shrank): what trapped variables kept of it no longer holds. Nothing for a
// set, whose header has no count.
inline void htab_changed(union block *hdr) {
  if (hdr->title == T_Table) hdr->table.changes++;
}

// What a table-element trapped variable keeps of its last look-up, so that
// `t[k] op:= v` walks the chain once: the element found (found), or the
// element after which the key goes (null: the head of its bucket), and the
// table's change count then. tvtbl_forget for a new variable (whose block
// holds whatever the region held) and for a dbm file's.
inline void tvtbl_forget(b_tetv *tv) {
  tv->tv_place = nullptr;
  tv->tv_stamp = 0;
}
inline void tvtbl_keep(b_tetv *tv, union block *place, bool found) {
  tv->tv_place = place;
  tv->tv_stamp = ((tv->tv_table->table.changes + 1) << 1) | (found ? 1 : 0);
}
// True when what tv keeps still describes its table; *found then tells
// whether tv_place is the key's element.
inline bool tvtbl_kept(const b_tetv *tv, bool *found) {
  uword s = tv->tv_stamp;  // checked first: a dbm file's variable keeps nothing
  if (s == 0 || (s >> 1) != tv->tv_table->table.changes + 1) return false;
  *found = (s & 1) != 0;
  return true;
}

// A new empty set (T_Set) or table (T_Table) sized for `buckets` buckets,
// or when that is 0 for elements / 5 rounded up. Null with a pending error.
union block *htab_make(int type, uword buckets, uword elements);
// The link that holds the element with this key and hash (found = 1), or
// the link before which such an element goes (found = 0).
union block **htab_lookup(union block *hdr, dptr key, word hash, int *found);
// The same without the monitoring report; visited gets the number of
// elements looked at.
union block **htab_find(union block *hdr, dptr key, word hash, int *found, word *visited);
// Adds one to the element count and inserts element e at link.
void hbucket_insert(union block *hdr, union block *e, union block **link);
// True when, after an insertion, the table should grow (count above
// 5 * mask + 5 and the last segment still unused).
int htab_wants_growth(const union block *hdr);
// Doubles the bucket count unless all 18 segments are in use; a failed
// segment allocation leaves the table as it was (pending error set).
void htab_grow(union block *hdr);
// Halves the bucket count while there are two segments or more and the
// mask is at least the element count.
void htab_shrink(union block *hdr);

// The state of one generation over a set or table.
struct hgen_state {
  int32_t segnum;
  word slotnum;        // -1 before the first step
  word mask;           // the mask seen at the last step
  word sgmask[HSegs];  // per segment: the mask when growth was noticed (0: none)
  word sghash[HSegs];  // and the hash number reached then
};
// The first element of a generation, or null when the table is empty.
union block *htab_genfirst(union block *hdr, hgen_state *s);
// The element after prev (the element answered last), or null at the end.
// Every element present when the generation started is answered exactly
// once, however often the table grows meanwhile.
union block *htab_gennext(union block *hdr, hgen_state *s, union block *prev);

// Copies of a set or table, with room reserved for n elements: RC_OK with
// the copy in *dst, RC_ERROR on allocation failure (pending error set). The
// event twins report E_Screate or E_Tcreate with the copy.
int set_copy(dptr src, dptr dst, uword n);
int table_copy(dptr src, dptr dst, uword n);
int ev_set_copy(dptr src, dptr dst, uword n);
int ev_table_copy(dptr src, dptr dst, uword n);

}  // extern "C"
