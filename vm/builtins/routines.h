// Declarations of every routine of the routine lists (the *.def files), with
// the type its table calls it through: a source file that defines a listed
// routine includes this, so a list and a definition cannot disagree.
#pragma once
#include "vm/values/descrip.h"

extern "C" {
#define FUNCTION(name, routine, nparams, underef) int routine(dptr r_args);
#define FUNCTION_V(name, routine, nparams, underef) int routine(int r_nargs, dptr r_args);
#define OPERATOR(operation, routine) int routine(dptr r_args);
#define KEYWORD_ROUTINE(keyword, routine) int routine(dptr r_args);
#include "vm/builtins/routine_lists.h"
}  // extern "C"
