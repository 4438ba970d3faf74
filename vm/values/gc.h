// The garbage collector: marking from the roots, string compaction through
// the qualifier list, block compaction with back chains, the co-expression
// sweep and its threshold, and the physical-memory figures.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/values/region.h"

struct program_state;
struct b_coexpr;

extern "C" {

// Collects the collecting thread's current string and block regions (kind
// 1 co-expressions or general heap, 2 strings, 3 blocks; 0 collect()).
// Answers 1, or 0 when the running co-expression has no interpreter stack
// yet (the counters still count). The world must be stopped.
int gc_collect(int kind);

// The available physical memory in bytes (flag non-zero) or the total.
uword mem_physical(int flag);
uword mem_total();

// --- State shared with co-expression creation ----------------------------------
// The chain of all co-expressions (linked by `next`; the started program's
// main co-expression is on no chain). Co-expression creation links new
// blocks at its head.
extern b_coexpr *coexpr_chain;
// Creation collects first when more than coexpr_threshold co-expressions
// were made since the last collection (coexpr_alloc_count); coexpr_mem_cached
// is the memory figure read at the first creation after a collection. Each
// collection resets both figures to 0.
extern word coexpr_threshold;
extern word coexpr_alloc_count;
extern uword coexpr_mem_cached;
// The size in bytes of an ordinary co-expression block (COEXPSIZE); 0 until
// the co-expression part sets it.
extern word coexpr_block_bytes;
// The new threshold after a collection that found `live` co-expressions,
// with mem the available memory (0 unknown) and size the block size; never
// below `live`.
word coexpr_threshold_for(word live, uword mem, word size);

// The address of the file layer's head of the chain of open-file cons
// cells (null until the file layer sets it); marked as a block-pointer word.
extern union block **gc_file_chain;

// --- Marking (used by the collector itself and by its tests) -----------------
void gc_markdesc(dptr d);
void gc_markptr(union block **w);
void gc_markaddr(b_coexpr *c);
void gc_markblk(dptr d);
void gc_notequal(dptr d);
void gc_markroots(program_state *p);
void gc_defer(int kind, void *addr);
void gc_drain();
// 1 when addr lies in [start, avail) of the collecting block region or of
// any block region of the global chain.
int in_blockregion(const void *addr);
int qual_addr_cmp(const void *a, const void *b);

// Where the qualifier list grows (realloc; tests put a failing one here).
extern void *(*gc_qual_realloc)(void *, size_t);

// The deepest nesting of marking calls reached in the last collection
// (bounded: deeper structure goes through the deferred-mark stack).
extern int gc_max_depth;

// Fill byte of freed region space in the stress build.
constexpr unsigned char GcPoison = 0xdb;

}  // extern "C"
