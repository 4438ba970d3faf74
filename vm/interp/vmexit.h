// The ends of a run are the value model's (vm/values/vmexit.h).
#pragma once
#include "vm/values/vmexit.h"
