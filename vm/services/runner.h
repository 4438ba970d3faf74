// What the services and the routines above them ask of the program's runner:
// the interpreter (vm/interp) supplies these in velmarkx, the kit (rt/kit) in
// a program compiled to C. Both include this header, so a changed signature
// fails the build of either.
#pragma once
#include "vm/values/pstate.h"

extern "C" {

// The interpreter loop; a program compiled to C has none (the services refer
// to it weakly).
int interp(int fsig, dptr cargp);
// The same loop reporting the interpreter events to the program's monitor;
// the program's interp slot holds it while its event mask asks for them.
int ev_interp(int fsig, dptr cargp);

// Calls the value *proc with the n arguments at args on the running
// co-expression, from C (a deferred call of the pattern matcher, a signal
// handler). The answer points at the result, just above the stack top, to be
// copied before anything else is pushed; null when the call failed. The
// co-expression's stack pointer and instruction pointer are as before.
dptr invoke_procedure_value(dptr proc, dptr args, int n);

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

// The number of record field names of the program's field tables.
word loaded_field_count(program_state *p);

}  // extern "C"
