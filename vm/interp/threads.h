// Moved to vm/services/threads.h; this forward goes once its last includer names
// the new place.
#pragma once
#include "vm/services/threads.h"
