// Moved to vm/services/frames.h; this forward goes once its last includer names
// the new place.
#pragma once
#include "vm/services/frames.h"
