// The operations the interpreter and compiled code call directly: the field
// reference, the record constructor, the start and end of string scanning,
// and the limitation check.
#pragma once
#include "vm/values/descrip.h"

extern "C" {

int fieldref(int nargs, dptr argp);  // "."
int mkrec(int nargs, dptr argp);     // record constructors
int bscan(int nargs, dptr argp);     // "?"
int escan(int nargs, dptr argp);     // end of scanning
int limitchk(int nargs, dptr argp);  // "\"

}  // extern "C"
