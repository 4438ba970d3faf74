// The assignment operators := <- :=: <-> and the store they share, which
// puts a value into a variable of any kind that exists in this build.
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/io/dbmfile.h"
#include "vm/services/coexpr.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// The descriptor a plain variable designates.
dptr var_target(const descrip &v) {
  uword off = var_offset(v);
  if (off == 0) return v.vword.descptr;
  return reinterpret_cast<dptr>(reinterpret_cast<word *>(v.vword.bptr) + off);
}

// Element i (1-based) of an array-backed list: v stored raw when it fits the
// array (after the conversion the array takes), else the list becomes an
// ordinary list and v is stored as a descriptor in the slot that took the
// element. The variable may have been made before an earlier store (through
// another variable) unpacked the list: it then addresses the array, which
// leads to that slot.
// The list's mutex, when it has one, is held for the store (conversions and
// the unpacking included); the wait for it may let another thread collect,
// so the variable, the value and the list are tended and read again.
int array_elem_assign(const descrip &x, dptr v) {
  tended<3> t;
  t[0] = x;
  t[1] = *v;
  {
    union block *arr = x.vword.bptr;
    t[2] = mk_blk(D_List, reinterpret_cast<union block *>(arr->intarr.list_hdr));
  }
  word m = struct_lock(&t[2]);
  union block *arr = t[0].vword.bptr;
  word i = static_cast<word>(var_offset(t[0])) - 3;
  b_listhdr *h = &t[2].vword.bptr->list;
  if (h->last_blk == nullptr && h->first_blk == arr) {
    if (arr->title == T_Realarr) {
      double d;
      bool ok = true;
      if (is_real(t[1]))
        d = t[1].vword.realval;
      else if (is_integer(t[1]))
        d = static_cast<double>(t[1].vword.integr);
      else
        ok = cnv_c_dbl(&t[1], &d);
      if (ok) {
        t[0].vword.bptr->realarr.elems[i - 1] = d;
        struct_unlock(m);
        return RC_OK;
      }
    } else {
      int64_t n;
      bool ok = true;
      if (is_integer(t[1]))
        n = t[1].vword.integr;
      else
        ok = !is_real(t[1]) && cnv_ec_int(&t[1], &n);
      if (ok) {
        t[0].vword.bptr->intarr.elems[i - 1] = n;
        struct_unlock(m);
        return RC_OK;
      }
    }
  }
  // v does not fit the array, or the list is no longer array-backed (another
  // thread unpacked it): an ordinary list, v stored as a descriptor.
  if (array_unpack(&t[2]) != RC_OK) {
    struct_unlock(m);
    return RC_FAIL;
  }
  dptr slot = array_moved_slot(t[0].vword.bptr, i);
  if (slot == nullptr) syserr("array element without its list\n");
  *slot = t[1];
  struct_unlock(m);
  return RC_OK;
}

// Stores v through a table-element trapped variable: into the key's
// element, or a new one.
int tvtbl_assign(const descrip &x, dptr v) {
  // The place kept by the dereference just before (t[k] op:= v) is used
  // while the table has not changed since; a monitored program looks the key
  // up as before, since the look-up is one of its events.
  bool quiet = is_null(cur_program->eventmask), found = false;
  if (quiet && tvtbl_kept(&x.vword.bptr->tvtbl, &found) && found) {
    x.vword.bptr->tvtbl.tv_place->telem.entry_value = *v;
    return RC_OK;
  }
  tended<3> t;
  t[0] = x;  // the trapped variable (its block holds the table and the key)
  t[1] = *v;
  if (t[0].vword.bptr->tvtbl.tv_table->title != T_Table) {
    // A dbm file: the key becomes a string in place, the value is stored.
    b_fileblk *f = &t[0].vword.bptr->tvtbl.tv_table->file;
    if (f->title != T_File || !(f->status & FS_DBM)) return RC_FAIL;
    t[2] = t[0].vword.bptr->tvtbl.entry_key;
    if (!rt().cnv_str(&t[2], &t[2])) {
      set_pending(103, &t[0].vword.bptr->tvtbl.entry_key);
      return RC_ERROR;
    }
    t[0].vword.bptr->tvtbl.entry_key = t[2];
    if (!rt().cnv_str(&t[1], &t[1])) {
      set_pending(103, v);
      return RC_ERROR;
    }
    vmio::dbm_file *db = vmio::dbm_of(&t[0].vword.bptr->tvtbl.tv_table->file);
    if (db == nullptr) return RC_FAIL;
    int r = vmio::dbm_store(db, vmio::str_copy(t[2]), vmio::str_copy(t[1]));
    if (r < 0) {
      fprintf(stderr, "dbm_store returned %d\n", r);
      fflush(stderr);
      return RC_FAIL;
    }
    return RC_OK;
  }
  b_tblelem *e = rt().new_tblelem();
  if (e == nullptr) return RC_ERROR;
  b_tetv *tv = &t[0].vword.bptr->tvtbl;
  union block *tbl = tv->tv_table;
  union block **link;
  if (quiet && tvtbl_kept(tv, &found) && !found) {  // still: the allocation changes no table
    union block *prev = tv->tv_place;
    link = prev ? &prev->telem.next : hbucket_addr(tbl, static_cast<uword>(tv->hash));
  } else {
    int hit = 0;
    link = htab_lookup(tbl, &tv->entry_key, tv->hash, &hit);
    if (hit) {
      (*link)->telem.entry_value = t[1];
      tvtbl_keep(&t[0].vword.bptr->tvtbl, *link, true);
      return RC_OK;
    }
  }
  e->hash = tv->hash;
  e->entry_key = tv->entry_key;
  e->entry_value = t[1];
  hbucket_insert(tbl, reinterpret_cast<union block *>(e), link);
  tvtbl_keep(tv, reinterpret_cast<union block *>(e), true);
  if (htab_wants_growth(tbl)) {
    // The growth allocates: the variable is read again, its kept element
    // moved by the collector, and the count it keeps is the grown table's.
    htab_grow(tbl);
    tv = &t[0].vword.bptr->tvtbl;
    tvtbl_keep(tv, tv->tv_place, true);
  }
  return RC_OK;
}

int store_value(const descrip &x, dptr v);

// Stores the string s into the variable that holds a substring's string.
int store_string(const descrip &var, dptr s) {
  if (var.dword == D_Kywdsubj) {
    threadstate *ts = cur_tstate();
    ts->k_subject = *s;
    ts->k_pos = mk_int(1);
    return RC_OK;
  }
  return store_value(var, s);
}

// Replaces the substring that x covers by v.
int tvsubs_assign(dptr x, dptr v) {
  char buf[MaxCvtLen];
  tended<3> t;
  t[0] = *x;
  if (!rt().cnv_tstr(buf, v, &t[1])) {
    set_pending(103, v);
    return RC_ERROR;
  }
  b_sstv *sv = &t[0].vword.bptr->tvsubs;
  descrip sval = sv->strvar;
  rt().deref(&sval, &sval);
  if (!is_qual(sval)) {
    set_pending(103, &sval);
    return RC_ERROR;
  }
  t[2] = sval;
  word len = str_len(t[2]), pos = sv->subpos, sub = sv->sublen, nv = str_len(t[1]);
  if (pos - 1 + sub > len) {
    set_pending(205, nullptr);
    return RC_ERROR;
  }
  // The converted value may lie in buf; copy it before the allocation can
  // move anything else (buf itself never moves).
  char *p = rt().new_string(nullptr, len + nv - sub);
  if (p == nullptr) return RC_ERROR;
  sv = &t[0].vword.bptr->tvsubs;
  memcpy(p, str_loc(t[2]), static_cast<size_t>(pos - 1));
  memcpy(p + pos - 1, str_loc(t[1]), static_cast<size_t>(nv));
  memcpy(p + pos - 1 + nv, str_loc(t[2]) + pos - 1 + sub,
         static_cast<size_t>(len - (pos - 1) - sub));
  descrip ns = mk_str(p, len + nv - sub);
  int rc = store_string(sv->strvar, &ns);
  if (rc != RC_OK) return rc;
  t[0].vword.bptr->tvsubs.sublen = nv;
  *x = t[0];
  rt_report_int(E_SubstrAssign, nv);
  return RC_OK;
}

// Puts the dereferenced value v into the variable x: RC_OK, RC_FAIL (quiet
// failure) or RC_ERROR (pending error).
int store_value(const descrip &x, dptr v) {
  if (is_plainvar(x)) {
    if (var_offset(x) != 0) {
      union block *b = x.vword.bptr;
      if (b->title == T_Intarr || b->title == T_Realarr) {
        // The raw store of a number of the array's kind into a list that is
        // still array-backed and has no mutex; anything else converts,
        // locks or unpacks.
        b_listhdr *h = b->intarr.list_hdr;
        word k = static_cast<word>(var_offset(x)) - 4;
        if (h && h->shared == 0 && h->last_blk == nullptr && h->first_blk == b) {
          if (b->title == T_Intarr && is_integer(*v)) {
            b->intarr.elems[k] = v->vword.integr;
            return RC_OK;
          }
          if (b->title == T_Realarr && is_real(*v)) {
            b->realarr.elems[k] = v->vword.realval;
            return RC_OK;
          }
        }
        return array_elem_assign(x, v);
      }
    }
    *var_target(x) = *v;
    return RC_OK;
  }
  switch (x.dword) {
    case D_Tvtbl: return tvtbl_assign(x, v);
    case D_Tvsubs: {
      descrip xx = x;
      return tvsubs_assign(&xx, v);
    }
    case D_Kywdint: {
      int64_t i;
      if (is_integer(*v))
        i = v->vword.integr;
      else if (!cnv_c_int(v, &i)) {
        set_pending(101, v);
        return RC_ERROR;
      }
      *x.vword.descptr = mk_int(i);
      return RC_OK;
    }
    case D_Kywdpos: {
      int64_t i;
      if (is_integer(*v))
        i = v->vword.integr;
      else if (!cnv_c_int(v, &i)) {
        set_pending(101, v);
        return RC_ERROR;
      }
      threadstate *ts = cur_tstate();
      word p = norm_pos(i, str_len(ts->k_subject));
      if (p == RC_NOCNV) return RC_FAIL;
      ts->k_pos = mk_int(p);
      return RC_OK;
    }
    case D_Kywdsubj: {
      threadstate *ts = cur_tstate();
      descrip s;
      if (!rt().cnv_str(v, &s)) {
        set_pending(103, v);
        return RC_ERROR;
      }
      ts->k_subject = s;
      ts->k_pos = mk_int(1);
      return RC_OK;
    }
    case D_Kywdwin: return RC_OK;
    case D_Kywdstr: {
      descrip s;
      if (!rt().cnv_str(v, &s)) {
        set_pending(103, v);
        return RC_ERROR;
      }
      *x.vword.descptr = s;
      return RC_OK;
    }
    case D_Kywdevent: *x.vword.descptr = *v; return RC_OK;
    case D_Tvmonitored: {
      // Only the program that monitors the variable's owner may store.
      const descrip &src = cur_program->eventsource;
      b_monitoredtv *tv = &x.vword.bptr->tvmonitored;
      if (src.dword != D_Coexpr ||
          reinterpret_cast<b_coexpr *>(src.vword.bptr)->count != tv->owner_count) {
        set_pending(217, &x);
        return RC_ERROR;
      }
      descrip var = tv->var;
      return store_value(var, v);
    }
    default: set_pending(111, &x); return RC_ERROR;
  }
}

// A store in a monitored program: the variable is named before (231), the
// new &pos follows a store to &pos or &subject (230), the value every
// store (232). A report lets the monitor run: the variable and the value
// are tended across it.
__attribute__((noinline)) int store_reported(const descrip &x, dptr v) {
  tended<2> t;
  t[0] = x;
  t[1] = *v;
  if (ev_wanted(cur_program, E_Assign) && vm_seams.ev_variable)
    vm_seams.ev_variable(&t[0], E_Assign);
  int rc = store_value(t[0], &t[1]);
  if (rc != RC_OK) return rc;
  if (t[0].dword == D_Kywdpos || t[0].dword == D_Kywdsubj)
    rt_report_int(E_ScanPos, cur_tstate()->k_pos.vword.integr);
  rt_report(E_Value, &t[1]);
  return RC_OK;
}

// The store of the assignment operators, with its events when a monitor
// listens.
inline int general_store(const descrip &x, dptr v) {
  if (is_null(cur_program->eventmask)) [[likely]]
    return store_value(x, v);
  return store_reported(x, v);
}

// Raises the store's error or fails: A_Resume either way.
int store_failed(int rc) {
  if (rc == RC_ERROR) err_msg(0, nullptr);
  return A_Resume;
}

void deref_value(dptr d) {
  if (is_var(*d)) rt().deref(d, d);
}

// The substring shifts of an exchange of two substrings of one variable.
void exchange_shifts(const descrip &x, const descrip &y, word *g, word *h) {
  *g = *h = 0;
  if (x.dword != D_Tvsubs || y.dword != D_Tvsubs) return;
  b_sstv *sx = &x.vword.bptr->tvsubs, *sy = &y.vword.bptr->tvsubs;
  if (sx->strvar.vword.bptr != sy->strvar.vword.bptr ||
      (sx->strvar.dword & ~(F_Nqual | F_Variable | F_Typed | F_Ptr)) !=
          (sy->strvar.dword & ~(F_Nqual | F_Variable | F_Typed | F_Ptr)))
    return;
  if (sy->subpos > sx->subpos)
    *h = sy->sublen - sx->sublen;
  else if (sy->subpos < sx->subpos)
    *g = sx->sublen - sy->sublen;
}

void shift_subpos(const descrip &v, word by) {
  if (by != 0 && v.dword == D_Tvsubs) v.vword.bptr->tvsubs.subpos += by;
}

}  // namespace

extern "C" {

int o_asgn(dptr a) {
  deref_value(&a[2]);
  if (!is_var(a[1])) return rt_raise(111, &a[1]);
  int rc = general_store(a[1], &a[2]);
  if (rc != RC_OK) return store_failed(rc);
  a[0] = a[1].dword == D_Tvsubs ? a[1].vword.bptr->tvsubs.strvar : a[1];
  return A_Continue;
}

int o_rasgn(dptr a) {
  deref_value(&a[2]);
  tended<1> old;
  old[0] = a[1];
  deref_value(&old[0]);
  if (!is_var(a[1])) return rt_raise(111, &a[1]);
  int rc = general_store(a[1], &a[2]);
  if (rc != RC_OK) return store_failed(rc);
  a[0] = a[1];
  int sig = rt_suspend(a, G_Osusp);
  if (sig != A_Resume) return sig;
  rc = general_store(a[1], &old[0]);
  if (rc == RC_ERROR) err_msg(0, nullptr);
  return A_Resume;
}

// x :=: y (reversible: <->): old values in t[0], t[1].
static int exchange(dptr a, bool reversible) {
  tended<2> t;
  t[0] = a[1];
  t[1] = a[2];
  deref_value(&t[0]);
  deref_value(&t[1]);
  if (!is_var(a[1])) return rt_raise(111, &a[1]);
  if (!is_var(a[2])) return rt_raise(111, &a[2]);
  word g, h;
  exchange_shifts(a[1], a[2], &g, &h);
  int rc = general_store(a[1], &t[1]);
  if (rc != RC_OK) return store_failed(rc);
  shift_subpos(a[2], h);
  rc = general_store(a[2], &t[0]);
  if (rc != RC_OK) return store_failed(rc);
  shift_subpos(a[1], g);
  a[0] = a[1];
  if (!reversible) return A_Continue;
  int sig = rt_suspend(a, G_Osusp);
  if (sig != A_Resume) return sig;
  rc = general_store(a[1], &t[0]);
  if (rc == RC_ERROR) return store_failed(rc);
  shift_subpos(a[2], -h);
  rc = general_store(a[2], &t[1]);
  if (rc == RC_ERROR) return store_failed(rc);
  shift_subpos(a[1], -g);
  return A_Resume;
}

int o_swap(dptr a) { return exchange(a, false); }
int o_rswap(dptr a) { return exchange(a, true); }

}  // extern "C"
