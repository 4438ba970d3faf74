// The window, drawing, 3D and dialog functions: this virtual machine has no
// graphics, so each of them, whatever its arguments, raises error 121
// ("function not supported"), or fails when &error turns that into failure.
#include "vm/builtins/routines.h"
#include "vm/values/errors.h"

namespace {
int graphics_absent() { return rt_raise(121, nullptr); }
}  // namespace

extern "C" {
#define FUNCTION(name, routine, nparams, underef, kind) \
  int routine(dptr) { return graphics_absent(); }
#define FUNCTION_V(name, routine, nparams, underef, kind) \
  int routine(int, dptr) { return graphics_absent(); }
#include "vm/io/fgraph.def"
#undef FUNCTION
#undef FUNCTION_V
}  // extern "C"
