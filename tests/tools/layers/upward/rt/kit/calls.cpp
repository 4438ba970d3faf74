#include "compiler/cemit.h"
#include "vm/interp/interp.h"
