/* rt.h alone: nothing before it, nothing after it. */
#include "rt.h"
