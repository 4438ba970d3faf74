// What a routine (built-in function, operator, keyword) uses to answer
// other than by a plain return: the one suspension entry and the report of
// a monitoring event. A run-time error leaves through rt_raise (errors.h);
// the routine vector is rt() (pstate.h).
#pragma once
#include "vm/values/descrip.h"
#include "vm/values/events.h"
#include "vm/values/pstate.h"

// The one way out of a routine with a result that may be resumed. The
// routine has stored the result in r_args[0]; kind is G_Fsusp for a
// built-in function, G_Osusp for an operator or keyword, G_Csusp for the
// scanning routines of the interpreter. The answer is A_Resume when the
// routine is resumed (it goes on to its next result, or undoes what it must
// and fails), any other signal when the expression is left: the routine
// then returns that signal at once. Nothing that owns a resource may live
// in the routine's frame across the call.
//
// In the virtual machine the running program's routine vector re-enters the
// interpreter here; a compiled program hands the result to its continuation
// at this same point instead.
inline int rt_suspend(dptr r_args, int kind) { return rt().interp(kind, r_args); }

// Reports event code with value v when the running program is monitored
// (its event mask holds code); nothing otherwise.
inline void rt_report(int code, dptr v) {
  if (!is_null(cur_program->eventmask)) ev_report(cur_program, code, v);
}
inline void rt_report_int(int code, word v) {
  if (!is_null(cur_program->eventmask)) ev_report_int(cur_program, code, v);
}
