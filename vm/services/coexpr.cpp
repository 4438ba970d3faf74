// Co-expressions: their blocks, creation, activation, the transfer between
// them, and their end.
//
// The block. An ordinary co-expression is a small header from the general
// heap and a stack area of coexpr_block_bytes (COEXPSIZE, in bytes) of
// address space taken with MAP_NORESERVE, so that only the pages a
// co-expression touches cost memory:
//
//   interpreter stack, growing up ... boundary | guard | ... native stack, growing down | end
//
// The interpreter stack starts at the area's start and ends at the
// boundary, half-way to its end (rounded down to 128 bytes); the
// interpreter checks every push against it. The native (C) stack starts at
// the last word of the area, rounded down to 128 bytes, and grows down
// towards a page that is mapped PROT_NONE just above the boundary: a C
// stack that overflows despite the check at the interpreter's entry faults
// there instead of writing into the interpreter stack.
//
// The area is taken, and the first frame laid out in it from the refresh
// block, only when the co-expression first runs: a co-expression that is
// made and never activated costs its header and its refresh block, and the
// system nothing. (Every area of the default size covers page tables of
// its own, which the system would otherwise have to make for each
// co-expression at its creation.)
//
// The native half is never smaller than MinNativeBytes (256 KB; 1 MB in
// sanitizer builds, whose frames are several times larger). What runs on a
// co-expression's C stack is the interpreter itself, once per nested
// activation (every suspending built-in and operator re-enters it), the
// built-ins below those activations, the collector (bounded: marking
// deeper than a few levels is deferred), and an error report with its
// traceback. The interpreter refuses to start an activation when less than
// NativeCushion (64 KB) is left above the guard, which leaves the last
// activation, a built-in and a collection or an error report room to
// finish; 256 KB gives about a thousand nested activations before that
// check turns deep nesting into the run-time error 308.
//
// Dropped co-expressions are kept for reuse (at most coexpr_cache_max of
// them, with their areas), so that a program that makes and drops
// co-expressions in a loop costs no system call per co-expression; the
// cache holds one collection's worth at the default threshold. A cached
// area keeps the pages near its stacks' starts; one whose co-expression was
// deep when dropped gives the rest back (madvise), so the cache never holds
// much more than its blocks' headers. Areas beyond the cache give all their
// pages back and wait on a free list.
//
// The transfer (co_chng) stores nothing of the interpreter itself: the
// interpreter stores its registers in the running co-expression before it
// calls here and reloads them from the thread state's running co-expression
// afterwards. The activator stack (rtsupport.cpp) records who activated
// whom; a return or failure goes to the co-expression popped from it.
#include "vm/services/coexpr.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/services/opprocs.h"
#include "vm/services/queues.h"
#include "vm/services/runner.h"
#include "vm/services/threads.h"
#include "vm/services/upcalls.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/gc.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr word MinNativeBytes = word(1) << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr word MinNativeBytes = word(1) << 20;
#else
constexpr word MinNativeBytes = word(256) << 10;
#endif
#else
constexpr word MinNativeBytes = word(256) << 10;
#endif

constexpr word HeaderBytes = static_cast<word>(sizeof(b_coexpr));

word page_bytes() {
  static const word p = [] {
    long n = sysconf(_SC_PAGESIZE);
    return static_cast<word>(n > 0 ? n : 4096);
  }();
  return p;
}

inline uintptr_t round_up(uintptr_t x, uintptr_t a) { return (x + a - 1) / a * a; }

// The layout of an ordinary co-expression's stack area.
struct block_layout {
  word *stack_base;
  word *boundary;
  char *guard;        // first byte of the guard page
  char *native_low;   // first byte of the native stack
  char *native_high;  // its top (aligned to 128 bytes)
};

block_layout area_layout(char *b) {
  word size = coexpr_block_bytes;
  uintptr_t page = static_cast<uintptr_t>(page_bytes());  // a power of two
  block_layout l;
  l.stack_base = reinterpret_cast<word *>(b);
  l.boundary = reinterpret_cast<word *>(b + ((size / 2) & ~word(127)));
  l.guard =
      reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(l.boundary) + page - 1) & ~(page - 1));
  l.native_low = l.guard + page;
  l.native_high =
      reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(b + size - 8)) & ~uintptr_t(127));
  return l;
}

block_layout layout_of(const b_coexpr *c) { return area_layout(c->stacks); }

// Every co-expression but a program's main one runs on the native stack in
// its own area (a spawned thread too: its start routine switches onto it).
// A loaded program's main co-expression keeps its interpreter stack in its
// own block but runs on the native stack of an area (coexpr_native_area).
bool is_block(const b_coexpr *c) { return !(c->flags & CoMain) && (!c->loaded_main || c->stacks); }

// --- Stack areas ------------------------------------------------------------------
// Areas are carved from large mappings (arenas), so that the number of
// mappings stays far below the system's limit whatever the number of
// co-expressions: a mapping per co-expression would reach it at a few
// tens of thousands, and then any mapping (a region, a thread's stack, the
// C library's own) could fail. An area is never unmapped: given back, its
// pages go (madvise) and it waits on the free list for the next
// co-expression. Guard pages split their arena's mapping, two mappings
// each; a budget of a quarter of the limit is spent on them, and areas
// carved beyond it go without (the interpreter's own check at each
// activation still stops deep nesting).
pthread_mutex_t area_lock = PTHREAD_MUTEX_INITIALIZER;
char *arena_next = nullptr;  // the next area of the newest arena
word arena_left = 0;         // areas left in it
word arenas_made = 0;
word area_bytes = 0;  // the size of the areas made so far
word guards_made = 0;
word guard_budget = -1;       // read at the first guard
char **free_areas = nullptr;  // areas given back, their pages gone
word free_count = 0, free_cap = 0;

constexpr word ArenaBaseBytes = word(64) << 20;  // the first arenas' size
constexpr word ArenaGrowEvery = 64;              // arenas of one size before it doubles
constexpr int ArenaMaxDoublings = 6;

word read_guard_budget() {
  word limit = 65530;  // the system's usual limit on mappings
  if (FILE *f = fopen("/proc/sys/vm/max_map_count", "re")) {
    long long v = 0;
    if (fscanf(f, "%lld", &v) == 1 && v > 0) limit = static_cast<word>(v);
    fclose(f);
  }
  return limit / 4 / 2;
}

// A fresh area from the newest arena, mapping a new one when it is used up
// (smaller and smaller when the address space is short). Under area_lock.
char *carve_area() {
  size_t size = static_cast<size_t>(coexpr_block_bytes);
  area_bytes = coexpr_block_bytes;
  if (arena_left == 0) {
    int doublings = static_cast<int>(arenas_made / ArenaGrowEvery);
    if (doublings > ArenaMaxDoublings) doublings = ArenaMaxDoublings;
    word n = (ArenaBaseBytes << doublings) / coexpr_block_bytes;
    if (n < 1) n = 1;
    for (;;) {
      void *m = mmap(nullptr, size * static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (m != MAP_FAILED) {
        arena_next = static_cast<char *>(m);
        arena_left = n;
        arenas_made++;
        break;
      }
      if (n == 1) return nullptr;
      n /= 2;
    }
  }
  char *a = arena_next;
  arena_next += size;
  arena_left--;
  if (guard_budget < 0) guard_budget = read_guard_budget();
  if (guards_made < guard_budget) {
    block_layout l = area_layout(a);
    if (mprotect(l.guard, static_cast<size_t>(page_bytes()), PROT_NONE) == 0) guards_made++;
  }
  return a;
}

// A stack area: one given back, else a fresh one; null when the address
// space is used up.
char *area_take() {
  pthread_mutex_lock(&area_lock);
  char *a = free_count > 0 ? free_areas[--free_count] : carve_area();
  pthread_mutex_unlock(&area_lock);
  return a;
}

// Gives an area back: its pages go now, its address space is kept.
void area_give(char *a) {
  block_layout l = area_layout(a);
  uintptr_t page = static_cast<uintptr_t>(page_bytes());
  madvise(a, reinterpret_cast<uintptr_t>(l.guard) - reinterpret_cast<uintptr_t>(a), MADV_DONTNEED);
  size_t native = static_cast<size_t>(coexpr_block_bytes) - static_cast<size_t>(l.native_low - a);
  madvise(l.native_low, native & ~(page - 1), MADV_DONTNEED);
  pthread_mutex_lock(&area_lock);
  if (free_count == free_cap) {
    word ncap = free_cap ? free_cap * 2 : 1024;
    auto *n = static_cast<char **>(realloc(free_areas, static_cast<size_t>(ncap) * sizeof(char *)));
    if (n) {
      free_areas = n;
      free_cap = ncap;
    }
  }
  // Without room on the list the area is lost to reuse (its pages are gone).
  if (free_count < free_cap) free_areas[free_count++] = a;
  pthread_mutex_unlock(&area_lock);
}

// --- The cache of dropped co-expressions -------------------------------------------
// A dropped co-expression's header is kept for reuse with its stack area,
// if it had one, up to coexpr_cache_max of them: a program that makes and
// drops co-expressions in a loop then costs no allocation and no system
// call per co-expression, and finds the pages near its stacks' starts in
// place.
pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;
b_coexpr *cache[coexpr_cache_max];

b_coexpr *header_new() {
  pthread_mutex_lock(&cache_lock);
  b_coexpr *c = coexpr_cache_count > 0 ? cache[--coexpr_cache_count] : nullptr;
  pthread_mutex_unlock(&cache_lock);
  if (c) return c;
  return static_cast<b_coexpr *>(calloc(1, sizeof(b_coexpr)));
}

// A dropped co-expression that was deep when it was dropped has touched
// many pages of its stacks; a cached one gives those back (the pages near
// the stacks' starts, which every co-expression uses, stay).
constexpr word DeepLevels = 16;
constexpr word KeptStackBytes = 32 * 1024;

void trim_block(b_coexpr *c, const block_layout &l) {
  uintptr_t page = static_cast<uintptr_t>(page_bytes());
  bool deep = c->ilevel > DeepLevels ||
              (c->sp && c->stack_base && (c->sp - c->stack_base) * 8 > KeptStackBytes);
  if (!deep) return;
  uintptr_t lo =
      (reinterpret_cast<uintptr_t>(l.stack_base) + KeptStackBytes + page - 1) & ~(page - 1);
  uintptr_t hi = reinterpret_cast<uintptr_t>(l.guard);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
  lo = reinterpret_cast<uintptr_t>(l.native_low);
  hi = (reinterpret_cast<uintptr_t>(l.native_high) - KeptStackBytes) & ~(page - 1);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
}

word first_frame_words(word nargs, word nlocals);
word interp_stack_words();
void lay_out(b_coexpr *c);
void forget_areas();

void drop_block(b_coexpr *c) {
  if (c->stacks) {
    block_layout l = layout_of(c);
    native_unpoison(l.native_low, l.native_high);
    native_context_recycle(c->context, c->ilevel);
    // Trimmed before it is offered: once in the cache another thread may take it.
    trim_block(c, l);
  }
  pthread_mutex_lock(&cache_lock);
  if (coexpr_cache_count < coexpr_cache_max) {
    cache[coexpr_cache_count++] = c;
    c = nullptr;
  }
  pthread_mutex_unlock(&cache_lock);
  if (c) {
    native_context_release(c->context);
    if (c->stacks) area_give(c->stacks);
    free(c);
  }
}

// The stack of the calling thread, for the sanitizers (main and thread
// co-expressions run on it).
thread_local char *thread_stack_low = nullptr;
thread_local char *thread_stack_high = nullptr;

void find_thread_stack();

// 1 when the caller runs on its thread's own stack (not a co-expression's).
bool on_thread_stack() {
  if (thread_stack_low == nullptr) find_thread_stack();
  char *here = static_cast<char *>(__builtin_frame_address(0));
  return here >= thread_stack_low && here < thread_stack_high;
}

// Whether the code saving ctx runs on its thread's own stack. The thread
// library needs memory to tell a thread's stack bounds, which a tight
// address-space limit can refuse: then a context inside a co-expression
// block answers by that block's own area, and a thread's own contexts (its
// home, the one left when it ends) count as on its stack.
bool saves_on_thread_stack(word *ctx) {
  if (thread_stack_low == nullptr) find_thread_stack();
  if (thread_stack_low != nullptr) return on_thread_stack();
  if (thread_own_context(ctx)) return true;
  b_coexpr *c =
      reinterpret_cast<b_coexpr *>(reinterpret_cast<char *>(ctx) - offsetof(b_coexpr, context));
  if (c->stacks == nullptr) return true;
  block_layout l = layout_of(c);
  char *here = static_cast<char *>(__builtin_frame_address(0));
  return !(here >= l.native_low && here < l.native_high);
}

void find_thread_stack() {
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&a, &addr, &size) == 0) {
      thread_stack_low = static_cast<char *>(addr);
      thread_stack_high = static_cast<char *>(addr) + size;
    }
    pthread_attr_destroy(&a);
  }
}

void stop_world() {
  if (vm_seams.thread_control) vm_seams.thread_control(TC_Stop);
}
void restart_world() {
  if (vm_seams.thread_control) vm_seams.thread_control(TC_Restart);
}

// The share of the available memory a thread made from a co-expression
// gets for each of its regions.
word region_share(uword mem, int32_t threads) {
  double share = threads <= 32    ? 0.005
                 : threads <= 96  ? 0.004
                 : threads <= 224 ? 0.003
                 : threads <= 480 ? 0.002
                                  : 0.001;
  double r = static_cast<double>(mem) * share;
  word w = r >= 9.2e18 ? INT64_MAX : static_cast<word>(r);
  return w < 5000 ? 5000 : w;
}

// A monitor listens for event code on the running program (monitoring
// may be absent: then nobody listens).
bool event_wanted(program_state *p, int code) {
  return vm_seams.signal_monitor != nullptr && !is_null(p->eventmask) && ev_wanted(p, code);
}

void report_event(program_state *p, int code, descrip value) { ev_report(p, code, &value); }

inline descrip coexpr_desc(b_coexpr *c) {
  return mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
}

// The entry of a first switch: a fresh interpreter on the new stack.
void coexpr_entry() { new_context(); }

}  // namespace

extern "C" {

int coexpr_cache_count = 0;

word coexpr_min_block_bytes() {
  word p = page_bytes();
  return static_cast<word>(
      round_up(static_cast<uintptr_t>(2 * (MinNativeBytes + 2 * p) + HeaderBytes),
               static_cast<uintptr_t>(p)));
}

void coexpr_init(word bytes) {
  word min = coexpr_min_block_bytes();
  if (bytes < min) bytes = min;
  word size = static_cast<word>(
      round_up(static_cast<uintptr_t>(bytes), static_cast<uintptr_t>(page_bytes())));
  if (area_bytes != 0 && size != area_bytes) forget_areas();
  coexpr_block_bytes = size;
  vm_seams.coexpr_free = coexpr_free;
  vm_seams.coexpr_teardown = coexpr_teardown;
}

void coexpr_thread_stack(char *low, char *high) {
  thread_stack_low = low;
  thread_stack_high = high;
}

void coexpr_native_bounds(b_coexpr *c, char **low, char **high) {
  if (is_block(c) && c->stacks) {
    block_layout l = layout_of(c);
    *low = l.native_low;
    *high = l.native_high;
    return;
  }
  if (thread_stack_low == nullptr) find_thread_stack();
  *low = thread_stack_low;
  *high = thread_stack_high;
}

b_coexpr *coexpr_block_new(word codesize, word stacksize) {
  bool loaded = codesize != 0 || stacksize != 0;
  size_t loaded_bytes = 0;
  if (loaded) {
    if (codesize < 0 || stacksize < 0) {
      set_pending(305, nullptr);
      return nullptr;
    }
    loaded_bytes = sizeof(b_coexpr) + sizeof(program_state) + sizeof(threadstate) +
                   static_cast<size_t>(codesize) + static_cast<size_t>(stacksize);
  }
  mutex_lock(MtxCoexprCount);
  if (coexpr_alloc_count > coexpr_threshold) {
    stop_world();
    gc_collect(1);
    restart_world();
  }
  b_coexpr *c = loaded ? static_cast<b_coexpr *>(calloc(1, loaded_bytes)) : header_new();
  if (c == nullptr) {
    stop_world();
    gc_collect(1);
    restart_world();
    c = loaded ? static_cast<b_coexpr *>(calloc(1, loaded_bytes)) : header_new();
    if (c == nullptr) {
      mutex_unlock(MtxCoexprCount);
      set_pending(305, nullptr);
      return nullptr;
    }
  }
  coexpr_alloc_count++;
  if (coexpr_mem_cached == 0) coexpr_mem_cached = mem_physical(1);
  uword mem = coexpr_mem_cached;
  mutex_unlock(MtxCoexprCount);

  // A reused header keeps its stack area and its context's reusable
  // records (see coexpr_free).
  char *stacks = c->stacks;
  memset(static_cast<void *>(c), 0, offsetof(b_coexpr, context));
  memset(reinterpret_cast<char *>(c) + offsetof(b_coexpr, context) + sizeof c->context, 0,
         sizeof(b_coexpr) - offsetof(b_coexpr, context) - sizeof c->context);
  c->stacks = stacks;
  c->title = T_Coexpr;
  c->refresh = nulldesc;
  c->waiters = c->inbox = c->outbox = nulldesc;
  c->serial_no = loaded ? 1 : serial_next(&cur_program->coexp_ser);
  word share = region_share(mem, running_threads.load(std::memory_order_relaxed));
  c->blk_size = c->str_size = share;
  if (loaded) {
    auto *p = reinterpret_cast<program_state *>(c + 1);
    auto *t = reinterpret_cast<threadstate *>(p + 1);
    c->program = p;
    p->own_tstate = t;
    c->tstate = t;
    c->loaded_main = 1;
  } else {
    c->program = cur_program;
    c->tstate = nullptr;
    c->loaded_main = 0;
  }
  make_sem(c);
  c->saved_level = 0;
  c->joinable = 0;
  std::atomic_ref<int32_t>(c->state).exchange(0);
  mutex_lock(MtxCoexprChain);
  c->next = coexpr_chain;
  coexpr_chain = c;
  mutex_unlock(MtxCoexprChain);
  return c;
}

void coexpr_free(b_coexpr *c) {
  if (c->loaded_main) {
    native_context_release(c->context);
    if (c->stacks) {
      block_layout l = layout_of(c);
      native_unpoison(l.native_low, l.native_high);
      area_give(c->stacks);
    }
    free(c);
    return;
  }
  drop_block(c);
}

void coexpr_stack_init(b_coexpr *c) {
  b_refreshblk *rb = &c->refresh.vword.bptr->refresh;
  word nargs = pframe(rb->frame_image)->nargs;
  word nlocals = rb->nlocals;
  if (nargs < 0 || nlocals < 0 || first_frame_words(nargs, nlocals) + 64 > interp_stack_words())
    fatalerr(301, nullptr);
  // Nothing is laid out yet: that waits for the first activation.
  c->stack_base = c->boundary = nullptr;
  c->saved_argp = nullptr;
  c->sp = c->pfp = c->gfp = c->efp = nullptr;
  c->tend = nullptr;
  c->ilevel = 0;
  c->value_dest = nullptr;
  c->ipc = rb->entry;
  native_context_reset(c->context);
}

int coexpr_native_area(b_coexpr *c) {
  if (c->stacks) return RC_OK;
  c->stacks = area_take();
  if (c->stacks == nullptr) {
    stop_world();
    gc_collect(1);
    restart_world();
    c->stacks = area_take();
    if (c->stacks == nullptr) {
      set_pending(305, nullptr);
      return RC_ERROR;
    }
  }
  return RC_OK;
}

int coexpr_stacks_ready(b_coexpr *c) {
  if (!is_block(c) || c->stack_base) return RC_OK;
  if (coexpr_native_area(c) != RC_OK) return RC_ERROR;
  if (c->refresh.dword == D_Refreshblk && c->refresh.vword.bptr) lay_out(c);
  return RC_OK;
}

}  // extern "C"

namespace {

word first_frame_words(word nargs, word nlocals) {
  // Procedure and arguments, the frame, the locals and two nulls.
  return 2 * (nargs + 1) + ProcFrameWords + 2 * nlocals + 4;
}

// The words of an interpreter stack (see area_layout).
word interp_stack_words() { return ((coexpr_block_bytes / 2) & ~word(127)) / 8; }

// Lays out c's stacks from its refresh block: the procedure and its
// arguments, the first frame, the locals and two nulls.
void lay_out(b_coexpr *c) {
  b_refreshblk *rb = &c->refresh.vword.bptr->refresh;
  block_layout l = layout_of(c);
  word *base = l.stack_base;
  c->stack_base = base;
  c->saved_argp = reinterpret_cast<dptr>(base);
  c->boundary = l.boundary;
  word nargs = pframe(rb->frame_image)->nargs;
  word nlocals = rb->nlocals;
  memcpy(base, rb->saved_values, static_cast<size_t>(nargs + 1) * sizeof(descrip));
  proc_frame *pf = pframe(base + 2 * (nargs + 1));
  memcpy(pf, rb->frame_image, sizeof rb->frame_image);
  pf->pattern_cache = nullptr;
  c->pfp = frame_words(pf);
  c->tend = nullptr;
  c->gfp = c->efp = nullptr;
  c->ilevel = 0;
  c->value_dest = nullptr;
  c->ipc = rb->entry;
  memcpy(pf->locals(), rb->saved_values + nargs + 1,
         static_cast<size_t>(nlocals) * sizeof(descrip));
  word *s = reinterpret_cast<word *>(pf->locals() + nlocals);
  s[0] = static_cast<word>(D_Null);
  s[1] = 0;
  s[2] = static_cast<word>(D_Null);
  s[3] = 0;
  c->sp = s + 3;
}

// Forgets the areas made for another size (the figure changes only before
// a program starts, and between tests): the unused ones are unmapped, and
// the cached headers with areas are freed.
void forget_areas() {
  size_t size = static_cast<size_t>(area_bytes);
  pthread_mutex_lock(&cache_lock);
  for (int i = 0; i < coexpr_cache_count; i++) {
    b_coexpr *c = cache[i];
    native_context_release(c->context);
    if (c->stacks) munmap(c->stacks, size);
    free(c);
  }
  coexpr_cache_count = 0;
  pthread_mutex_unlock(&cache_lock);
  pthread_mutex_lock(&area_lock);
  for (word i = 0; i < free_count; i++) munmap(free_areas[i], size);
  free_count = 0;
  if (arena_left > 0) munmap(arena_next, size * static_cast<size_t>(arena_left));
  arena_next = nullptr;
  arena_left = 0;
  area_bytes = 0;
  pthread_mutex_unlock(&area_lock);
}

}  // namespace

extern "C" {

int create_coexpr(word *entry, dptr result) {
  tended<1> t;
  threadstate *ts = cur_tstate();
  b_coexpr *ccp = ts->c;
  dptr argp = ts->glbl_argp;
  proc_frame *pfp = pframe(ccp->pfp);
  if (pfp == nullptr || argp == nullptr) syserr("create: no procedure frame");
  word n = pfp->nargs;
  word l = argp[0].dword == D_Proc ? argp[0].vword.bptr->proc.local_count : 0;
  if (l < 0) l = 0;
  if (rt().region_reserve(3, (n + 1 + l + 64) * 16) == nullptr) return rt_raise(0, nullptr);
  b_coexpr *c = coexpr_block_new(0, 0);
  if (c == nullptr) return rt_raise(0, nullptr);
  t[0] = coexpr_desc(c);
  b_refreshblk *rb = rt().new_refresh(entry, static_cast<int32_t>(n + 1), static_cast<int32_t>(l));
  if (rb == nullptr) return rt_raise(0, nullptr);
  // The frame and the argument area may not have moved (they are on the
  // stack), but reread them: the allocation may have run a collection.
  argp = ts->glbl_argp;
  pfp = pframe(ccp->pfp);
  c->refresh = mk_blk(D_Refreshblk, reinterpret_cast<union block *>(rb));
  memcpy(rb->frame_image, pfp, sizeof rb->frame_image);
  pframe(rb->frame_image)->pfp = nullptr;
  memcpy(rb->saved_values, argp, static_cast<size_t>(n + 1) * sizeof(descrip));
  memcpy(rb->saved_values + n + 1, pfp->locals(), static_cast<size_t>(l) * sizeof(descrip));
  coexpr_stack_init(c);
  *result = coexpr_desc(c);
  if (event_wanted(cur_program, E_Cocreate)) report_event(cur_program, E_Cocreate, *result);
  return A_Continue;
}

int activate(dptr value, b_coexpr *target, dptr dest) {
  tended<1> t;
  threadstate *ts = cur_tstate();
  b_coexpr *ccp = ts->c;
  if (target) t[0] = coexpr_desc(target);
  if (target == nullptr || (target->flags & (CoThread | CoRunning)) == (CoThread | CoRunning)) {
    // The message route: values travel through the queues of a thread.
    b_coexpr *q = target ? target : ccp;
    if (coexpr_queues_ensure(q) != RC_OK) return rt_raise(307, nullptr);
    // A message is a value: a variable (into this thread's frames, say)
    // would mean nothing to the receiver.
    if (is_var(*value)) rt().deref(value, value);
    if (target) {
      if (!is_null(*value) && queue_put(&target->inbox, value, 1, target, nullptr) != A_Continue)
        return A_Resume;
      return queue_take(&target->outbox, dest, -1, target) == A_Continue ? A_Continue : A_Resume;
    }
    if (!is_null(*value) && queue_put(&ccp->outbox, value, 1, nullptr, nullptr) != A_Continue)
      return A_Resume;
    return queue_take(&ccp->inbox, dest, -1, nullptr) == A_Continue ? A_Continue : A_Resume;
  }
  // A co-expression that never ran gets its stacks now.
  if (target->stack_base == nullptr && coexpr_stacks_ready(target) != RC_OK)
    return rt_raise(0, nullptr);
  int first = 0;
  if (target->activators == nullptr) {
    target->activators = frame_area_new();
    if (target->activators == nullptr) return rt_raise(0, nullptr);
    first = 1;
  }
  // An activation from another program is recorded too: the target's
  // return and failure go back to the co-expression that activated it, not
  // to its loader's main co-expression.
  if (act_push_any(target, ccp) != RC_OK) return rt_raise(0, nullptr);
  int rc = co_chng(target, value, dest, A_Coact, !first);
  return rc == A_Cofail ? A_Resume : A_Continue;
}

// Makes p the running program of the calling thread (stored only when it
// changes).
static inline void enter_program(program_state *p) {
  if (cur_program != p) cur_program = p;
}

// Makes t the calling thread's state: the process-wide pointer while no
// threads are in use, else the thread's own (the others keep theirs).
static inline void enter_tstate(threadstate *t) {
  if (threads_used)
    curtstate = t;
  else
    global_curtstate = t;
}

int co_chng(b_coexpr *target, dptr value, dptr dest, int kind, int not_first) {
  threadstate *ts = cur_tstate();
  b_coexpr *ccp = ts->c;
  program_state *p = cur_program;
  bool ending = false;
  // An ended thread takes no more transfers: the transfer fails at once
  // (its thread is gone, nobody would ever answer a hand-over).
  if ((target->flags & CoThread) && std::atomic_ref<int32_t>(target->state).load() < 0)
    return A_Cofail;
  // Nor can a co-expression that runs on another thread take a transfer
  // that carries no value (a failure): there is no message to queue, and a
  // hand-over would change the state of a co-expression that is running.
  if (!value && target != ccp && (ccp->flags & CoRunning) && (target->flags & CoRunning))
    return A_Cofail;
  // A transfer (cofail(), say) may be the first switch into a co-expression
  // that never ran; activation and spawn() have given it its stacks already.
  // (The stack base is set once, before the co-expression first runs: it
  // can be read while the co-expression runs on another thread.)
  if (target != ccp && target->stack_base == nullptr && coexpr_stacks_ready(target) != RC_OK) {
    err_msg(0, nullptr);
    return A_Cofail;
  }
  bool to_source = false;
  if (kind >= A_Coact && kind <= A_Cofail && !is_null(p->eventmask)) {
    int code = kind == A_Coact ? E_Coact : kind == A_Coret ? E_Coret : E_Cofail;
    if (event_wanted(p, code)) report_event(p, code, coexpr_desc(target));
    to_source = target->program == p && vm_seams.signal_monitor;
  }
  if (kind >= A_Coact && kind <= A_Cofail && !(target->flags & CoRunning) &&
      target->program == ccp->program) {
    if (target->tstate)
      target->tstate->k_level = ts->k_level;
    else
      target->saved_level = ts->k_level;
  }
  if (value && is_var(*value)) {
    // A variable into the frame being left stands for its value.
    word *low = reinterpret_cast<word *>(ts->glbl_argp ? ts->glbl_argp
                                                       : reinterpret_cast<dptr>(ccp->stack_base));
    retderef(value, low, ccp->sp + 1);
  }
  if (to_source) {
    // The monitor resumes the target from now on. Only now: the dereference
    // above can post an event (a variable read), whose EvGet must resume
    // this co-expression, not the target.
    program_state *mon = p->parent ? p->parent : p;
    mon->eventsource = coexpr_desc(target);
  }
  if (value) {
    if (target != ccp && (ccp->flags & CoRunning) && (target->flags & CoRunning)) goto queue_step;
    if (target->value_dest) *target->value_dest = *value;
  }
  if (target == ccp) {
    // A transfer to itself: the value comes straight back.
    if (value && dest) *dest = *value;
    ccp->signal = kind == A_MTEvent ? A_Coact : kind;
    return ccp->signal;
  }
  // A returning or failing thread ends here and never comes back. When its
  // target waits on its semaphore in a hand-over (active, not running), the
  // thread must post it before it ends: that is done below, once the
  // transfer is set up. Otherwise it ends at once.
  if ((ccp->flags & CoThread) && (kind == A_Coret || kind == A_Cofail)) {
    if ((target->flags & (CoActive | CoRunning)) == CoActive)
      ending = true;
    else
      coexpr_teardown(ccp);
  }
  target->value_dest = nullptr;
  ccp->value_dest = dest;
  if (p->kywd_trc.vword.integr != 0 && kind != A_MTEvent) coexpr_trace(ccp, target, kind, value);
  ccp->saved_argp = ts->glbl_argp;
  if (target->flags & CoActive) {
    // The target runs on a thread of its own, under its own program and
    // state, which a hand-over leaves as they are; so does this thread.
  } else if (target->program != ccp->program) {
    // Into another program: its program state, and the thread state the
    // target runs under: the one it last ran under, else its program's own
    // (a loaded program's embedded state; the started program's main one),
    // else this thread's.
    program_state *tp = target->program;
    if (tp) enter_program(tp);
    threadstate *tt = target->tstate;
    if (tt == nullptr && tp)
      tt = tp->own_tstate ? tp->own_tstate : tp == root_program ? &roottstate : nullptr;
    if (tt == nullptr) tt = ts;
    if (tt != ts) enter_tstate(tt);
    tt->c = target;
    target->tstate = tt;
    tt->k_current = coexpr_desc(target);
    tt->glbl_argp = target->saved_argp;
  } else {
    ts->c = target;
    target->tstate = ts;
    enter_program(target->program);
    ts->k_current = coexpr_desc(target);
    ts->glbl_argp = target->saved_argp;
  }
  if (kind == A_MTEvent) kind = A_Coact;
  target->flags |= CoRunning;
  target->signal = kind;
  ccp->flags &= ~CoRunning;
  if (ending) {
    if (target->semp) sem_post(target->semp);
    coexpr_teardown(ccp);
  }
  if (target->shared) mutex_lock(target->mutex_id);
  if (target->flags & CoActive) {
    if (target->shared) mutex_unlock(target->mutex_id);
    sem_handover(ccp, target);
  } else {
    target->flags |= CoActive;
    if (target->shared) mutex_unlock(target->mutex_id);
    ccp->flags &= ~CoActive;
    coswitch(ccp->context, target->context, not_first);
  }
  {
    threadstate *now = cur_tstate();
    b_coexpr *me = reinterpret_cast<b_coexpr *>(now->k_current.vword.bptr);
    return me ? static_cast<int>(me->signal) : ccp->signal;
  }

queue_step:
  if (coexpr_queues_ensure(ccp) != RC_OK) fatalerr(307, nullptr);
  if (is_var(*value)) rt().deref(value, value);
  queue_put(&ccp->outbox, value, 1, target, nullptr);
  if ((ccp->flags & CoThread) && (kind == A_Coret || kind == A_Cofail)) coexpr_teardown(ccp);
  return A_Continue;
}

int mt_activate(dptr value, dptr dest, b_coexpr *target) {
  threadstate *ts = cur_tstate();
  b_coexpr *ccp = ts->c;
  int first = 0;
  if (target->activators == nullptr) {
    target->activators = frame_area_new();
    if (target->activators == nullptr) fatalerr(0, nullptr);
    act_push(target, ccp);
    first = 1;
  }
  // A result location inside the block region would move with a collection
  // that the other program makes meanwhile.
  dptr saved_dest = ccp->value_dest;
  if (saved_dest && ts->blk_region &&
      reinterpret_cast<char *>(saved_dest) >= ts->blk_region->start &&
      reinterpret_cast<char *>(saved_dest) < ts->blk_region->avail) {
    fputs("Multiprogram garbage collection disaster in mt_activate()!\n", stderr);
    c_exit(1);
  }
  program_state *p = cur_program;
  p->last_start_time = cpu_millis();
  int rc = co_chng(target, value, dest, A_MTEvent, !first);
  // Back in p: the time spent in the other program is not p's.
  p->start_time += cpu_millis() - p->last_start_time;
  if (ccp->value_dest != saved_dest) ccp->value_dest = saved_dest;
  return rc;
}

namespace {

// c_exit of a loaded program that met no run-time error: its end is a
// failure transmitted to the co-expression that activated the program's
// main co-expression last (its loader's main one when none is recorded).
// Returns only when the ended program is activated again.
void hand_back(program_state *parent) {
  if (parent == nullptr || parent->mainhead == nullptr) return;
  threadstate *ts = cur_tstate();
  if (ts == nullptr || ts->c == nullptr) return;
  program_state *me = cur_program;
  // On a thread of its own the program's end is the thread's, wherever in
  // the program it comes: whoever waits for the thread sees it fail.
  b_coexpr *home = thread_home_coexpr();
  if (home && (home->flags & CoThread) && home->program == me) coexpr_teardown(home);
  b_coexpr *to = me && me->mainhead && me->mainhead->activators ? act_top(me->mainhead) : nullptr;
  if (to == nullptr || to->program == me) to = parent->mainhead;
  co_chng(to, nullptr, nullptr, A_Cofail, 1);
}

}  // namespace

void install_load_seams() { vm_seams.hand_back = hand_back; }

void coswitch(word *old_ctx, word *new_ctx, int not_first) {
  // Context word 8 says where a saved context lives: 0 never saved (a
  // co-expression that never ran: whatever the caller says, this is its
  // first switch), 1 on a co-expression block's stack, 2 on the thread's own
  // stack (a main co-expression, a thread's home).
  char *low, *high;
  if (new_ctx[8] == 2) {
    if (thread_stack_low == nullptr) find_thread_stack();
    low = thread_stack_low;
    high = thread_stack_high;
  } else {
    if (new_ctx[8] == 0) not_first = 0;
    b_coexpr *target = reinterpret_cast<b_coexpr *>(reinterpret_cast<char *>(new_ctx) -
                                                    offsetof(b_coexpr, context));
    if (target->stacks == nullptr) syserr("coswitch: co-expression without stacks");
    block_layout l = layout_of(target);
    low = l.native_low;
    high = l.native_high;
  }
  old_ctx[8] = saves_on_thread_stack(old_ctx) ? 2 : 1;
  native_switch(old_ctx, new_ctx, not_first, low, high, coexpr_entry);
}

void new_context() {
  rt().interp(0, nullptr);
  syserr("new_context() returned in coswitch");
}

// Under an address-space limit, the C library's allocator is kept to a few
// arenas: each one reserves 64 MB of address space, and it would make one
// for nearly every thread, leaving the limit to the arenas and none of it
// for the threads' regions. (MALLOC_ARENA_MAX, when set, decides instead.)
static void bound_malloc_arenas() {
  rlimit as{};
  if (getenv("MALLOC_ARENA_MAX") || getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY)
    return;
  uint64_t arenas = as.rlim_cur / 16 / (uint64_t(64) << 20);
  mallopt(M_ARENA_MAX, arenas < 1 ? 1 : arenas > 64 ? 64 : static_cast<int>(arenas));
}

void root_program_start(int (*loop)(int, dptr)) {
  bound_malloc_arenas();
  program_state *p = root_program;
  cur_program = p;
  p->next = nullptr;
  init_program_state(p);
  p->routines.interp = loop;
  patterns_install(p);
  init_threads();
  vm_seams.ev_valuefilter = ev_valuefilter_admits;
  vm_seams.free_rec_ctors = free_rec_ctors;
  recctor_entry = reinterpret_cast<void *>(mkrec);
  reset_threadstate(&roottstate);
  global_curtstate = &roottstate;
}

void make_sem(b_coexpr *c) {
  if (sem_init(&c->semaphore, 0, 0) != 0)
    thread_error(errno, 14, "make_sem():cannot init semaphore");
  c->semp = &c->semaphore;
}

void sem_handover(b_coexpr *from, b_coexpr *to) {
  if (to->semp) sem_post(to->semp);
  if (from->semp == nullptr) syserr("invalid semaphore");
  // The wait may be long: the thread leaves the running count, so that a
  // collection elsewhere does not wait for it (its registers are stored).
  leave_running();
  for (;;) {
    if (sem_wait(from->semp) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EINVAL) syserr("invalid semaphore");
    perror("sem_wait()");
    syserr("sem_wait error");
  }
  if (std::atomic_ref<int32_t>(from->state).load() > 0) {
    rejoin_running();
    return;
  }
  // Ended meanwhile (the collector tears it down while it holds the world
  // and joins this thread): the thread ends at once, without rejoining.
  thread_end();
}

void coexpr_teardown(b_coexpr *c) {
  threadstate *ts = cur_tstate();
  threadstate *t = c->tstate;
  std::atomic_ref<int32_t> state(c->state);
  bool joined = false;
  if ((c->flags & CoThread) && state.load() == 1) {
    // A thread ending itself.
    program_state *p = c->program ? c->program : cur_program;
    if (t) {
      if (t->blk_region) region_push_spare(p, Blocks, t->blk_region);
      if (t->str_region) region_push_spare(p, Strings, t->str_region);
    }
    state.exchange(-8);
    if (!is_null(c->waiters)) coexpr_queues_wake(c);
    if (t) {
      mutex_lock(MtxThreadList);
      mutex_lock(MtxStrTotal);
      mutex_lock(MtxBlkTotal);
      tstate_detach(t);
      mutex_unlock(MtxBlkTotal);
      mutex_unlock(MtxStrTotal);
      mutex_unlock(MtxThreadList);
    }
    state.exchange(-1);
    running_threads.fetch_sub(1);
    thread_end();
  }
  if (!(c->flags & CoThread) || state.load() == -1) {
    if (ts && ts->c == c) {
      state.exchange(-1);
      c->joinable = 0;
      if (c->semp) sem_destroy(c->semp);
      c->semp = nullptr;
      thread_end();
    }
    if (ts && ts->c && c->serial_no == 1 && ts->c->serial_no == 1) return;
    state.exchange(-1);
    if (c->joinable) {
      if (c->semp) sem_post(c->semp);
      int e = pthread_join(c->thread, nullptr);
      if (e != 0) thread_error(e, 12, "coexpr_teardown()");
      state.exchange(-2);
      c->joinable = 0;
      joined = true;
    }
  }
  if (c->semp) sem_destroy(c->semp);
  c->semp = nullptr;
  if (c->flags & CoThread) {
    if (t) {
      c->tstate = nullptr;
      tstate_detach(t);
      mutex_lock(MtxCoexprChain);
      for (b_coexpr *o = coexpr_chain; o; o = o->next)
        if (o->tstate == t) o->tstate = nullptr;
      mutex_unlock(MtxCoexprChain);
      free(t);
    }
  } else {
    // An ordinary co-expression ran under some thread's state, which it
    // does not own: only a state of its own thread (flag 16, just joined)
    // is given up here.
    if (joined && (c->flags & CoOwnThread) && t && t != &roottstate) {
      tstate_detach(t);
      if (!(t->c && t->c->loaded_main)) free(t);
    } else if (!joined && t && t->c == c) {
      t->c = nullptr;
    }
  }
  c->tstate = nullptr;
}

}  // extern "C"
