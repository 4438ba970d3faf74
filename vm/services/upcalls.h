// What the services call in the routine folders above them, each defined
// there (vm/builtins, vm/io, vm/patterns) and declared here only, so that
// the services include nothing above their own folder.
#pragma once
#include <pthread.h>

#include "support/optable.h"
#include "vm/values/blocks.h"
#include "vm/values/pstate.h"

extern "C" {

// --- vm/builtins ---------------------------------------------------------------------
// By opcode: the blocks that name a failing operation.
extern b_proc *opblk_table[support::MAXOPCODE + 1];
// The method-binding record constructor (fields "__s", "__m").
extern b_proc *method_binding_ctor;
// Adds *value at the end of the list in *list; the program ends when no
// element block can be had. Answers the list header.
b_listhdr *list_append(dptr list, dptr value);
// Moves the first element into *result and removes it: 1, or 0 (result
// untouched) when the list is empty.
int list_take_first(b_listhdr *h, dptr result);

// --- vm/io ---------------------------------------------------------------------------
}  // extern "C"

// 1 when a signal waits for the dispatcher in program p.
inline bool signals_pending(program_state *p) {
  return __atomic_load_n(&p->status, __ATOMIC_RELAXED) & 4;
}

extern "C" {
// For a blocking call, inside the blocking-call bracket, whose wait a
// signal interrupted: when a handler is pending, rejoins the running
// threads, runs it and leaves again. 1 when handlers ran, else 0.
int run_signals_in_wait();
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

// --- vm/patterns ---------------------------------------------------------------------
// The patterns layer's start-up: its routine slots in program p, and the
// image of a pattern value.
void patterns_install(program_state *p);
// The routine slots to_pattern and internal_match of program p: the
// event-reporting twins when p's event mask asks for construction (50) or
// matching events (51-57, 230-232), else the plain routines. Called again
// whenever the mask changes.
void patterns_select(program_state *p);

}  // extern "C"
