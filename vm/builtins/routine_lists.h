// The lists of the built-in routines that exist: every *.def file of
// vm/builtins, vm/io and vm/patterns, gathered by the build into
// routine_lists_all.h. Each file lists the routines of its own source file:
//   FUNCTION(name, routine, parameters, underef, kind)    built-in, fixed count
//   FUNCTION_V(name, routine, parameters, underef, kind)  built-in, variable count
//   OPERATOR(operation, routine, kind)                    op_routines[Op_operation]
//   KEYWORD_ROUTINE(keyword, routine, kind)               kw_routines[K_keyword]
// kind is `generator` for a routine that may suspend (through rt_suspend,
// the only way it hands out a result that may be resumed), `single` for one
// that only returns.
// The includer defines the macros it needs; the others expand to nothing.
#ifndef FUNCTION
#define FUNCTION(name, routine, nparams, underef, kind)
#endif
#ifndef FUNCTION_V
#define FUNCTION_V(name, routine, nparams, underef, kind)
#endif
#ifndef OPERATOR
#define OPERATOR(operation, routine, kind)
#endif
#ifndef KEYWORD_ROUTINE
#define KEYWORD_ROUTINE(keyword, routine, kind)
#endif
#include "routine_lists_all.h"
#undef FUNCTION
#undef FUNCTION_V
#undef OPERATOR
#undef KEYWORD_ROUTINE
