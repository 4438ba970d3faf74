// Helpers for the hash-table tests: insertion with the built-ins' growth
// rule and a check of the chain invariants.
#pragma once
#include <set>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/values/hash.h"
#include "vm/values/rtsupport.h"

// Inserts the integer v into the set or table held by *s (table value v*10),
// under its own hash number or forced_hash; answers false when present.
inline bool hinsert(dptr s, word v, word forced_hash = -1) {
  tended<2> t;
  t[0] = *s;
  t[1] = mk_int(v);
  word h = forced_hash >= 0 ? forced_hash : static_cast<word>(desc_hash(&t[1]));
  int found;
  htab_lookup(t[0].vword.bptr, &t[1], h, &found);
  if (found) return false;
  union block *e;
  if (t[0].vword.bptr->title == T_Table) {
    e = reinterpret_cast<union block *>(new_tblelem());
    e->telem.hash = h;
    e->telem.entry_key = t[1];
    e->telem.entry_value = mk_int(v * 10);
  } else {
    e = reinterpret_cast<union block *>(new_setelem(&t[1], h));
  }
  if (e == nullptr) return false;
  // The allocation may have moved the table: look the link up again.
  union block **link = htab_lookup(t[0].vword.bptr, &t[1], h, &found);
  hbucket_insert(t[0].vword.bptr, e, link);
  if (htab_wants_growth(t[0].vword.bptr)) htab_grow(t[0].vword.bptr);
  *s = t[0];
  return true;
}

// Checks that every element sits in its bucket, chains are in hash order
// and end properly; answers the members (integers).
inline std::multiset<word> hcheck(union block *hdr) {
  std::multiset<word> members;
  b_sethdr &h = hdr->set;
  uword mask = static_cast<uword>(h.bucket_mask);
  union block *end = hdr->title == T_Table ? hdr : nullptr;
  for (uword b = 0; b <= mask; b++) {
    int k = hseg_index(b);
    EXPECT_NE(h.seg_dir[k], nullptr) << b;
    union block *e = h.seg_dir[k]->buckets[b & (segsize[k] - 1)];
    uword last = 0;
    while (helem(e)) {
      uword hn = static_cast<uword>(e->selem.hash);
      EXPECT_EQ(hn & mask, b);
      EXPECT_GE(hn, last);
      last = hn;
      members.insert(e->selem.set_member.vword.integr);
      e = e->selem.next;
    }
    EXPECT_EQ(e, end) << "chain end of bucket " << b;
  }
  EXPECT_EQ(static_cast<word>(members.size()), h.elem_count);
  return members;
}
