// List sections, slot copies, array-backed lists, run-time record
// constructors and the event value filter.
//
// A list is either a chain of element blocks (each a circular buffer of
// slots: `used_count` slots in use from `first_used`) between the header's
// first and last block, or, with a null last block, one native integer or
// real array. Routines that allocate keep the list (and any block they walk)
// tended, since a collection may move them.
#include "vm/values/struct.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/hash.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {
void *recctor_entry = nullptr;
}

namespace {

constexpr const char *MultiDim = "multi-dimensional arrays are not supported yet\n";

// An array's dimension list, when it has one, must have one entry.
void check_dims(union block *dims) {
  if (dims && dims->list.elem_count != 1) syserr(MultiDim);
}

// The slot of 1-based position pos within an element block.
inline dptr slot_at(b_listelem *b, word pos) {
  word s = b->first_used + pos - 1;
  if (s >= b->slot_count) s -= b->slot_count;
  return &b->slots[s];
}

// Finds the element block holding position *pos (1-based); *pos becomes
// the position within it. Null when the list is shorter.
b_listelem *find_block(union block *hdr, word *pos) {
  union block *b = hdr->list.first_blk;
  while (b && b->title == T_Listelem) {
    if (*pos <= b->lelem.used_count) return &b->lelem;
    *pos -= b->lelem.used_count;
    b = b->lelem.next_blk;
  }
  return nullptr;
}

// Reserves n bytes of block region through the program's routine slot.
bool reserve_blocks(uword n) {
  return rt().region_reserve(Blocks, static_cast<word>(n)) != nullptr;
}

uword array_bytes(word n, uword extra) {
  uword un = static_cast<uword>(n);
  return un > (UINT64_MAX - extra) / 8 ? UINT64_MAX / 2 : 8 * un + extra;
}

// Makes a list header over the array tended in slot 1 of t.
int wrap_array(tended<2> &t, uword n, dptr result) {
  b_listhdr *h = alclisthdr(n, t.ptr(1));
  if (h == nullptr) return RC_ERROR;
  *result = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return RC_OK;
}

template <class Arr>
int typed_section(dptr list, dptr result, word i, word j, Arr *(*make)(uword)) {
  tended<2> t;
  t[0] = *list;
  word n = j - i;
  if (n < 0) n = 0;
  if (!reserve_blocks(array_bytes(n, 136))) return RC_ERROR;
  Arr *a = make(static_cast<uword>(n));
  if (a == nullptr) return RC_ERROR;
  auto *src = reinterpret_cast<Arr *>(t[0].vword.bptr->list.first_blk);
  check_dims(src->dims);
  for (word k = 0; k < n; k++) a->elems[k] = src->elems[i - 1 + k];
  t.tend_ptr(1, reinterpret_cast<union block *>(a));
  return wrap_array(t, static_cast<uword>(n), result);
}

int section(dptr list, dptr result, word i, word j, bool report) {
  tended<1> t;
  t[0] = *list;
  word n = j - i;
  if (n < 0) n = 0;
  b_listhdr *h = rt().new_list(n, static_cast<uword>(n ? n : 8));
  if (h == nullptr) return RC_ERROR;
  cpslots(&t[0], h->first_blk->lelem.slots, i, j);
  *result = mk_blk(D_List, reinterpret_cast<union block *>(h));
  if (report) ev_report(cur_program, E_Lcreate, result);
  return RC_OK;
}

// A record constructor cache entry.
struct rec_ctor_link {
  b_proc *ctor;
  rec_ctor_link *next;
};

bool same_text(const descrip &a, const descrip &b) {
  return str_len(a) == str_len(b) &&
         (str_len(a) == 0 || memcmp(str_loc(a), str_loc(b), static_cast<size_t>(str_len(a))) == 0);
}

// A malloc'd NUL-terminated copy of a string value as a descriptor.
bool copy_name(const descrip &from, descrip *to) {
  size_t n = static_cast<size_t>(str_len(from));
  char *s = static_cast<char *>(malloc(n + 1));
  if (s == nullptr) return false;
  if (n) memcpy(s, str_loc(from), n);
  s[n] = '\0';
  *to = mk_str(s, static_cast<word>(n));
  return true;
}

void free_ctor(b_proc *p, int named) {
  if (named > 0) free(str_loc(p->proc_name));
  for (int i = 0; i < named - 1; i++) free(str_loc(p->local_names[i]));
  free(p);
}

}  // namespace

extern "C" {

void cpslots(dptr list, dptr dest, word i, word j) {
  word n = j - i;
  union block *hdr = list->vword.bptr;
  union block *fb = hdr->list.first_blk;
  int t = fb ? static_cast<int>(fb->title) : -1;
  if (t == T_Intarr) {
    check_dims(fb->intarr.dims);
    for (word k = 0; k < n; k++) dest[k] = mk_int(fb->intarr.elems[i - 1 + k]);
  } else if (t == T_Realarr) {
    check_dims(fb->realarr.dims);
    for (word k = 0; k < n; k++) dest[k] = mk_real(fb->realarr.elems[i - 1 + k]);
  } else if (t == T_Listelem) {
    if (n <= 0) return;
    word pos = i;
    b_listelem *b = find_block(hdr, &pos);
    for (word k = 0; k < n && b;) {
      if (pos > b->used_count) {
        union block *next = b->next_blk;
        b = next && next->title == T_Listelem ? &next->lelem : nullptr;
        pos = 1;
        continue;
      }
      dest[k++] = *slot_at(b, pos++);
    }
  } else {
    syserr("impossible cpslots\n");
  }
}

int list_section(dptr list, dptr result, word i, word j) {
  return section(list, result, i, j, false);
}
int ev_list_section(dptr list, dptr result, word i, word j) {
  return section(list, result, i, j, true);
}

int realarray_section(dptr list, dptr result, word i, word j) {
  return typed_section<b_realarr>(list, result, i, j, alcrealarray);
}
int intarray_section(dptr list, dptr result, word i, word j) {
  return typed_section<b_intarr>(list, result, i, j, new_intarray);
}

int array_section(dptr source, dptr result, word i, word j, int uninitialised) {
  tended<2> t;
  t[0] = *source;
  bool is_list = is_type(t[0], T_List);
  word n = j - i;
  if (n < 0) n = 0;
  if (!reserve_blocks(array_bytes(n, 136))) return RC_ERROR;
  b_realarr *a = alcrealarray(static_cast<uword>(n));
  if (a == nullptr) return RC_ERROR;
  t.tend_ptr(1, reinterpret_cast<union block *>(a));
  if (!uninitialised && n > 0) {
    union block *fb = is_list ? t[0].vword.bptr->list.first_blk : nullptr;
    if (fb && fb->title == T_Intarr) {
      for (word k = 0; k < n; k++) a->elems[k] = static_cast<double>(fb->intarr.elems[i - 1 + k]);
    } else if (fb && fb->title == T_Realarr) {
      memcpy(a->elems, fb->realarr.elems + (i - 1), static_cast<size_t>(n) * sizeof(double));
    } else {
      // Element by element; a conversion may allocate, so the element
      // block is tended and every pointer re-read after it.
      tended<2> w;  // 0 the element block, 1 the element being converted
      word pos = i;
      b_listelem *b = nullptr;
      if (is_list) {
        b = find_block(t[0].vword.bptr, &pos);
        if (b) w.tend_ptr(0, reinterpret_cast<union block *>(b));
      }
      for (word k = 0; k < n; k++) {
        if (is_list) {
          b = b ? &w.ptr(0)->lelem : nullptr;
          while (b && pos > b->used_count) {
            union block *next = b->next_blk;
            b = next && next->title == T_Listelem ? &next->lelem : nullptr;
            pos = 1;
          }
          if (b == nullptr) break;
          w.tend_ptr(0, reinterpret_cast<union block *>(b));
          w[1] = *slot_at(b, pos++);
        } else {
          w[1] = source[i - 1 + k];
        }
        double x;
        if (is_real(w[1]))
          x = w[1].vword.realval;
        else if (is_integer(w[1]))
          x = static_cast<double>(w[1].vword.integr);
        else if (!cnv_c_dbl(&w[1], &x))
          return RC_ERROR;
        t.ptr(1)->realarr.elems[k] = x;
      }
    }
  }
  return wrap_array(t, static_cast<uword>(n), result);
}

int array_unpack(dptr list) {
  if (!is_type(*list, T_List)) return RC_ERROR;
  union block *hdr = list->vword.bptr;
  if (hdr->list.last_blk) return RC_OK;
  union block *fb = hdr->list.first_blk;
  if (fb == nullptr || (fb->title != T_Intarr && fb->title != T_Realarr)) return RC_ERROR;
  check_dims(fb->intarr.dims);
  word n = hdr->list.elem_count;
  tended<1> t;
  t.tend_ptr(0, hdr);
  b_listelem *e = rt().new_listelem(static_cast<uword>(n), 0, n);
  if (e == nullptr) return RC_ERROR;
  hdr = t.ptr(0);
  fb = hdr->list.first_blk;
  bool ints = fb->title == T_Intarr;
  for (word k = 0; k < n; k++)
    e->slots[k] = ints ? mk_int(fb->intarr.elems[k]) : mk_real(fb->realarr.elems[k]);
  // Variables into the array (from !L, L[i], ?L) outlive this: the array
  // keeps the block that now holds its elements (the collector follows the
  // word), and stores and reads through them go there.
  fb->intarr.dims = reinterpret_cast<union block *>(e);
  e->prev_blk = e->next_blk = hdr;
  hdr->list.first_blk = hdr->list.last_blk = reinterpret_cast<union block *>(e);
  *list = mk_blk(D_List, hdr);
  return RC_OK;
}

// list_build's conversion, with the list's mutex (when it has one) held by
// the caller.
static int list_build_locked(dptr result, tended<2> &t);

int list_build(dptr result, dptr list) {
  tended<2> t;
  t[0] = *list;
  word m = struct_lock(&t[0]);
  int rc = list_build_locked(result, t);
  struct_unlock(m);
  return rc;
}

static int list_build_locked(dptr result, tended<2> &t) {
  *result = t[0];
  union block *hdr = t[0].vword.bptr;
  word n = hdr->list.elem_count;
  if (n <= 0 || hdr->list.last_blk == nullptr) return RC_OK;
  word pos = 1;
  b_listelem *b = find_block(hdr, &pos);
  if (b == nullptr) return RC_OK;
  descrip first = *slot_at(b, pos);
  bool ints = is_integer(first);
  if (!ints && !is_real(first)) return RC_OK;
  if (!reserve_blocks(array_bytes(n, 128))) return RC_ERROR;
  union block *a = ints ? reinterpret_cast<union block *>(new_intarray(static_cast<uword>(n)))
                        : reinterpret_cast<union block *>(alcrealarray(static_cast<uword>(n)));
  if (a == nullptr) return RC_ERROR;
  t.tend_ptr(1, a);
  // No allocation from here until the header: raw pointers are safe.
  hdr = t[0].vword.bptr;
  pos = 1;
  b = find_block(hdr, &pos);
  for (word k = 0; k < n; k++) {
    while (b && pos > b->used_count) {
      union block *next = b->next_blk;
      b = next && next->title == T_Listelem ? &next->lelem : nullptr;
      pos = 1;
    }
    if (b == nullptr) return RC_OK;
    descrip d = *slot_at(b, pos++);
    if (ints ? !is_integer(d) : !is_real(d)) return RC_OK;  // mixed: abandoned
    if (ints)
      a->intarr.elems[k] = d.vword.integr;
    else
      a->realarr.elems[k] = d.vword.realval;
  }
  return wrap_array(t, static_cast<uword>(n), result);
}

static_assert(offsetof(b_listhdr, shared) == offsetof(b_sethdr, shared) &&
                  offsetof(b_listhdr, shared) == offsetof(b_table, shared) &&
                  offsetof(b_listhdr, shared) == offsetof(b_record, shared) &&
                  offsetof(b_listhdr, mutex_id) == offsetof(b_sethdr, mutex_id) &&
                  offsetof(b_listhdr, mutex_id) == offsetof(b_table, mutex_id) &&
                  offsetof(b_listhdr, mutex_id) == offsetof(b_record, mutex_id),
              "one place for the mutex of every shared structure");

word struct_lock(dptr d) {
  if (!threads_used) return -1;
  const b_listhdr &h = d->vword.bptr->list;
  if (h.shared == 0) return -1;
  word m = h.mutex_id;
  mutex_lock(m);
  return m;
}

void struct_unlock(word m) {
  if (m >= 0) mutex_unlock(m);
}

// The search and the insertion of a constructor, under mutex 17.
static b_proc *recctor_find_or_make(program_state *p, dptr name, dptr fields, int count) {
  auto **table = static_cast<rec_ctor_link **>(p->rec_ctors);
  for (rec_ctor_link *l = table[count]; l; l = l->next) {
    b_proc *c = l->ctor;
    if (!same_text(c->proc_name, *name)) continue;
    int i = 0;
    while (i < count && same_text(c->local_names[i], fields[i])) i++;
    if (i == count) return c;
  }
  uword size = 88 + 16 * static_cast<uword>(count);
  auto *c = static_cast<b_proc *>(calloc(1, size));
  if (c == nullptr) return nullptr;
  c->title = T_Proc;
  c->bsize = static_cast<word>(size);
  c->entry.ptr = recctor_entry;
  c->param_count = count;
  c->local_count = -2;
  c->static_count = -1;
  c->first_static = 1;
  if (!copy_name(*name, &c->proc_name)) {
    free(c);
    return nullptr;
  }
  for (int i = 0; i < count; i++)
    if (!copy_name(fields[i], &c->local_names[i])) {
      free_ctor(c, i + 1);
      return nullptr;
    }
  auto *link = static_cast<rec_ctor_link *>(malloc(sizeof(rec_ctor_link)));
  if (link == nullptr) {
    free_ctor(c, count + 1);
    return nullptr;
  }
  link->ctor = c;
  link->next = table[count];
  table[count] = link;
  return c;
}

b_proc *recctor_byfields(dptr name, dptr fields, int count) {
  if (count < 0) return nullptr;
  program_state *p = cur_program;
  // The table grows with the world stopped (readers hold mutex 17 and are
  // never stopped inside it); the need is checked again once the world
  // stands, since another thread may have grown it meanwhile.
  if (count >= p->rec_ctor_cap || p->rec_ctors == nullptr) {
    if (vm_seams.thread_control) vm_seams.thread_control(TC_Stop);
    bool ok = true;
    if (count >= p->rec_ctor_cap || p->rec_ctors == nullptr) {
      int32_t ncap = count + 1 > 16 ? count + 1 : 16;
      if (ncap < p->rec_ctor_cap) ncap = p->rec_ctor_cap;
      auto **n = static_cast<rec_ctor_link **>(
          realloc(p->rec_ctors, sizeof(rec_ctor_link *) * static_cast<size_t>(ncap)));
      if (n) {
        for (int32_t i = p->rec_ctors ? p->rec_ctor_cap : 0; i < ncap; i++) n[i] = nullptr;
        p->rec_ctors = n;
        p->rec_ctor_cap = ncap;
      }
      ok = n != nullptr;
    }
    if (vm_seams.thread_control) vm_seams.thread_control(TC_Restart);
    if (!ok) return nullptr;
  }
  mutex_lock(MtxRecCtors);
  b_proc *c = recctor_find_or_make(p, name, fields, count);
  mutex_unlock(MtxRecCtors);
  return c;
}

void free_rec_ctors(program_state *p) {
  auto **table = static_cast<rec_ctor_link **>(p->rec_ctors);
  if (table == nullptr) return;
  for (int32_t n = 0; n < p->rec_ctor_cap; n++)
    for (rec_ctor_link *l = table[n]; l;) {
      rec_ctor_link *next = l->next;
      free_ctor(l->ctor, n + 1);
      free(l);
      l = next;
    }
  free(table);
  p->rec_ctors = nullptr;
  p->rec_ctor_cap = 0;
}

int ev_valuefilter(program_state *p, int code, dptr value) {
  if (!is_type(p->valuemask, T_Table)) return RC_ERROR;
  // The code as the one-character string that &eventcode holds; a mask
  // keyed by the integer code is taken too.
  static const struct code_chars {
    char c[256];
    constexpr code_chars() : c() {
      for (int i = 0; i < 256; i++) c[i] = static_cast<char>(i);
    }
  } chars;
  descrip key = mk_str(&chars.c[code & 0xff], 1);
  int found;
  word visited;
  union block **link = htab_find(p->valuemask.vword.bptr, &key, static_cast<word>(desc_hash(&key)),
                                 &found, &visited);
  if (!found) {
    key = mk_int(code);
    link = htab_find(p->valuemask.vword.bptr, &key, static_cast<word>(desc_hash(&key)), &found,
                     &visited);
  }
  if (!found) return RC_OK;
  descrip set = (*link)->telem.entry_value;
  if (!is_type(set, T_Set)) return RC_ERROR;
  htab_find(set.vword.bptr, value, static_cast<word>(desc_hash(value)), &found, &visited);
  return found ? RC_OK : RC_FAIL;
}

int ev_valuefilter_admits(program_state *p, int code, dptr value) {
  return ev_valuefilter(p, code, value) == RC_OK;
}

}  // extern "C"
