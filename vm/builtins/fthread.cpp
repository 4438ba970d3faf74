// Threads, mutexes and condition variables: spawn, mutex, lock, trylock,
// unlock, condvar, signal and wait.
//
// Programs see runtime mutex n as the integer n + 1 and condition variable k
// as -2 - k; where a mutex is wanted, a condition-variable id names the
// mutex that goes with it. The runtime's own mutexes (0-42) are never
// reachable from a program. Records, lists, sets and tables carry a mutex
// once mutex() has attached one; files always have one.
//
// Every wait here (a busy mutex, a condition variable, a join, a child
// process) is made out of the running-thread count, so that a collection in
// another thread never waits for it; the interpreter has stored the
// registers before the call, and the values in use live in the argument
// area.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <limits>

#include "vm/builtins/routines.h"
#include "vm/services/coexpr.h"
#include "vm/services/queues.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/gc.h"
#include "vm/values/rtsupport.h"
#include "vm/values/vmexit.h"

namespace {

b_coexpr *coexpr_of(const descrip &d) { return reinterpret_cast<b_coexpr *>(d.vword.bptr); }

// The mutex fields of a record, list, set or table; null for other values.
struct lockable {
  word *shared;
  word *mutex_id;
};
lockable lockable_of(const descrip &d) {
  union block *b = d.vword.bptr;
  if (is_type(d, T_Record)) return {&b->record.shared, &b->record.mutex_id};
  if (is_type(d, T_List)) return {&b->list.shared, &b->list.mutex_id};
  if (is_type(d, T_Set)) return {&b->set.shared, &b->set.mutex_id};
  if (is_type(d, T_Table)) return {&b->table.shared, &b->table.mutex_id};
  return {nullptr, nullptr};
}

// An integer id, or a value that converts to one.
bool id_of(dptr d, int64_t *id) {
  if (is_integer(*d)) {
    *id = d->vword.integr;
    return true;
  }
  return cnv_c_int(d, id) != 0;
}

// The runtime mutex a program id names, or -1 when it names none that a
// program may use.
word mutex_index(int64_t id) {
  word m = -1;
  if (id >= 1) {
    m = id - 1;
  } else if (id <= -2) {
    m = cv_mutex(-2 - id);
  }
  if (m < NumVmMutexes || m >= mutex_count()) return -1;
  return m;
}

// The mutex a lock operation works on: kind 1 an id, 2 a file, 3 a lockable
// structure; 0 a value that is none of them (error 180).
struct lock_target {
  int kind;
  word index;  // -1: an id that names no usable mutex, or a structure without one
  int64_t id;
};
lock_target lock_target_of(dptr x) {
  int64_t id;
  if (id_of(x, &id)) return {1, mutex_index(id), id};
  if (is_type(*x, T_File)) return {2, x->vword.bptr->file.mutex_id, 0};
  lockable l = lockable_of(*x);
  if (l.shared) return {3, *l.shared ? *l.mutex_id : -1, 0};
  return {0, -1, 0};
}

// Raises 180 for a target that cannot be locked; answers false then.
bool check_target(const lock_target &t, dptr x) {
  if (t.kind == 0 || (t.kind == 3 && t.index < 0)) {
    err_msg(180, x);
    return false;
  }
  if (t.kind == 1 && t.index < 0) {
    err_msg_int(180, t.id);
    return false;
  }
  return true;
}

void result_of_target(const lock_target &t, dptr a) {
  if (t.kind == 1)
    a[0] = mk_int(t.id);
  else
    a[0] = a[1];
}

// Region size for a new thread: the size asked for, or the default drawn
// from the program's first region of the kind; never below the minimum
// region.
word thread_region_size(int64_t asked, heap_region *r, int kind) {
  word size = asked;
  if (size == 0 && r) {
    while (r->prog_prev) r = r->prog_prev;
    size = thread_region_default(r, kind);
  }
  return size < MinRegion ? MinRegion : size;
}

// Makes sure that pushing the running co-expression on ce's activator
// stack needs no allocation; false with the pending error when the memory
// cannot be had.
bool activator_room(b_coexpr *ce) {
  if (ce->activators == nullptr) {
    ce->activators = frame_area_new();
    return ce->activators != nullptr;
  }
  auto *top = static_cast<act_chunk *>(ce->activators);
  if (top->count < ActChunkEntries || top->entries[top->count - 1].activator == cur_coexpr())
    return true;
  act_chunk *fresh = frame_area_new();
  if (fresh == nullptr) return false;
  fresh->older = top;
  ce->activators = fresh;
  return true;
}

// Acquires the stop-the-world gate by repeated attempts, answering a
// pending stop or else sleeping a millisecond between them.
void take_gate();

// One collection with the world stopped: it tears down (and joins) ended
// threads that nothing reaches and frees dead co-expressions, which gives
// back their regions, stacks and blocks.
void collect_for_thread() {
  thread_control(TC_Stop);
  gc_collect(1);
  thread_control(TC_Restart);
}

void sleep_ms_out_of_count(long ms) {
  leave_running();
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
  rejoin_running();
}

void take_gate() {
  for (;;) {
    int rc = mutex_trylock(MtxGate);
    if (rc == 0) return;
    if (gc_requested.load())
      thread_control(TC_Answer);
    else
      sleep_ms_out_of_count(1);
  }
}

// The stack size of a new thread: at least what the start routine and the
// system need (the co-expression runs on its own stack), rounded to pages.
size_t thread_stack_size(int64_t t) {
  size_t floor = PTHREAD_STACK_MIN + 65536;
  size_t size = t < 0 || static_cast<uint64_t>(t) < floor ? floor : static_cast<size_t>(t);
  size_t page = 4096;
  if (size > std::numeric_limits<size_t>::max() - page)
    size = std::numeric_limits<size_t>::max() - page;
  return (size + page - 1) / page * page;
}

// What a new thread for ce needs, made before the gate: its region sizes
// (b and s asked for), its stacks, room on its activator stack for the
// caller, a thread state of its own and the launch record. A shortage is
// the spawn's run-time error, and a collection (which may relieve it, and
// which any allocation may start) needs the gate itself. Answers the launch
// record, or null with *err the error to raise.
void *prepare_launch(b_coexpr *ce, int64_t b, int64_t s, int *err) {
  threadstate *ts = cur_tstate();
  ce->blk_size = thread_region_size(b, ts->blk_region, Blocks);
  ce->str_size = thread_region_size(s, ts->str_region, Strings);
  *err = 305;
  // A co-expression that never ran gets its stacks (the thread runs on them).
  if (coexpr_stacks_ready(ce) != RC_OK) return nullptr;
  int not_first = ce->activators != nullptr;
  if (!activator_room(ce)) return nullptr;
  // A thread state left over from running on another thread belongs to
  // that thread; the new thread gets its own.
  if (ce->tstate && (ce->tstate == &roottstate || ce->tstate->next != nullptr))
    ce->tstate = nullptr;
  *err = 0;
  void *launch = thread_launch_new(ce, not_first, err);
  if (launch == nullptr) {
    collect_for_thread();
    launch = thread_launch_new(ce, not_first, err);
  }
  return launch;
}

// Creates the thread that runs launch, with a stack of t bytes (0: the
// system's size). Answers true holding the gate; false when the thread
// cannot be had, with launch freed.
bool create_thread(void *launch, int64_t t, pthread_t *tid) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    thread_launch_free(launch);
    return false;
  }
  // Without a size asked for, the thread's own stack holds only its start
  // and its end (the program runs on the co-expression's stack): a small
  // one, not the library's default, which is a share of the address space
  // that 200 threads would not find.
  if (pthread_attr_setstacksize(&attr, thread_stack_size(t != 0 ? t : int64_t(512) << 10)) != 0) {
    pthread_attr_destroy(&attr);
    thread_launch_free(launch);
    return false;
  }
  int rc = -1;
  for (int attempt = 0; attempt < 2 && rc != 0; attempt++) {
    if (attempt > 0) collect_for_thread();
    // The gate: no collector may stop the world while a thread is being added.
    take_gate();
    rc = pthread_create(tid, &attr, nctramp, launch);
    if (rc != 0) mutex_unlock(MtxGate);
    // Out of threads or of memory for a stack: ended threads that nobody
    // waits for keep theirs until the collector joins them.
    if (rc != 0 && rc != EAGAIN && rc != ENOMEM) break;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Whatever the library's reason (EINVAL: a stack of the size asked for
    // cannot be made), the thread cannot be had.
    thread_launch_free(launch);
    return false;
  }
  return true;
}

// Marks ce as running on its new thread tid, activated by the caller, lets
// the thread go, counts it and lets go of the gate.
void start_thread(b_coexpr *ce, pthread_t tid) {
  ce->thread = tid;
  std::atomic_ref<int32_t>(ce->state).exchange(1);
  std::atomic_ref<int32_t>(ce->joinable).store(1);
  ce->flags |= CoActive | CoOwnThread;

  ce->flags |= CoThread | CoRunning;
  ce->signal = A_Coact;
  act_push(ce, cur_coexpr());  // never allocates: prepare_launch made the room
  sem_post(ce->semp ? ce->semp : &ce->semaphore);

  mutex_lock(MtxCount);
  running_threads.fetch_add(1);
  mutex_unlock(MtxCount);
  mutex_unlock(MtxGate);
}

// wait(C) for a thread C: joins it, unless it never ran on a thread, was
// joined already or another wait takes it first (then wait fails).
int join_thread(dptr a, dptr x) {
  b_coexpr *ce = coexpr_of(*x);
  if (!(ce->flags & CoThread)) return A_Resume;
  word qm = -1;
  if (is_type(ce->inbox, T_List)) {
    b_listhdr *in = &ce->inbox.vword.bptr->list;
    if (in->shared) qm = in->mutex_id;
  }
  if (qm >= 0) mutex_lock(qm);
  int32_t state = std::atomic_ref<int32_t>(ce->state).load();
  // Taking the joinable flag is one exchange: of two threads that wait
  // for the same thread at once, only one joins it.
  bool mine = state != 0 && state != -2 && std::atomic_ref<int32_t>(ce->joinable).exchange(0) != 0;
  if (qm >= 0) mutex_unlock(qm);
  if (!mine) return A_Resume;
  leave_running();
  int rc = pthread_join(ce->thread, nullptr);
  if (rc != 0) thread_error(rc, 12, nullptr);
  rejoin_running();
  std::atomic_ref<int32_t>(ce->state).exchange(-2);
  a[0] = *x;
  return A_Continue;
}

// wait(k) for the condition variable of id h: waits on it with its mutex,
// which the caller must hold (error 186 otherwise); 181 for an id that
// names none.
int wait_condition(dptr a, int64_t h) {
  word k = -2 - h;
  pthread_cond_t *cv = cv_of(k);
  pthread_mutex_t *m = cv ? mutex_of(cv_mutex(k)) : nullptr;
  if (cv == nullptr || m == nullptr) return rt_raise_int(181, h);
  std::atomic<word> *w = cv_waiters(k);
  w->fetch_add(1);
  int rc = cv_wait(cv, m, nullptr);
  w->fetch_sub(1);
  if (rc == EPERM || rc == EINVAL) return rt_raise_int(186, h);
  if (rc != 0) thread_error(rc, 6, "wait()");
  a[0] = mk_int(1);
  return A_Continue;
}

// wait(h) for a process: on this system the handle is the process id (-1:
// any child). Answers "pid terminated:code"; fails with &errno set when
// there is no such child.
int wait_process(dptr a, int64_t h) {
  cur_tstate()->k_errno = mk_int(0);
  int status = 0;
  leave_running();
  pid_t pid;
  do {
    pid = waitpid(static_cast<pid_t>(h), &status, 0);
  } while (pid < 0 && errno == EINTR);
  int e = errno;
  rejoin_running();
  if (pid < 0) {
    cur_tstate()->k_errno = mk_int(e);
    return A_Resume;
  }
  int code = WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : status;
  char text[64];
  int len = snprintf(text, sizeof text, "%d terminated:%d", static_cast<int>(pid), code);
  char *sp = rt().new_string(text, len);
  if (sp == nullptr) return rt_raise(0, nullptr);
  a[0] = mk_str(sp, len);
  return A_Continue;
}

}  // namespace

extern "C" {

// spawn(C, b, s, t, x)
int f_spawn(dptr a) {
  int64_t b, s, t, x;
  if (!def_c_int(&a[2], 0, &b)) return rt_raise(101, &a[2]);
  if (!def_c_int(&a[3], 0, &s)) return rt_raise(101, &a[3]);
  if (!def_c_int(&a[4], 0, &t)) return rt_raise(101, &a[4]);
  if (!def_c_int(&a[5], 0, &x)) return rt_raise(101, &a[5]);
  if (is_type(a[1], T_Proc)) {
    threads_switch_on();
    a[0] = nulldesc;
    return A_Continue;
  }
  if (!is_type(a[1], T_Coexpr)) return rt_raise(106, &a[1]);
  // Neither a watched program nor its monitor may run it on another thread:
  // its events would go to a monitor that runs elsewhere.
  const program_state *runs = coexpr_of(a[1])->program;
  if (!is_null(cur_program->eventmask) || (runs && !is_null(runs->eventmask))) {
    fputs("monitoring of concurrent programs is not yet supported.", stderr);
    return rt_raise(183, &a[1]);
  }
  threads_switch_on();
  b_coexpr *ce = coexpr_of(a[1]);
  // (The result is stored only on success: until then a[0] names spawn in
  // an error's traceback.)
  if (ce->flags & CoThread) {
    a[0] = a[1];
    return A_Continue;
  }
  if (coexpr_queues_ensure(ce) != RC_OK) return rt_raise(307, &a[1]);
  int32_t state = std::atomic_ref<int32_t>(ce->state).load();
  // An ordinary co-expression keeps state 0 while it runs: one that is some
  // thread's current co-expression is just as active.
  if (state == 1 || (ce->flags & CoRunning)) return rt_raise(185, &a[1]);
  // A co-expression that ended can never run again, on a thread or not.
  if (state < 0) return A_Resume;
  int err;
  void *launch = prepare_launch(ce, b, s, &err);
  if (launch == nullptr) return rt_raise(err, &a[1]);
  pthread_t tid;
  if (!create_thread(launch, t, &tid)) return rt_raise(305, &a[1]);
  start_thread(ce, tid);
  a[0] = a[1];
  return A_Continue;
}

// mutex(x, y)
int f_mutex(dptr a) {
  dptr x = &a[1], y = &a[2];
  if (is_null(*x)) {
    if (!is_null(*y)) return rt_raise(180, x);
    threads_switch_on();
    a[0] = mk_int(get_mutex(nullptr) + 1);
    return A_Continue;
  }
  lockable lx = lockable_of(*x);
  if (lx.shared == nullptr) return rt_raise(122, x);
  word m;
  int64_t id;
  lockable ly = lockable_of(*y);
  if (is_null(*y)) {
    if (*lx.shared) return rt_raise(184, x);
    threads_switch_on();
    m = get_mutex(nullptr);
  } else if (id_of(y, &id)) {
    threads_switch_on();
    m = mutex_index(id);
    if (m < 0) return rt_raise_int(180, id);
    if (*lx.shared) return rt_raise(184, x);
  } else if (is_type(*y, T_File)) {
    if (*lx.shared) return rt_raise(184, x);
    threads_switch_on();
    m = y->vword.bptr->file.mutex_id;
  } else if (ly.shared) {
    threads_switch_on();
    if (!*ly.shared) {
      *ly.mutex_id = get_mutex(nullptr);
      *ly.shared = 1;
    }
    if (*lx.shared) return rt_raise(184, x);
    m = *ly.mutex_id;
  } else {
    return rt_raise(122, x);
  }
  *lx.mutex_id = m;
  *lx.shared = 1;
  a[0] = *x;
  return A_Continue;
}

// lock(x)
int f_lock(dptr a) {
  lock_target t = lock_target_of(&a[1]);
  if (!check_target(t, &a[1])) return A_Resume;
  if (t.kind == 2) threads_switch_on();
  if (threads_used) mutex_lock(t.index);
  result_of_target(t, a);
  return A_Continue;
}

// trylock(x)
int f_trylock(dptr a) {
  lock_target t = lock_target_of(&a[1]);
  if (!check_target(t, &a[1])) return A_Resume;
  if (t.kind == 2) threads_switch_on();
  if (threads_used && mutex_trylock(t.index) == EBUSY) return A_Resume;
  result_of_target(t, a);
  return A_Continue;
}

// unlock(x)
int f_unlock(dptr a) {
  lock_target t = lock_target_of(&a[1]);
  if (!check_target(t, &a[1])) return A_Resume;
  if (threads_used) {
    int rc = unlock_mutex_id(t.index);
    if (rc == EPERM) return t.kind == 1 ? rt_raise_int(186, t.id) : rt_raise(186, &a[1]);
    if (rc != 0) thread_error(rc, 3, "unlock()");
  }
  result_of_target(t, a);
  return A_Continue;
}

// condvar(x)
int f_condvar(dptr a) {
  dptr x = &a[1];
  if (is_type(*x, T_List)) {
    threads_switch_on();
    b_listhdr *l = &x->vword.bptr->list;
    if (!l->shared) {
      l->mutex_id = get_mutex(nullptr);
      l->shared = 1;
    }
    word m = l->mutex_id;
    l->put_cv = get_cv(m);
    l->take_cv = get_cv(m);
    l->capacity = 1024;
    l->put_waiting = 0;
    l->take_waiting = 0;
    a[0] = *x;
    return A_Continue;
  }
  int64_t id;
  if (is_integer(*x))
    id = x->vword.integr;
  else if (!def_c_int(x, -1, &id))
    return rt_raise(180, x);
  threads_switch_on();
  word m = -1;
  if (id == 0) return rt_raise(180, x);
  if (id >= 1) {
    m = id - 1;
    if (m < NumVmMutexes || m >= mutex_count()) return rt_raise(180, x);
  }
  a[0] = mk_int(-2 - get_cv(m));
  return A_Continue;
}

// signal(x, n)
int f_signal(dptr a) {
  dptr x = &a[1];
  if (is_type(*x, T_Coexpr)) {
    b_coexpr *ce = coexpr_of(*x);
    if (std::atomic_ref<int32_t>(ce->state).load() > 0 && ce->semp) {
      sem_post(ce->semp);
      a[0] = *x;
      return A_Continue;
    }
    return A_Resume;
  }
  int64_t id, n = 1;
  if (!id_of(x, &id)) return rt_raise(181, x);
  if (!is_null(a[2]) && !id_of(&a[2], &n)) return rt_raise(101, &a[2]);
  pthread_cond_t *cv = id < -1 ? cv_of(-2 - id) : nullptr;
  if (cv == nullptr) return rt_raise_int(181, id);
  int rc = 0;
  if (n > 0) {
    // A count that covers every waiter wakes them all at once.
    std::atomic<word> *w = cv_waiters(-2 - id);
    if (w && n >= w->load()) n = 0;
  }
  if (n == 0) {
    rc = pthread_cond_broadcast(cv);
  } else {
    for (int64_t i = 0; i < n && rc == 0; i++) rc = pthread_cond_signal(cv);
  }
  if (rc != 0) {
    char text[64];
    snprintf(text, sizeof text, "condition variable wait failure %d\n", rc);
    syserr(text);
  }
  a[0] = mk_int(1);
  return A_Continue;
}

// wait(x, s): a thread, a condition variable or a process.
int f_wait(dptr a) {
  dptr x = &a[1];
  if (is_type(*x, T_Coexpr)) return join_thread(a, x);
  int64_t h = -1;
  if (!is_null(*x) && !id_of(x, &h)) return rt_raise(101, x);
  if (!is_null(a[2]) && !is_qual(a[2])) return rt_raise(103, &a[2]);
  if (h < -1) return wait_condition(a, h);
  return wait_process(a, h);
}

}  // extern "C"
