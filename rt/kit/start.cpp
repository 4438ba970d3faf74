// Start-up of a compiled program and the switches its main sets: the
// regions, the main co-expression, the collector's roots (globals, statics
// and their names), the command-line list, PATH, and the places where the
// virtual machine's qcode-only services get compiled forms.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/machine.h"
#include "rt/kit/kit.h"
#include "vm/builtins/bitable.h"
#include "vm/services/coexpr.h"
#include "vm/services/runner.h"
#include "vm/services/queues.h"
#include "vm/services/threads.h"
#include "vm/io/signals.h"
#include "vm/patterns/pattern.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/gc.h"
#include "vm/values/mutexes.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

// What the compiled main assigns before the thread state exists.
dptr globals, eglobals, gnames, egnames, estatics;
b_proc *kit_op_tbl;
__thread char *file_name = const_cast<char *>("");
__thread int line_num;
int line_info, largeints, typinfer;
pthread_key_t tstate_key;
int kit_dynrec_start;

// The program's statics and built-in table, when it has them.
extern descrip statics[] __attribute__((weak));
// How many of the program's globals (the first ones) are its own: the rest
// exist only so that strings can name them (functions the program does not
// use, under string invocation of everything).
extern int n_dispglobals __attribute__((weak));

// The ignore location, and the empty string of literals.
descrip trashcan;
char strfree[1];

// Pieces of the virtual machine that a compiled program has no
// interpreter for.
thread_local char *native_stack_floor = nullptr;
void stack_overflow() { fatalerr(301, nullptr); }
word loaded_field_count(program_state *) { return 0; }

void dynrec_start_set(int n) { kit_dynrec_start = n; }

}  // extern "C"

extern "C" void kit_install_frame_seams();

namespace {

heap_region *region_header(int64_t capacity) {
  heap_region *r = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
  if (r == nullptr) {
    fputs("insufficient memory\n", stderr);
    exit(1);
  }
  r->capacity = static_cast<uword>(capacity);
  return r;
}

// The error location of a compiled program: where its code last said.
void compiled_traceback(word *, dptr, FILE *log) {
  fprintf(stderr, "   from line %d in %s\n", line_num, file_name ? file_name : "?");
  if (log) fprintf(log, "   from line %d in %s\n", line_num, file_name ? file_name : "?");
}

// The pattern matcher's instances, per procedure call: a compiled frame has
// no slot for them, so the kit keeps one for each frame that matched,
// keyed by the frame's address, with the co-expression it runs on. A call
// that starts on an address drops what an ended call left there, the
// collector marks a co-expression's slots when it walks that co-expression,
// and a co-expression's slots go with its block.
struct cache_slot {
  b_coexpr *c;
  union block *table;
};
std::mutex cache_lock;
std::unordered_map<void *, cache_slot *> *cache_slots;
std::atomic<size_t> cache_count{0};

union block **running_call_cache() {
  b_coexpr *c = cur_tstate()->c;
  void *f = c ? c->pfp : nullptr;
  if (f == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(cache_lock);
  if (cache_slots == nullptr) cache_slots = new std::unordered_map<void *, cache_slot *>;
  cache_slot *&s = (*cache_slots)[f];
  if (s == nullptr) {
    s = new cache_slot{c, nullptr};
    cache_count.fetch_add(1, std::memory_order_relaxed);
  } else if (s->c != c) {
    *s = cache_slot{c, nullptr};
  }
  return &s->table;
}

void drop_call_cache(void *frame) {
  std::lock_guard<std::mutex> hold(cache_lock);
  auto it = cache_slots->find(frame);
  if (it == cache_slots->end()) return;
  delete it->second;
  cache_slots->erase(it);
  cache_count.fetch_sub(1, std::memory_order_relaxed);
}

void (*frames_walk)(b_coexpr *);
void (*coexpr_release)(b_coexpr *);

void walk_with_caches(b_coexpr *c) {
  if (frames_walk) frames_walk(c);
  if (cache_count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> hold(cache_lock);
  for (auto &e : *cache_slots)
    if (e.second->c == c && e.second->table && in_blockregion(e.second->table))
      gc_markptr(&e.second->table);
}

void release_with_caches(b_coexpr *c) {
  if (cache_count.load(std::memory_order_relaxed) != 0) {
    std::lock_guard<std::mutex> hold(cache_lock);
    for (auto it = cache_slots->begin(); it != cache_slots->end();)
      if (it->second->c == c) {
        delete it->second;
        it = cache_slots->erase(it);
        cache_count.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
  }
  if (coexpr_release)
    coexpr_release(c);
  else
    free(c);
}

// The stack kit_main runs the program on: its low end and the part of it
// kept for the C code below the deepest compiled frame.
char *program_stack_low = nullptr;
size_t program_stack_cushion = 0;

struct program_run {
  int (*program)(int, char **);
  int argc;
  char **argv;
  int status;
  sigset_t mask;
};

void *program_thread(void *arg) {
  auto *run = static_cast<program_run *>(arg);
  pthread_sigmask(SIG_SETMASK, &run->mask, nullptr);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
      program_stack_low = static_cast<char *>(addr);
      program_stack_cushion = std::min(size / 4, size_t(1) << 20);
    }
    pthread_attr_destroy(&attr);
  }
  run->status = run->program(run->argc, run->argv);
  return nullptr;
}

}  // namespace

extern "C" {

void kit_frame_begins(void *frame) {
  if (cache_count.load(std::memory_order_relaxed) != 0) drop_call_cache(frame);
}

int64_t kit_size_env(const char *name, int64_t dflt) {
  const char *v = getenv(name);
  if (v == nullptr || *v == 0) return dflt;
  char *end;
  long long n = strtoll(v, &end, 10);
  return *end == 0 && n > 0 ? n : dflt;
}

int kit_main(int (*program)(int, char **), int argc, char **argv) {
  // The main-stack size in words, as the machine figures it.
  int64_t words =
      std::max<int64_t>(50000, static_cast<int64_t>(platform::available_memory() / 1600));
  words = std::min<int64_t>(kit_size_env("MSTKSIZE", words), 4294967295LL);
  size_t bytes = static_cast<size_t>(words) * 8;
  size_t floor = PTHREAD_STACK_MIN + (size_t(1) << 20);
  if (bytes < floor) bytes = floor;
  bytes = (bytes + 4095) & ~size_t(4095);
  program_run run{program, argc, argv, 1, {}};
  pthread_attr_t attr;
  pthread_t tid;
  sigset_t all, old;
  sigfillset(&all);
  // Asynchronous signals go to the program's thread: this one only waits.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  run.mask = old;
  bool made = pthread_attr_init(&attr) == 0;
  if (made) {
    made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
           pthread_create(&tid, &attr, program_thread, &run) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!made) {
    // No stack of that size can be had: the program runs on this one.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return program(argc, argv);
  }
  pthread_join(tid, nullptr);
  return run.status;
}

void init(char *name, int *argcp, char **argv, int trace) {
  (void)argcp;
  (void)argv;
  err_occurred = 0;
  vm_seams.err_traceback = compiled_traceback;
  kit_install_frame_seams();
  root_program_start(kit_interp);
  program_state *p = root_program;
  init_std_files(name);
  sort_builtins();
  p->kywd_trc = mk_int(trace);

  uint64_t mem = platform::available_memory();
  int64_t strsize = std::max<int64_t>(500000, static_cast<int64_t>(mem / 50));
  int64_t blksize = std::max<int64_t>(500000, static_cast<int64_t>(mem / 50));
  int64_t coexpsize = std::max<int64_t>(2000, static_cast<int64_t>(mem / 40000));
  int64_t str_default = strsize, blk_default = blksize;
  strsize = kit_size_env("STRSIZE", strsize);
  blksize = kit_size_env("BLKSIZE", blksize);
  if (strsize != str_default) thread_region_cap_str = 0;  // threads take a tenth of it
  if (blksize != blk_default) thread_region_cap_blk = 0;
  coexpsize = kit_size_env("COEXPSIZE", coexpsize) * 8;

  p->stringregion = region_header(strsize);
  p->blockregion = region_header(blksize);
  region_init(0, p);
  roottstate.str_region = p->stringregion;
  roottstate.blk_region = p->blockregion;

  // The collector's roots: the program's globals and statics, with names.
  p->globals = globals;
  p->eglobals = eglobals;
  p->gnames = gnames;
  p->egnames = egnames;
  p->statics = statics ? statics : estatics;
  p->estatics = estatics;
  p->n_globals = static_cast<int32_t>(eglobals - globals);
  // Display, the termination dump, globalnames() and variable() know the
  // program's own globals only, as the machine does; the collector and
  // string invocation still see all of them.
  if (&n_dispglobals != nullptr && n_dispglobals >= 0 && n_dispglobals < p->n_globals)
    p->n_globals = n_dispglobals;
  p->n_statics = static_cast<int32_t>(estatics - p->statics);

  // Deep recursion of compiled procedures is a run-time error before the
  // program's stack runs out: the one kit_main made, else the process's.
  char *floor = nullptr;
  if (program_stack_low) {
    floor = program_stack_low + program_stack_cushion;
  } else {
    struct rlimit rl;
    char here;
    uintptr_t top = reinterpret_cast<uintptr_t>(&here);
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        rl.rlim_cur > (2u << 20))
      floor = reinterpret_cast<char *>(top - rl.rlim_cur + (1u << 20));
  }
  // The main co-expression: a header without an interpreter stack.
  main_coexpr_plan plan{p, &roottstate, coexpsize, 0, floor};
  if (main_coexpr_set_up(&plan) == nullptr) {
    fputs("insufficient memory for main co-expression\n", stderr);
    exit(1);
  }
  // The pattern matcher's per-call instances go with the frames and blocks
  // of the co-expressions (after coexpr_init, whose seams they wrap).
  frames_walk = vm_seams.walk_stack;
  vm_seams.walk_stack = walk_with_caches;
  coexpr_release = vm_seams.coexpr_free;
  vm_seams.coexpr_free = release_with_caches;
  vm_seams.pattern_cache_slot = running_call_cache;
  vm_signals_start();
  program_started = 1;
  // The program starts with errno clear, as the machine's main does: what
  // the start-up left there is no system error of the program's.
  errno = 0;
}

// The thread state of the calling thread (CURTSTATE).
threadstate *kit_tstate() { return cur_tstate(); }

// PATH gets dir at its end.
void fpath_add(const char *dir) {
  const char *old = getenv("PATH");
  size_t n = (old ? strlen(old) : 0) + strlen(dir) + 2;
  char *s = static_cast<char *>(malloc(n));
  if (s == nullptr) return;
  if (old && *old)
    snprintf(s, n, "%s:%s", old, dir);
  else
    snprintf(s, n, "%s", dir);
  setenv("PATH", s, 1);
  free(s);
}

// The list of the program's arguments (argv[1] on) in *result.
void cmd_line(int argc, char **argv, dptr result) {
  int n = argc > 1 ? argc - 1 : 0;
  tended_n area(n + 1);
  if (!area.ok()) fatalerr(305, nullptr);
  for (int i = 0; i < n; i++) {
    word len = static_cast<word>(strlen(argv[i + 1]));
    char *s = rt().new_string(argv[i + 1], len);
    if (s == nullptr) fatalerr(0, nullptr);
    area[i + 1] = mk_str(s, len);
  }
  if (llist(n, area.rec->d) != A_Continue) fatalerr(0, nullptr);
  *result = area[0];
  errno = 0;
}

// The values of the n descriptors at args as a new list in *result: an
// argument that is a variable goes into the list dereferenced.
void varargs(dptr args, int n, dptr result) {
  if (args == nullptr || n < 0) n = 0;
  tended_n area(n + 1);
  if (!area.ok()) fatalerr(305, nullptr);
  for (int i = 0; i < n; i++) deref(&args[i], &area[i + 1]);
  if (llist(n, area.rec->d) != A_Continue) fatalerr(0, nullptr);
  *result = area[0];
}

// The stack check at the start of every compiled procedure.
void kit_stack_check(void *here) {
  kit_frame_begins(here);
  b_coexpr *c = cur_tstate()->c;
  char *low = nullptr, *high = nullptr;
  // The main co-expression runs on the thread's own stack; every other one
  // (a thread's too) on its block's native area.
  if ((c->flags & CoMain) || c->stacks == nullptr) {
    if (native_stack_floor && static_cast<char *>(here) < native_stack_floor)
      fatalerr(301, nullptr);
    return;
  }
  coexpr_native_bounds(c, &low, &high);
  if (low && static_cast<char *>(here) < low + NativeCushion / 4) fatalerr(301, nullptr);
}

// A safe point (the start of every source line the code reaches): stands
// still while another thread collects, and runs the handlers of the
// signals that came since the last one.
void kit_poll() {
  if (gc_requested.load(std::memory_order_relaxed) && vm_seams.thread_control)
    vm_seams.thread_control(TC_Answer);
  // Cleared before the look, so a signal that comes after it sets it again.
  if (__atomic_load_n(&signal_attention, __ATOMIC_RELAXED))
    __atomic_store_n(&signal_attention, 0, __ATOMIC_SEQ_CST);
  if (signals_pending(cur_program)) dispatch_pending_signals();
}

}  // extern "C"
