// Signals caught for Velmar handlers: the name table, the catcher, the
// handler table of the running program and the dispatcher that the
// interpreter calls at its loop top when bit 4 of the program's status says
// that a signal is pending.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "vm/io/sitable.h"
#include "vm/values/pstate.h"

extern "C" {

// The signal names with this system's numbers (0: no such signal here),
// sorted by name; row 0's value is the row count.
extern const si_row signal_names[];

// The highest signal number of the handler table.
constexpr int MaxTrapSignal = 40;

// The start dispositions (SIGPIPE and SIGXFSZ ignored); called once at start-up.
void vm_signals_start();
// Stores h as the handler of sig in the running program; answers the old one.
descrip set_signal_handler(int sig, descrip h);
// The C-level handler that trap installs.
void signal_catcher(int sig);
// Runs the handlers of the running program's pending signals. The running
// co-expression's registers must be stored.
void dispatch_pending_signals();
// For a blocking call, inside the blocking-call bracket, whose wait a
// signal interrupted: when a handler is pending, rejoins the running
// threads, runs it and leaves again. 1 when handlers ran, else 0.
int run_signals_in_wait();
// Waits until fd can be read (for_write false) or written without
// blocking, inside the blocking-call bracket; the handlers of signals that
// come meanwhile run at once. For a blocking read or write whose own call
// would be restarted after a signal. 1 when ready, -1 (errno) on failure.
int wait_fd_signals(int fd, bool for_write);
// Sleeps ms milliseconds inside the blocking-call bracket; the handlers of
// signals that come meanwhile run at once.
void sleep_signals(int32_t ms);
// A condition-variable wait that a trapped signal must cut short: between
// these two calls (made with the waiter's mutex m held, and the waiter
// looking at signals_pending under m before each wait), a signal's arrival
// broadcasts cv under m, so the waiter wakes and can run the handler with
// run_signals_now once it has released m.
void signals_wake_register(pthread_cond_t *cv, pthread_mutex_t *m);
void signals_wake_unregister(pthread_cond_t *cv);
// Runs the handlers of pending signals (the running co-expression's
// registers stored, the thread among the running ones): 1 when any ran.
int run_signals_now();
// The pause: ms milliseconds (negative: until the running co-expression's
// semaphore is posted), outside the running threads; handlers of signals
// that come meanwhile run at once. Answers -7.
int vm_delay(int32_t ms);

}  // extern "C"

// Set with bit 4 of a program's status (a signal waits for the dispatcher):
// the safe points of compiled code test it beside gc_requested.
extern "C" int32_t signal_attention;

// 1 when a signal waits for the dispatcher in program p.
inline bool signals_pending(program_state *p) {
  return __atomic_load_n(&p->status, __ATOMIC_RELAXED) & 4;
}
