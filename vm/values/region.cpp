// Regions, reservation, serial numbers and the block and string allocators.
//
// The allocation step: when the thread's current region of the kind has too
// little room, region_reserve (through the program's routine slot) makes room
// and may change the current region, which is then re-read; then the block is
// taken at `avail`. Allocators that take descriptors or block pointers tend
// them from entry until the block is filled, because reservation may collect.
//
// Threads. Allocation in a thread's own current regions takes no lock (the
// thread's allocation totals are its own; others read them with relaxed
// atomic loads). The program's spare lists are changed under mutexes 24
// (strings) and 25 (blocks), the program and global chains under 12 and 13;
// all four are real locks only while threads are in use. Collections run
// with the world stopped (thread_control TC_Stop ... TC_Restart through the seam, which is
// empty until the thread layer starts); the spare-list searches made inside
// a stop take no mutex, because a thread parked at a safe point may hold
// one without having touched the list yet.
#include "vm/values/region.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "platform/machine.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/seams.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

word ixcushion = 20;
word ixgrowth = 200;
heap_region *all_str_regions = nullptr;
heap_region *all_blk_regions = nullptr;
uint64_t gc_stress_count = 0;
int qual_overflowed = 0;  // set by the collector when its qualifier list overflowed
dptr *quallist = nullptr;
uword qlsize = 5000;
uword thread_region_cap_str = ThreadRegionCap;
uword thread_region_cap_blk = ThreadRegionCap;
void *(*region_area_malloc)(size_t) = malloc;

static const word ReserveMax = 0x7fffffffffffec77LL;

word thread_region_default(const heap_region *first, int kind) {
  uword size = first ? first->capacity / 10 : 0;
  uword cap = kind == Strings ? thread_region_cap_str : thread_region_cap_blk;
  if (cap != 0 && size > cap) size = cap;
  return size > static_cast<uword>(MinRegion) ? static_cast<word>(size) : MinRegion;
}

// --- Helpers ------------------------------------------------------------------

static heap_region *&current_of(threadstate *ts, int kind) {
  return kind == Strings ? ts->str_region : ts->blk_region;
}
static heap_region *&spare_head(program_state *p, int kind) {
  return kind == Strings ? p->str_spare : p->blk_spare;
}
static uword room(const heap_region *r) { return static_cast<uword>(r->limit - r->avail); }

static void world(thread_action action) {
  if (vm_seams.thread_control) vm_seams.thread_control(action);
}

static word spare_mutex(int kind) { return kind == Strings ? MtxStrSpare : MtxBlkSpare; }
static word chain_mutex(int kind) { return kind == Strings ? MtxStrChain : MtxBlkChain; }

// Adds n to one of the running thread's allocation totals. Only the owning
// thread writes them; &allocations reads every thread's, so the word is
// read and written as a relaxed atomic (plain moves on this machine).
static inline void add_total(uword &total, uword n) {
  std::atomic_ref<uword> t(total);
  t.store(t.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The collector's stress mode: every Nth allocation request collects first
// (with the world stopped, as every collection).
static inline void stress_point(int kind) {
#if defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0
  if ((std::atomic_ref<uint64_t>(gc_stress_count).fetch_add(1, std::memory_order_relaxed) + 1) %
          VELMAR_GC_STRESS ==
      0) {
    world(TC_Stop);
    gc_collect(kind);
    world(TC_Restart);
  }
#else
  (void)kind;
#endif
}

// S takes R's place: R gets S's spare links (and the head if S had it), S's
// links are cleared.
static void spare_replace(program_state *p, int kind, heap_region *s, heap_region *r) {
  r->spare_prev = s->spare_prev;
  r->spare_next = s->spare_next;
  if (r->spare_prev) r->spare_prev->spare_next = r;
  if (r->spare_next) r->spare_next->spare_prev = r;
  if (spare_head(p, kind) == s) spare_head(p, kind) = r;
  s->spare_prev = s->spare_next = nullptr;
}

void region_push_spare(program_state *p, int kind, heap_region *r) {
  mutex_lock(spare_mutex(kind));
  heap_region *&head = spare_head(p, kind);
  r->spare_prev = nullptr;
  r->spare_next = head;
  if (head) head->spare_prev = r;
  head = r;
  mutex_unlock(spare_mutex(kind));
}

heap_region *region_swap(heap_region *cur, word n, int kind) {
  program_state *p = cur_program;
  heap_region *found = nullptr;
  mutex_lock(spare_mutex(kind));
  for (heap_region *s = spare_head(p, kind); s; s = s->spare_next) {
    if (room(s) >= static_cast<uword>(n) && s->capacity >= cur->capacity / 2) {
      spare_replace(p, kind, s, cur);
      found = s;
      break;
    }
  }
  mutex_unlock(spare_mutex(kind));
  return found;
}

// Steps 6 and 9 of reservation: the first spare of at least want bytes (and,
// when halfrule, of half R's capacity) replaces R and is collected. Answers
// it, or null when no spare qualifies.
static heap_region *swap_and_collect(threadstate *ts, int kind, heap_region *r, uword want,
                                     bool halfrule) {
  program_state *p = cur_program;
  for (heap_region *s = spare_head(p, kind); s; s = s->spare_next) {
    if (s->capacity >= want && (!halfrule || s->capacity >= r->capacity / 2)) {
      spare_replace(p, kind, s, r);
      current_of(ts, kind) = s;
      gc_collect(kind);
      return s;
    }
  }
  return nullptr;
}

heap_region *region_malloc(uword n, word size) {
  // A region larger than the machine's memory can never be had: refuse it
  // without asking the allocator.
  if (n > (uword(1) << 30)) {
    uint64_t total = platform::total_memory();
    if (total != 0 && n > total) return nullptr;
  }
  heap_region *r = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
  if (r == nullptr) return nullptr;
  uword sz = static_cast<uword>(size);
  if (size < 0 || sz < n) {
    if (size <= 0 || sz > UINT64_MAX - n || sz + n > static_cast<uword>(INT64_MAX))
      sz = n;
    else
      sz = sz + n;
  }
  uword floor = n > static_cast<uword>(MinRegion) ? n : static_cast<uword>(MinRegion);
  for (;;) {
    char *area = static_cast<char *>(region_area_malloc(sz ? sz : 1));
    if (area) {
      r->capacity = sz;
      r->start = r->avail = area;
      r->limit = area + sz;
      return r;
    }
    sz = n + (sz - n) / 2 - 1;
    if (sz + 1 == n || sz < floor) break;  // sz + 1 == n: it wrapped below n
  }
  free(r);
  return nullptr;
}

// Links a new region after the last region of the program's chain that R is
// on, in the program chain and in the global chain of the kind (under the
// chain mutex of the kind).
static void link_new_region(heap_region *r, heap_region *fresh, int kind) {
  mutex_lock(chain_mutex(kind));
  heap_region *last = r;
  while (last->prog_next) last = last->prog_next;
  last->prog_next = fresh;
  fresh->prog_prev = last;
  fresh->all_prev = last;
  fresh->all_next = last->all_next;
  if (last->all_next) last->all_next->all_prev = fresh;
  last->all_next = fresh;
  mutex_unlock(chain_mutex(kind));
}

// --- The allocation window of a large region ----------------------------------
//
// A large first region (its default is a fiftieth of the machine's memory)
// would take a program whose live data is small through hundreds of
// megabytes of fresh pages before its first collection, every one of them a
// page fault and a cache miss. So a region of at least WindowMin bytes
// shows the allocators only a window of itself: its `limit` stands
// WindowBase bytes above `avail`, or twice the data in use when that is
// more; the real end is `start` + `capacity`. When an allocation reaches the
// window's end, the thread collects (both of its regions, as every
// collection) and the windows are set again above the compacted data; a
// region whose window would reach its end is whole again, and from then on
// fills, collects and grows as every region. Windows are used only while one
// thread runs and nothing is monitored: a program with threads or a monitor
// sees whole regions (a window met then is opened to the end), so its
// collections, region events and spare regions are those of whole regions.
static constexpr uword WindowBase = uword(8) << 20;
static constexpr uword WindowMin = 4 * WindowBase;

static char *region_end(const heap_region *r) { return r->start + r->capacity; }

static bool windows_allowed(const program_state *p, bool report) {
  return !report && !threads_used && is_null(p->eventmask);
}

static void set_window(heap_region *r) {
  if (r == nullptr || r->capacity < WindowMin || r->limit != region_end(r)) return;
  uword used = static_cast<uword>(r->avail - r->start);
  uword w = used > WindowBase / 2 ? 2 * used : WindowBase;
  if (w < static_cast<uword>(region_end(r) - r->avail)) r->limit = r->avail + w;
}

// A region's window is reached: collect and set both windows again, and
// answer the free pointer when n bytes now fit; otherwise, or where windows
// are not used, open the region to its end and answer null (the caller goes
// on as for a whole region).
static char *window_reached(threadstate *ts, program_state *p, int kind, heap_region *r, uword n,
                            bool report) {
  if (windows_allowed(p, report)) {
    r->limit = region_end(r);
    heap_region *other = kind == Strings ? ts->blk_region : ts->str_region;
    bool other_windowed = other && other->limit != region_end(other);
    if (other_windowed) other->limit = region_end(other);
    world(TC_Stop);
    gc_collect(kind);
    world(TC_Restart);
    set_window(r);
    if (other_windowed) set_window(other);
    if (room(r) >= n) return r->avail;
  }
  r->limit = region_end(r);
  return nullptr;
}

void region_window(heap_region *r) {
  if (r && r->capacity >= WindowMin && r->start && r->limit == region_end(r) && !threads_used)
    set_window(r);
}

static char *reserve(int kind, word n, bool report) {
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  int full_error = kind == Strings ? 306 : 307;
  if (n < 0 || n > ReserveMax - ixcushion) {
    set_pending(full_error, nullptr);
    return nullptr;
  }
  uword un = static_cast<uword>(n);
  heap_region *r = current_of(ts, kind);
  if (room(r) >= un) return r->avail;
  if (r->limit != region_end(r)) {
    if (char *q = window_reached(ts, p, kind, r, un, report)) return q;
    if (room(r) >= un) return r->avail;
  }

  if (heap_region *s = region_swap(r, n, kind)) {
    current_of(ts, kind) = s;
    return s->avail;
  }

  uword want = (r->capacity / 100) * static_cast<uword>(ixcushion);
  if (want < un) want = un;

  world(TC_Stop);
  gc_collect(kind);
  if (room(r) >= want) {
    world(TC_Restart);
    return r->avail;
  }
  if (heap_region *s = swap_and_collect(ts, kind, r, want, true)) {
    if (room(s) >= want) {
      world(TC_Restart);
      return s->avail;
    }
    r = s;
  }
  world(TC_Restart);

  uword pref = (r->capacity / 100) * static_cast<uword>(ixgrowth);
  uword cushioned = un + static_cast<uword>(ixcushion);
  if (pref < cushioned) pref = cushioned;
  if (pref < static_cast<uword>(MinRegion)) pref = MinRegion;
  if (pref > static_cast<uword>(INT64_MAX)) pref = INT64_MAX;
  if (heap_region *fresh = region_malloc(un, static_cast<word>(pref))) {
    region_push_spare(p, kind, r);
    link_new_region(r, fresh, kind);
    current_of(ts, kind) = fresh;
    if (report && std::atomic_ref<int>(evvariable_count).load() == 0)
      ev_report_int(p, kind == Strings ? E_StrRegion : E_BlkRegion,
                    static_cast<word>(fresh->capacity));
    return fresh->avail;
  }

  world(TC_Stop);
  if (heap_region *s = swap_and_collect(ts, kind, r, want, false)) {
    if (room(s) >= want) {
      world(TC_Restart);
      return s->avail;
    }
    r = s;
  }
  world(TC_Restart);

  if (heap_region *s = region_swap(r, n, kind)) {
    current_of(ts, kind) = s;
    return s->avail;
  }
  // (Another thread's collection may set the flag meanwhile: read it once.)
  bool overflowed = std::atomic_ref<int>(qual_overflowed).load(std::memory_order_relaxed) != 0;
  set_pending(kind == Strings ? (overflowed ? 304 : 306) : 307, nullptr);
  return nullptr;
}

char *region_reserve(int kind, word n) { return reserve(kind, n, false); }
char *ev_region_reserve(int kind, word n) { return reserve(kind, n, true); }

static bool region_area(heap_region *r) {
  r->start = static_cast<char *>(region_area_malloc(r->capacity ? r->capacity : 1));
  if (r->start == nullptr) return false;
  r->avail = r->start;
  r->limit = r->start + r->capacity;
  r->concat_end = r->concat_limit = nullptr;
  return true;
}

static void join_global_chain(heap_region *r, heap_region *&head) {
  if (r->all_prev || head == r) return;
  r->all_next = head;
  if (head) head->all_prev = r;
  head = r;
}

void region_init(uword codesize, program_state *p) {
  if (codesize > 0xffffffffULL) startup_error(nullptr, "qcode file too large");
  if (codesize) {
    p->code = static_cast<char *>(malloc(codesize));
    if (p->code == nullptr)
      startup_error(nullptr, "insufficient memory, corrupted qcode file, or wrong platform");
  }
  if (!region_area(p->stringregion))
    startup_error(nullptr, "insufficient memory for string region");
  if (!region_area(p->blockregion)) startup_error(nullptr, "insufficient memory for block region");
  join_global_chain(p->stringregion, all_str_regions);
  join_global_chain(p->blockregion, all_blk_regions);
  region_window(p->stringregion);
  region_window(p->blockregion);
  if (p == root_program && quallist == nullptr) {
    quallist = static_cast<dptr *>(malloc(qlsize));
    if (quallist == nullptr) startup_error(nullptr, "insufficient memory for qualifier list");
  }
}

word serial_block_take(word *counter) {
  threadstate *ts = cur_tstate();
  serial_cache_entry &e = ts->serial_cache[(reinterpret_cast<uintptr_t>(counter) >> 3) & 7];
  if (e.counter == counter && e.next != e.limit) return e.next++;
  word o = std::atomic_ref<word>(*counter).fetch_add(1024);
  e.counter = counter;
  e.next = o + 1;
  e.limit = o + 1024;
  return o;
}

word serial_next(word *counter) {
  if (threads_used) return serial_block_take(counter);
  return std::atomic_ref<word>(*counter).fetch_add(1);
}

static word queue_serial() { return std::atomic_ref<word>(cur_program->queue_ser).fetch_sub(1); }

void region_hook_nop(union block *) {}

// --- The allocation step ------------------------------------------------------

static char *take(int kind, uword size) {
  stress_point(kind);
  threadstate *ts = cur_tstate();
  heap_region *r = current_of(ts, kind);
  if (room(r) < size) {
    if (size > static_cast<uword>(INT64_MAX) ||
        rt().region_reserve(kind, static_cast<word>(size)) == nullptr)
      return nullptr;
    r = current_of(ts, kind);
  }
  char *p = r->avail;
  r->avail += size;
  add_total(kind == Strings ? ts->strtotal : ts->blktotal, size);
  return p;
}

extern "C++" {
template <class T>
static T *take_block(uword size, int title) {
  T *b = reinterpret_cast<T *>(take(Blocks, size));
  if (b) b->title = title;
  return b;
}
}

static void null_descs(descrip *d, uword n) {
  for (uword i = 0; i < n; i++) d[i] = nulldesc;
}

static bool count_too_big(uword n) {
  if (n > static_cast<uword>(MaxElems)) {
    set_pending(307, nullptr);
    return true;
  }
  return false;
}

b_lrgint *new_lrgint(uword ndigits) {
  if (ndigits > (static_cast<uword>(1) << 60)) {
    set_pending(307, nullptr);
    return nullptr;
  }
  uword size = lrgint_size(ndigits);
  b_lrgint *b = take_block<b_lrgint>(size, T_Lrgint);
  if (!b) return nullptr;
  b->bsize = static_cast<word>(size);
  b->first_digit = 0;
  b->last_digit = static_cast<word>(ndigits) - 1;
  b->negative = 0;
  return b;
}

b_cset *new_cset() {
  b_cset *b = take_block<b_cset>(sizeof(b_cset), T_Cset);
  if (!b) return nullptr;
  b->member_count = -1;
  memset(b->member_bits, 0, sizeof b->member_bits);
  return b;
}

b_fileblk *new_file(void *fd, word status, dptr name) {
  tended<1> t;
  t[0] = *name;
  b_fileblk *b = take_block<b_fileblk>(sizeof(b_fileblk), T_File);
  if (!b) return nullptr;
  b->fd.ptr = fd;
  b->status = status;
  b->mutex_id = vm_seams.get_mutex ? vm_seams.get_mutex() : 0;
  b->token = 0;
  b->open_name = t[0];
  return b;
}

union block *new_settable(int tcode) {
  bool table = tcode == T_Table;
  uword size = table ? sizeof(b_table) : sizeof(b_sethdr);
  b_sethdr *b = take_block<b_sethdr>(size, table ? T_Table : T_Set);
  if (!b) return nullptr;
  b->elem_count = 0;
  b->serial_no = serial_next(table ? &cur_program->table_ser : &cur_program->set_ser);
  b->shared = 0;
  b->bucket_mask = 0;
  for (auto &s : b->seg_dir) s = nullptr;
  if (table) reinterpret_cast<b_table *>(b)->default_value = nulldesc;
  return reinterpret_cast<block *>(b);
}

b_hashseg *new_hashseg(uword nbuckets) {
  if (count_too_big(nbuckets)) return nullptr;
  uword size = hashseg_size(nbuckets);
  b_hashseg *b = take_block<b_hashseg>(size, T_Hashseg);
  if (!b) return nullptr;
  b->bsize = static_cast<word>(size);
  memset(b->buckets, 0, nbuckets * sizeof(void *));
  return b;
}

b_patblk *new_pattern(word pat_size) {
  b_patblk *b = take_block<b_patblk>(sizeof(b_patblk), T_Pattern);
  if (!b) return nullptr;
  b->serial_no = serial_next(&cur_program->pat_ser);
  b->pat_size = pat_size;
  b->first_elem = nullptr;
  return b;
}

b_patelem *new_patelem(word pcode, word *origin_ipc) {
  b_patelem *b = take_block<b_patelem>(sizeof(b_patelem), T_Patelem);
  if (!b) return nullptr;
  b->pcode = pcode;
  b->next_elem = nullptr;
  b->elem_index = 0;
  b->origin_ipc = origin_ipc;
  b->param = nulldesc;
  return b;
}

static b_listhdr *make_list(word m, uword n, bool all_nulls, bool report) {
  if (count_too_big(n)) return nullptr;
  bool queue = m == -1;
  if (queue) m = 0;
  if (m < 0 || static_cast<uword>(m) > n) {
    set_pending(307, nullptr);
    return nullptr;
  }
  uword esize = listelem_size(n);
  uword total = sizeof(b_listhdr) + esize;
  threadstate *ts = cur_tstate();
  if (room(ts->blk_region) < total &&
      rt().region_reserve(Blocks, static_cast<word>(total)) == nullptr)
    return nullptr;
  if (report) {
    ev_report_int(cur_program, E_List, sizeof(b_listhdr));
    ev_report_int(cur_program, E_Lelem, static_cast<word>(esize));
  }
  b_listhdr *h = take_block<b_listhdr>(sizeof(b_listhdr), T_List);
  if (!h) return nullptr;
  h->elem_count = m;
  h->serial_no = queue ? queue_serial() : serial_next(&cur_program->list_ser);
  h->shared = 0;
  h->mutex_id = 0;
  h->capacity = h->put_waiting = h->take_waiting = h->put_cv = h->take_cv = 0;
  h->first_blk = h->last_blk = nullptr;
  tended<1> t;
  t.tend_ptr(0, reinterpret_cast<block *>(h));
  b_listelem *e = take_block<b_listelem>(esize, T_Listelem);
  if (!e) return nullptr;
  h = &t.ptr(0)->list;
  e->bsize = static_cast<word>(esize);
  e->prev_blk = e->next_blk = reinterpret_cast<block *>(h);
  e->slot_count = static_cast<word>(n);
  e->first_used = 0;
  e->used_count = m;
  if (all_nulls)
    null_descs(e->slots, n);
  else
    null_descs(e->slots + m, n - static_cast<uword>(m));
  h->first_blk = h->last_blk = reinterpret_cast<block *>(e);
  return h;
}

b_listhdr *new_list(word m, uword n) { return make_list(m, n, false, false); }
b_listhdr *new_list_nulls(word m, uword n) { return make_list(m, n, true, false); }
b_listhdr *ev_new_list(word m, uword n) { return make_list(m, n, false, true); }
b_listhdr *ev_new_list_nulls(word m, uword n) { return make_list(m, n, true, true); }

b_listelem *new_listelem(uword n, word first_used, word used_count) {
  if (count_too_big(n)) return nullptr;
  uword size = listelem_size(n);
  b_listelem *e = take_block<b_listelem>(size, T_Listelem);
  if (!e) return nullptr;
  e->bsize = static_cast<word>(size);
  e->prev_blk = e->next_blk = nullptr;
  e->slot_count = static_cast<word>(n);
  e->first_used = first_used;
  e->used_count = used_count;
  null_descs(e->slots, n);
  return e;
}

b_record *alcrecd(int32_t nfields, b_proc *ctor) {
  if (nfields < 0) {
    set_pending(307, nullptr);
    return nullptr;
  }
  uword size = record_size(static_cast<uword>(nfields));
  b_record *b = take_block<b_record>(size, T_Record);
  if (!b) return nullptr;
  b->bsize = static_cast<word>(size);
  b->serial_no = serial_next(&ctor->first_static);
  b->shared = 0;
  b->mutex_id = 0;
  b->recdesc = ctor;
  null_descs(b->fields, static_cast<uword>(nfields));
  return b;
}

b_refreshblk *new_refresh(word *entry, int32_t nargs1, int32_t nlocals) {
  int64_t ndescs = static_cast<int64_t>(nargs1) + nlocals;
  if (nargs1 < 0 || nlocals < 0 || ndescs < 0) {
    set_pending(307, nullptr);
    return nullptr;
  }
  uword size = refresh_size(static_cast<uword>(ndescs));
  b_refreshblk *b = take_block<b_refreshblk>(size, T_Refreshblk);
  if (!b) return nullptr;
  b->bsize = static_cast<word>(size);
  b->nlocals = nlocals;
  b->entry = entry;
  memset(b->frame_image, 0, sizeof b->frame_image);
  null_descs(b->saved_values, static_cast<uword>(ndescs));
  return b;
}

b_setelem *new_setelem(dptr member, word hash) {
  tended<1> t;
  t[0] = *member;
  b_setelem *b = take_block<b_setelem>(sizeof(b_setelem), T_Setelem);
  if (!b) return nullptr;
  b->next = nullptr;
  b->hash = hash;
  b->set_member = t[0];
  return b;
}

char *new_string(const char *src, word n) {
  if (n < 0) {
    set_pending(306, nullptr);
    return nullptr;
  }
  tended<1> t;
  t[0] = mk_str(src, src ? n : 0);
  char *p = take(Strings, static_cast<uword>(n));
  if (!p) return nullptr;
  if (src && n) memmove(p, str_loc(t[0]), static_cast<size_t>(n));
  return p;
}

b_sstv *new_tvsubs(word sublen, word subpos, dptr var) {
  tended<1> t;
  t[0] = *var;
  b_sstv *b = take_block<b_sstv>(sizeof(b_sstv), T_Tvsubs);
  if (!b) return nullptr;
  b->sublen = sublen;
  b->subpos = subpos;
  b->strvar = t[0];
  return b;
}

b_tblelem *new_tblelem() {
  b_tblelem *b = take_block<b_tblelem>(sizeof(b_tblelem), T_Tblelem);
  if (!b) return nullptr;
  b->next = nullptr;
  b->hash = 0;
  b->entry_key = nulldesc;
  b->entry_value = nulldesc;
  return b;
}

b_tetv *new_tvtbl(dptr table, dptr key, word hash) {
#if !(defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0)
  // Every table subscript makes one: with room in the current region
  // nothing can collect, so the table and key need no tending.
  threadstate *ts = cur_tstate();
  heap_region *r = ts->blk_region;
  if (room(r) >= sizeof(b_tetv)) {
    b_tetv *b = reinterpret_cast<b_tetv *>(r->avail);
    r->avail += sizeof(b_tetv);
    add_total(ts->blktotal, sizeof(b_tetv));
    b->title = T_Tvtbl;
    b->tv_table = table->vword.bptr;
    b->hash = hash;
    b->entry_key = *key;
    return b;
  }
#endif
  tended<2> t;
  t[0] = *table;
  t[1] = *key;
  b_tetv *b = take_block<b_tetv>(sizeof(b_tetv), T_Tvtbl);
  if (!b) return nullptr;
  b->tv_table = t[0].vword.bptr;
  b->hash = hash;
  b->entry_key = t[1];
  return b;
}

b_conscell *new_cons(union block *data) {
  tended<1> t;
  t.tend_ptr(0, data);
  b_conscell *b = take_block<b_conscell>(sizeof(b_conscell), T_Conscell);
  if (!b) return nullptr;
  b->data = t.ptr(0);
  b->next = nullptr;
  return b;
}

b_listhdr *alclisthdr(uword n, union block *array) {
  tended<1> t;
  t.tend_ptr(0, array);
  b_listhdr *h = take_block<b_listhdr>(sizeof(b_listhdr), T_List);
  if (!h) return nullptr;
  h->elem_count = static_cast<word>(n);
  h->serial_no = serial_next(&cur_program->list_ser);
  h->shared = 0;
  h->mutex_id = 0;
  h->capacity = h->put_waiting = h->take_waiting = h->put_cv = h->take_cv = 0;
  h->first_blk = t.ptr(0);
  h->last_blk = nullptr;
  t.ptr(0)->intarr.list_hdr = h;
  return h;
}

b_monitoredtv *new_tvmonitored(dptr var, word owner_count) {
  tended<1> t;
  t[0] = *var;
  b_monitoredtv *b = take_block<b_monitoredtv>(sizeof(b_monitoredtv), T_Tvmonitored);
  if (!b) return nullptr;
  b->owner_count = owner_count;
  b->var = t[0];
  return b;
}

extern "C++" {
template <class T>
static T *new_array(uword n, int title) {
  if (count_too_big(n)) return nullptr;
  uword size = intarr_size(n);
  T *b = take_block<T>(size, title);
  if (!b) return nullptr;
  b->bsize = static_cast<word>(size);
  b->list_hdr = nullptr;
  b->dims = nullptr;
  return b;
}
}

b_intarr *new_intarray(uword n) { return new_array<b_intarr>(n, T_Intarr); }
b_realarr *alcrealarray(uword n) { return new_array<b_realarr>(n, T_Realarr); }

// --- Event-reporting twins ------------------------------------------------------

static void report(int code, uword size) {
  ev_report_int(cur_program, code, static_cast<word>(size));
}

extern "C++" {
// The twin of plain: a call tends the descriptors among its arguments, makes
// the report (the monitor runs before plain copies them into its block, and
// may collect) and answers what plain answers for the tended copies.
template <class R, class... P, class F>
static auto twin(R (*plain)(P...), F report_event) {
  return [=](P... a) -> R {
    constexpr int descs = (0 + ... + int(std::is_same_v<P, dptr>));
    if constexpr (descs == 0) {
      report_event();
      return plain(a...);
    } else {
      tended<descs> t;
      int i = 0;
      auto keep = [&]<class T>(T v) -> T {
        if constexpr (std::is_same_v<T, dptr>) {
          t[i] = *v;
          return &t[i++];
        } else {
          return v;
        }
      };
      std::tuple<P...> kept{keep(a)...};  // (left to right)
      report_event();
      return std::apply(plain, kept);
    }
  };
}
}

#define VELMAR_TWIN(name, result, params, args, codes, code, size) \
  result ev_##name params {                                        \
    return twin(name, [&] {                                        \
      if (int c = (code)) report(c, (size));                       \
    }) args;                                                       \
  }
#define VELMAR_OWN_TWIN(...)
VELMAR_ALLOCATORS(VELMAR_TWIN, VELMAR_OWN_TWIN)
#undef VELMAR_TWIN
#undef VELMAR_OWN_TWIN

// The twins written out: the list allocators report from inside make_list
// (above), once room for both blocks is had; region_reserve reports from
// reserve (above).
char *ev_new_string(const char *src, word n) {
  tended<1> t;
  t[0] = mk_str(src, src && n > 0 ? n : 0);
  if (std::atomic_ref<int>(evvariable_count).load() == 0) ev_report_int(cur_program, E_String, n);
  return new_string(src ? str_loc(t[0]) : nullptr, n);
}

}  // extern "C"
