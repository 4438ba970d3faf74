// The program and thread states are the value model's (vm/values/pstate.h);
// this header adds the co-expression routines for the interpreter's users.
#pragma once
#include "vm/interp/coexpr.h"
#include "vm/values/pstate.h"
