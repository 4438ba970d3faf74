// Run-time errors: raising them (err_msg), pending errors, and the quiet
// setters of &errornumber, &errortext and &errorvalue.
//
// No error unwinds the C++ stack. err_msg either returns (the error became
// failure: the caller fails) or ends the process through c_exit. Routines
// that cannot raise an error themselves store it as the thread's pending
// error and answer RC_ERROR or null; err_msg(0, nullptr) raises it.
#pragma once
#include <cstdint>

#include "vm/values/descrip.h"
#include "vm/values/errtable.h"

extern "C" {

extern int err_conv;       // errors may become failure (always 1)
extern int debug_info;     // tracebacks are printed (always 1)
extern char *errlog_name;  // -L option, null when not given
extern int err_occurred;   // set by every err_msg call
extern int core_dump_on;   // TARKCORE was set and not empty at start-up

// Reads the start-up switches of this module (TARKCORE).
void init_error_switches();

// Raises run-time error n (0: the pending error) with offending value v
// (null: none). Returns only when the error became failure.
void err_msg(int n, dptr v);
void err_msg_int(int n, int64_t value);
void err_msg_real(int n, double value);

// The way out of a routine with a run-time error, `return rt_raise(n, &v);`:
// raises error n (0: the pending one) with offending value v (null: none)
// and answers A_Resume, the routine's failure when the error became failure.
inline int rt_raise(int n, dptr v) {
  err_msg(n, v);
  return A_Resume;
}
inline int rt_raise_int(int n, int64_t value) {
  err_msg_int(n, value);
  return A_Resume;
}

// Leaves error n pending (with value v, or none) for a later err_msg(0, ...).
void set_pending(int n, const descrip *v);

void set_errnum(int n);
void set_errnum_val(int n, const char *s);
void set_resolver_error(int code);
void set_syserror(int err);
void set_file_error(void *gzstream);
// "Success" for 0, else the system's text copied into the string region;
// null (and &errornumber 306) when the copy cannot be made.
char *errno_text(int err);

// The process environment, read into a fresh malloc'd copy that the caller
// frees; null when the variable is unset or empty.
char *vm_getenv_copy(const char *name);

}  // extern "C"
