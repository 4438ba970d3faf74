// Structure support shared by the list, set and table built-ins: list
// sections and slot copies, lists held as native integer or real arrays,
// the cache of record constructors made at run time, and the filter of
// monitored event values.
#pragma once
#include <cstdint>

#include "vm/values/blocks.h"

struct program_state;

extern "C" {

// Copies the elements at positions i to j - 1 (1-based) of the list into
// the j - i descriptors at dest. Stops the program on a block that holds no
// list elements or on a multi-dimensional array.
void cpslots(dptr list, dptr dest, word i, word j);

// The elements at positions i to j - 1 (i <= j) as a new list in *result:
// RC_OK, or RC_ERROR with a pending error. The twin reports E_Lcreate.
int list_section(dptr list, dptr result, word i, word j);
int ev_list_section(dptr list, dptr result, word i, word j);
// The same for an array-backed list, as a new array of the same kind.
int realarray_section(dptr list, dptr result, word i, word j);
int intarray_section(dptr list, dptr result, word i, word j);
// A new real array of j - i values in a list header; unless uninitialised,
// filled from source positions i to j - 1: integers converted, reals copied,
// other values converted to real (RC_ERROR when one does not convert). A
// source that is not a list is an array of descriptors whose first element
// is position 1.
int array_section(dptr source, dptr result, word i, word j, int uninitialised);
// Turns an array-backed list into an ordinary list in place: RC_OK (also
// when there is nothing to do), RC_ERROR when the argument is no list or no
// room is left. The new element block holds element i in slot i - 1, and the
// array keeps it in its `dims` word (see array_moved_slot).
int array_unpack(dptr list);
// Variables made while a list was array-backed address the array block.
// Once the list has been unpacked they reach their element through the
// element block the array kept: the descriptor of element i (1-based) of
// such an array, or null while the array still backs its list. Elements
// never move within a block, so the slot stays the element's as it would
// for a variable of an ordinary list.
inline dptr array_moved_slot(union block *arr, word i) {
  union block *e = arr->intarr.dims;
  if (e == nullptr || e->title != T_Listelem) return nullptr;
  return &e->lelem.slots[i - 1];
}

// The list() built-in's conversion: a list of only integers (or only reals)
// becomes an array-backed list; anything else is answered unchanged.
// RC_OK, or RC_ERROR with a pending error.
int list_build(dptr result, dptr list);

// The mutex of a list, set, table or record that has one (`shared`
// non-zero; only while threads are in use): taken with the blocking
// acquisition, answering its number, or -1 when there is nothing to take.
// The wait may let another thread collect, so block pointers must be read
// again from d (which must be tended or in the argument area) afterwards.
word struct_lock(dptr d);
// Releases what struct_lock took (nothing for -1).
void struct_unlock(word m);

// The record constructor named `name` with these field names, made on the
// first request and cached per field count; null for a negative count or
// when memory runs out.
b_proc *recctor_byfields(dptr name, dptr fields, int count);
// The entry of run-time record constructors (the interpreter's mkrec).
extern void *recctor_entry;
// Frees every run-time record constructor of the program (at exit).
void free_rec_ctors(program_state *p);

// RC_OK when the program's value mask lets the event's value through,
// RC_FAIL when it does not, RC_ERROR when the mask is not a table or the
// entry for the code is not a set.
int ev_valuefilter(program_state *p, int code, dptr value);
// The same as a yes/no answer (1 admits), the form the value model's
// event seam takes.
int ev_valuefilter_admits(program_state *p, int code, dptr value);

}  // extern "C"
