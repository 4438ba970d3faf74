// Lists as queues and stacks: the inner operations that C code uses to add
// and remove elements at the two ends of an ordinary (not array-backed) list.
#pragma once
#include "vm/services/upcalls.h"
#include "vm/values/blocks.h"

extern "C" {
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
