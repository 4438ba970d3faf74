// Segmented hash tables of sets and tables.
//
// Growth adds one segment as large as all existing ones and splits each old
// bucket's chain into the bucket itself and its partner in the new segment
// (by the new mask bit), keeping both in hash order; nothing else moves.
// Shrinking is the reverse merge. A generation notices growth by the mask:
// it then records, for every segment made since, how far it had come (the
// old mask and the hash number it had reached), and skips in those
// segments exactly the buckets and elements it had answered before.
//
// Every routine that allocates keeps the header (and any element it holds)
// tended: a collection may move them.
#include "vm/values/hash.h"

#include <bit>
#include <cstring>

#include "vm/values/errors.h"
#include "vm/values/order.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

extern "C" {

const uword segsize[20] = {16,     16,     32,     64,      128,     256,    512,
                           1024,   2048,   4096,   8192,    16384,   32768,  65536,
                           131072, 262144, 524288, 1048576, 2097152, 4194304};

}  // extern "C"

namespace {

inline b_sethdr &hdr_of(union block *b) { return b->set; }
inline uword ehash(const union block *e) { return static_cast<uword>(e->selem.hash); }
inline union block *&enext(union block *e) { return e->selem.next; }
// The key of a set element or table element (both at the same offset).
inline dptr ekey(union block *e) { return &e->selem.set_member; }

// The end marker of a chain of this header.
inline union block *chain_end(union block *hdr) { return hdr->title == T_Table ? hdr : nullptr; }

// The bucket slot of bucket index b.
inline union block **bucket_slot(union block *hdr, uword b) {
  int k = hseg_index(b);
  return &hdr_of(hdr).seg_dir[k]->buckets[b & (segsize[k] - 1)];
}

// Merges the ordered chains *a and *b into *a, ending it with end.
void merge_chains(union block **a, union block *b, union block *end) {
  union block *x = *a;
  union block **tail = a;
  while (helem(x) || helem(b)) {
    if (!helem(b) || (helem(x) && ehash(x) <= ehash(b))) {
      *tail = x;
      tail = &enext(x);
      x = enext(x);
    } else {
      *tail = b;
      tail = &enext(b);
      b = enext(b);
    }
  }
  *tail = end;
}

uword mul_or_max(uword a, uword b) {
  uword r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX / 2 : r;
}

}  // namespace

extern "C" {

// Buckets below 32768 take the bit width of b / 16 (0 for 0-15, 1 for 16-31,
// 2 for 32-63, ...); above, the bit width of b / 8192 plus 9 is the same
// figure, so one bit-width computation serves every bucket.
int hseg_index(uword b) { return static_cast<int>(std::bit_width(b >> 4)); }

union block **hbucket_addr(union block *hdr, uword h) {
  return bucket_slot(hdr, h & static_cast<uword>(hdr_of(hdr).bucket_mask));
}

union block *htab_make(int type, uword buckets, uword elements) {
  uword target = buckets ? buckets : elements / 5 + (elements % 5 != 0);
  int k = 17;
  uword sum = 0;
  for (int i = 0; i <= 16; i++) {
    sum += segsize[i];
    if (sum >= target) {
      k = i;
      break;
    }
  }
  bool table = type == T_Table;
  uword nb = uword(16) << k;
  uword need = mul_or_max(table ? 56 : 40, elements);
  uword fixed =
      8 * (nb + 2 * static_cast<uword>(k) + 2) + (table ? sizeof(b_table) : sizeof(b_sethdr));
  need = need > UINT64_MAX / 2 - fixed ? UINT64_MAX / 2 : need + fixed;
  program_routines &r = rt();
  if (r.region_reserve(
          Blocks, static_cast<word>(need > static_cast<uword>(INT64_MAX) ? INT64_MAX : need)) ==
      nullptr)
    return nullptr;
  tended<1> t;
  union block *h = r.new_settable(table ? T_Table : T_Set);
  if (h == nullptr) return nullptr;
  t.tend_ptr(0, h);
  for (int i = k; i >= 0; i--) {
    b_hashseg *seg = r.new_hashseg(segsize[i]);
    if (seg == nullptr) return nullptr;
    hdr_of(t.ptr(0)).seg_dir[i] = seg;
  }
  h = t.ptr(0);
  if (table)
    for (int i = 0; i <= k; i++)
      for (uword j = 0; j < segsize[i]; j++) hdr_of(h).seg_dir[i]->buckets[j] = h;
  hdr_of(h).bucket_mask = static_cast<word>(nb - 1);
  if (table) h->table.changes = 0;
  return h;
}

union block **htab_find(union block *hdr, dptr key, word hash, int *found, word *visited) {
  uword h = static_cast<uword>(hash);
  union block **link = hbucket_addr(hdr, h);
  *found = 0;
  *visited = 0;
  for (union block *e = *link; helem(e); e = *link) {
    ++*visited;
    if (ehash(e) > h) break;
    if (ehash(e) == h && equiv(ekey(e), key)) {
      *found = 1;
      break;
    }
    link = &enext(e);
  }
  return link;
}

union block **htab_lookup(union block *hdr, dptr key, word hash, int *found) {
  word visited;
  union block **link = htab_find(hdr, key, hash, found, &visited);
  rt_report_int(E_HashLookup, visited);
  return link;
}

void hbucket_insert(union block *hdr, union block *e, union block **link) {
  hdr_of(hdr).elem_count++;
  htab_changed(hdr);
  enext(e) = *link;  // the link always holds an element or the chain's end
  *link = e;
}

int htab_wants_growth(const union block *hdr) {
  const b_sethdr &h = hdr->set;
  return h.elem_count > 5 * h.bucket_mask + 5 && h.seg_dir[HSegs - 1] == nullptr;
}

void htab_grow(union block *hdr) {
  if (hdr_of(hdr).seg_dir[HSegs - 1]) return;
  uword n = static_cast<uword>(hdr_of(hdr).bucket_mask) + 1;
  rt_report_int(E_HashGrow, static_cast<word>(n));
  tended<1> t;
  t.tend_ptr(0, hdr);
  b_hashseg *seg = rt().new_hashseg(n);
  if (seg == nullptr) return;
  hdr = t.ptr(0);
  union block *end = chain_end(hdr);
  if (end)
    for (uword j = 0; j < n; j++) seg->buckets[j] = end;
  for (uword i = 0; i < n; i++) {
    union block **keep = bucket_slot(hdr, i);
    union block **move = &seg->buckets[i];
    union block *e = *keep;
    while (helem(e)) {
      union block *next = enext(e);
      if (ehash(e) & n) {
        *move = e;
        move = &enext(e);
      } else {
        *keep = e;
        keep = &enext(e);
      }
      e = next;
    }
    *keep = end;
    *move = end;
  }
  hdr_of(hdr).seg_dir[hseg_index(n)] = seg;
  hdr_of(hdr).bucket_mask = static_cast<word>(2 * n - 1);
  htab_changed(hdr);
}

void htab_shrink(union block *hdr) {
  b_sethdr &h = hdr_of(hdr);
  union block *end = chain_end(hdr);
  while (h.seg_dir[1] && h.bucket_mask >= h.elem_count) {
    uword n = (static_cast<uword>(h.bucket_mask) + 1) / 2;  // buckets that remain
    int last = hseg_index(n);
    b_hashseg *seg = h.seg_dir[last];
    h.seg_dir[last] = nullptr;
    h.bucket_mask = static_cast<word>(n - 1);
    for (uword i = 0; i < n; i++) merge_chains(bucket_slot(hdr, i), seg->buckets[i], end);
    htab_changed(hdr);
  }
}

union block *htab_genfirst(union block *hdr, hgen_state *s) {
  s->segnum = 0;
  s->slotnum = -1;
  s->mask = hdr_of(hdr).bucket_mask;
  for (int i = 0; i < HSegs; i++) s->sgmask[i] = s->sghash[i] = 0;
  return htab_gennext(hdr, s, nullptr);
}

union block *htab_gennext(union block *hdr, hgen_state *s, union block *e) {
  b_sethdr &h = hdr_of(hdr);
  if (helem(e) && h.bucket_mask != s->mask) {
    // The table grew since the last step.
    uword b = ehash(e);
    union block *nx = enext(e);
    if (helem(nx) && ehash(nx) == b) return nx;
    for (int sg = 1; sg < HSegs; sg++)
      if ((uword(16) << (sg - 1)) > static_cast<uword>(s->mask)) {
        s->sgmask[sg] = s->mask;
        s->sghash[sg] = static_cast<word>(b);
      }
    s->mask = h.bucket_mask;
    e = h.seg_dir[s->segnum]->buckets[s->slotnum];
    while (helem(e) && ehash(e) <= b) e = enext(e);
  } else if (helem(e)) {
    e = enext(e);
  }
  while (!helem(e)) {
    if (s->slotnum + 1 < static_cast<word>(segsize[s->segnum])) {
      s->slotnum++;
    } else {
      s->segnum++;
      s->slotnum = 0;
    }
    if (s->segnum >= HSegs || h.seg_dir[s->segnum] == nullptr) return nullptr;
    uword slot = static_cast<uword>(s->slotnum);
    e = h.seg_dir[s->segnum]->buckets[slot];
    for (int r = s->segnum; r > 0 && s->sgmask[r] != 0; r--) {
      uword m = static_cast<uword>(s->sgmask[r]);
      uword c = static_cast<uword>(s->sghash[r]);
      if ((slot & m) < (c & m)) {
        e = nullptr;  // the whole bucket was answered before the growth
        break;
      }
      if ((slot & m) == (c & m))
        while (helem(e) && ehash(e) <= c) e = enext(e);
    }
  }
  return e;
}

}  // extern "C"

namespace {

// The copy of a set or table (htab_copy).
int htab_copy(dptr src, dptr dst, uword n, bool report) {
  tended<3> t;  // 0 the source, 1 the copy, 2 the source element being copied
  t[0] = *src;
  bool table = t[0].vword.bptr->title == T_Table;
  uword mask = static_cast<uword>(hdr_of(t[0].vword.bptr).bucket_mask);
  union block *c = htab_make(table ? T_Table : T_Set, mask + 1, n);
  if (c == nullptr) return RC_ERROR;
  t.tend_ptr(1, c);
  {
    b_sethdr &ch = hdr_of(c), &sh = hdr_of(t[0].vword.bptr);
    ch.elem_count = sh.elem_count;
    ch.bucket_mask = sh.bucket_mask;
    if (table) c->table.default_value = t[0].vword.bptr->table.default_value;
  }
  program_routines &r = rt();
  for (uword b = 0; b <= mask; b++) {
    union block *e = *bucket_slot(t[0].vword.bptr, b);
    tended<1> prev;  // the last copied element of this bucket
    while (helem(e)) {
      t.tend_ptr(2, e);
      union block *ne;
      if (table) {
        ne = reinterpret_cast<union block *>(r.new_tblelem());
        if (ne == nullptr) return RC_ERROR;
        e = t.ptr(2);
        ne->telem.title = e->telem.title;
        ne->telem.hash = e->telem.hash;
        ne->telem.entry_key = e->telem.entry_key;
        ne->telem.entry_value = e->telem.entry_value;
      } else {
        ne = reinterpret_cast<union block *>(r.new_setelem(&e->selem.set_member, e->selem.hash));
        if (ne == nullptr) return RC_ERROR;
        e = t.ptr(2);
      }
      union block *cp = t.ptr(1);
      if (prev.ptr(0))
        enext(prev.ptr(0)) = ne;
      else
        *bucket_slot(cp, b) = ne;
      enext(ne) = chain_end(cp);
      prev.tend_ptr(0, ne);
      e = enext(e);
    }
  }
  c = t.ptr(1);
  b_sethdr &ch = hdr_of(c);
  if (ch.seg_dir[1] && ch.bucket_mask >= ch.elem_count) htab_shrink(c);
  *dst = mk_blk(table ? D_Table : D_Set, c);
  if (report) ev_report(cur_program, table ? E_Tcreate : E_Screate, dst);
  return RC_OK;
}

}  // namespace

extern "C" {

int set_copy(dptr src, dptr dst, uword n) { return htab_copy(src, dst, n, false); }
int table_copy(dptr src, dptr dst, uword n) { return htab_copy(src, dst, n, false); }
int ev_set_copy(dptr src, dptr dst, uword n) { return htab_copy(src, dst, n, true); }
int ev_table_copy(dptr src, dptr dst, uword n) { return htab_copy(src, dst, n, true); }

}  // extern "C"
