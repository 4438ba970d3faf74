// The interpreter loop and invocation. The frames they keep on a
// co-expression's word stack are those of vm/values/stackframes.h; the
// registers live in the running co-expression's block between activations
// and around every call that may look at them.
#pragma once
#include <cstdint>

#include "vm/services/runner.h"
#include "vm/values/pstate.h"
#include "vm/values/stackframes.h"

extern "C" {

// Codes between interp, the routines it calls and do_invoke.
enum : int {
  U_Return = 2,  // a procedure return reached a frame of an outer activation
  U_Unmark = 3,
  U_Pfail = 4,
  U_Lsusp = 5,
  U_Eret = 6,
  I_CallEntry = 201,  // call entry(argp)
  I_Fail = 202,
  I_Continue = 203,
  I_CallEntryN = 204,  // call entry(nargs, argp)
};

// interp and ev_interp, the loop and its event-reporting twin, are declared
// in vm/services/runner.h.

// Invokes the callable value below the nargs arguments at the top of the
// running co-expression's stack (registers as stored in the co-expression).
int do_invoke(int nargs, dptr *argp_out, int32_t *nargs_out, threadstate *ts);

// Packs the n descriptors at p into a new list that replaces *p.
int varargs_to_list(int n, dptr p);

// Ends the initial clause that this thread runs in the procedure frame pfp.
void leave_initial_clause(threadstate *ts, proc_frame *pfp);
extern int init_clause_count;

// The bootstrap code that calls main, and the word that ends the program
// when main fails.
extern uint32_t bootstrap_code[6];
extern uint32_t bootstrap_fail[2];

}  // extern "C"
