// Thread states, thread regions and the start routine of a spawned thread.
//
// The thread states of running threads form a circular doubly linked list
// through roottstate: a new state goes right after roottstate, a null
// "previous" link stands for roottstate, the last state's "next" link points
// back at roottstate, and a state whose "next" link is null is not in the
// list. Walkers start at roottstate.next and stop at null or &roottstate.
//
// A spawned thread runs its co-expression on the co-expression's own native
// stack, exactly as an activation on one thread would: the start routine
// makes the first switch into it from the thread's own stack, which becomes
// the thread's home context. A thread ends by switching back to that home
// context (thread_end), from whatever co-expression stack it is on; the
// start routine then returns and the operating-system thread ends normally.
// Cancellation stays off and nothing unwinds native frames: a co-expression
// stack has no frames an unwinder could walk past its base.
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vm/services/coexpr.h"
#include "vm/services/runner.h"
#include "vm/services/threads.h"
#include "vm/values/region.h"
#include "vm/values/vmexit.h"

namespace {

thread_local word home_ctx[10];
thread_local word leave_ctx[10];
thread_local b_coexpr *home_ce = nullptr;
// Where the spawning thread sees the interpreter's native-stack floor: a new
// thread sets its own floor only when the variable is per thread (a shared
// one belongs to the main thread and must not be moved).
std::atomic<char **> spawner_floor_addr{nullptr};

// Spare list head of the kind.
heap_region *&spare_head(program_state *p, int kind) {
  return kind == Strings ? p->str_spare : p->blk_spare;
}

// Links a new region into program p's chain and the chain of all regions of
// the kind, right after cur (a region already on both chains).
void link_after(heap_region *cur, heap_region *fresh) {
  fresh->prog_prev = cur;
  fresh->prog_next = cur->prog_next;
  if (cur->prog_next) cur->prog_next->prog_prev = fresh;
  cur->prog_next = fresh;
  fresh->all_prev = cur;
  fresh->all_next = cur->all_next;
  if (cur->all_next) cur->all_next->all_prev = fresh;
  cur->all_next = fresh;
}

// One region of the kind for a new thread: a spare one, else a new one
// linked into the program's chains under the chain mutex. Null when the
// memory cannot be had.
heap_region *thread_region(program_state *p, word size, int kind) {
  if (size < MinRegion) size = MinRegion;
  heap_region *r = thread_region_new(size, kind);
  if (r) return r;
  r = region_malloc(static_cast<uword>(size), size);
  if (r == nullptr) return nullptr;
  word m = kind == Strings ? MtxStrChain : MtxBlkChain;
  mutex_lock(m);
  heap_region *cur = kind == Strings ? p->stringregion : p->blockregion;
  if (cur) {
    link_after(cur, r);
  } else {
    heap_region *&all = kind == Strings ? all_str_regions : all_blk_regions;
    r->all_next = all;
    if (all) all->all_prev = r;
    all = r;
  }
  mutex_unlock(m);
  return r;
}

// The lowest address the interpreter may reach on the calling thread's own
// stack: a quarter of the stack (at most 1 MB) is kept for the C code that
// runs below an activation.
char *own_stack_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void *addr = nullptr;
  size_t size = 0;
  char *floor = nullptr;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
    size_t cushion = size / 4;
    if (cushion > (size_t(1) << 20)) cushion = size_t(1) << 20;
    floor = static_cast<char *>(addr) + cushion;
  }
  pthread_attr_destroy(&attr);
  return floor;
}

}  // namespace

extern "C" {

threadstate *alloc_tstate() { return static_cast<threadstate *>(calloc(1, sizeof(threadstate))); }

void tstate_attach(threadstate *t, b_coexpr *c) {
  threadstate *first = roottstate.next;
  t->prev = nullptr;
  if (first && first != &roottstate) {
    t->next = first;
    first->prev = t;
  } else {
    t->next = &roottstate;
    roottstate.prev = t;
  }
  roottstate.next = t;
  t->c = c;
  if (c) c->tstate = t;
}

void tstate_detach(threadstate *t) {
  if (t->next) {
    threadstate *prev = t->prev ? t->prev : &roottstate;
    threadstate *next = t->next;
    if (prev == &roottstate && next == &roottstate) {
      roottstate.next = roottstate.prev = nullptr;
    } else {
      prev->next = next;
      if (next == &roottstate)
        roottstate.prev = prev == &roottstate ? nullptr : prev;
      else
        next->prev = t->prev;
    }
  }
  root_program->dead_strtotal += t->strtotal;
  root_program->dead_blktotal += t->blktotal;
  t->strtotal = t->blktotal = 0;
  t->next = t->prev = nullptr;
}

heap_region *thread_region_new(word size, int kind) {
  program_state *p = cur_program;
  word m = kind == Strings ? MtxStrSpare : MtxBlkSpare;
  mutex_lock(m);
  heap_region *best = nullptr;
  word best_free = -1;
  heap_region *take = nullptr;
  for (heap_region *r = spare_head(p, kind); r; r = r->spare_next) {
    if (r->capacity < static_cast<uword>(size)) continue;
    word free_bytes = r->limit - r->avail;
    if (free_bytes >= size / 4) {
      take = r;
      break;
    }
    if (free_bytes > best_free) {
      best = r;
      best_free = free_bytes;
    }
  }
  if (take == nullptr) take = best;
  if (take) {
    if (take->spare_prev)
      take->spare_prev->spare_next = take->spare_next;
    else
      spare_head(p, kind) = take->spare_next;
    if (take->spare_next) take->spare_next->spare_prev = take->spare_prev;
    take->spare_prev = take->spare_next = nullptr;
  }
  mutex_unlock(m);
  return take;
}

void init_threadheap(threadstate *t, word blksize, word strsize, program_state *p) {
  if (p == nullptr) p = cur_program;
  t->str_region = thread_region(p, strsize, Strings);
  if (t->str_region == nullptr) syserr(" init_threadheap: insufficient memory for string region");
  t->blk_region = thread_region(p, blksize, Blocks);
  if (t->blk_region == nullptr) syserr(" init_threadheap: insufficient memory for block region");
}

// What spawn() hands to the new thread: everything it needs before it can
// run, made by the spawning thread, so that a shortage is a run-time error
// of spawn() and never a failure inside a thread nobody can report to.
struct thread_launch {
  b_coexpr *ce;
  int not_first;        // the co-expression ran before: resume its saved context
  threadstate *tstate;  // the thread's state (the co-expression's own, or new)
  bool own_tstate;      // made here: freed when the thread cannot be started
  program_state *program;
  heap_region *str_region, *blk_region;
};

void *thread_launch_new(b_coexpr *ce, int not_first, int *err) {
  thread_launch *l = static_cast<thread_launch *>(calloc(1, sizeof(thread_launch)));
  if (l == nullptr) {
    *err = 305;
    return nullptr;
  }
  l->ce = ce;
  l->not_first = not_first;
  // The thread runs the co-expression's program, and allocates on its chains.
  l->program = ce->program ? ce->program : cur_program;
  l->tstate = ce->tstate;
  if (l->tstate == nullptr) {
    l->tstate = alloc_tstate();
    l->own_tstate = true;
  }
  if (l->tstate == nullptr) {
    *err = 305;
    thread_launch_free(l);
    return nullptr;
  }
  l->str_region = thread_region(l->program, ce->str_size, Strings);
  if (l->str_region == nullptr) {
    *err = 306;
    thread_launch_free(l);
    return nullptr;
  }
  l->blk_region = thread_region(l->program, ce->blk_size, Blocks);
  if (l->blk_region == nullptr) {
    *err = 307;
    thread_launch_free(l);
    return nullptr;
  }
  spawner_floor_addr.store(&native_stack_floor);
  return l;
}

void thread_launch_free(void *arg) {
  auto *l = static_cast<thread_launch *>(arg);
  if (l == nullptr) return;
  // The regions are on the program's chains already: they become spares.
  if (l->str_region) region_push_spare(l->program, Strings, l->str_region);
  if (l->blk_region) region_push_spare(l->program, Blocks, l->blk_region);
  if (l->own_tstate) free(l->tstate);
  free(l);
}

void *nctramp(void *arg) {
  thread_launch launch = *static_cast<thread_launch *>(arg);
  free(arg);
  b_coexpr *ce = launch.ce;

  threadstate *t = launch.tstate;
  curtstate = t;
  cur_program = launch.program;
  t->c = ce;
  reset_threadstate(t);
  mutex_lock(MtxThreadList);
  tstate_attach(t, ce);
  mutex_unlock(MtxThreadList);

  // Cancellation stays off: a thread ends by returning through its home
  // context, never by being cancelled on a co-expression stack.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);

  t->k_level = ce->saved_level;
  if (ce->title != T_Coexpr)
    fprintf(stderr, "warning ce title is %ld\n", static_cast<long>(ce->title));
  if (ce->loaded_main) {
    t->stackfirst = ce->stack_base;
    t->stacklast = ce->boundary;
  }
  t->k_current = mk_blk(D_Coexpr, reinterpret_cast<union block *>(ce));
  t->glbl_argp = ce->saved_argp;
  t->str_region = launch.str_region;
  t->blk_region = launch.blk_region;
  if (&native_stack_floor != spawner_floor_addr.load()) native_stack_floor = own_stack_floor();

  sem_wait_vm(ce->semp ? ce->semp : &ce->semaphore);
  if (std::atomic_ref<int32_t>(ce->state).load() <= 0) return nullptr;  // ended before it ran

  home_ce = ce;
  memset(home_ctx, 0, sizeof home_ctx);
  coswitch(home_ctx, ce->context, launch.not_first);
  // Back home: the thread has ended (thread_end).
  home_ce = nullptr;
  // What the switch keeps for the two contexts of this thread (the fiber of
  // the co-expression left behind is the co-expression's, not ours).
  native_context_drop(home_ctx);
  native_context_drop(leave_ctx);
  return nullptr;
}

b_coexpr *thread_home_coexpr() { return home_ce; }

bool thread_own_context(const word *ctx) { return ctx == home_ctx || ctx == leave_ctx; }

void thread_end() {
  if (home_ce) {
    memset(leave_ctx, 0, sizeof leave_ctx);
    coswitch(leave_ctx, home_ctx, 1);
  }
  // Not a spawned thread (or its home is gone): stay out of the way.
  for (;;) {
    struct timespec ts = {3600, 0};
    nanosleep(&ts, nullptr);
  }
}

}  // extern "C"
