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
char *region_reserve(int kind, word n);  // (its twin: the allocator list below)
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
// The allocators of the routine vector, an entry each, with what their
// event-reporting twins (ev_<name>) report. Each twin reports its event to
// the program's monitor (when the program's event mask asks for it), then
// does what its plain routine does; select_program_functions (monitor.cpp)
// installs the twin while the mask holds one of the selecting codes.
//
//   X(name, result, (parameters), (arguments), (selecting codes), code, size)
//     a twin that reports event `code` with value `size`, both read from
//     the arguments (no event, and size not read, where code is 0); the
//     descriptors among the arguments are tended across the report (the
//     monitor may collect)
//   Y(name, result, (parameters), (arguments), (selecting codes))
//     a twin written out in region.cpp
//
// Adding an allocator with a twin: an entry here, its routine slot
// (pstate.h) and the plain routine; the twin, its declaration and its
// selection follow from the entry.
#define VELMAR_ALLOCATORS(X, Y)                                                                    \
  X(new_lrgint, b_lrgint *, (uword ndigits), (ndigits), (E_Lrgint), E_Lrgint,                      \
    lrgint_size(ndigits))                                                                          \
  X(new_cset, b_cset *, (), (), (E_Cset), E_Cset, sizeof(b_cset))                                  \
  X(new_file, b_fileblk *, (void *fd, word status, dptr name), (fd, status, name), (E_File),       \
    E_File, sizeof(b_fileblk))                                                                     \
  X(new_settable, union block *, (int tcode), (tcode), (E_Table, E_Set),                           \
    tcode == T_Table ? E_Table : E_Set, tcode == T_Table ? sizeof(b_table) : sizeof(b_sethdr))     \
  X(new_hashseg, b_hashseg *, (uword nbuckets), (nbuckets), (E_Hashseg), E_Hashseg,                \
    hashseg_size(nbuckets))                                                                        \
  X(new_pattern, b_patblk *, (word pat_size), (pat_size), (E_Pattern), E_Pattern,                  \
    sizeof(b_patblk))                                                                              \
  X(new_patelem, b_patelem *, (word pcode, word * origin_ipc), (pcode, origin_ipc), (E_Pelem),     \
    E_Pelem, sizeof(b_patelem))                                                                    \
  Y(new_list, b_listhdr *, (word m, uword n), (m, n), (E_List, E_Lelem))                           \
  Y(new_list_nulls, b_listhdr *, (word m, uword n), (m, n), (E_List, E_Lelem))                     \
  X(new_listelem, b_listelem *, (uword n, word first_used, word used_count),                       \
    (n, first_used, used_count), (E_List, E_Lelem), E_Lelem, listelem_size(n))                     \
  X(alcrecd, b_record *, (int32_t nfields, b_proc * ctor), (nfields, ctor), (E_Record), E_Record,  \
    nfields < 0 ? 0 : record_size(static_cast<uword>(nfields)))                                    \
  X(new_refresh, b_refreshblk *, (word * entry, int32_t nargs1, int32_t nlocals),                  \
    (entry, nargs1, nlocals), (E_Refresh), nargs1 >= 0 && nlocals >= 0 ? E_Refresh : 0,            \
    refresh_size(static_cast<uword>(nargs1) + static_cast<uword>(nlocals)))                        \
  X(new_setelem, b_setelem *, (dptr member, word hash), (member, hash), (E_Selem), E_Selem,        \
    sizeof(b_setelem))                                                                             \
  Y(new_string, char *, (const char *src, word n), (src, n), (E_String))                           \
  X(new_tvsubs, b_sstv *, (word sublen, word subpos, dptr var), (sublen, subpos, var), (E_Tvsubs), \
    E_Tvsubs, sizeof(b_sstv))                                                                      \
  X(new_tblelem, b_tblelem *, (), (), (E_Telem), E_Telem, sizeof(b_tblelem))                       \
  X(new_tvtbl, b_tetv *, (dptr table, dptr key, word hash), (table, key, hash), (E_Tvtbl),         \
    E_Tvtbl, sizeof(b_tetv))                                                                       \
  Y(region_reserve, char *, (int kind, word n), (kind, n), (E_StrRegion, E_BlkRegion))

#define VELMAR_DECLARE_ALLOCATOR(name, result, params, ...) \
  result name params;                                       \
  result ev_##name params;
VELMAR_ALLOCATORS(VELMAR_DECLARE_ALLOCATOR, VELMAR_DECLARE_ALLOCATOR)
#undef VELMAR_DECLARE_ALLOCATOR

// The allocators without a routine slot.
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

// Allocation requests counted for the collector's stress mode.
extern uint64_t gc_stress_count;

}  // extern "C"
