#include "../interp/interp.h"
