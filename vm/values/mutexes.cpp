// The runtime's mutex table, the condition-variable table, the count of
// running threads and the stop-the-world protocol.
//
// Single-threaded programs pay nothing: until threads_switch_on() has run,
// every lock, try-lock and unlock here returns at once, the bracket does not
// touch the running count, and a stop of the world is a no-op (there is no
// other thread to stop). `mutex_op_count` counts the library calls that lock
// or unlock a table mutex, so a test can show that a program that never
// uses threads takes no lock.
//
// The mutex table is a directory of chunks of 8192 mutex pointers. Chunks are
// never moved or freed, and the count is published after the slot is
// filled, so readers index the table without a lock; growth happens under
// mutex 32. The condition-variable arrays are reallocated when they fill;
// that happens under mutex 33 with the world stopped, so no running thread
// can be reading them.
//
// Stop the world. A thread that wants to collect (action TC_Stop) leaves the
// running count, waits on gc_sem (one collector at a time), takes the gate
// (19), raises gc_requested and polls until the running count is 0; it
// returns holding 19 and 20. Every other thread stops at a safe point: the
// interpreter's loop top (action TC_Answer: it leaves the count and waits on
// gc_cond), a blocking-call bracket or the blocking acquisition of a mutex
// (it is already out of the count; when it comes back it finds the stop and
// waits on 19, which the collector holds). Action TC_Restart either hands the stopped
// world to the next queued collector or clears gc_requested and wakes all.
//
// Nesting. A thread that holds the stopped world and asks again (an error
// report that allocates, a reservation inside a table growth) gets an
// immediate answer, and its matching restart is counted off against the
// request instead of restarting the world under the outer holder's feet.
//
// Exit (action TC_Exit). world_state becomes 4 and gc_requested stays set for
// good; the exiting thread waits until it is the only counted thread. A
// thread that answers afterwards, or rejoins from a blocking call, leaves
// the count and parks for the rest of the process's life: it never runs VM
// code again while the exit code releases shared resources. A second thread
// that tries to exit at the same time parks as well.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

extern "C" {

std::atomic<int32_t> running_threads{1};
std::atomic<int32_t> gc_requested{0};
int32_t world_state = -1;
std::atomic<word> gc_owner{0};
pthread_mutexattr_t recursive_attr;
std::atomic<uint64_t> mutex_op_count{0};

}  // extern "C"

namespace {

constexpr word ChunkSize = word(1) << MutexChunkBits;  // 8192 mutexes per chunk
constexpr word MaxChunks = 8192;
constexpr word CvInitial = 10240;

pthread_mutex_t **mutex_dir[MaxChunks];
word mutex_cap = 0;              // slots in allocated chunks (changed under 32)
std::atomic<word> mutex_cnt{0};  // mutexes made

// A condition variable of the table, with the number of threads waiting on
// it in wait() (so that a signal that covers them all can broadcast).
struct vm_cv {
  pthread_cond_t cond;
  std::atomic<word> waiters;
};
vm_cv **cv_table = nullptr;  // reallocated under 33, world stopped
word *cv_mutexes = nullptr;
word cv_cap = 0;
std::atomic<word> cv_cnt{0};

sem_t gc_sem;
pthread_cond_t gc_cond;
pthread_condattr_t mono_attr;
int32_t queued_collectors = 0;  // changed under mutex 20
std::atomic<int> exit_claimed{0};
bool threads_ready = false;

thread_local int world_nesting = 0;  // nested stop requests of the holder
thread_local bool holds_world = false;

int32_t load_world_state() { return std::atomic_ref<int32_t>(world_state).load(); }

word caller_serial() {
  threadstate *ts = cur_tstate();
  return ts && ts->c ? ts->c->serial_no : 0;
}

pthread_mutex_t *&slot(word n) { return mutex_dir[mutex_chunk(n)][mutex_slot(n)]; }

// The library calls on a table mutex, counted; failures reported by kind.
void raw_lock(word n) {
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  int rc = pthread_mutex_lock(slot(n));
  if (rc != 0) thread_error(rc, 1, nullptr);
}
void raw_unlock(word n) {
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  int rc = pthread_mutex_unlock(slot(n));
  if (rc != 0) thread_error(rc, 3, nullptr);
}

void sleep_us(long us) {
  struct timespec ts = {0, us * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// A thread that may not run VM code any more (the program is exiting) waits
// here until the process ends. It is out of the running count.
[[noreturn]] void park_forever() {
  pthread_mutex_t *m = slot(MtxGcCond);
  pthread_mutex_lock(m);
  for (;;) pthread_cond_wait(&gc_cond, m);
}

// Rejoins through the gate: a collector holds 19 and 20 for its whole
// collection, so this waits until the collection is over. Answers false,
// without counting the thread, when the program is exiting: the caller then
// lets go of what it holds and parks.
bool rejoin_gate() {
  raw_lock(MtxGate);
  raw_lock(MtxCount);
  bool exiting = load_world_state() == 4;
  if (!exiting) running_threads.fetch_add(1);
  raw_unlock(MtxCount);
  raw_unlock(MtxGate);
  return !exiting;
}

bool rejoin() { return try_count_running() || rejoin_gate(); }

void make_mutex(word n, const pthread_mutexattr_t *attr) {
  pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
  if (m == nullptr) syserr("init_threads(): out of memory for mutexes!");
  int rc = pthread_mutex_init(m, attr);
  if (rc != 0) thread_error(rc, 4, nullptr);
  slot(n) = m;
}

word seam_get_mutex() { return get_mutex(nullptr); }

// Whether the calling thread holds m: the library records the holder's
// thread id in the mutex. Asked before an unlock or a wait that a program
// may get wrong, so that its error is answered without misusing the mutex.
bool held_by_caller(pthread_mutex_t *m) {
  return std::atomic_ref<int>(m->__data.__owner).load(std::memory_order_relaxed) == gettid();
}

}  // namespace

extern "C" {

// --- Start-up -------------------------------------------------------------------

void init_threads() {
  if (threads_ready) return;
  pthread_mutexattr_init(&recursive_attr);
  pthread_mutexattr_settype(&recursive_attr, PTHREAD_MUTEX_RECURSIVE);
  // (The root program's allocation totals are guarded by the fixed mutexes
  // 34 and 35; nothing needs storing for that.)
  pthread_condattr_init(&mono_attr);
  pthread_condattr_setclock(&mono_attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&gc_cond, &mono_attr);
  if (rc != 0) thread_error(rc, 7, "init_threads()");
  if (sem_init(&gc_sem, 0, 1) != 0)
    thread_error(errno, 14, "thread_init():cannot init GC semaphore");

  mutex_dir[0] = static_cast<pthread_mutex_t **>(malloc(ChunkSize * sizeof(pthread_mutex_t *)));
  if (mutex_dir[0] == nullptr) syserr("init_threads(): out of memory for mutexes!");
  mutex_cap = ChunkSize;

  cv_cnt.store(0);
  cv_cap = CvInitial;
  cv_table = static_cast<vm_cv **>(malloc(CvInitial * sizeof(vm_cv *)));
  cv_mutexes = static_cast<word *>(malloc(CvInitial * sizeof(word)));
  if (cv_table == nullptr || cv_mutexes == nullptr)
    syserr("init_threads(): out of memory for condition variables!");

  for (word n = 0; n < NumVmMutexes; n++)
    if (n != 40 && n != MtxInitClause) make_mutex(n, nullptr);
  make_mutex(40, &recursive_attr);
  make_mutex(MtxInitClause, &recursive_attr);
  mutex_cnt.store(NumVmMutexes, std::memory_order_release);

  vm_seams.thread_control = thread_control;
  vm_seams.get_mutex = seam_get_mutex;
  threads_ready = true;
}

void threads_switch_on() {
  if (std::atomic_ref<int>(threads_used).load()) return;
  threadstate *t = global_curtstate ? global_curtstate : &roottstate;
  curtstate = t;
  std::atomic_ref<int>(threads_used).store(1);
  global_curtstate = nullptr;
}

// --- Mutexes --------------------------------------------------------------------

pthread_mutex_t *mutex_of(word n) {
  if (n < 0 || n >= mutex_cnt.load(std::memory_order_acquire)) return nullptr;
  return slot(n);
}

word mutex_count() { return mutex_cnt.load(std::memory_order_acquire); }

void mutex_lock(word n) {
  if (!threads_used) return;
  pthread_mutex_t *m = mutex_of(n);
  if (m == nullptr) thread_error(EINVAL, 1, nullptr);
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  int rc = pthread_mutex_trylock(m);
  if (rc == 0) return;
  if (rc != EBUSY) {
    thread_error(rc, 2, nullptr);
    return;
  }
  running_threads.fetch_sub(1);
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  rc = pthread_mutex_lock(m);
  if (rc != 0) thread_error(rc, 1, nullptr);
  if (!rejoin()) {
    pthread_mutex_unlock(m);
    park_forever();
  }
}

int mutex_trylock(word n) {
  if (!threads_used) return 0;
  pthread_mutex_t *m = mutex_of(n);
  if (m == nullptr) return EINVAL;
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  int rc = pthread_mutex_trylock(m);
  if (rc != 0 && rc != EBUSY) thread_error(rc, 2, nullptr);
  return rc;
}

void mutex_unlock(word n) {
  if (!threads_used) return;
  pthread_mutex_t *m = mutex_of(n);
  if (m == nullptr) thread_error(EINVAL, 3, nullptr);
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  int rc = pthread_mutex_unlock(m);
  if (rc != 0) thread_error(rc, 3, nullptr);
}

int unlock_mutex_id(word i) {
  if (!threads_used) return 0;
  pthread_mutex_t *m = mutex_of(i);
  if (m == nullptr) return EINVAL;
  if (!held_by_caller(m)) return EPERM;
  mutex_op_count.fetch_add(1, std::memory_order_relaxed);
  return pthread_mutex_unlock(m);
}

word get_mutex(const pthread_mutexattr_t *attr) {
  if (attr == nullptr) attr = &recursive_attr;
  mutex_lock(MtxMutexTable);
  word n = mutex_cnt.load(std::memory_order_relaxed);
  if (n == mutex_cap) {
    if (mutex_cap / ChunkSize >= MaxChunks) syserr("get_mutex(): too many mutexes!");
    pthread_mutex_t **chunk =
        static_cast<pthread_mutex_t **>(malloc(ChunkSize * sizeof(pthread_mutex_t *)));
    if (chunk == nullptr) syserr("get_mutex(): out of memory for mutexes!");
    mutex_dir[mutex_cap / ChunkSize] = chunk;
    mutex_cap += ChunkSize;
  }
  pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
  if (m == nullptr) syserr("get_mutex(): out of memory for mutexes!");
  int rc = pthread_mutex_init(m, attr);
  if (rc != 0) thread_error(rc, 4, nullptr);
  slot(n) = m;
  mutex_cnt.fetch_add(1, std::memory_order_release);
  mutex_unlock(MtxMutexTable);
  return n;
}

word get_cv(word m) {
  mutex_lock(MtxCvTable);
  word k = cv_cnt.load(std::memory_order_relaxed);
  if (k == cv_cap) {
    thread_control(TC_Stop);
    word ncap = cv_cap * 2;
    vm_cv **nt = static_cast<vm_cv **>(realloc(cv_table, ncap * sizeof(vm_cv *)));
    if (nt) cv_table = nt;
    word *nm = nt ? static_cast<word *>(realloc(cv_mutexes, ncap * sizeof(word))) : nullptr;
    if (nm) cv_mutexes = nm;
    if (nt == nullptr || nm == nullptr) syserr("get_cv(): out of memory for condition variables!");
    cv_cap = ncap;
    thread_control(TC_Restart);
  }
  vm_cv *c = static_cast<vm_cv *>(malloc(sizeof(vm_cv)));
  if (c == nullptr) syserr("get_cv(): out of memory for condition variables!");
  new (&c->waiters) std::atomic<word>(0);
  int rc = pthread_cond_init(&c->cond, &mono_attr);
  if (rc != 0) thread_error(rc, 7, "get_cv()");
  if (m < 0) m = get_mutex(&recursive_attr);
  cv_table[k] = c;
  cv_mutexes[k] = m;
  cv_cnt.fetch_add(1, std::memory_order_release);
  mutex_unlock(MtxCvTable);
  return k;
}

pthread_cond_t *cv_of(word k) {
  if (k < 0 || k >= cv_cnt.load(std::memory_order_acquire)) return nullptr;
  return &cv_table[k]->cond;
}

std::atomic<word> *cv_waiters(word k) {
  if (k < 0 || k >= cv_cnt.load(std::memory_order_acquire)) return nullptr;
  return &cv_table[k]->waiters;
}

word cv_mutex(word k) {
  if (k < 0 || k >= cv_cnt.load(std::memory_order_acquire)) return -1;
  return cv_mutexes[k];
}

word cv_count() { return cv_cnt.load(std::memory_order_acquire); }

// --- The running count and the bracket ---------------------------------------------

int try_count_running() {
  if (gc_requested.load()) return 0;
  running_threads.fetch_add(1);
  if (!gc_requested.load()) return 1;
  running_threads.fetch_sub(1);
  return 0;
}

void leave_running() {
  if (!threads_used) return;
  running_threads.fetch_sub(1);
}

void rejoin_running() {
  if (!threads_used) return;
  if (!rejoin()) park_forever();
}

int cv_wait(pthread_cond_t *cv, pthread_mutex_t *m, const struct timespec *deadline) {
  if (!held_by_caller(m)) return EPERM;
  leave_running();
  int rc = deadline ? pthread_cond_timedwait(cv, m, deadline) : pthread_cond_wait(cv, m);
  if (threads_used && !rejoin()) {
    pthread_mutex_unlock(m);
    park_forever();
  }
  return rc;
}

struct timespec deadline_after_ms(word ms) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (ms < 0) ms = 0;
  // Far-away deadlines are clamped to about a century instead of wrapping.
  const word MaxMs = word(100) * 365 * 24 * 3600 * 1000;
  if (ms > MaxMs) ms = MaxMs;
  now.tv_sec += static_cast<time_t>(ms / 1000);
  now.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

void sem_wait_vm(sem_t *s) {
  while (sem_wait(s) != 0) {
    int e = errno;
    if (e == EINTR) continue;
    if (e == EINVAL) syserr("invalid semaphore");
    fprintf(stderr, "sem_wait(): %s\n", strerror(e));
    syserr("sem_wait error");
  }
}

}  // extern "C"

// --- Stop the world -------------------------------------------------------------------

namespace {

// TC_Stop: leaves the running count, waits for the collector's turn, takes
// the gate, raises the request and returns holding 19 and 20 once every
// other thread stands still. A nested request of the holder is counted.
void stop_world() {
  word me = caller_serial();
  if (holds_world || (me != 0 && gc_owner.load() == me)) {
    world_nesting++;
    return;
  }
  raw_lock(MtxCount);
  running_threads.fetch_sub(1);
  queued_collectors++;
  raw_unlock(MtxCount);
  sem_wait_vm(&gc_sem);
  raw_lock(MtxGcCond);
  raw_unlock(MtxGcCond);
  raw_lock(MtxGate);
  gc_requested.exchange(1);
  for (;;) {
    raw_lock(MtxCount);
    if (running_threads.load() <= 0) break;
    raw_unlock(MtxCount);
    sleep_us(50);
  }
  queued_collectors--;
  gc_owner.store(me);
  holds_world = true;
}

// The restart of a holder while other collectors queue: the stopped world
// goes to the next of them, and this thread waits like any stopped thread
// until the request is over.
void hand_world_on() {
  raw_unlock(MtxCount);
  raw_unlock(MtxGate);
  raw_lock(MtxGcCond);
  sem_post(&gc_sem);
  while (gc_requested.load()) pthread_cond_wait(&gc_cond, slot(MtxGcCond));
  raw_unlock(MtxGcCond);
  raw_lock(MtxCount);
  if (load_world_state() == 4) {
    raw_unlock(MtxCount);
    park_forever();
  }
  running_threads.fetch_add(1);
  raw_unlock(MtxCount);
}

// TC_Restart: ends the holder's stop (or counts off a nested one): the
// world goes to the next queued collector, or every thread goes on.
void restart_world() {
  if (world_nesting > 0) {
    world_nesting--;
    return;
  }
  if (!holds_world) return;  // no stop of ours to end
  holds_world = false;
  if (queued_collectors > 0) {
    hand_world_on();
    return;
  }
  raw_lock(MtxGcCond);
  if (load_world_state() != 4) {
    gc_requested.store(0);
    std::atomic_ref<int32_t>(world_state).store(-1);
  }
  raw_unlock(MtxGcCond);
  running_threads.fetch_add(1);
  // Cleared while the gate is still held: the next collector sets its own.
  gc_owner.store(0);
  sem_post(&gc_sem);
  raw_unlock(MtxCount);
  raw_unlock(MtxGate);
  pthread_cond_broadcast(&gc_cond);
}

// TC_Answer: stands still while a stop is requested (or collects itself
// when low on block space), then rejoins; parks when the program exits.
void answer_stop() {
  if (!gc_requested.load()) return;
  if (load_world_state() == 4) {
    // The program is exiting: this thread leaves the count for good and
    // stands still until the process ends (ending it here would race
    // with the exit code releasing what the thread may still reach).
    running_threads.fetch_sub(1);
    park_forever();
  }
  threadstate *ts = cur_tstate();
  heap_region *b = ts ? ts->blk_region : nullptr;
  if (b && b->capacity > 0) {
    word free_bytes = b->limit - b->avail;
    if (static_cast<double>(free_bytes) / static_cast<double>(b->capacity) < 0.09) {
      // Low on block space: take part in the collection instead of waiting.
      if (rt().region_reserve(Blocks, free_bytes + 100) == nullptr)
        fputs(" Disaster! in thread_control. \n", stderr);
      // The reservation may have found a spare region without a stop
      // of its own: then the stop it was asked to answer is still on.
      if (!gc_requested.load()) return;
    }
  }
  raw_lock(MtxCount);
  running_threads.fetch_sub(1);
  raw_unlock(MtxCount);
  raw_lock(MtxGcCond);
  while (gc_requested.load()) pthread_cond_wait(&gc_cond, slot(MtxGcCond));
  raw_unlock(MtxGcCond);
  if (!rejoin()) park_forever();
}

// TC_Exit: stops the world for good and waits until the caller is the only
// counted thread; a second thread that tries to exit parks.
void stop_for_exit() {
  if (exit_claimed.exchange(1) != 0 || load_world_state() == 4) {
    // Another thread is ending the program already.
    running_threads.fetch_sub(1);
    park_forever();
  }
  raw_lock(MtxGcCond);
  std::atomic_ref<int32_t>(world_state).store(4);
  gc_requested.store(1);
  raw_unlock(MtxGcCond);
  pthread_cond_broadcast(&gc_cond);
  while (running_threads.load() > 1) sleep_us(50);
  gc_owner.store(caller_serial());
}

}  // namespace

extern "C" {

void thread_control(thread_action action) {
  if (!threads_used) return;
  switch (action) {
    case TC_Stop: stop_world(); return;
    case TC_Restart: restart_world(); return;
    case TC_Answer: answer_stop(); return;
    case TC_Exit: stop_for_exit(); return;
  }
}

// --- Reports ----------------------------------------------------------------------------

void thread_error(int err, int kind, const char *tag) {
  if (tag == nullptr) tag = "";
  switch (kind) {
    case 1:
    case 2:
    case 3:
      fprintf(stderr, "\nLock/Unlock mutex error-%s: ", tag);
      if (err == EBUSY) return;
      if (err == EINVAL) fatalerr(180, nullptr);
      break;
    case 4: fprintf(stderr, "\nInit mutex error-%s: ", tag); break;
    case 5:
      fprintf(stderr, "\nDestroy mutex error-%s:", tag);
      if (err != EBUSY) fputs(" pthread function error!\n ", stderr);
      return;
    case 7: fprintf(stderr, "cond init error-%s\n ", tag); break;
    case 11:
      fprintf(stderr, "\nThread create error-%s:", tag);
      if (err == EAGAIN)
        fputs(
            "Insufficient resources to create another thread, or a system imposed limit on the "
            "number of threads was encountered.\n",
            stderr);
      break;
    case 12: fprintf(stderr, "\nThread join error-%s:", tag); break;
    case 13: fprintf(stderr, "sem open error-%s\n ", tag); break;
    case 14: fprintf(stderr, "sem init error-%s\n ", tag); break;
    default: fprintf(stderr, "\npthread function error-%s !\n", tag); break;
  }
  // Every report that does not return ends with the system's text.
  fprintf(stderr, "%s\n", strerror(err));
  syserr("");
}

}  // extern "C"
