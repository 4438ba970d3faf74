// Numeric operands of the operators.
#pragma once
#include "vm/values/descrip.h"

// Converts d in place to a number: 1 integer (word or large), 3 real, 0 not
// numeric.
int to_number(dptr d);
// The value of a number (integer, large integer or real) as a double.
double real_of(dptr d);
