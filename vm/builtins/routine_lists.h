// The lists of the built-in routines that exist: every *.def file of
// vm/builtins, vm/io and vm/patterns, gathered by the build into
// routine_lists_all.h. Each file lists the routines of its own source file:
//   FUNCTION(name, routine, parameters, underef)     built-in, fixed count
//   FUNCTION_V(name, routine, parameters, underef)   built-in, variable count
//   OPERATOR(operation, routine)                     op_routines[Op_operation]
//   KEYWORD_ROUTINE(keyword, routine)                kw_routines[K_keyword]
// The includer defines the macros it needs; the others expand to nothing.
#ifndef FUNCTION
#define FUNCTION(name, routine, nparams, underef)
#endif
#ifndef FUNCTION_V
#define FUNCTION_V(name, routine, nparams, underef)
#endif
#ifndef OPERATOR
#define OPERATOR(operation, routine)
#endif
#ifndef KEYWORD_ROUTINE
#define KEYWORD_ROUTINE(keyword, routine)
#endif
#include "routine_lists_all.h"
#undef FUNCTION
#undef FUNCTION_V
#undef OPERATOR
#undef KEYWORD_ROUTINE
