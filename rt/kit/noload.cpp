// What load() reaches in a compiled program. rt.a holds no qcode loader,
// so no file loads and load() fails; the loaded program's start and the
// interpreter's stack size are never used.
#include "vm/interp/qload.h"
#include "vm/interp/vmmain.h"

extern "C" {

int64_t mstksize = 0;

b_coexpr *load_program(const char *, dptr, dptr, dptr, word, word, word) { return nullptr; }

void loaded_main_prepare(b_coexpr *, dptr) {}

}  // extern "C"
