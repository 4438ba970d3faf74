// Cset and set operators: ~x, and x -- y, x ** y, x ++ y on two csets, two
// sets or two tables.
#include <cstring>
#include <utility>

#include "vm/builtins/routines.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

enum class setop { diff, inter, unite };

bool present(dptr s, dptr key, word h) {
  int found = 0;
  htab_lookup(s->vword.bptr, key, h, &found);
  return found != 0;
}

// Inserts key (and value, for a table) with hash h into the set or table in
// *res unless the key is there. All pointers must be tended. 1, or 0 with
// the pending error set.
int add_hashed(dptr res, dptr key, dptr val, word h) {
  union block *e;
  if (res->dword == D_Set) {
    e = reinterpret_cast<union block *>(rt().new_setelem(key, h));
  } else {
    e = reinterpret_cast<union block *>(rt().new_tblelem());
    if (e) {
      e->telem.hash = h;
      e->telem.entry_key = *key;
      e->telem.entry_value = *val;
    }
  }
  if (!e) return 0;
  int found = 0;
  union block **link = htab_lookup(res->vword.bptr, key, h, &found);
  if (!found) hbucket_insert(res->vword.bptr, e, link);
  return 1;
}

// Copies into *res the elements of *src for which `keep` holds (the key's
// presence in *other equals want).
int filter_into(dptr res, dptr src, dptr other, bool want) {
  tended<3> t;  // the element answered last, its key, its value
  hgen_state st;
  union block *e = htab_genfirst(src->vword.bptr, &st);
  while (e != nullptr) {
    t.tend_ptr(0, e);
    bool set = e->title == T_Setelem;
    t[1] = set ? e->selem.set_member : e->telem.entry_key;
    t[2] = set ? nulldesc : e->telem.entry_value;
    word h = set ? e->selem.hash : e->telem.hash;
    if (present(other, &t[1], h) == want && !add_hashed(res, &t[1], &t[2], h)) return 0;
    e = htab_gennext(src->vword.bptr, &st, t.ptr(0));
  }
  return 1;
}

int structural(dptr a, setop op) {
  bool set = a[1].dword == D_Set;
  int type = set ? T_Set : T_Table;
  tended<1> r;
  word nx = a[1].vword.bptr->set.elem_count, ny = a[2].vword.bptr->set.elem_count;
  if (op == setop::unite) {
    dptr big = &a[1], small = &a[2];
    if (set && nx < ny) std::swap(big, small);
    uword n = static_cast<uword>(small->vword.bptr->set.elem_count);
    int rc = set ? set_copy(big, &r[0], n) : table_copy(big, &r[0], n);
    if (rc != RC_OK || !filter_into(&r[0], small, &r[0], false)) return rt_raise(0, nullptr);
    union block *h = r[0].vword.bptr;
    if (h->set.elem_count > 5 * (h->set.bucket_mask + 1) && h->set.seg_dir[HSegs - 1] == nullptr)
      htab_grow(h);
    a[0] = r[0];
    return A_Continue;
  }
  word expected = op == setop::diff ? nx : (nx < ny ? nx : ny);
  union block *h = htab_make(type, 0, static_cast<uword>(expected));
  if (!h) return rt_raise(0, nullptr);
  if (!set) h->table.default_value = nulldesc;  // no default of its own
  r[0] = mk_blk(set ? D_Set : D_Table, h);
  int ok;
  if (op == setop::diff)
    ok = filter_into(&r[0], &a[1], &a[2], false);
  else if (set && ny < nx)
    ok = filter_into(&r[0], &a[2], &a[1], true);
  else
    ok = filter_into(&r[0], &a[1], &a[2], true);
  if (!ok) return rt_raise(0, nullptr);
  h = r[0].vword.bptr;
  if (h->set.seg_dir[1] != nullptr && h->set.bucket_mask + 1 > h->set.elem_count) htab_shrink(h);
  rt_report(set ? E_Screate : E_Tcreate, &r[0]);
  a[0] = r[0];
  return A_Continue;
}

int cset_or_structural(dptr a, setop op) {
  if ((a[1].dword == D_Set && a[2].dword == D_Set) ||
      (a[1].dword == D_Table && a[2].dword == D_Table))
    return structural(a, op);
  uint32_t bits[2][8];
  for (int i = 0; i < 2; i++) {
    b_cset buf;
    descrip c;
    if (!rt().cnv_tcset(&buf, &a[i + 1], &c)) return rt_raise(120, &a[i + 1]);
    std::memcpy(bits[i], c.vword.bptr->cset.member_bits, sizeof bits[i]);
  }
  b_cset *r = rt().new_cset();
  if (!r) return rt_raise(0, nullptr);
  for (int w = 0; w < 8; w++) {
    uint32_t x = bits[0][w], y = bits[1][w];
    r->member_bits[w] = op == setop::diff ? (x & ~y) : op == setop::inter ? (x & y) : (x | y);
  }
  r->member_count = -1;
  a[0] = mk_blk(D_Cset, reinterpret_cast<union block *>(r));
  return A_Continue;
}

}  // namespace

extern "C" {

int o_diff(dptr a) { return cset_or_structural(a, setop::diff); }
int o_inter(dptr a) { return cset_or_structural(a, setop::inter); }
int o_unions(dptr a) { return cset_or_structural(a, setop::unite); }

int o_compl(dptr a) {
  b_cset buf;
  descrip c;
  if (!rt().cnv_tcset(&buf, &a[1], &c)) return rt_raise(104, &a[1]);
  uint32_t bits[8];
  std::memcpy(bits, c.vword.bptr->cset.member_bits, sizeof bits);
  b_cset *r = rt().new_cset();
  if (!r) return rt_raise(0, nullptr);
  for (int w = 0; w < 8; w++) r->member_bits[w] = ~bits[w];
  r->member_count = -1;
  a[0] = mk_blk(D_Cset, reinterpret_cast<union block *>(r));
  return A_Continue;
}

}  // extern "C"
