// Signals caught for Velmar handlers: the name table, the catcher, the
// handler table of the running program and the dispatcher that the
// interpreter calls at its loop top when bit 4 of the program's status says
// that a signal is pending.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "vm/io/sitable.h"
#include "vm/services/upcalls.h"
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
// Waits until fd can be read (for_write false) or written without
// blocking, inside the blocking-call bracket; the handlers of signals that
// come meanwhile run at once. For a blocking read or write whose own call
// would be restarted after a signal. 1 when ready, -1 (errno) on failure.
int wait_fd_signals(int fd, bool for_write);
// Sleeps ms milliseconds inside the blocking-call bracket; the handlers of
// signals that come meanwhile run at once.
void sleep_signals(int32_t ms);
// The pause: ms milliseconds (negative: until the running co-expression's
// semaphore is posted), outside the running threads; handlers of signals
// that come meanwhile run at once. Answers -7.
int vm_delay(int32_t ms);

}  // extern "C"

// Set with bit 4 of a program's status (a signal waits for the dispatcher):
// the safe points of compiled code test it beside gc_requested.
extern "C" int32_t signal_attention;

// signals_pending(p) is in vm/services/upcalls.h.
