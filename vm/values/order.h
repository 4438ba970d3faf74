// The total order over all values (ranks, then contents, names or serial
// numbers), the identity test of === and of set and table look-up, the
// lexical order of strings, and the system's own sort of descriptor arrays.
#pragma once
#include <cstdint>

#include "vm/values/descrip.h"

extern "C" {

// The rank of the dereferenced value v; reals get real_rank. A type that has
// no rank (an internal block) is an internal fault.
int order(dptr v, int real_rank);
// -1, 0 or 1: a against b by rank, then within the rank.
int anycmp(dptr a, dptr b, int real_rank);
// The comparison of sorting, max and min: words and strings directly, the
// rest through anycmp with reals ranked with the integers. Not a strict weak
// order (NaN, equal infinities): sort only with value_sort.
int sort_compare(dptr a, dptr b);
// Byte-wise order of two strings (unsigned bytes; a prefix is smaller).
int lex_compare(dptr a, dptr b);
// The order of two csets as the strings of their members (8 words each).
int cset_order(const uint32_t *a, const uint32_t *b);
// 1 when a and b are identical values (===), else 0.
int equiv(dptr a, dptr b);

// A comparison for value_sort: -1, 0 or 1, with a caller's context.
typedef int (*value_cmp)(dptr a, dptr b, void *ctx);

// Sorts the n descriptors at v in place, stably, by cmp: a merge sort that
// needs no property of cmp beyond answering for every pair it is given (an
// inconsistent comparator gives some permutation, never a fault). cmp must
// not allocate. Working space comes from malloc; when there is none, a
// stable insertion sort runs in place.
void value_sort(dptr v, word n, value_cmp cmp, void *ctx);
// value_sort by sort_compare.
void sort_values(dptr v, word n);

}  // extern "C"
