// The element generator !x: the characters of a string, the integers 1 to
// n, the fields of a record, the elements of a list, set or table. Strings
// held in variables, lists, records and tables give variables.
#include "vm/builtins/onechar.h"
#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

inline word word_offset(const void *base, const void *slot) {
  return (reinterpret_cast<const char *>(slot) - reinterpret_cast<const char *>(base)) / 8;
}

// The characters of the string variable a[1], each as a substring variable.
int string_var_elements(dptr a, tended<3> &t) {
  for (word k = 1;; k++) {
    rt().deref(&a[1], &t[0]);
    if (!is_qual(t[0])) return rt_raise(103, &t[0]);
    if (k > str_len(t[0])) return A_Resume;
    word pos = k;
    t[1] = a[1];
    if (a[1].dword == D_Tvsubs) {
      pos += a[1].vword.bptr->tvsubs.subpos - 1;
      t[1] = a[1].vword.bptr->tvsubs.strvar;
    }
    b_sstv *b = rt().new_tvsubs(1, pos, &t[1]);
    if (!b) return rt_raise(307, nullptr);
    a[0] = mk_blk(D_Tvsubs, reinterpret_cast<union block *>(b));
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
}

// The elements of the list t[0] as variables. An array-backed list gives
// variables into its array; when a store (through one of them or otherwise)
// turns it into an ordinary list, the walk goes on over the element block
// that took the elements, from the same place, exactly as over an ordinary
// list built with those elements.
int list_elements(dptr a, tended<3> &t) {
  rt_report(E_Lbang, &t[0]);
  b_listhdr *h = &t[0].vword.bptr->list;
  word index = 0, j = 0;
  t.tend_ptr(1, h->first_blk);
  if (h->last_blk == nullptr) {
    word n = h->elem_count;
    while (index < n && t.ptr(1)->intarr.dims == nullptr) {
      rt_report_int(E_Lindex, ++index);
      union block *arr = t.ptr(1);
      a[0] = mk_blkvar(arr, static_cast<uword>(word_offset(arr, &arr->intarr.elems[index - 1])));
      int rc = rt_suspend(a, G_Osusp);
      if (rc != A_Resume) return rc;
    }
    if (t.ptr(1)->intarr.dims == nullptr) return A_Resume;
    t.tend_ptr(1, t.ptr(1)->intarr.dims);
    j = index;
  }
  while (t.ptr(1)->title == T_Listelem) {
    for (; j < t.ptr(1)->lelem.used_count; j++) {
      rt_report_int(E_Lindex, ++index);
      b_listelem *e = &t.ptr(1)->lelem;
      word slot = (e->first_used + j) % e->slot_count;
      a[0] = mk_blkvar(t.ptr(1), static_cast<uword>(word_offset(e, &e->slots[slot])));
      int rc = rt_suspend(a, G_Osusp);
      if (rc != A_Resume) return rc;
    }
    t.tend_ptr(1, t.ptr(1)->lelem.next_blk);
    j = 0;
  }
  return A_Resume;
}

// The members of a set (values) or the elements of a table (variables).
int hash_elements(dptr a, tended<3> &t) {
  bool set = t[0].dword == D_Set;
  rt_report(set ? E_Sbang : E_Tbang, &t[0]);
  hgen_state st;
  union block *e = htab_genfirst(t[0].vword.bptr, &st);
  while (e != nullptr) {
    t.tend_ptr(1, e);
    if (set) {
      rt_report(E_Sval, &t.ptr(1)->selem.set_member);
      a[0] = t.ptr(1)->selem.set_member;
    } else {
      rt_report(E_Tval, &t.ptr(1)->telem.entry_value);
      t[2] = t.ptr(1)->telem.entry_key;
      b_tetv *tv = rt().new_tvtbl(&t[0], &t[2], t.ptr(1)->telem.hash);
      if (!tv) return rt_raise(0, nullptr);
      tvtbl_forget(tv);
      a[0] = mk_blk(D_Tvtbl, reinterpret_cast<union block *>(tv));
    }
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
    e = htab_gennext(t[0].vword.bptr, &st, t.ptr(1));
  }
  return A_Resume;
}

// The characters of the string s as one-character strings; s must stay
// valid across suspensions (tended, or static characters).
int chars_of(dptr a, dptr s) {
  for (word k = 0; k < str_len(*s); k++) {
    a[0] = one_char(static_cast<unsigned char>(str_loc(*s)[k]));
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

}  // namespace

extern "C" {

int o_bang(dptr a) {
  tended<3> t;  // the value, a walk position, a spare
  rt().deref(&a[1], &t[0]);
  if (is_qual(t[0])) {
    if (is_var(a[1])) return string_var_elements(a, t);
    return chars_of(a, &t[0]);
  }
  switch (t[0].dword) {
    case D_Integer:
      for (int64_t k = 1; k <= t[0].vword.integr; k++) {
        a[0] = mk_int(k);
        int rc = rt_suspend(a, G_Osusp);
        if (rc != A_Resume) return rc;
      }
      return A_Resume;
    case D_Lrgint: return A_Resume;
    case D_Record: {
      rt_report(E_Rbang, &t[0]);
      word n = t[0].vword.bptr->record.recdesc->param_count;
      for (word k = 1; k <= n; k++) {
        rt_report_int(E_Rfield, k);
        union block *r = t[0].vword.bptr;
        a[0] = mk_blkvar(r, static_cast<uword>(word_offset(r, &r->record.fields[k - 1])));
        int rc = rt_suspend(a, G_Osusp);
        if (rc != A_Resume) return rc;
      }
      return A_Resume;
    }
    case D_List: return list_elements(a, t);
    case D_Set:
    case D_Table: return hash_elements(a, t);
    case D_File: return file_elements(a, &t[0]);
    default: break;
  }
  char buf[MaxCvtLen];
  if (!rt().cnv_tstr(buf, &t[0], &t[1])) return rt_raise(116, &t[0]);
  // The string lives in this frame's buffer (which stays put while the
  // generator is suspended) or in the string region (tended in t[1]).
  return chars_of(a, &t[1]);
}

}  // extern "C"
