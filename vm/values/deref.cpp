// Dereferencing variables, and the names of variables.
#include "vm/values/deref.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/values/blocks.h"
#include "vm/values/events.h"
#include "vm/values/hash.h"
#include "vm/values/hooks.h"
#include "vm/values/image.h"
#include "vm/values/order.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

// Handles the common cases inline: a non-variable is copied, a plain variable is read through its
// address or block offset, and an integer array slot is boxed on the spot. Trapped variables, real
// arrays and integer arrays with dims set go to deref_trapped, which accepts whatever deref
// accepts. Nothing on the inline paths allocates, so no tending is needed here.
void deref(dptr src, dptr dst) {
  uword dw = src->dword;
  if ((dw & D_Var) != D_Var) {
    *dst = *src;
    return;
  }
  if (dw & F_Typed) {
    deref_trapped(src, dst);
    return;
  }
  // Offset zero means vword is the address of the descriptor itself. Otherwise vword is the start
  // of a block and the offset counts 8-byte words from there, so the collector can move the block
  // without touching the offset.
  uword off = dw & OffsetMask;
  if (off == 0) {
    *dst = *src->vword.descptr;
    return;
  }
  block *b = src->vword.bptr;
  if (b->title == T_Intarr && b->intarr.dims == nullptr) {
    *dst = mk_int(reinterpret_cast<int64_t *>(b)[off]);
  } else if (b->title == T_Intarr || b->title == T_Realarr) {
    deref_trapped(src, dst);
  } else {
    *dst = *reinterpret_cast<dptr>(reinterpret_cast<word *>(b) + off);
  }
}

// The element that word `off` of an integer or real array stands for: the
// raw number while the array backs its list, else the element block's slot
// that took it when the list was unpacked.
static void array_slot_value(block *b, uword off, dptr dst) {
  // Turns the word offset into an element number counted from 1, as array_moved_slot takes it: the
  // first word of elems gives 1, the word after it 2.
  word i = static_cast<word>(off) - static_cast<word>(offsetof(b_intarr, elems) / sizeof(word)) + 1;
  if (dptr moved = array_moved_slot(b, i))
    *dst = *moved;
  else if (b->title == T_Intarr)
    *dst = mk_int(reinterpret_cast<int64_t *>(b)[off]);
  else
    *dst = mk_real(reinterpret_cast<double *>(b)[off]);
}

// Number of bits needed to hold x, so 1 gives 1 and 5 gives 3. Zero is tested first because
// __builtin_clzll is undefined for it.
static int bit_length(uword x) { return x ? 64 - __builtin_clzll(x) : 0; }

// The element of tv's key in its table, or null; what it found (or the
// element the key would follow) is kept in tv for an assignment that comes
// next. Chains are in increasing order of hash number.
static b_tblelem *table_find(b_tetv *tv) {
  bool found;
  // A result kept by an earlier look-up answers at once, whether it was a hit or a miss.
  if (tvtbl_kept(tv, &found)) return found ? &tv->tv_place->telem : nullptr;
  b_table *t = &tv->tv_table->table;
  uword hash = static_cast<uword>(tv->hash);
  uword bucket = hash & static_cast<uword>(t->bucket_mask);
  // Segment 0 holds buckets 0 to 15, and each later one doubles the table: segment 1 holds 16 to
  // 31, segment 2 holds 32 to 63. With hash 37 and mask 63 the bucket is 37, 37 >> 4 is 2, so the
  // segment is 2, its size is 32 and the slot is 37 & 31 = 5.
  int seg = bit_length(bucket >> 4);
  b_hashseg *hs = seg < HSegs ? t->seg_dir[seg] : nullptr;
  // An absent segment holds no elements, so this is a miss; no place is kept for it.
  if (hs == nullptr) return nullptr;
  uword segsize = seg == 0 ? 16 : uword{16} << (seg - 1);
  block *prev = nullptr;
  for (block *el = hs->buckets[hash & (segsize - 1)]; helem(el); el = el->telem.next) {
    uword eh = static_cast<uword>(el->telem.hash);
    // The order of the chain lets a miss stop at the first larger hash number.
    if (eh > hash) break;
    // Different keys can share a hash number, so equiv decides, and the scan goes on past an equal
    // hash with another key.
    if (eh == hash && equiv(&el->telem.entry_key, &tv->entry_key)) {
      tvtbl_keep(tv, el, true);
      return &el->telem;
    }
    prev = el;
  }
  // prev is null when the key would come first in its chain.
  tvtbl_keep(tv, prev, false);
  return nullptr;
}

// Reads every kind of variable. Since ev_deref passes it unfiltered descriptors, it repeats the
// tests for non-variables and plain variables. Only the dbm and substring cases call code that may
// move blocks, so the paths above the tended record work on raw pointers.
void deref_trapped(dptr src, dptr dst) {
  uword dw = src->dword;
  if ((dw & D_Var) != D_Var) {
    *dst = *src;
    return;
  }
  if (!(dw & F_Typed)) {
    uword off = dw & OffsetMask;
    block *b = src->vword.bptr;
    if (off == 0)
      *dst = *src->vword.descptr;
    else if (b->title == T_Intarr || b->title == T_Realarr)
      array_slot_value(b, off, dst);
    else
      *dst = *reinterpret_cast<dptr>(reinterpret_cast<word *>(b) + off);
    return;
  }
  // tv_table may be a table or a dbm file, and the block's title tells which. Reading a missing
  // key yields the table's default value and inserts no element.
  if ((dw & TypeMask) == T_Tvtbl && src->vword.bptr->tvtbl.tv_table->title != T_File) {
    // The look-up allocates nothing: no tending.
    b_tetv *tv = &src->vword.bptr->tvtbl;
    b_tblelem *el = table_find(tv);
    *dst = el ? el->entry_value : tv->tv_table->table.default_value;
    return;
  }
  tended<2> t;
  // src itself may lie in a block that moves, so the cases that can allocate work from this tended
  // copy.
  t[0] = *src;
  switch (dw & TypeMask) {
    case T_Tvtbl: {  // of a dbm file: a table's went above
      b_tetv *tv = &t[0].vword.bptr->tvtbl;
      if (!(tv->tv_table->file.status & FS_DBM)) fatalerr(103, &t[0]);
      if (!rt().cnv_str(&tv->entry_key, &t[1])) fatalerr(103, &tv->entry_key);
      tv = &t[0].vword.bptr->tvtbl;  // cnv_str may have moved it
      // The string form replaces the original key in the trapped variable, so a later use of it
      // finds a string.
      tv->entry_key = t[1];
      auto fetch = vm_file_ops_of(FK_Dbm)->fetch;
      // The fetch answers 1 when it stored a value in dst. Any other answer but RC_ERROR,
      // including the 0 used when there is no fetch operation, reads as the null value.
      int r = fetch ? fetch(&tv->tv_table->file, &t[1], dst) : 0;
      if (r == RC_ERROR) fatalerr(0, nullptr);
      if (r != 1) *dst = nulldesc;
      return;
    }
    case T_Tvsubs: {
      b_sstv *ss = &t[0].vword.bptr->tvsubs;
      // The underlying variable is read afresh, so the substring reflects its present value. That
      // read may itself allocate, so ss is fetched again afterwards.
      rt().deref(&ss->strvar, &t[1]);
      ss = &t[0].vword.bptr->tvsubs;
      if (!is_qual(t[1])) fatalerr(103, &t[1]);
      // The string may have become shorter since the substring was formed. With subpos 3 and
      // sublen 4 it must still have 6 characters; the result then starts 2 characters in and
      // shares the characters instead of copying them.
      if (str_len(t[1]) < ss->subpos + ss->sublen - 1) fatalerr(205, nullptr);
      *dst = mk_str(str_loc(t[1]) + ss->subpos - 1, ss->sublen);
      return;
    }
    case T_Kywdint:
    case T_Kywdpos:
    case T_Kywdsubj:
    case T_Kywdwin:
    case T_Kywdstr:
    case T_Kywdevent: *dst = *src->vword.descptr; return;
    case T_Tvmonitored: *dst = *src->vword.bptr->tvmonitored.var.vword.descptr; return;
    default: *dst = *src; return;
  }
}

// When no report is wanted, or src is not a variable, this is just deref_trapped.
void ev_deref(dptr src, dptr dst) {
  if (is_var(*src) && ev_wanted(cur_program, E_Deref) && vm_seams.ev_variable) {
    // The report lets the monitor run, which may collect: src may lie in a
    // block that moves (a substring's string variable), so the variable is
    // read through a tended copy.
    tended<1> v;
    v[0] = *src;
    vm_seams.ev_variable(&v[0], E_Deref);
    deref_trapped(&v[0], dst);
    return;
  }
  deref_trapped(src, dst);
}

// --- Names --------------------------------------------------------------------------

static int static_name(const char *s, dptr out, int kind) {
  *out = mk_str(s, static_cast<word>(strlen(s)));
  return kind;
}

// A new string of the pieces a, then b (a qualifier), then c.
static int build_name(const char *a, const descrip *b, const char *c, dptr out) {
  // b may be an untended local of the caller, and new_string may collect, so its characters are
  // reached through this copy. a and c are not tended and must lie outside the string region, as
  // literals and C buffers do.
  tended<1> t;
  if (b) t[0] = *b;
  word la = static_cast<word>(strlen(a)), lb = b ? str_len(t[0]) : 0,
       lc = static_cast<word>(strlen(c));
  char *p = rt().new_string(nullptr, la + lb + lc);
  if (p == nullptr) return RC_ERROR;
  memcpy(p, a, la);
  if (lb) memcpy(p + la, str_loc(t[0]), lb);
  memcpy(p + la + lb, c, lc);
  *out = mk_str(p, la + lb + lc);
  return RC_OK;
}

// "table_%ld[" or "dbmfile(%s)[", the image of the key, "]".
static int tblelem_name(block *table, dptr key, dptr out) {
  // Making the image may allocate, so the table and key are tended and table is reloaded
  // afterwards.
  tended<2> t;
  t.tend_ptr(0, table);
  t[1] = *key;
  descrip img;
  if (image_of_value(&t[1], &img) != RC_OK) return RC_ERROR;
  table = t.ptr(0);
  if (table->title == T_File) {
    const descrip &nm = table->file.open_name;
    // The fixed text and its terminator need 11 bytes, which the 16 extra cover. Being outside the
    // string region, this copy stays put while build_name allocates.
    char *head = static_cast<char *>(malloc(static_cast<size_t>(str_len(nm)) + 16));
    if (head == nullptr) return RC_ERROR;
    snprintf(head, static_cast<size_t>(str_len(nm)) + 16, "dbmfile(%.*s)[",
             static_cast<int>(str_len(nm)), str_loc(nm));
    int r = build_name(head, &img, "]", out);
    free(head);
    return r;
  }
  char head[48];
  snprintf(head, sizeof head, "table_%" PRId64 "[", table->table.serial_no);
  return build_name(head, &img, "]", out);
}

// Several keywords share one descriptor word, so for integer and event keywords the address of the
// variable tells them apart; the others are known from the word alone.
static int keyword_name(dptr var, dptr out) {
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  dptr target = var->vword.descptr;
  switch (var->dword) {
    case D_Kywdint:
      if (target == &ts->k_random) return static_name("&random", out, RC_OK);
      if (target == &p->kywd_trc) return static_name("&trace", out, RC_OK);
      if (target == &k_dump) return static_name("&dump", out, RC_OK);
      if (target == &p->kywd_err) return static_name("&error", out, RC_OK);
      if (target == &ts->k_errno) return static_name("&errno", out, RC_OK);
      syserr("name: unknown integer keyword variable");
    case D_Kywdpos: return static_name("&pos", out, RC_OK);
    case D_Kywdsubj: return static_name("&subject", out, RC_OK);
    case D_Kywdwin: return static_name("&window", out, RC_OK);
    case D_Kywdstr: return static_name("&progname", out, RC_OK);
    default:
      if (target == &p->eventsource) return static_name("&eventsource", out, RC_OK);
      if (target == &p->eventval) return static_name("&eventvalue", out, RC_OK);
      if (target == &p->eventcode) return static_name("&eventcode", out, RC_OK);
      syserr("name: unknown event keyword variable");
  }
}

// "list_%ld[%ld]" for a slot of a list-element block.
static int list_slot_name(block *eb, uword off, dptr out) {
  b_listelem *e = &eb->lelem;
  // Converts words to bytes, drops the block header and divides by the 16 bytes of a descriptor,
  // giving a slot number from 0.
  word slot = (static_cast<word>(off) * 8 - static_cast<word>(offsetof(b_listelem, slots))) / 16;
  // The slots form a ring starting at first_used. With 8 slots and first_used 6, slot 1 is (1 - 6
  // + 8) % 8 + 1 = 4, the fourth element of this block.
  word index = (slot - e->first_used + e->slot_count) % e->slot_count + 1;
  // Following next_blk from the last element block leads to the list header. From there the blocks
  // before eb are walked to add their element counts.
  block *h = e->next_blk;
  while (h->title != T_List) h = h->lelem.next_blk;
  for (block *b = h->list.first_blk; b != eb && b->title == T_Listelem; b = b->lelem.next_blk)
    index += b->lelem.used_count;
  char buf[64];
  snprintf(buf, sizeof buf, "list_%" PRId64 "[%" PRId64 "]", h->list.serial_no, index);
  return build_name(buf, nullptr, "", out);
}

static int record_field_name(block *rb, uword off, dptr out) {
  b_record *r = &rb->record;
  // Fields start at word 6 and take two words each, so offset 10 is field 2, counting from 0.
  word field = (static_cast<word>(off) - 6) / 2;
  b_proc *ctor = r->recdesc;
  tended<2> t;  // the names' characters may lie in the string region
  t[0] = ctor->proc_name;
  t[1] = ctor->local_names[field];
  // These are references into the tended record, so after new_string they show the characters'
  // current addresses.
  const descrip &rn = t[0], &fn = t[1];
  char head[48];
  snprintf(head, sizeof head, "_%" PRId64 ".", r->serial_no);
  // "record " name "_" serial "." field
  size_t n = 7 + static_cast<size_t>(str_len(rn)) + strlen(head) + static_cast<size_t>(str_len(fn));
  char *p = rt().new_string(nullptr, static_cast<word>(n));
  if (p == nullptr) return RC_ERROR;
  char *q = p;
  memcpy(q, "record ", 7), q += 7;
  memcpy(q, str_loc(rn), str_len(rn)), q += str_len(rn);
  memcpy(q, head, strlen(head)), q += strlen(head);
  memcpy(q, str_loc(fn), str_len(fn));
  *out = mk_str(p, static_cast<word>(n));
  return RC_OK;
}

int get_name(dptr var, dptr out) {
  if (!is_var(*var)) return static_name("(non-variable)", out, RC_FAIL);
  // Must come before the offset is taken: a trapped variable also passes is_var, and its type code
  // would be read as an offset.
  if (is_tvar(*var)) {
    switch (var->dword) {
      case D_Tvsubs: {
        tended<2> t;
        t[0] = *var;
        // Names the underlying variable recursively, which may allocate, hence the tended copy.
        // Only RC_ERROR stops here; an unnamed variable still gives a name such as "(temp)[3:7]"
        // for subpos 3 and sublen 4.
        int k = get_name(&t[0].vword.bptr->tvsubs.strvar, &t[1]);
        if (k == RC_ERROR) return RC_ERROR;
        b_sstv *ss = &t[0].vword.bptr->tvsubs;
        char tail[64];
        snprintf(tail, sizeof tail, "[%" PRId64 ":%" PRId64 "]", ss->subpos,
                 ss->subpos + ss->sublen);
        return build_name("", &t[1], tail, out);
      }
      case D_Tvtbl: {
        b_tetv *tv = &var->vword.bptr->tvtbl;
        return tblelem_name(tv->tv_table, &tv->entry_key, out);
      }
      case D_Tvmonitored: return static_name("(temp)", out, RC_FAIL);
      default: return keyword_name(var, out);
    }
  }
  uword off = var_offset(*var);
  if (off == 0) {
    dptr target = var->vword.descptr;
    program_state *p = cur_program;
    // gnames runs parallel to globals, so the same index gives the name.
    if (p->globals && target >= p->globals && target < p->eglobals) {
      *out = p->gnames[target - p->globals];
      return 0;
    }
    if (vm_seams.frame_name) {
      int k = vm_seams.frame_name(target, out);
      if (k != RC_FAIL) return k;
    }
    return static_name("(temp)", out, RC_FAIL);
  }
  block *b = var->vword.bptr;
  switch (b->title) {
    case T_Listelem: return list_slot_name(b, off, out);
    case T_Tblelem: {
      // An element's chain is followed past its other elements to the table block that ends it; a
      // chain ending in null yields no name.
      block *t = b->telem.next;
      while (t && t->title == T_Tblelem) t = t->telem.next;
      if (t == nullptr) return static_name("(struct)", out, RC_FAIL);
      return tblelem_name(t, &b->telem.entry_key, out);
    }
    case T_Record: return record_field_name(b, off, out);
    default: return static_name("(struct)", out, RC_FAIL);
  }
}

}  // extern "C"
