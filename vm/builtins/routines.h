// The operator, keyword and built-in function routines built so far.
#pragma once
#include "vm/values/descrip.h"

extern "C" {

// Operators (argument area: result slot, then the operands).
int o_asgn(dptr r_args);
int o_cat(dptr r_args);
int o_div(dptr r_args);
int o_eqv(dptr r_args);
int o_neqv(dptr r_args);
int o_lexeq(dptr r_args);
int o_minus(dptr r_args);
int o_mod(dptr r_args);
int o_mult(dptr r_args);
int o_neg(dptr r_args);
int o_nonnull(dptr r_args);
int o_null(dptr r_args);
int o_number(dptr r_args);
int o_numeq(dptr r_args);
int o_numge(dptr r_args);
int o_numgt(dptr r_args);
int o_numle(dptr r_args);
int o_numlt(dptr r_args);
int o_numne(dptr r_args);
int o_plus(dptr r_args);
int o_size(dptr r_args);
int o_toby(dptr r_args);

// Built-in functions.
int f_write(int r_nargs, dptr r_args);
int f_writes(int r_nargs, dptr r_args);
int f_stop(int r_nargs, dptr r_args);

// Fills the keyword routine table.
void install_keywords();

}  // extern "C"
