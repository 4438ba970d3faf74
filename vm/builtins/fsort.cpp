// sort and sortf: a new list of the members of a structure in the value
// order. The members are gathered into one element block and sorted there
// with value_sort; the comparators order a NaN after every other number
// (and equal to another NaN), so that the order is consistent.
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/order.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/struct.h"

namespace {

bool is_num(const descrip &d) { return is_integer(d) || is_real(d) || is_type(d, T_Lrgint); }
bool is_nan(const descrip &d) { return is_real(d) && std::isnan(d.vword.realval); }

// sort_compare with NaN placed after every other number.
int value_cmp_total(dptr a, dptr b) {
  bool na = is_nan(*a), nb = is_nan(*b);
  if ((na || nb) && is_num(*a) && is_num(*b)) return na == nb ? 0 : na ? 1 : -1;
  return sort_compare(a, b);
}

int cmp_whole(dptr a, dptr b, void *) { return value_cmp_total(a, b); }

// Element i (1-based, within the size) of an ordinary list, or null when
// it has none; never allocates.
dptr list_elem(b_listhdr *h, word i) {
  word k = i - 1;
  for (union block *b = h->first_blk; b && b->title == T_Listelem; b = b->lelem.next_blk) {
    if (k < b->lelem.used_count)
      return &b->lelem.slots[(b->lelem.first_used + k) % b->lelem.slot_count];
    k -= b->lelem.used_count;
  }
  return nullptr;
}

// The selected field of v into *out: true, or false when v has none. The
// element of an array-backed list is boxed; nothing allocates.
bool sortf_field(dptr v, word i, descrip *out) {
  dptr f = nullptr;
  if (is_type(*v, T_Record)) {
    b_record *r = &v->vword.bptr->record;
    word n = r->recdesc->param_count;
    word p = norm_pos(i, n);
    if (p == RC_NOCNV || p > n) return false;
    f = &r->fields[p - 1];
  } else if (is_type(*v, T_List)) {
    b_listhdr *h = &v->vword.bptr->list;
    word p = norm_pos(i, h->elem_count);
    if (p == RC_NOCNV || p > h->elem_count) return false;
    union block *b = h->first_blk;
    if (h->last_blk == nullptr && b && b->title == T_Intarr) {
      *out = mk_int(b->intarr.elems[p - 1]);
      return true;
    }
    if (h->last_blk == nullptr && b && b->title == T_Realarr) {
      *out = mk_real(b->realarr.elems[p - 1]);
      return true;
    }
    f = list_elem(h, p);
  }
  if (f == nullptr) return false;
  *out = *f;
  return true;
}

int sortf_cmp(dptr a, dptr b, void *ctx) {
  word i = *static_cast<word *>(ctx);
  if (type_code(*a) == type_code(*b) && (is_type(*a, T_Record) || is_type(*a, T_List))) {
    descrip va, vb;
    bool fa = sortf_field(a, i, &va), fb = sortf_field(b, i, &vb);
    if (fa && !fb) return 1;
    if (fb && !fa) return -1;
    if (fa && fb) {
      int c = value_cmp_total(&va, &vb);
      if (c) return c;
    }
  }
  return value_cmp_total(a, b);
}

// Pairs [key, value] by key (ctx 0) or by value (ctx 1).
int pair_cmp(dptr a, dptr b, void *ctx) {
  word which = *static_cast<word *>(ctx);
  dptr ea = list_elem(&a->vword.bptr->list, which + 1),
       eb = list_elem(&b->vword.bptr->list, which + 1);
  return value_cmp_total(ea, eb);
}

// The slots of a list made by new_list or a section: one element block.
dptr slots_of(dptr l, word *n) {
  b_listhdr *h = &l->vword.bptr->list;
  *n = h->elem_count;
  return h->first_blk->lelem.slots + h->first_blk->lelem.first_used;
}

// Gathers the members of a list, set or record into a new list in *out:
// 1, or 0 after the pending error was raised.
int gather(dptr x, dptr out) {
  if (is_type(*x, T_List)) {
    if (rt().list_section(x, out, 1, x->vword.bptr->list.elem_count + 1) != RC_OK) {
      err_msg(0, nullptr);
      return 0;
    }
    return 1;
  }
  if (is_type(*x, T_Set)) {
    if (!set_to_list(x, out)) {
      err_msg(0, nullptr);
      return 0;
    }
    return 1;
  }
  word n = x->vword.bptr->record.recdesc->param_count;
  b_listhdr *h = rt().new_list(n, static_cast<uword>(n ? n : 1));
  if (!h) {
    err_msg(0, nullptr);
    return 0;
  }
  b_record *r = &x->vword.bptr->record;  // after the allocation
  for (word k = 0; k < n; k++) h->first_blk->lelem.slots[k] = r->fields[k];
  *out = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return 1;
}

void report_sorted(dptr result) { rt_report(E_Lcreate, result); }

// The entries of a table, in the order of its directory: segments in
// order, buckets of a segment from the last to the first.
template <typename F>
void each_entry(b_table *t, F f) {
  for (int s = 0; s < HSegs && t->seg_dir[s]; s++) {
    b_hashseg *hs = t->seg_dir[s];
    word nb = (hs->bsize - static_cast<word>(offsetof(b_hashseg, buckets))) /
              static_cast<word>(sizeof(void *));
    for (word k = nb - 1; k >= 0; k--)
      for (union block *e = hs->buckets[k]; helem(e); e = e->telem.next) f(&e->telem);
  }
}

int sort_table(dptr a, int64_t i) {
  word n = a[1].vword.bptr->table.elem_count;
  if (i <= 2) {
    // The result and its pairs are made first, the result held in a[0]
    // (the collector updates it); the table is then walked without any
    // allocation, filling the pairs in place. Both are made of nulls: a
    // collection while the pairs are made marks the result's slots and the
    // pairs made so far.
    b_listhdr *h = rt().new_list_nulls(n, static_cast<uword>(n ? n : 1));
    if (!h) return rt_raise(0, nullptr);
    a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
    for (word k = 0; k < n; k++) {
      b_listhdr *p = rt().new_list_nulls(2, 2);
      if (!p) return rt_raise(0, nullptr);
      a[0].vword.bptr->list.first_blk->lelem.slots[k] =
          mk_blk(D_List, reinterpret_cast<union block *>(p));
    }
    dptr slots = a[0].vword.bptr->list.first_blk->lelem.slots;
    word k = 0;
    each_entry(&a[1].vword.bptr->table, [&](b_tblelem *e) {
      if (k >= n) return;
      dptr pair = slots[k++].vword.bptr->list.first_blk->lelem.slots;
      pair[0] = e->entry_key;
      pair[1] = e->entry_value;
    });
    word which = i - 1;
    value_sort(slots, n, pair_cmp, &which);
  } else {
    word m;
    if (__builtin_mul_overflow(n, word(2), &m)) return rt_raise(307, nullptr);
    b_listhdr *h = rt().new_list(m, static_cast<uword>(m ? m : 1));
    if (!h) return rt_raise(0, nullptr);
    dptr slots = h->first_blk->lelem.slots;
    word k = 0;
    each_entry(&a[1].vword.bptr->table, [&](b_tblelem *e) {
      slots[k++] = e->entry_key;
      slots[k++] = e->entry_value;
    });
    a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
    // The pairs are sorted as units: value_sort orders their indices (on
    // the C heap), and the pairs are then laid out in that order.
    word n2 = n;
    descrip *tmp =
        static_cast<descrip *>(malloc(static_cast<size_t>(n2 ? n2 : 1) * sizeof(descrip) * 3));
    if (!tmp) return rt_raise(307, nullptr);
    struct ctx_t {
      dptr slots;
      word off;
    } ctx{slots, i == 3 ? 0 : 1};
    for (word p = 0; p < n2; p++) tmp[p] = mk_int(p);
    value_sort(
        tmp, n2,
        [](dptr x, dptr y, void *c) {
          ctx_t *cx = static_cast<ctx_t *>(c);
          return value_cmp_total(&cx->slots[2 * x->vword.integr + cx->off],
                                 &cx->slots[2 * y->vword.integr + cx->off]);
        },
        &ctx);
    descrip *copy = tmp + n2;
    for (word p = 0; p < n2; p++) {
      word from = tmp[p].vword.integr;
      copy[2 * p] = slots[2 * from];
      copy[2 * p + 1] = slots[2 * from + 1];
    }
    for (word p = 0; p < 2 * n2; p++) slots[p] = copy[p];
    free(tmp);
  }
  report_sorted(&a[0]);
  return A_Continue;
}

}  // namespace

extern "C" {

int f_sort(dptr a) {
  if (is_type(a[1], T_Table)) {
    int64_t i;
    if (!def_c_int(&a[2], 1, &i)) return rt_raise(101, &a[2]);
    if (i < 1 || i > 4) return rt_raise(205, &a[2]);
    return sort_table(a, i);
  }
  if (!is_type(a[1], T_List) && !is_type(a[1], T_Set) && !is_type(a[1], T_Record)) {
    return rt_raise(115, &a[1]);
  }
  if (!gather(&a[1], &a[0])) return A_Resume;
  word n;
  dptr v = slots_of(&a[0], &n);
  value_sort(v, n, cmp_whole, nullptr);
  if (!is_type(a[1], T_Set)) report_sorted(&a[0]);
  return A_Continue;
}

int f_sortf(dptr a) {
  if (!is_type(a[1], T_List) && !is_type(a[1], T_Set) && !is_type(a[1], T_Record)) {
    return rt_raise(125, &a[1]);
  }
  int64_t i;
  if (!def_c_int(&a[2], 1, &i)) return rt_raise(101, &a[2]);
  if (i == 0) return rt_raise_int(205, 0);
  if (!gather(&a[1], &a[0])) return A_Resume;
  word n;
  dptr v = slots_of(&a[0], &n);
  word field = i;
  value_sort(v, n, sortf_cmp, &field);
  report_sorted(&a[0]);
  return A_Continue;
}

}  // extern "C"
