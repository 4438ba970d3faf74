// Dereferencing: the value a variable stands for; and the names of
// variables.
#pragma once
#include "vm/values/descrip.h"

extern "C" {

// Writes the value src stands for into dst (a non-variable is copied). Its
// errors are fatal (103, 205): &error never turns them into failure.
void deref(dptr src, dptr dst);
// The slow path: trapped and keyword variables, real-array slots.
void deref_trapped(dptr src, dptr dst);

// deref_trapped preceded by the variable-access event E_Deref when the running
// program's event mask holds it.
void ev_deref(dptr src, dptr dst);

// The name of a variable as a string, and its kind: 0 global, 1 static,
// 2 parameter, 3 local, RC_OK another named variable, RC_FAIL no name
// ("(temp)", "(non-variable)", "(struct)"), RC_ERROR no room for the name.
int get_name(dptr var, dptr out);

}  // extern "C"
