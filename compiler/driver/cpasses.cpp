// The switch of the program-wide C writers (see cpasses.h).
#include "compiler/driver/cpasses.h"

#include "compiler/front/csym.h"

namespace tarkc {

bool program_c_on = false;

}  // namespace tarkc
