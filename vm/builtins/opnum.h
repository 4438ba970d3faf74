// Numeric operands of the operators.
#pragma once
#include "vm/values/descrip.h"

// Converts d in place to a number: 1 integer (word or large), 3 real, 0 not
// numeric.
int to_number(dptr d);
// The value of a number (integer, large integer or real) as a double.
double real_of(dptr d);

// The kinds of arithmetic the numeric dispatch chooses for x (a[1]) and y
// (a[2]) of a binary operator or comparison.
enum { NK_WORD = 1, NK_LARGE = 2, NK_REAL = 3 };
// Chooses the arithmetic: word integers first, then exact integers of any
// size, then reals. For NK_WORD both operands are left as D_Integer in the
// argument area, for NK_LARGE as D_Integer or D_Lrgint; for NK_REAL the
// caller converts them (cnv_c_dbl, x before y). Never raises an error.
int num_dispatch(dptr a);
