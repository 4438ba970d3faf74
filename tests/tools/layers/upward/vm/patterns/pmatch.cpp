#include "vm/interp/qload.h"
