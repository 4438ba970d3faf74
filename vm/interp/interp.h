// The interpreter loop and invocation. The frames they keep on a
// co-expression's word stack are those of vm/values/stackframes.h; the
// registers live in the running co-expression's block between activations
// and around every call that may look at them.
#pragma once
#include <cstdint>

#include "vm/values/pstate.h"
#include "vm/values/stackframes.h"

extern "C" {

// Codes between interp, the routines it calls and do_invoke.
enum : int {
  U_Return = 2,   // a procedure return reached a frame of an outer activation
  U_Unmark = 3,
  U_Pfail = 4,
  U_Lsusp = 5,
  U_Eret = 6,
  I_CallEntry = 201,   // call entry(argp)
  I_Fail = 202,
  I_Continue = 203,
  I_CallEntryN = 204,  // call entry(nargs, argp)
};

int interp(int fsig, dptr cargp);
// The same loop reporting the interpreter events to the program's monitor;
// the program's interp slot holds it while its event mask asks for them.
int ev_interp(int fsig, dptr cargp);

// Invokes the callable value below the nargs arguments at the top of the
// running co-expression's stack (registers as stored in the co-expression).
int do_invoke(int nargs, dptr *argp_out, int32_t *nargs_out, threadstate *ts);

// Calls the value *proc with the n arguments at args on the running
// co-expression, from C (a deferred call of the pattern matcher, a signal
// handler). The answer points at the result, just above the stack top, to be
// copied before anything else is pushed; null when the call failed. The
// co-expression's stack pointer and instruction pointer are as before.
dptr invoke_procedure_value(dptr proc, dptr args, int n);

// Packs the n descriptors at p into a new list that replaces *p.
int varargs_to_list(int n, dptr p);

// Ends the initial clause that this thread runs in the procedure frame pfp.
void leave_initial_clause(threadstate *ts, proc_frame *pfp);
extern int init_clause_count;

// The bootstrap code that calls main, and the word that ends the program
// when main fails.
extern uint32_t bootstrap_code[6];
extern uint32_t bootstrap_fail[2];

// The lowest address the calling thread's own native stack may reach before
// an activation refuses to start (0: unchecked). Each thread sets its own;
// co-expressions that run on their blocks' stacks are checked against those.
extern thread_local char *native_stack_floor;
// The room an activation on a co-expression's native stack needs above the
// stack's guard to start (error 308 below it).
constexpr long NativeCushion = 64 * 1024;

// The interpreter stack of the running co-expression is exhausted: fatal
// error 301 after the registers have been stored.
[[noreturn]] void stack_overflow();

}  // extern "C"
