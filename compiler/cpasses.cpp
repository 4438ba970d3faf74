// The stand-ins of the passes still to come (see cpasses.h).
#include "compiler/cpasses.h"

#include "compiler/csym.h"

namespace tarkc {

void emit_globals() {}
void emit_constants() {}
void emit_records() {}

}  // namespace tarkc
