#include "vm/builtins/flist.h"
#include "vm/values/descrip.h"
