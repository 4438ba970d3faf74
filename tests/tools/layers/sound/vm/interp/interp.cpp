#include "interp.h"
#include "vm/builtins/fthread.h"
#include "vm/io/signals.h"
#include "vm/services/coexpr.h"
