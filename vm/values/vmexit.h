// The ends of a run: the orderly exit c_exit, fatal run-time errors, internal
// faults and faults before the program runs.
#pragma once
#include "vm/values/descrip.h"

extern "C" {

extern int startup_error_flag;  // set by startup_error
extern int program_started;     // set just before the interpreter first runs
extern descrip k_dump;          // &dump

[[noreturn]] void c_exit(int status);
// A run-time error that can never become failure (n = 0: the pending one).
[[noreturn]] void fatalerr(int n, dptr v);
// An internal fault of the virtual machine.
[[noreturn]] void syserr(const char *msg);
// A fault before the program runs; name may be null.
[[noreturn]] void startup_error(const char *name, const char *msg);
// The routine in the empty slots of the keyword and operator tables.
[[noreturn]] void err();

}  // extern "C"
