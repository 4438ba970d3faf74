// Lists as stacks and queues: push, put, pull, get, pop and list, and the
// end operations that the rest of the machine uses (list_append,
// list_take_first, list_push_front).
//
// A list that has a mutex (mutex(L) or condvar(L) while threads run) is
// changed only while it is held: push, put, pull, get, pop and
// list_push_front take it themselves and release it on every path;
// list_append and list_take_first leave that to their callers. The wait for
// a busy mutex lets other threads collect, so the list is read again from
// its descriptor after every lock.
#include "vm/builtins/flist.h"

#include <cstdio>

#include "vm/builtins/routines.h"
#include "vm/io/msgfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

inline union block *as_blk(b_listhdr *h) { return reinterpret_cast<union block *>(h); }

// Adds *v at one end of the ordinary list in *L. `want` is the number of
// values still to come (a new end block gets at least that many slots when
// added at the end). Answers 1, or 0 with the pending error set when no
// element block could be had. *L and *v must be tended or live in the
// argument area.
int add_at_end(dptr L, dptr v, bool front, word want) {
  b_listhdr *h = &L->vword.bptr->list;
  b_listelem *e = front ? &h->first_blk->lelem : &h->last_blk->lelem;
  if (e->used_count >= e->slot_count) {
    word s = h->elem_count / 2;
    if (s < 8) s = 8;
    if (!front && want > s) s = want;
    b_listelem *ne;
    for (;;) {
      ne = rt().new_listelem(static_cast<uword>(s), 0, 0);
      if (ne) break;
      if (s < 32) return 0;
      s >>= 2;
    }
    h = &L->vword.bptr->list;  // the collection may have moved it
    union block *nb = reinterpret_cast<union block *>(ne);
    if (front) {
      h->first_blk->lelem.prev_blk = nb;
      ne->prev_blk = as_blk(h);
      ne->next_blk = h->first_blk;
      h->first_blk = nb;
    } else {
      h->last_blk->lelem.next_blk = nb;
      ne->next_blk = as_blk(h);
      ne->prev_blk = h->last_blk;
      h->last_blk = nb;
    }
    e = ne;
  }
  if (front) {
    word f = e->first_used - 1;
    if (f < 0) f = e->slot_count - 1;
    e->slots[f] = *v;
    e->first_used = f;
  } else {
    e->slots[(e->first_used + e->used_count) % e->slot_count] = *v;
  }
  e->used_count++;
  h->elem_count++;
  return 1;
}

// Removes the element at one end into *out: 1, or 0 when the list is empty.
// Empty end blocks are stepped over and dropped from the chain.
int take_at_end(b_listhdr *h, dptr out, bool front) {
  if (h->elem_count <= 0) return 0;
  b_listelem *e = front ? &h->first_blk->lelem : &h->last_blk->lelem;
  while (e->used_count == 0) {
    union block *nb = front ? e->next_blk : e->prev_blk;
    if (nb == nullptr || nb->title != T_Listelem) return 0;  // inconsistent count
    if (front) {
      h->first_blk = nb;
      nb->lelem.prev_blk = as_blk(h);
    } else {
      h->last_blk = nb;
      nb->lelem.next_blk = as_blk(h);
    }
    e = &nb->lelem;
  }
  if (front) {
    *out = e->slots[e->first_used];
    e->first_used++;
    if (e->first_used >= e->slot_count) e->first_used = 0;
  } else {
    *out = e->slots[(e->first_used + e->used_count - 1) % e->slot_count];
  }
  e->used_count--;
  h->elem_count--;
  return 1;
}

// Turns an array-backed list into an ordinary one: 1, or 0 when there was
// no room (the caller releases the list's mutex, then raises 307).
int unpack(dptr L) {
  if (L->vword.bptr->list.last_blk != nullptr) return 1;
  return array_unpack(L) == RC_OK;
}

// Releases the list's mutex (when one was taken), then raises error n
// (0: the pending one); the routine then fails.
int unlock_and_raise(word m, int n) {
  struct_unlock(m);
  return rt_raise(n, nullptr);
}

// push and put share this: each value after the list goes to one end. A
// shared list is changed only while its mutex is held; the event is
// reported after the release.
int push_or_put(int nargs, dptr a, bool front) {
  if (a[1].dword != D_List) return rt_raise(108, &a[1]);
  word m = struct_lock(&a[1]);
  if (!unpack(&a[1])) return unlock_and_raise(m, 307);
  if (nargs < 2) {
    tended<1> t;  // one null value
    if (!add_at_end(&a[1], &t[0], front, 1)) return unlock_and_raise(m, 0);
  } else {
    for (int i = 2; i <= nargs; i++)
      if (!add_at_end(&a[1], &a[i], front, nargs - i + 1)) return unlock_and_raise(m, 0);
  }
  struct_unlock(m);
  rt_report(front ? E_Lpush : E_Lput, &a[1]);
  a[0] = a[1];
  return A_Continue;
}

// The count argument of pull, get and pop (default 1): 1, or 0 after error 101.
int count_arg(dptr n, int64_t *out) {
  if (!def_c_int(n, 1, out)) {
    err_msg(101, n);
    return 0;
  }
  return 1;
}

int get_or_pop(dptr a) {
  int64_t n;
  if (!count_arg(&a[2], &n)) return A_Resume;
  // A POP messaging file gives its first message; any other file raises 1213.
  if (a[1].dword == D_File) return msg_file_get(a);
  if (a[1].dword != D_List) return rt_raise(108, &a[1]);
  if (n <= 0) return A_Resume;
  rt_report(E_Lget, &a[1]);
  word m = struct_lock(&a[1]);
  if (!unpack(&a[1])) return unlock_and_raise(m, 307);
  for (int64_t k = 0; k < n; k++)
    if (!take_at_end(&a[1].vword.bptr->list, &a[0], true)) {
      struct_unlock(m);
      return A_Resume;
    }
  struct_unlock(m);
  return A_Continue;
}

}  // namespace

extern "C" {

b_listhdr *list_append(dptr list, dptr value) {
  tended<2> t;
  t[0] = *list;
  t[1] = *value;
  if (!add_at_end(&t[0], &t[1], false, 1)) fatalerr(0, nullptr);
  return &t[0].vword.bptr->list;
}

int list_take_first(b_listhdr *h, dptr result) { return take_at_end(h, result, true); }

b_listhdr *list_push_front(dptr list, dptr value) {
  tended<2> t;
  t[0] = *list;
  t[1] = *value;
  word m = struct_lock(&t[0]);
  if (t[0].vword.bptr->list.last_blk == nullptr && array_unpack(&t[0]) != RC_OK) {
    struct_unlock(m);
    return nullptr;
  }
  if (!add_at_end(&t[0], &t[1], true, 1)) fatalerr(0, nullptr);
  struct_unlock(m);
  return &t[0].vword.bptr->list;
}

int f_push(int nargs, dptr a) { return push_or_put(nargs, a, true); }
int f_put(int nargs, dptr a) { return push_or_put(nargs, a, false); }

int f_pull(dptr a) {
  int64_t n;
  if (!count_arg(&a[2], &n)) return A_Resume;
  if (a[1].dword != D_List) return rt_raise(108, &a[1]);
  if (n <= 0) return A_Resume;
  word m = struct_lock(&a[1]);
  if (!unpack(&a[1])) return unlock_and_raise(m, 307);
  for (int64_t k = 0; k < n; k++) {
    rt_report(E_Lpull, &a[1]);  // under the mutex, as every step of pull
    if (!take_at_end(&a[1].vword.bptr->list, &a[0], false)) {
      struct_unlock(m);
      return A_Resume;
    }
  }
  struct_unlock(m);
  return A_Continue;
}

int f_get(dptr a) { return get_or_pop(a); }
int f_pop(dptr a) { return get_or_pop(a); }

int f_list(dptr a) {
  if (a[1].dword == D_Set) {
    if (!set_to_list(&a[1], &a[0])) return rt_raise(0, nullptr);
    return A_Continue;
  }
  if (a[1].dword == D_List) {
    if (list_build(&a[0], &a[1]) != RC_OK) return rt_raise(0, nullptr);
    return A_Continue;
  }
  int64_t n;
  if (!def_c_int(&a[1], 0, &n)) return rt_raise(101, &a[1]);
  if (n < 0) return rt_raise_int(205, n);
  if (n == 0) {
    b_listhdr *h = rt().new_list(0, 8);
    if (!h) return rt_raise(0, nullptr);
    a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
    rt_report(E_Lcreate, &a[0]);
    return A_Continue;
  }
  if (n > MaxElems) return rt_raise(307, nullptr);
  if (is_integer(a[2]) || is_real(a[2])) {
    // n is at most 2^59 - 65, so 8n + 128 cannot overflow.
    if (rt().region_reserve(Blocks, static_cast<word>(8 * n + 128)) == nullptr)
      return rt_raise(0, nullptr);
    tended<1> t;
    if (is_integer(a[2])) {
      b_intarr *arr = new_intarray(static_cast<uword>(n));
      if (!arr) return rt_raise(0, nullptr);
      for (int64_t i = 0; i < n; i++) arr->elems[i] = a[2].vword.integr;
      t.tend_ptr(0, reinterpret_cast<union block *>(arr));
    } else {
      b_realarr *arr = alcrealarray(static_cast<uword>(n));
      if (!arr) return rt_raise(0, nullptr);
      for (int64_t i = 0; i < n; i++) arr->elems[i] = a[2].vword.realval;
      t.tend_ptr(0, reinterpret_cast<union block *>(arr));
    }
    b_listhdr *h = alclisthdr(static_cast<uword>(n), t.ptr(0));
    if (!h) return rt_raise(0, nullptr);
    a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
    return A_Continue;
  }
  b_listhdr *h = rt().new_list(n, static_cast<uword>(n));
  if (!h) return rt_raise(0, nullptr);
  b_listelem *e = &h->first_blk->lelem;
  for (int64_t i = 0; i < n; i++) e->slots[i] = a[2];
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  rt_report(E_Lcreate, &a[0]);
  return A_Continue;
}

// A list held as a native array: array(x) or array(n, x).
int f_array(int nargs, dptr a) {
  if (nargs > 2) {
    std::fputs("multi-dimensional array support has not been added yet\n", stderr);
    return rt_raise(101, &a[3]);
  }
  int64_t n = 1;
  if (nargs == 2) {
    if (!cnv_c_int(&a[1], &n)) return rt_raise(101, &a[1]);
    if (static_cast<uint64_t>(n) > 1152921504606846958ULL) {  // 2^60 - 18; negatives too
      return rt_raise_int(205, n);
    }
  }
  dptr x = &a[nargs];
  if (x->dword == D_List) {
    word len = x->vword.bptr->list.elem_count;
    if (array_section(x, &a[0], 1, len + 1, 0) != RC_OK) return rt_raise(102, x);
    return A_Continue;
  }
  bool integral;
  int64_t iv = 0;
  double rv = 0;
  if (is_integer(*x)) {
    integral = true;
    iv = x->vword.integr;
  } else if (is_real(*x)) {
    integral = false;
    rv = x->vword.realval;
  } else if (x->dword != D_Proc && cnv_ec_int(x, &iv)) {
    integral = true;
  } else if (x->dword != D_Proc && cnv_c_dbl(x, &rv)) {
    integral = false;
  } else {
    return rt_raise(102, x);
  }
  // n is at most 2^60 - 18, so the size cannot overflow.
  word bytes = n == 0 ? 136 : static_cast<word>(8 * (n - 1) + 136);
  if (rt().region_reserve(Blocks, bytes) == nullptr) return rt_raise(0, nullptr);
  tended<1> t;
  if (integral) {
    b_intarr *arr = new_intarray(static_cast<uword>(n));
    if (!arr) return rt_raise(0, nullptr);
    for (int64_t i = 0; i < n; i++) arr->elems[i] = iv;
    t.tend_ptr(0, reinterpret_cast<union block *>(arr));
  } else {
    b_realarr *arr = alcrealarray(static_cast<uword>(n));
    if (!arr) return rt_raise(0, nullptr);
    for (int64_t i = 0; i < n; i++) arr->elems[i] = rv;
    t.tend_ptr(0, reinterpret_cast<union block *>(arr));
  }
  b_listhdr *h = alclisthdr(static_cast<uword>(n), t.ptr(0));
  if (!h) return rt_raise(0, nullptr);
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return A_Continue;
}

void list_elements(const b_listhdr *h, dptr out) {
  word n = h->elem_count;
  if (h->last_blk == nullptr && h->first_blk) {
    // A list held as a native array (list(n, x) or array(n, x) of numbers):
    // one block of words and no last block.
    union block *arr = h->first_blk;
    for (word i = 0; i < n; i++)
      out[i] = arr->title == T_Intarr ? mk_int(reinterpret_cast<word *>(arr)[4 + i])
                                      : mk_real(reinterpret_cast<double *>(arr)[4 + i]);
    return;
  }
  // An ordinary list's element blocks are chained back to its header.
  word k = 0;
  for (union block *b = h->first_blk; b && b != reinterpret_cast<const union block *>(h);
       b = b->lelem.next_blk)
    for (word j = 0; j < b->lelem.used_count; j++)
      out[k++] = b->lelem.slots[(b->lelem.first_used + j) % b->lelem.slot_count];
}

int list_copy(dptr src, dptr dst) {
  program_routines &r = rt();
  b_listhdr *h = &src->vword.bptr->list;
  word n = h->elem_count;
  union block *b = h->first_blk;
  if (b && b->title == T_Intarr) return r.intarray_section(src, dst, 1, n + 1);
  if (b && b->title == T_Realarr) return r.realarray_section(src, dst, 1, n + 1);
  return r.list_section(src, dst, 1, n + 1);
}

}  // extern "C"
