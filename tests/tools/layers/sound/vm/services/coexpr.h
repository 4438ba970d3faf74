// A service over the value core.
#pragma once
#include "vm/values/descrip.h"
