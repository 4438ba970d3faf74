#pragma once
#include "../services/coexpr.h"
