// The random operator ?x: a random element of a string, cset, record, list,
// set or table, or a random number from an integer, drawn from the thread's
// generator (&random).
#include <cstring>

#include "vm/builtins/onechar.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// One draw: advances &random and answers r, 0 <= r < 1.
double draw() {
  threadstate *ts = cur_tstate();
  uint64_t s = static_cast<uint64_t>(ts->k_random.vword.integr);
  s = (s * 1103515245u + 453816694u) & 0x7fffffffu;
  ts->k_random = mk_int(static_cast<int64_t>(s));
  return static_cast<double>(s) * 4.65661286e-10;
}

// 1 + floor(n * r) for one draw.
word pick(word n) { return static_cast<word>(static_cast<double>(n) * draw()) + 1; }

// The k-th element (1-based) of a set or table in the selection order.
union block *nth_element(union block *hdr, word k) {
  b_hashseg **dir = hdr->title == T_Set ? hdr->set.seg_dir : hdr->table.seg_dir;
  for (int s = 0; s < HSegs && dir[s]; s++) {
    b_hashseg *hs = dir[s];
    word nb = (hs->bsize - static_cast<word>(offsetof(b_hashseg, buckets))) /
              static_cast<word>(sizeof(void *));
    for (word b = nb - 1; b >= 0; b--)
      for (union block *e = hs->buckets[b]; helem(e);
           e = e->title == T_Setelem ? e->selem.next : e->telem.next)
        if (--k == 0) return e;
  }
  return nullptr;
}

// ?s for a string s, the value of the operand a[1]: a random character, a
// substring variable of it when a[1] is a variable.
int random_char(dptr a, const descrip &v) {
  word n = str_len(v);
  if (n == 0) return A_Resume;
  word k = pick(n);
  if (!is_var(a[1])) {
    a[0] = mk_str(str_loc(v) + k - 1, 1);
    return A_Continue;
  }
  word at = k;
  dptr base = &a[1];
  if (a[1].dword == D_Tvsubs) {
    b_sstv *t = &a[1].vword.bptr->tvsubs;
    at = t->subpos + k - 1;
    a[1] = t->strvar;
    base = &a[1];
  }
  b_sstv *t = rt().new_tvsubs(1, at, base);
  if (!t) return rt_raise(307, nullptr);
  a[0] = mk_blk(D_Tvsubs, reinterpret_cast<union block *>(t));
  return A_Continue;
}

// ?c for a cset: one of its characters.
int random_cset_char(dptr a, dptr v) {
  char buf[MaxCvtLen];
  descrip s;
  if (!rt().cnv_tstr(buf, v, &s) || str_len(s) == 0) return A_Resume;
  word k = pick(str_len(s));
  a[0] = one_char(static_cast<unsigned char>(str_loc(s)[k - 1]));
  return A_Continue;
}

// ?r for a record: the variable of one of its fields.
int random_field(dptr a, dptr v) {
  word n = v->vword.bptr->record.recdesc->param_count;
  if (n <= 0) return A_Resume;
  word k = pick(n);
  rt_report(E_Rrand, v);
  rt_report_int(E_Rfield, k);
  a[0] = mk_blkvar(
      v->vword.bptr,
      static_cast<uword>((offsetof(b_record, fields) + (k - 1) * sizeof(descrip)) / sizeof(word)));
  return A_Continue;
}

// ?L for a list: the variable of one of its elements. A list with a mutex
// is held while its count is read and its blocks walked; the list is
// tended, since the wait for the mutex may let another thread collect.
int random_element(dptr a, dptr v) {
  tended<1> t;
  t[0] = *v;
  word m = struct_lock(&t[0]);
  word n = t[0].vword.bptr->list.elem_count;
  if (n == 0) {
    struct_unlock(m);
    return A_Resume;
  }
  word k = pick(n);
  rt_report(E_Lrand, &t[0]);
  rt_report_int(E_Lindex, k);
  union block *b = t[0].vword.bptr->list.first_blk;
  if (b && (b->title == T_Intarr || b->title == T_Realarr)) {
    // A list held as a native array: the variable of its slot k.
    const char *slot = b->title == T_Intarr
                           ? reinterpret_cast<const char *>(&b->intarr.elems[k - 1])
                           : reinterpret_cast<const char *>(&b->realarr.elems[k - 1]);
    a[0] =
        mk_blkvar(b, static_cast<uword>((slot - reinterpret_cast<const char *>(b)) / sizeof(word)));
    struct_unlock(m);
    return A_Continue;
  }
  word first = 1;
  for (; b && b->title == T_Listelem; b = b->lelem.next_blk) {
    word used = b->lelem.used_count;
    if (k < first + used) {
      word slot = b->lelem.first_used + k - first;
      if (slot >= b->lelem.slot_count) slot -= b->lelem.slot_count;
      a[0] =
          mk_blkvar(b, static_cast<uword>((offsetof(b_listelem, slots) + slot * sizeof(descrip)) /
                                          sizeof(word)));
      struct_unlock(m);
      return A_Continue;
    }
    first += used;
  }
  struct_unlock(m);
  syserr("list reference out of bounds in random\n");
}

// ?S for a set: one of its members.
int random_member(dptr a, dptr v) {
  word n = v->vword.bptr->set.elem_count;
  if (n == 0) return A_Resume;
  word k = pick(n);
  rt_report(E_Srand, v);
  union block *e = nth_element(v->vword.bptr, k);
  if (!e) syserr("set reference out of bounds in random\n");
  a[0] = e->selem.set_member;
  rt_report(E_Selem, &a[0]);
  return A_Continue;
}

// ?T for a table: the variable of the value of one of its keys.
int random_entry(dptr a, dptr v) {
  word n = v->vword.bptr->table.elem_count;
  if (n == 0) return A_Resume;
  word k = pick(n);
  rt_report(E_Trand, v);
  rt_report_int(E_Tkey, k);
  union block *e = nth_element(v->vword.bptr, k);
  if (!e) syserr("table reference out of bounds in random\n");
  a[2] = e->telem.entry_key;
  a[1] = *v;
  word hash = e->telem.hash;
  b_tetv *t = rt().new_tvtbl(&a[1], &a[2], hash);
  if (!t) return rt_raise(0, nullptr);
  tvtbl_forget(t);
  a[0] = mk_blk(D_Tvtbl, reinterpret_cast<union block *>(t));
  return A_Continue;
}

// ?i for anything else, converted to an integer i: 1 <= result <= i, a
// real 0 <= result < 1 for 0; error 113 when it is no integer, 205 when
// it is negative.
int random_number(dptr a, dptr v) {
  a[1] = *v;
  if (!rt().cnv_int(&a[1], &a[1])) return rt_raise(113, v);
  if (!is_integer(a[1])) {
    if (lrgint_random(&a[1], &a[0]) != RC_OK) return rt_raise(0, nullptr);
    return A_Continue;
  }
  int64_t n = a[1].vword.integr;
  if (n < 0) return rt_raise(205, &a[1]);
  double r = draw();
  a[0] = n == 0 ? mk_real(r) : mk_int(static_cast<int64_t>(static_cast<double>(n) * r) + 1);
  return A_Continue;
}

}  // namespace

extern "C" {

int o_random(dptr a) {
  descrip v;
  if (is_var(a[1]))
    rt().deref(&a[1], &v);
  else
    v = a[1];
  if (is_qual(v)) return random_char(a, v);
  switch (type_code(v)) {
    case T_Cset: return random_cset_char(a, &v);
    case T_Record: return random_field(a, &v);
    case T_List: return random_element(a, &v);
    case T_Set: return random_member(a, &v);
    case T_Table: return random_entry(a, &v);
    default: return random_number(a, &v);
  }
}

}  // extern "C"
