// Declarations of every routine of the routine lists (the *.def files), with
// the type its table calls it through: a source file that defines a listed
// routine includes this, so a list and a definition cannot disagree.
#pragma once
#include "support/optable.h"
#include "vm/values/descrip.h"

extern "C" {
#define FUNCTION(name, routine, nparams, underef, kind) int routine(dptr r_args);
#define FUNCTION_V(name, routine, nparams, underef, kind) int routine(int r_nargs, dptr r_args);
#define OPERATOR(operation, routine, kind) int routine(dptr r_args);
#define KEYWORD_ROUTINE(keyword, routine, kind) int routine(dptr r_args);
#include "vm/builtins/routine_lists.h"

// proc(C, i) of a co-expression C: the procedure at level i of C (0: the one
// running in it; default 1), walked as the other introspection built-ins
// walk a co-expression's frames.
int proc_at_level(dptr r_args);

// The work of tab (is_tab 1) and move (0) up to their suspension, for them
// and for the interpreter loop, which suspends the result itself: &pos
// moved and the string it passed over in r_args[0]; 1 when that result is
// to be suspended (*old: the position its resumption puts back), 0 to fail
// (after an error that became failure, too).
int scan_move_step(dptr r_args, int is_tab, word *old);
}  // extern "C"

// What a routine may do besides returning: nothing (single), or suspend
// results (generator).
enum class routine_kind { single, generator };

// The kind of the routine of operator opcode, from the routine lists.
constexpr routine_kind operator_kind(int opcode) {
#define OPERATOR(operation, routine, kind) \
  if (opcode == support::Op_##operation) return routine_kind::kind;
#include "vm/builtins/routine_lists.h"
  return routine_kind::single;
}
