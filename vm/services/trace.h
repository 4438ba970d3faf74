// Trace lines of calls, returns, failures, suspensions and resumptions, and
// the traceback and offending-expression lines of a run-time error report.
#pragma once
#include <cstdio>

#include "vm/values/descrip.h"

extern "C" {

// proc: the procedure's descriptor (slot 0 of its argument area).
void ctrace(dptr argp, int nargs);
void rtrace(dptr proc, dptr result);
void failtrace(dptr argp);
void strace(dptr argp, dptr result);
void atrace(dptr argp);
// The trace line of a co-expression transfer (declared with the
// co-expressions: coexpr_trace in coexpr.h).

// The chain of calls, oldest first, then the offending expression.
void err_traceback(word *pfp, dptr argp, FILE *log);
void err_showop(FILE *f);

// Fills the seams of the value model that belong to the interpreter.
void install_interp_seams();

}  // extern "C"
