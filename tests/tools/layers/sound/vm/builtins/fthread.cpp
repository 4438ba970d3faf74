#include "vm/io/signals.h"
#include "vm/services/coexpr.h"
#include "vm/values/descrip.h"
