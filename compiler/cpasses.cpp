// The switch of the program-wide C writers (see cpasses.h).
#include "compiler/cpasses.h"

#include "compiler/csym.h"

namespace tarkc {

bool program_c_on = false;

}  // namespace tarkc
