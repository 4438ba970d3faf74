#pragma once
#include "vm/services/coexpr.h"
