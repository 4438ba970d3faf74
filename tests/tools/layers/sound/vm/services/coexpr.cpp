#include "coexpr.h"
#include "vm/values/descrip.h"
