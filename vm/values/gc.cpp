// The garbage collector.
//
// The idea. A collection compacts exactly two regions: the collecting
// thread's current string region and current block region. Every other
// region (other threads', other programs', spare ones) is only marked
// through, so that what it reaches stays alive; nothing in it moves.
//
// Marking starts at the roots (program and thread states, globals and
// statics, and through &main and &current the co-expressions: their tend
// chains, interpreter stacks and activators) and follows the rule of one
// descriptor: a qualifier is recorded in the qualifier list when it points
// into the collected string region; a descriptor with F_Ptr names a block.
//
// Back chains. A reached block of the collected block region has its title
// replaced by the address of the word that reached it, and that word gets
// the old title: every reference to the block ends up on one chain that
// starts at the title and ends in the type code (any value below 32 is a
// type code; every link is an address, so at least 32). Pass 1 of block
// compaction walks the region, computes each live block's new address and
// stores it into every word of its chain, then puts the type code back with
// bit 15 set; pass 2 slides the marked blocks down and clears the bit.
// Blocks in other regions get bit 15 in the title as their mark; a last
// walk clears it. Co-expressions, which live outside the regions, have
// their title changed from 18 while reached; the sweep frees the rest.
//
// Strings. The qualifier list holds the addresses of the qualifiers that
// point into the collected string region. Sorted by the address of their
// characters, they are walked once: runs of overlapping or adjacent
// strings slide down together, so every qualifier sees the same bytes
// afterwards. When the list cannot grow, strings are not compacted at all.
//
// Threads. Every other thread is stopped at a safe point (its interpreter
// loop top, a blocking call or a blocking mutex acquisition) with its
// registers stored, so its co-expression's stack and tend chain are walked
// like the collecting thread's: the roots include every state on the thread
// list and the co-expression each one runs. What another thread's data
// reaches in the collected regions is updated; its own regions are only
// marked (bit 15), so its raw pointers into them stay valid.
//
// Invariants and hazards.
// - Each descriptor or pointer word must be visited once per collection: a
//   second visit of a block-region reference would link the word into the
//   chain twice, and a second record of a qualifier would relocate it twice.
//   The roots are chosen so that no location is a root twice (the running
//   co-expression is reached twice, which is harmless for co-expressions).
// - Marking never recurses more than 16 levels: deeper requests go on the
//   deferred-mark stack, drained when the outermost mark returns.
// - The collector runs with the world stopped, takes no locks, allocates
//   only its own bookkeeping from the general heap and reports no errors.
#include "vm/values/gc.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"

extern "C" {

b_coexpr *coexpr_chain = nullptr;
word coexpr_threshold = 250;
word coexpr_alloc_count = 0;
uword coexpr_mem_cached = 0;
word coexpr_block_bytes = 0;
union block **gc_file_chain = nullptr;
int gc_max_depth = 0;
void *(*gc_qual_realloc)(void *, size_t) = realloc;

}  // extern "C"

namespace {

constexpr word Mark = 0x8000;   // bit 15 of a title: reached (after pass 1, or other regions)
constexpr int MaxDepth = 15;    // marks beyond this depth are deferred
constexpr uword ChainMin = 32;  // titles at or above this are back-chain links

heap_region *sreg;        // the collected string region
heap_region *breg;        // the collected block region
heap_region *last_other;  // the other block region found last (a cache)
size_t qlfill;            // qualifiers recorded
int depth;
bool collecting;

struct deferred {
  int32_t kind;  // 0 a descriptor, 1 a block-pointer word, 2 a co-expression
  void *addr;
};
deferred *dstack;
size_t dcount, dcap;

inline bool in_region(const heap_region *r, const void *a) {
  const char *p = static_cast<const char *>(a);
  return r && p >= r->start && p < r->avail;
}

// The block region of the global chain, other than the collected one,
// whose allocated part holds a; null when none does.
heap_region *other_region(const void *a) {
  if (in_region(last_other, a)) return last_other;
  for (heap_region *r = breg ? breg->all_next : nullptr; r; r = r->all_next)
    if (in_region(r, a)) return last_other = r;
  for (heap_region *r = breg ? breg->all_prev : nullptr; r; r = r->all_prev)
    if (in_region(r, a)) return last_other = r;
  return nullptr;
}

inline uword size_of(const char *blk, int t) {
  int s = blk_size[t];
  return s > 0 ? static_cast<uword>(s)
               : static_cast<uword>(reinterpret_cast<const b_header *>(blk)->bsize);
}

// The one rule for any descriptor met while marking.
inline void mark_rule(dptr d) {
  if (is_qual(*d))
    gc_notequal(d);
  else if (d->dword & F_Ptr)
    gc_markdesc(d);
}

// Marks the pointer words and descriptors of a block of type t.
void mark_contents(char *blk, int t) {
  assert(t >= 0 && t <= MaxType && blk_size[t] >= 0 && "a reference to something that is no block");
  uword size = size_of(blk, t);
  int po = blk_ptroff[t];
  if (po > 0) {
    int cnt = blk_ptrcount[t];
    auto **w = reinterpret_cast<union block **>(blk + po);
    auto **end = cnt > 0 ? w + cnt : reinterpret_cast<union block **>(blk + size);
    for (; w < end; w++)
      if (*w) gc_markptr(w);
  }
  int doff = blk_descoff[t];
  if (doff > 0)
    for (char *p = blk + doff; p + sizeof(descrip) <= blk + size; p += sizeof(descrip))
      mark_rule(reinterpret_cast<dptr>(p));
}

// A block of another region: bit 15 is its mark.
void mark_other(char *blk) {
  word &title = reinterpret_cast<block *>(blk)->title;
  if (static_cast<uword>(title) >= ChainMin) return;
  int t = static_cast<int>(title);
  title |= Mark;
  mark_contents(blk, t);
}

// Word `link` (a vword or a pointer word) reaches block blk of the collected
// region: it joins the back chain; the first reference marks the contents.
void mark_collected(char *blk, uword *link) {
  word &title = reinterpret_cast<block *>(blk)->title;
  uword t = static_cast<uword>(title);
  *link = t;
  title = static_cast<word>(reinterpret_cast<uintptr_t>(link));
  if (t < ChainMin) mark_contents(blk, static_cast<int>(t));
}

// The interpreter stack of a co-expression, walked from sp down by its
// frames (vm/values/stackframes.h).
void mark_stack(b_coexpr *c) {
  proc_frame *pfp = pframe(c->pfp);
  expr_frame *efp = eframe(c->efp);
  gen_frame *gfp = gframe(c->gfp);
  word *s = c->sp;
  if (s == nullptr) return;
  if (pfp == nullptr) {
    // No procedure frame: only a list on top of the stack.
    if (c->stack_base && s - 1 < c->stack_base) return;
    dptr top = reinterpret_cast<dptr>(s - 1);
    if (is_type(*top, T_List) && (top->dword & F_Ptr)) gc_markdesc(top);
    return;
  }
  word nargs = 0;
  while (pfp || nargs) {
    if (c->stack_base && s < c->stack_base) break;  // a malformed stack ends the walk
    if (pfp && s == frame_words(pfp) + ProcFrameWords - 1) {
      union block **cache = &pfp->pattern_cache;
      if (*cache && in_blockregion(*cache)) gc_markptr(cache);
      efp = pfp->efp;
      gfp = pfp->gfp;
      s = frame_words(pfp) - 1;
      nargs = pfp->nargs;
      pfp = pfp->pfp;
    } else if (gfp && s == frame_end(gfp) - 1) {
      if (gfp->kind == GenPsusp) pfp = gfp->pfp;
      s = frame_words(gfp) - 1;
      efp = gfp->efp;
      gfp = gfp->gfp;
      nargs = 1;
    } else if (efp && s == frame_end(efp) - 1) {
      gfp = efp->gfp;
      efp = efp->efp;
      s -= ExprFrameWords;
    } else {
      mark_rule(reinterpret_cast<dptr>(s - 1));
      s -= 2;
      if (nargs) nargs--;
    }
  }
}

void mark_coexpr_contents(b_coexpr *c) {
  for (tend_desc *r = c->tend; r; r = r->previous)
    for (int32_t i = 0; i < r->num; i++) {
      dptr d = &r->d[i];
      if (is_qual(*d))
        gc_notequal(d);
      else if ((d->dword & F_Ptr) && d->vword.bptr)
        gc_markdesc(d);
    }
  if (vm_seams.walk_stack)
    vm_seams.walk_stack(c);
  else
    mark_stack(c);
  if (c->loaded_main && c->program && c->program != root_program) gc_markroots(c->program);
  for (auto *ch = static_cast<act_chunk *>(c->activators); ch; ch = ch->older)
    for (int32_t i = 0; i < ch->count; i++)
      if (ch->entries[i].activator) gc_markaddr(ch->entries[i].activator);
  if (c->refresh.vword.bptr) mark_rule(&c->refresh);
  if (!is_null(c->waiters)) mark_rule(&c->waiters);
  if (!is_null(c->inbox)) mark_rule(&c->inbox);
  if (!is_null(c->outbox)) mark_rule(&c->outbox);
  if (c->handover) mark_rule(c->handover);
}

void mark_coexpr(b_coexpr *c) {
  if (c->title != T_Coexpr) return;  // reached already
  c->title = T_Coexpr | Mark;
  mark_coexpr_contents(c);
}

void markptr_now(union block **w) {
  char *p = reinterpret_cast<char *>(*w);
  if (p == nullptr) return;
  if (in_region(breg, p))
    mark_collected(p, reinterpret_cast<uword *>(w));
  else if (other_region(p))
    mark_other(p);
}

void do_mark(int kind, void *addr) {
  switch (kind) {
    case 0: gc_markblk(static_cast<dptr>(addr)); break;
    case 1: markptr_now(static_cast<union block **>(addr)); break;
    default: mark_coexpr(static_cast<b_coexpr *>(addr)); break;
  }
}

bool push_deferred(int kind, void *addr) {
  if (dcount == dcap) {
    size_t ncap = dcap ? dcap * 2 : 1024;
    auto *n = static_cast<deferred *>(realloc(dstack, ncap * sizeof(deferred)));
    if (n == nullptr) return false;
    dstack = n;
    dcap = ncap;
  }
  dstack[dcount++] = {kind, addr};
  return true;
}

// Every marking request goes through here.
void mark(int kind, void *addr) {
  if (depth > MaxDepth && push_deferred(kind, addr)) return;
  depth++;
  if (depth > gc_max_depth) gc_max_depth = depth;
  do_mark(kind, addr);
  depth--;
  if (depth == 0) gc_drain();
}

// Thread states whose descriptors were marked in this collection: a state
// can be reached as a program's own state and on the thread list, and its
// qualifiers must be recorded once.
threadstate **marked_states;
size_t nmarked, capmarked;

bool state_marked(threadstate *t) {
  for (size_t i = 0; i < nmarked; i++)
    if (marked_states[i] == t) return true;
  return false;
}

// Remembers t; false when it was remembered already. When the list cannot
// grow the state is marked anyway (only a state reached twice would then be
// at risk, and the thread list reaches each state once).
bool note_state(threadstate *t) {
  if (state_marked(t)) return false;
  if (nmarked == capmarked) {
    size_t ncap = capmarked ? capmarked * 2 : 16;
    auto *n = static_cast<threadstate **>(realloc(marked_states, ncap * sizeof(threadstate *)));
    if (n == nullptr) return true;
    marked_states = n;
    capmarked = ncap;
  }
  marked_states[nmarked++] = t;
  return true;
}

void mark_tstate(threadstate *t) {
  if (!note_state(t)) return;
  dptr ds[] = {&t->op_value,    &t->k_pos,        &t->k_subject,    &t->k_random,  &t->k_current,
               &t->k_errortext, &t->k_errorvalue, &t->t_errorvalue, &t->eret_value};
  for (dptr d : ds)
    if (!is_null(*d)) mark_rule(d);
  // The co-expression the thread runs (also reached through &current once
  // the thread has set it; a second visit of a co-expression is harmless).
  if (t->c) gc_markaddr(t->c);
}

// The states on the thread list: circular through roottstate, the last
// "next" link pointing back at it (or null while the list is empty or
// being built).
template <class F>
void each_listed_state(F f) {
  for (threadstate *t = roottstate.next; t && t != &roottstate; t = t->next) f(t);
}

// --- String compaction --------------------------------------------------------

void compact_strings() {
  heap_region *r = sreg;
  r->concat_end = r->concat_limit = nullptr;
  char *old_avail = r->avail;
  if (qlfill == 0) {
    r->avail = r->start;
  } else {
    std::sort(quallist, quallist + qlfill,
              [](dptr a, dptr b) { return qual_addr_cmp(&a, &b) < 0; });
    char *g = r->start;
    char *m = quallist[0]->vword.sptr;
    char *e = m;
    for (size_t i = 0; i < qlfill; i++) {
      dptr q = quallist[i];
      char *s = q->vword.sptr;
      if (s > e) {  // a new run: copy the finished one down
        if (g != m) memmove(g, m, static_cast<size_t>(e - m));
        g += e - m;
        m = e = s;
      }
      char *end = s + str_len(*q);
      if (end > e) e = end;
      q->vword.sptr = s - (m - g);
    }
    if (g != m) memmove(g, m, static_cast<size_t>(e - m));
    r->avail = g + (e - m);
  }
#if defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0
  if (old_avail > r->avail) memset(r->avail, GcPoison, static_cast<size_t>(old_avail - r->avail));
#else
  (void)old_avail;
#endif
}

// --- Block compaction ---------------------------------------------------------

void compact_blocks() {
  heap_region *r = breg;
  // Pass 1: new addresses into every chain; type codes back with bit 15.
  char *n = r->start;
  for (char *b = r->start; b < r->avail;) {
    word &title = reinterpret_cast<block *>(b)->title;
    uword x = static_cast<uword>(title);
    if (x < ChainMin) {
      b += size_of(b, static_cast<int>(x));
      continue;
    }
    while (x >= ChainMin) {
      uword *link = reinterpret_cast<uword *>(x);
      x = *link;
      *link = reinterpret_cast<uword>(n);
    }
    title = static_cast<word>(x) | Mark;
    uword size = size_of(b, static_cast<int>(x));
    n += size;
    b += size;
  }
  // Pass 2: slide the marked blocks down.
  char *d = r->start;
  for (char *b = r->start; b < r->avail;) {
    word title = reinterpret_cast<block *>(b)->title;
    int t = static_cast<int>(title & ~Mark);
    uword size = size_of(b, t);
    if (title & Mark) {
      reinterpret_cast<block *>(b)->title = t;
      if (d != b) memmove(d, b, size);
      d += size;
    }
    b += size;
  }
  char *old_avail = r->avail;
  r->avail = d;
#if defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0
  if (old_avail > d) memset(d, GcPoison, static_cast<size_t>(old_avail - d));
#else
  (void)old_avail;
#endif
  // The marks in every other block region.
  auto clear = [](heap_region *o) {
    for (char *b = o->start; b < o->avail;) {
      word &title = reinterpret_cast<block *>(b)->title;
      title &= ~Mark;
      b += size_of(b, static_cast<int>(title));
    }
  };
  for (heap_region *o = r->all_next; o; o = o->all_next) clear(o);
  for (heap_region *o = r->all_prev; o; o = o->all_prev) clear(o);
}

// --- Co-expressions -----------------------------------------------------------

word sweep_coexprs(b_coexpr *running) {
  word live = 0;
  b_coexpr **link = &coexpr_chain;
  while (b_coexpr *c = *link) {
    if (c->title == T_Coexpr) {
      *link = c->next;
      for (auto *ch = static_cast<act_chunk *>(c->activators); ch;) {
        act_chunk *older = ch->older;
        free(ch);
        ch = older;
      }
      c->activators = nullptr;
      if (vm_seams.coexpr_teardown) vm_seams.coexpr_teardown(c);
      if (vm_seams.coexpr_free)
        vm_seams.coexpr_free(c);
      else
        free(c);
    } else {
      c->title = T_Coexpr;
      live++;
      link = &c->next;
    }
  }
  // Main co-expressions (and a running one made outside the chain) are on
  // no chain: their marks go after the walk, which frees unmarked ones.
  for (program_state *p = root_program; p; p = p->next)
    if (p->mainhead) p->mainhead->title = T_Coexpr;
  running->title = T_Coexpr;
  return live;
}

}  // namespace

extern "C" {

uword mem_physical(int flag) {
  return flag ? platform::available_memory() : platform::total_memory();
}
uword mem_total() { return platform::total_memory(); }

word coexpr_threshold_for(word live, uword mem, word size) {
  if (live <= 125) return 250;
  word l = 2 * live;
  word t;
  if (mem > 0 && size > 0) {
    uword c = mem / 4 / static_cast<uword>(size);
    if (c >= static_cast<uword>(l))
      t = l;
    else
      t = c > 250 ? static_cast<word>(c) : 250;
  } else {
    t = l < 1000 ? l : 1000;
  }
  // Never fewer than are alive: each collection marks every live
  // co-expression, so a fixed cap would make a program that keeps adding
  // them pay for all of them again every few hundred creations. With the
  // floor the collections come at least geometrically further apart, and
  // creation stays linear. (The memory figure counts whole blocks of
  // address space, but a co-expression costs only its header and the pages
  // its stacks touch, so this does not let the dead ones outgrow memory: at
  // most as many as are alive wait for the next collection, and a stack
  // area that cannot be had collects first.)
  return t < live ? live : t;
}

void gc_notequal(dptr d) {
  char *s = d->vword.sptr;
  if (sreg == nullptr || s < sreg->start || s > sreg->avail) return;
  if (std::atomic_ref<int>(qual_overflowed).load(std::memory_order_relaxed)) return;
  size_t cap = qlsize / sizeof(dptr);
  if (quallist == nullptr || qlfill >= cap) {
    uword nsize = quallist ? qlsize * 2 : (qlsize ? qlsize : 5000);
    while (nsize / sizeof(dptr) <= qlfill)
      nsize = nsize < sizeof(dptr) ? sizeof(dptr) : nsize * 2;  // QLSIZE may be tiny
    auto *n = static_cast<dptr *>(gc_qual_realloc(quallist, nsize));
    if (n == nullptr) {
      std::atomic_ref<int>(qual_overflowed).store(1, std::memory_order_relaxed);
      return;
    }
    quallist = n;
    qlsize = nsize;
  }
  quallist[qlfill++] = d;
}

void gc_markdesc(dptr d) { mark(0, d); }
void gc_markptr(union block **w) { mark(1, w); }
void gc_markaddr(b_coexpr *c) { mark(2, c); }

void gc_defer(int kind, void *addr) {
  if (!push_deferred(kind, addr)) do_mark(kind, addr);
}

void gc_drain() {
  depth++;
  while (dcount > 0) {
    deferred e = dstack[--dcount];
    do_mark(e.kind, e.addr);
  }
  depth--;
}

void gc_markblk(dptr d) {
  if (d->dword == D_Kywdint || d->dword == D_Kywdpos || d->dword == D_Kywdsubj) return;
  if (is_plainvar(*d) && var_offset(*d) == 0) return;
  char *b = reinterpret_cast<char *>(d->vword.bptr);
  if (b == nullptr) return;
  if (in_region(breg, b)) {
    mark_collected(b, &d->vword.raw);
  } else if (is_type(*d, T_Coexpr) && reinterpret_cast<block *>(b)->title == T_Coexpr) {
    mark_coexpr(reinterpret_cast<b_coexpr *>(b));
  } else if (other_region(b)) {
    mark_other(b);
  }
}

int in_blockregion(const void *addr) {
  if (in_region(breg, addr)) return 1;
  return other_region(addr) != nullptr;
}

int qual_addr_cmp(const void *a, const void *b) {
  const char *x = (*static_cast<const dptr *>(a))->vword.sptr;
  const char *y = (*static_cast<const dptr *>(b))->vword.sptr;
  return x < y ? -1 : x > y ? 1 : 0;
}

void gc_markroots(program_state *p) {
  threadstate *main = p == root_program ? &roottstate : p->own_tstate;
  if (main) mark_tstate(main);
  // Every state on the thread list: those of spawned threads, and states
  // being attached or detached (a state whose co-expression is not set yet
  // still holds descriptors that must be kept and updated).
  if (p == root_program) each_listed_state([](threadstate *t) { mark_tstate(t); });
  dptr ds[] = {&p->k_main,    &p->eventtarget, &p->eventmask,  &p->valuemask,
               &p->eventcode, &p->eventval,    &p->eventsource};
  for (dptr d : ds) mark_rule(d);
  if (is_qual(p->kywd_prog)) gc_notequal(&p->kywd_prog);
  // Signal handlers and the standard files' names are kept too: a handler
  // need not be a static procedure.
  for (descrip &h : p->handlers) mark_rule(&h);
  for (b_fileblk *f : {&p->k_errout, &p->k_input, &p->k_output}) mark_rule(&f->open_name);
  for (dptr g = p->globals; g && g < p->eglobals; g++) mark_rule(g);
  for (dptr s = p->statics; s && s < p->estatics; s++) mark_rule(s);
}

int gc_collect(int kind) {
  if (collecting) return 0;
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  p->stringregion = ts->str_region;
  p->blockregion = ts->blk_region;
  p->colltot++;
  if (kind == 1) p->collstat++;
  if (kind == 2) p->collstr++;
  if (kind == 3) p->collblk++;
  coexpr_alloc_count = 0;
  coexpr_mem_cached = 0;
  b_coexpr *ce = ts->c;
  if (ce == nullptr || (ce->sp == nullptr && vm_seams.walk_stack == nullptr)) return 0;

  collecting = true;
  sreg = ts->str_region;
  breg = ts->blk_region;
  last_other = nullptr;
  std::atomic_ref<int>(qual_overflowed).store(0, std::memory_order_relaxed);
  qlfill = 0;
  depth = 0;
  gc_max_depth = 0;
  nmarked = 0;

  gc_markroots(root_program);
  // A program added by load() lives as long as the process (it stays on the
  // program list): its main co-expression, and through it its roots.
  for (program_state *q = root_program->next; q; q = q->next)
    if (q->mainhead) gc_markaddr(q->mainhead);
  // &main of the running program and &current of the collecting thread,
  // unless the root program's marking visited them already (a second visit
  // would only reach the same co-expression again).
  if (p != root_program) mark_rule(&p->k_main);
  if (!state_marked(ts)) mark_rule(&ts->k_current);
  // The map() caches of every thread state, the collecting one included
  // when it is on no list (a loaded program's own state).
  bool ts_listed = ts == &roottstate;
  auto map_cache = [&](threadstate *t) {
    mark_rule(&t->map_s2);
    mark_rule(&t->map_s3);
    if (t == ts) ts_listed = true;
  };
  map_cache(&roottstate);
  each_listed_state(map_cache);
  if (!ts_listed) map_cache(ts);
  if (gc_file_chain && *gc_file_chain) gc_markptr(gc_file_chain);
  // The running co-expression is reached through &current; this covers a
  // collection before &current is set.
  gc_markaddr(ce);
  // A spawned co-expression lives while its thread runs (state 1), also
  // before the new thread has put its state on the thread list, when
  // nothing else may reach it.
  for (b_coexpr *c = coexpr_chain; c; c = c->next)
    if ((c->flags & CoThread) && std::atomic_ref<int32_t>(c->state).load() == 1) gc_markaddr(c);

  word live = sweep_coexprs(ce);
  coexpr_threshold =
      coexpr_threshold_for(live, live > 125 ? mem_physical(1) : 0, coexpr_block_bytes);

  if (sreg && !std::atomic_ref<int>(qual_overflowed).load(std::memory_order_relaxed))
    compact_strings();
  if (breg) compact_blocks();

  sreg = breg = last_other = nullptr;
  collecting = false;
  return 1;
}

}  // extern "C"
