// The adapter between compiled C and the routines of the virtual machine.
#pragma once
#include "rt/kit/kit.h"

extern "C" {

// One routine as the adapter calls it: its name (an operator's symbol, a
// keyword's "&name"), the routine (fixed or counted form), its parameter
// count (negative: a variable count with -nparams - 1 fixed ones), whether
// it takes its arguments as variables, and whether it wants a spare null
// above them.
struct kit_routine {
  const char *name;
  int (*fixed)(dptr);
  int (*counted)(int, dptr);
  word nparams;
  word underef;
  int spare;
};

// Calls k with the r_nargs arguments at r_args: the routine's result goes to
// *r_rslt, each suspended result too before r_s_cont runs (none: the first
// result is returned). Answers KitContinue, KitResume (failure) or the
// signal that a continuation answered.
int kit_call(const kit_routine *k, int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);

// The result location and continuation of the kit call whose argument frame
// is cargp, found on the running co-expression's tend chain; 0 when cargp is
// no such frame.
int kit_frame_of(dptr cargp, dptr *rslt, continuation *cont);

// The direct entries of a routine that cannot suspend, on the values *x1
// (and *x2), copied into the routine's own frame (see rt.h).
int kit_direct1(const kit_routine *k, dptr r_rslt, dptr x1);
int kit_direct2(const kit_routine *k, dptr r_rslt, dptr x1, dptr x2);

}  // extern "C"
