// String and block regions and the allocators that carve values out of them.
//
// Each thread allocates in its own current string region and block region
// (the `str_region` / `blk_region` of its thread state): the fast path is a
// comparison, an addition and a store. A region without room goes through
// `region_reserve`: a spare region of the program, a collection, or a new,
// larger region. Regions are never returned to the system.
//
// Failure never unwinds: an allocator that finds no room leaves its error
// number (305, 306 or 307) pending in the thread state and answers null; its
// caller raises it with err_msg(0, nullptr) or fatalerr(0, nullptr).
//
// Collector stress: built with -DVELMAR_GC_STRESS=N, every Nth allocation
// request calls the collector for its kind before it is served, and every
// collection fills the space it frees with GcPoison bytes, so a raw pointer
// held across an allocation shows up at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/values/blocks.h"

extern "C" {

struct heap_region {
  uword capacity;
  char *start;
  char *limit;
  char *avail;
  char *concat_end;
  char *concat_limit;
  heap_region *prog_prev, *prog_next;
  heap_region *spare_prev, *spare_next;
  heap_region *all_next, *all_prev;
};

enum : int { Strings = 2, Blocks = 3 };  // region kinds

// Tunables (read from IXCUSHION / IXGROWTH at start-up).
extern word ixcushion;  // percent, 20
extern word ixgrowth;   // percent, 200
constexpr word MinRegion = 5000;
// The largest default region of a spawned thread (the regions it outgrows
// are followed by larger ones), and the cap in force for each kind: none
// (0) once the first region's size was set by the environment, whose
// tenth then holds whatever its size.
constexpr uword ThreadRegionCap = uword(1) << 20;
extern uword thread_region_cap_str, thread_region_cap_blk;
// The default size of a spawned thread's region of the kind: a tenth of
// the program's first region (first), at most the cap.
word thread_region_default(const heap_region *first, int kind);
constexpr word MaxElems = 0x07ffffffffffffbfLL;  // 2^59 - 65

// Heads of the chains of all regions of each kind, of every program.
extern heap_region *all_str_regions;
extern heap_region *all_blk_regions;

// --- Reservation ------------------------------------------------------------
char *region_reserve(int kind, word n);
heap_region *region_swap(heap_region *cur, word n, int kind);
heap_region *region_malloc(uword n, word size);
// Allocates the areas of the program's first regions (capacities set before)
// and the code buffer; failures end start-up.
void region_init(uword codesize, program_state *p);
// Narrows a large region that is still whole to its allocation window
// (region.cpp); nothing for a small region or while threads are in use.
void region_window(heap_region *r);
// Puts r at the head of the program's spare list of the kind.
void region_push_spare(program_state *p, int kind, heap_region *r);
word serial_block_take(word *counter);
word serial_next(word *counter);  // a fresh serial number from a counter
void region_hook_nop(union block *unused);

// --- Collector entry ---------------------------------------------------------
// Collects region kind (0-3): the collector (gc.h). Answers 1 when a
// collection was made.
int gc_collect(int kind);

// --- Allocators ---------------------------------------------------------------
b_lrgint *new_lrgint(uword ndigits);
b_cset *new_cset();
b_fileblk *new_file(void *fd, word status, dptr name);
union block *new_settable(int tcode);
b_hashseg *new_hashseg(uword nbuckets);
b_patblk *new_pattern(word pat_size);
b_patelem *new_patelem(word pcode, word *origin_ipc);
b_listhdr *new_list(word m, uword n);
b_listhdr *new_list_nulls(word m, uword n);
b_listelem *new_listelem(uword n, word first_used, word used_count);
b_record *alcrecd(int32_t nfields, b_proc *ctor);
b_refreshblk *new_refresh(word *entry, int32_t nargs1, int32_t nlocals);
b_setelem *new_setelem(dptr member, word hash);
char *new_string(const char *src, word n);
b_sstv *new_tvsubs(word sublen, word subpos, dptr var);
b_tblelem *new_tblelem();
b_tetv *new_tvtbl(dptr table, dptr key, word hash);
b_conscell *new_cons(union block *data);
b_listhdr *alclisthdr(uword n, union block *array);
b_monitoredtv *new_tvmonitored(dptr var, word owner_count);
b_intarr *new_intarray(uword n);
b_realarr *alcrealarray(uword n);

// The collector's qualifier list (QLSIZE bytes, made for the started
// program) and the flag it sets when the list overflowed.
extern dptr *quallist;
extern uword qlsize;
extern int qual_overflowed;
// Where region areas come from (malloc; tests put a failing one here).
extern void *(*region_area_malloc)(size_t);

// --- Event-reporting twins ------------------------------------------------------
// Each reports its allocation event to the program's monitor (when the
// program's event mask asks for it), then does what its plain routine does.
b_lrgint *ev_new_lrgint(uword ndigits);
b_cset *ev_new_cset();
b_fileblk *ev_new_file(void *fd, word status, dptr name);
union block *ev_new_settable(int tcode);
b_hashseg *ev_new_hashseg(uword nbuckets);
b_patblk *ev_new_pattern(word pat_size);
b_patelem *ev_new_patelem(word pcode, word *origin_ipc);
b_listhdr *ev_new_list(word m, uword n);
b_listhdr *ev_new_list_nulls(word m, uword n);
b_record *ev_alcrecd(int32_t nfields, b_proc *ctor);
b_setelem *ev_new_setelem(dptr member, word hash);
char *ev_new_string(const char *src, word n);
b_sstv *ev_new_tvsubs(word sublen, word subpos, dptr var);
b_tblelem *ev_new_tblelem();
b_tetv *ev_new_tvtbl(dptr table, dptr key, word hash);
char *ev_region_reserve(int kind, word n);

// Allocation requests counted for the collector's stress mode.
extern uint64_t gc_stress_count;

}  // extern "C"
