// Moved to vm/services/coexpr.h; this forward goes once its last includer names
// the new place.
#pragma once
#include "vm/services/coexpr.h"
