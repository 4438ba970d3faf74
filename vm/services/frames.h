// Services over the procedure frames of a co-expression: names of the
// running procedure's variables, variables by name, the frame at a call
// level, and the listing of variables of the termination dump.
#pragma once
#include <cstdio>

#include "vm/values/pstate.h"

extern "C" {

// The name of a variable among the running procedure's arguments (2),
// locals (3) or statics (1), in out; RC_FAIL when it is none of them.
int frame_name(dptr target, dptr out);
// The variable of a parameter (2), local (3) or static (1) of the running
// procedure called name; RC_FAIL when there is none or no procedure runs.
int frame_var_byname(const char *name, dptr out);
// The same search in the frame of procedure b with its arguments at args
// (null: none) and its locals at locals, for the interpreter's frames and
// compiled ones.
int proc_var_named(b_proc *b, dptr args, dptr locals, const char *name, dptr out);
// The instruction address saved in the frame of call level n of c, or null.
word *frame_at_level(b_coexpr *c, int32_t n);
// Lists the variables of at most n active procedures from the frame pf
// (argument area argp) and then every global, sorted by name.
void display_frames(word *pf, dptr argp, int n, FILE *f);

// Fills the value model's seams that these services answer.
void install_frame_seams();

}  // extern "C"
