// trap and kill, the handler table of the running program, the catcher and
// the dispatcher.
//
// A trapped signal is only marked by the catcher (a pending flag and bit 4
// of the program's status); the handler runs between two instructions, when
// the interpreter's loop top sees the bit, or at once inside a blocking wait
// that the signal interrupted (run_signals_in_wait). SIGFPE and SIGSEGV
// cannot wait: their handler runs inside the catcher, once; then the
// default action is put back and the signal raised again, since returning
// would only run the faulting instruction again.
#include "vm/io/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/signals.h"
#include "vm/builtins/routines.h"
#include "vm/services/runner.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/tend.h"

extern "C" {
int32_t signal_attention = 0;

const si_row signal_names[] = {
    {nullptr, 40},
    {"SIGABRT", SIGABRT},
    {"SIGALRM", SIGALRM},
    {"SIGBREAK", 0},
    {"SIGBUS", SIGBUS},
    {"SIGCHLD", SIGCHLD},
    {"SIGCLD", SIGCHLD},
    {"SIGCONT", SIGCONT},
    {"SIGEMT", 0},
    {"SIGFPE", SIGFPE},
    {"SIGFREEZE", 0},
    {"SIGHUP", SIGHUP},
    {"SIGILL", SIGILL},
    {"SIGINT", SIGINT},
    {"SIGIO", SIGIO},
    {"SIGIOT", SIGIOT},
    {"SIGKILL", SIGKILL},
    {"SIGLOST", 0},
    {"SIGLWP", 0},
    {"SIGPIPE", SIGPIPE},
    {"SIGPOLL", SIGPOLL},
    {"SIGPROF", SIGPROF},
    {"SIGPWR", SIGPWR},
    {"SIGQUIT", SIGQUIT},
    {"SIGSEGV", SIGSEGV},
    {"SIGSTOP", SIGSTOP},
    {"SIGSYS", SIGSYS},
    {"SIGTERM", SIGTERM},
    {"SIGTHAW", 0},
    {"SIGTRAP", SIGTRAP},
    {"SIGTSTP", SIGTSTP},
    {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},
    {"SIGURG", SIGURG},
    {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2},
    {"SIGVTALRM", SIGVTALRM},
    {"SIGWAITING", 0},
    {"SIGWINCH", SIGWINCH},
    {"SIGXCPU", SIGXCPU},
    {"SIGXFSZ", SIGXFSZ},
};
static_assert(sizeof signal_names / sizeof signal_names[0] == 41, "40 signal rows");

}  // extern "C"

namespace {

// The wake pipe: the catcher writes a byte to it, and a wait on a
// descriptor or a pause watches it beside what it waits for, so a signal
// that comes between the last look at the pending flags and the start of
// the wait still ends the wait. Made by the first trap.
int wake_fds[2] = {-1, -1};
std::once_flag wake_once;

void make_wake_pipe() {
  std::call_once(wake_once, [] {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_fds[1] = fds[1];
      __atomic_store_n(&wake_fds[0], fds[0], __ATOMIC_RELEASE);
    }
  });
}

void drain_wake_pipe() {
  char buf[64];
  while (read(wake_fds[0], buf, sizeof buf) > 0) {}
}

// Waits for p (a descriptor, or none with fd -1) or the wake pipe, at most
// ms milliseconds (-1: no limit). The answer of poll for p.
int poll_with_wake(struct pollfd *p, int ms) {
  struct pollfd w[2] = {*p, {__atomic_load_n(&wake_fds[0], __ATOMIC_ACQUIRE), POLLIN, 0}};
  int n = poll(w, 2, ms);
  if (n > 0 && (w[1].revents & POLLIN)) drain_wake_pipe();
  p->revents = w[0].revents;
  if (n > 0 && w[0].revents == 0) return 0;  // only the wake pipe
  return n;
}

void status_or(program_state *p, int32_t bits) {
  __atomic_fetch_or(&p->status, bits, __ATOMIC_SEQ_CST);
  if (bits & 4) __atomic_store_n(&signal_attention, 1, __ATOMIC_SEQ_CST);
}
void status_clear(program_state *p, int32_t bits) {
  __atomic_fetch_and(&p->status, ~bits, __ATOMIC_SEQ_CST);
}

// The handler's argument: the signal's name, a string outside the regions.
descrip name_of(int sig) {
  const char *n = si_i2s(signal_names, sig);
  if (n == nullptr) n = "";
  return mk_str(n, static_cast<word>(strlen(n)));
}

// A signal a handler can be given for: a number of the table with a name
// on this system, and not one the thread library keeps.
bool usable(int64_t sig) {
  return sig >= 1 && sig <= MaxTrapSignal &&
         si_i2s(signal_names, static_cast<int32_t>(sig)) != nullptr &&
         !platform::signal_reserved(static_cast<int>(sig));
}

// Fails with &errno 22, the answer for a signal this system lacks.
int no_such_signal() {
  set_syserror(EINVAL);
  return A_Resume;
}

// The signal argument: a name of the table or a number. false after an
// error was raised; *out is the number (0 for a name without one here).
bool signal_arg(dptr a, int64_t *out) {
  if (is_qual(*a)) {
    tended<1> t;
    if (!cnv_c_str(a, &t[0])) {
      rt_raise(103, a);
      return false;
    }
    int32_t n = si_s2i(signal_names, str_loc(t[0]));
    if (n < 0) {
      rt_raise(1043, a);
      return false;
    }
    *out = n;
    return true;
  }
  if (a->dword == D_Integer) {
    *out = a->vword.integr;
    return true;
  }
  if (a->dword == D_Lrgint) {
    if (!cnv_c_int(a, out)) {
      rt_raise(101, a);
      return false;
    }
    return true;
  }
  rt_raise(170, a);
  return false;
}

// The waits that a signal cuts short: a thread of its own, with every
// signal blocked, broadcasts their condition variables when the catcher
// posts its semaphore (the one thing a catcher may do to wake a thread).
std::mutex wake_lock;
struct wake_entry {
  pthread_cond_t *cv;
  pthread_mutex_t *m;
};
std::vector<wake_entry> &wake_list() {
  static std::vector<wake_entry> v;
  return v;
}
sem_t wake_sem;
std::atomic<int> waker_state{0};  // 0 none, 1 starting, 2 running

void *waker(void *) {
  for (;;) {
    while (sem_wait(&wake_sem) != 0) {}
    std::vector<wake_entry> now;
    {
      std::lock_guard<std::mutex> hold(wake_lock);
      now = wake_list();
    }
    // Under the waiter's mutex: a waiter that found nothing pending is
    // then inside its wait, and the broadcast reaches it. (The mutexes and
    // condition variables of the tables are never destroyed.)
    for (const wake_entry &e : now) {
      pthread_mutex_lock(e.m);
      pthread_cond_broadcast(e.cv);
      pthread_mutex_unlock(e.m);
    }
  }
  return nullptr;
}

void start_waker() {
  int none = 0;
  if (!waker_state.compare_exchange_strong(none, 1)) return;
  if (sem_init(&wake_sem, 0, 0) != 0) return;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);  // the new thread starts with all blocked
  pthread_t t;
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
            pthread_create(&t, &attr, waker, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (ok) waker_state.store(2);
}

void lock_signals() {
  if (threads_used) mutex_lock(MtxSignals);
}
void unlock_signals() {
  if (threads_used) mutex_unlock(MtxSignals);
}

}  // namespace

extern "C" {

void vm_signals_start() { platform::signals_start(); }

descrip set_signal_handler(int sig, descrip h) {
  program_state *p = cur_program;
  std::atomic_ref<int32_t>(p->sig_event).store(0);
  status_clear(p, 1);
  lock_signals();
  descrip old = p->handlers[sig];
  p->handlers[sig] = h;
  unlock_signals();
  return old;
}

void signal_catcher(int sig) {
  int saved_errno = errno;
  program_state *p = cur_program;
  if (sig < 1 || sig > MaxTrapSignal || p == nullptr) {
    platform::signal_default_and_raise(sig);
    errno = saved_errno;
    return;
  }
  if (!is_null(p->eventmask)) {
    // A monitor may ask for the signal's event: the loop top posts it.
    __atomic_store_n(&p->sig_event, sig, __ATOMIC_SEQ_CST);
    status_or(p, 1);
  }
  descrip h = p->handlers[sig];
  if (is_null(h)) {
    // Its handler was taken away meanwhile: what the signal does without one.
    platform::signal_restore_start(sig);
    raise(sig);
  } else if (sig == SIGFPE || sig == SIGSEGV) {
    descrip arg = name_of(sig);
    invoke_procedure_value(&h, &arg, 1);
    fflush(nullptr);
    platform::signal_default_and_raise(sig);
  } else {
    __atomic_store_n(&p->sig_pending[sig], 1, __ATOMIC_SEQ_CST);
    status_or(p, 4);
    if (wake_fds[1] >= 0) {
      ssize_t w = write(wake_fds[1], "s", 1);  // a full pipe wakes already
      (void)w;
    }
    if (waker_state.load() == 2) sem_post(&wake_sem);
  }
  errno = saved_errno;
}

void dispatch_pending_signals() {
  program_state *p = cur_program;
  status_clear(p, 4);
  for (int sig = 1; sig <= MaxTrapSignal; sig++) {
    if (!__atomic_load_n(&p->sig_pending[sig], __ATOMIC_SEQ_CST)) continue;
    lock_signals();
    if (p->sig_running[sig] || !__atomic_load_n(&p->sig_pending[sig], __ATOMIC_SEQ_CST)) {
      unlock_signals();
      continue;
    }
    p->sig_running[sig] = 1;
    __atomic_store_n(&p->sig_pending[sig], 0, __ATOMIC_SEQ_CST);
    descrip h = p->handlers[sig];
    unlock_signals();
    if (!is_null(h)) {
      descrip arg = name_of(sig);
      invoke_procedure_value(&h, &arg, 1);  // copies h and arg before it allocates
    }
    lock_signals();
    p->sig_running[sig] = 0;
    bool again = __atomic_load_n(&p->sig_pending[sig], __ATOMIC_SEQ_CST);
    unlock_signals();
    if (again) status_or(p, 4);
  }
}

void signals_wake_register(pthread_cond_t *cv, pthread_mutex_t *m) {
  start_waker();
  std::lock_guard<std::mutex> hold(wake_lock);
  wake_list().push_back({cv, m});
}

void signals_wake_unregister(pthread_cond_t *cv) {
  std::lock_guard<std::mutex> hold(wake_lock);
  auto &v = wake_list();
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].cv == cv) {
      v.erase(v.begin() + static_cast<long>(i));
      break;
    }
}

int run_signals_now() {
  if (!signals_pending(cur_program)) return 0;
  dispatch_pending_signals();
  return 1;
}

int run_signals_in_wait() {
  if (!signals_pending(cur_program)) return 0;
  rejoin_running();
  dispatch_pending_signals();
  leave_running();
  return 1;
}

int wait_fd_signals(int fd, bool for_write) {
  struct pollfd p = {fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    run_signals_in_wait();
    int n = poll_with_wake(&p, -1);
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
  }
}

void sleep_signals(int32_t ms) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t end = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + ms;
  for (;;) {
    run_signals_in_wait();
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = end - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    if (left <= 0) return;
    struct pollfd none = {-1, 0, 0};
    poll_with_wake(&none, left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
  }
}

// trap(sig, proc): proc (one parameter, or any number) becomes the handler
// of sig; &null puts back what the signal did when the program started.
// Produces the handler it replaces.
int f_trap(dptr a) {
  int64_t sig;
  if (!signal_arg(&a[1], &sig)) return A_Resume;
  if (static_cast<uint64_t>(sig) > static_cast<uint64_t>(MaxTrapSignal))
    return rt_raise(1043, &a[1]);
  if (!usable(sig)) return no_such_signal();
  int n = static_cast<int>(sig);
  if (is_null(a[2])) {
    if (platform::signal_restore_start(n) != 0) {
      set_syserror(errno);
      return A_Resume;
    }
    a[0] = set_signal_handler(n, nulldesc);
    return A_Continue;
  }
  if (a[2].dword != D_Proc) return rt_raise(106, &a[2]);
  word params = a[2].vword.bptr->proc.param_count;
  if (params != 1 && params != -1) return rt_raise(172, &a[2]);
  // The handler is in the table before the catcher can see the signal.
  make_wake_pipe();
  descrip old = set_signal_handler(n, a[2]);
  if (platform::signal_catch(n, signal_catcher) != 0) {
    int e = errno;
    set_signal_handler(n, old);
    set_syserror(e);
    return A_Resume;
  }
  a[0] = old;
  return A_Continue;
}

// kill(pid, sig): sends sig to the process pid. Null, or failure with &errno.
int f_kill(dptr a) {
  int64_t pid;
  if (!cnv_c_int(&a[1], &pid) || pid < INT32_MIN || pid > INT32_MAX) return rt_raise(101, &a[1]);
  int64_t sig;
  if (!signal_arg(&a[2], &sig)) return A_Resume;
  if (static_cast<uint64_t>(sig) > 50) return rt_raise(1043, &a[2]);
  if (!usable(sig)) return no_such_signal();
  cur_tstate()->k_errno = mk_int(0);
  if (platform::signal_send(static_cast<int>(pid), static_cast<int>(sig)) != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  a[0] = nulldesc;
  return A_Continue;
}

}  // extern "C"
