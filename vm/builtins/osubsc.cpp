// Subscripts and sections: x[y] and x[i:j] on strings, lists, records and
// tables. Wherever the result can be assigned it is a variable.
#include <cstring>
#include <utility>

#include "vm/builtins/onechar.h"
#include "vm/builtins/routines.h"
#include "vm/io/dbmfile.h"
#include "vm/io/msgfile.h"
#include "vm/io/sockfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"

namespace {

// A subscript or bound as a machine integer: 1; 0 to fail quietly (a large
// integer); -1 after error 101.
int position_arg(dptr y, int64_t *out) {
  if (cnv_c_int(y, out)) return 1;
  // A large integer lies outside any possible position, so the subscript just fails. Callers
  // answer A_Resume for both 0 and -1; the difference is that -1 has already gone through err_msg.
  if (y->dword == D_Lrgint) return 0;
  err_msg(101, y);
  return -1;
}

// Counts in 8-byte words, the unit the callers pass to mk_blkvar: a slot 24 bytes into its block
// gives 3.
inline word word_offset(const void *base, const void *slot) {
  return (reinterpret_cast<const char *>(slot) - reinterpret_cast<const char *>(base)) / 8;
}

// The variable of element i (1 .. count) of a list.
descrip list_elem_var(b_listhdr *h, word i) {
  // A null last_blk marks a list held as one native array, integer or real. The offset is taken
  // through intarr for both, so the two array blocks must place elems alike.
  if (h->last_blk == nullptr) {
    union block *arr = h->first_blk;
    return mk_blkvar(arr, static_cast<uword>(word_offset(arr, &arr->intarr.elems[i - 1])));
  }
  union block *b = h->first_blk;
  word k = i - 1;
  // Skips whole blocks. With used counts 3 and 4 and i = 5, k starts at 4, drops to 1, and names
  // the second element of the second block. i must not exceed the element count, or the walk runs
  // off the chain.
  while (k >= b->lelem.used_count) {
    k -= b->lelem.used_count;
    b = b->lelem.next_blk;
  }
  b_listelem *e = &b->lelem;
  word slot = e->first_used + k;
  // The slots form a ring: with 8 slots, first_used 6 and k 3, slot 9 wraps to 1.
  if (slot >= e->slot_count) slot -= e->slot_count;
  return mk_blkvar(b, static_cast<uword>(word_offset(e, &e->slots[slot])));
}

// A substring variable of length len at position pos (1-based) over the
// string variable x; over x's own variable when x is a substring variable.
int substring_var(dptr x, word pos, word len, dptr result) {
  descrip var = *x;
  // Substring variables don't nest. For position 2 of a substring that starts at 3, pos becomes 2
  // + 3 - 1 = 4 in the underlying variable.
  if (x->dword == D_Tvsubs) {
    pos += x->vword.bptr->tvsubs.subpos - 1;
    var = x->vword.bptr->tvsubs.strvar;
  }
  tended<1> t;
  t[0] = var;
  b_sstv *b = rt().new_tvsubs(len, pos, &t[0]);
  if (!b) {
    err_msg(307, nullptr);
    return 0;
  }
  *result = mk_blk(D_Tvsubs, reinterpret_cast<union block *>(b));
  return 1;
}

int record_subscript(dptr a, dptr v) {
  b_proc *ctor = v->vword.bptr->record.recdesc;
  word n = ctor->param_count;
  int64_t i;
  word field = 0;  // 1-based
  // A subscript that converts to an integer selects by position; only one that doesn't is compared
  // with the field names.
  if (cnv_c_int(&a[2], &i)) {
    word shown = ctor->local_count == -3 ? n - 2 : n;
    word k = norm_pos(i, shown);
    if (k == RC_NOCNV || k > shown) return A_Resume;
    // Steps over the two hidden fields at the front: with param_count 5, shown is 3 and subscript
    // 1 becomes field 3.
    if (ctor->local_count == -3) k += 2;
    if (k < 1 || k > n) return A_Resume;
    field = k;
  } else {
    char buf[MaxCvtLen];
    descrip s;
    if (!rt().cnv_tstr(buf, &a[2], &s)) return rt_raise(101, &a[2]);
    ctor = v->vword.bptr->record.recdesc;
    // Runs over all n names, hidden fields included, and stops at the first match.
    for (word f = 0; f < n && field == 0; f++) {
      const descrip &nm = ctor->local_names[f];
      if (str_len(nm) == str_len(s) &&
          std::memcmp(str_loc(nm), str_loc(s), static_cast<size_t>(str_len(s))) == 0)
        field = f + 1;
    }
    if (field == 0) return A_Resume;
  }
  rt_report(E_Rsub, v);
  rt_report_int(E_Rfield, field);
  union block *r = v->vword.bptr;
  a[0] = mk_blkvar(r, static_cast<uword>(word_offset(r, &r->record.fields[field - 1])));
  return A_Continue;
}

}  // namespace

extern "C" {

int o_subsc(dptr a) {
  // The value goes into t[0] and a[1] stays as it was, because a string held in a variable needs
  // that variable for its result.
  tended<2> t;
  rt().deref(&a[1], &t[0]);
  rt().deref(&a[2], &a[2]);
  dptr v = &t[0];
  switch (v->dword) {
    case D_List: {
      int64_t i;
      int rc = position_arg(&a[2], &i);
      if (rc <= 0) return A_Resume;
      rt_report(E_Lsub, v);
      rt_report(E_Lindex, &a[2]);
      word m = struct_lock(v);  // a shared list is walked under its mutex
      // The header is fetched after the lock, since waiting for the mutex may let another thread
      // collect. Each exit from here on must unlock m.
      b_listhdr *h = &v->vword.bptr->list;
      word k = norm_pos(i, h->elem_count);
      // norm_pos can answer the position after the last element, which is a valid bound for a
      // section but names no element.
      if (k == RC_NOCNV || k > h->elem_count) {
        struct_unlock(m);
        return A_Resume;
      }
      a[0] = list_elem_var(h, k);
      struct_unlock(m);
      return A_Continue;
    }
    case D_Record: return record_subscript(a, v);
    case D_Table: {
      rt_report(E_Tsub, v);
      rt_report(E_Tkey, &a[2]);
      // No element is looked up here; the variable is built from the table, the key and this hash.
      word h = static_cast<word>(desc_hash(&a[2]));
      rt_report_int(E_Hash, h);
      b_tetv *tv = rt().new_tvtbl(v, &a[2], h);
      if (!tv) return rt_raise(0, nullptr);
      tvtbl_forget(tv);
      a[0] = mk_blk(D_Tvtbl, reinterpret_cast<union block *>(tv));
      return A_Continue;
    }
    case D_File: {
      if (v->vword.bptr->file.status & FS_DBM) {
        // Reading or assigning the variable fetches or stores.
        rt_report(E_Tsub, v);
        rt_report(E_Tkey, &a[2]);
        b_tetv *tv = rt().new_tvtbl(v, &a[2], 0);
        if (!tv) return rt_raise(0, nullptr);
        tvtbl_forget(tv);
        a[0] = mk_blk(D_Tvtbl, reinterpret_cast<union block *>(tv));
        return A_Continue;
      }
      // Sockets are handled before the string conversion below, so sock_attr_lookup gets the
      // subscript unconverted.
      if (v->vword.bptr->file.status & FS_SOCKET) {
        t[1] = *v;
        return sock_attr_lookup(&t[1], &a[2], &a[0]);
      }
      if (!cnv_c_str(&a[2], &t[1])) return rt_raise(103, &a[2]);
      if (v->vword.bptr->file.status & FS_MESSAGE) {
        t[0] = *v;
        return msg_file_subscript(&t[0], str_loc(t[1]), &a[0]);
      }
      return rt_raise(114, v);
    }
    default: break;
  }
  // Only a string held in a variable gives an assignable result. A variable holding 123 falls
  // through to the conversion below, and subscript 2 gives a plain "2".
  if (is_var(a[1]) && is_qual(*v)) {
    int64_t i;
    if (position_arg(&a[2], &i) <= 0) return A_Resume;
    word k = norm_pos(i, str_len(*v));
    if (k == RC_NOCNV || k > str_len(*v)) return A_Resume;
    return substring_var(&a[1], k, 1, &a[0]) ? A_Continue : A_Resume;
  }
  char buf[MaxCvtLen];
  descrip s;
  if (!rt().cnv_tstr(buf, v, &s)) return rt_raise(114, v);
  int64_t i;
  if (position_arg(&a[2], &i) <= 0) return A_Resume;
  word k = norm_pos(i, str_len(s));
  if (k == RC_NOCNV || k > str_len(s)) return A_Resume;
  // s may lie in the local buf, so the result points into the static table of one_char instead.
  a[0] = one_char(static_cast<unsigned char>(str_loc(s)[k - 1]));
  return A_Continue;
}

int o_sect(dptr a) {
  tended<1> t;
  rt().deref(&a[1], &t[0]);
  rt().deref(&a[2], &a[2]);
  rt().deref(&a[3], &a[3]);
  dptr v = &t[0];
  int64_t i, j;
  if (v->dword == D_List) {
    // Both bounds are converted before the lock is taken, so these exits have nothing to unlock.
    if (position_arg(&a[2], &i) <= 0 || position_arg(&a[3], &j) <= 0) return A_Resume;
    word m = struct_lock(v);  // a shared list is copied under its mutex
    word n = v->vword.bptr->list.elem_count;
    word p = norm_pos(i, n), q = norm_pos(j, n);
    if (p == RC_NOCNV || q == RC_NOCNV) {
      struct_unlock(m);
      return A_Resume;
    }
    // Bounds may come in either order. Equal bounds select an empty section.
    if (p > q) std::swap(p, q);
    int rc;
    union block *first = v->vword.bptr->list.first_blk;
    if (v->vword.bptr->list.last_blk == nullptr)
      rc = first->title == T_Intarr ? intarray_section(v, &a[0], p, q)
                                    : realarray_section(v, &a[0], p, q);
    else
      rc = is_null(cur_program->eventmask) ? list_section(v, &a[0], p, q)
                                           : ev_list_section(v, &a[0], p, q);
    struct_unlock(m);
    if (rc != RC_OK) return rt_raise(0, nullptr);
    return A_Continue;
  }
  bool variable = is_var(a[1]) && is_qual(*v);
  // Converts into the tended t[0], not a stack buffer, because the result below points into these
  // characters.
  if (!variable && !rt().cnv_str(v, v)) return rt_raise(110, v);
  if (position_arg(&a[2], &i) <= 0 || position_arg(&a[3], &j) <= 0) return A_Resume;
  word n = str_len(*v);
  word p = norm_pos(i, n), q = norm_pos(j, n);
  if (p == RC_NOCNV || q == RC_NOCNV) return A_Resume;
  if (p > q) std::swap(p, q);
  // Positions lie between characters, so q - p is the length: bounds 5 and 2 on "abcdef" become p
  // = 2, q = 5 and select "bcd".
  if (variable) return substring_var(&a[1], p, q - p, &a[0]) ? A_Continue : A_Resume;
  // Shares the characters of the string instead of copying them.
  a[0] = mk_str(str_loc(*v) + p - 1, q - p);
  return A_Continue;
}

}  // extern "C"
