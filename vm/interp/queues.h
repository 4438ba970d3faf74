// Moved to vm/services/queues.h; this forward goes once its last includer names
// the new place.
#pragma once
#include "vm/services/queues.h"
