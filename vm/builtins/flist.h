// Lists as queues and stacks: the inner operations that C code uses to add
// and remove elements at the two ends of an ordinary (not array-backed) list.
#pragma once
#include "vm/values/blocks.h"

extern "C" {
// Adds *value at the end of the list in *list; the program ends when no
// element block can be had. Answers the list header.
b_listhdr *list_append(dptr list, dptr value);
// Moves the first element into *result and removes it: 1, or 0 (result
// untouched) when the list is empty.
int list_take_first(b_listhdr *h, dptr result);
// Adds *value at the front (array-backed lists unpacked first); the header,
// or null when unpacking failed (pending error set).
b_listhdr *list_push_front(dptr list, dptr value);
// A copy of the whole list *src in *dst, through the section routine of its
// kind (integer array, real array or ordinary list): RC_OK, or RC_ERROR with
// the pending error set.
int list_copy(dptr src, dptr dst);
// The elem_count elements of the list h in order into out, a native array's
// numbers as integer or real descriptors. Nothing is allocated.
void list_elements(const b_listhdr *h, dptr out);
}
