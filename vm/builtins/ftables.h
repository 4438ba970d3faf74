// Adding to sets and tables: the helpers that set, table, insert and the
// set operators share.
#pragma once
#include "vm/values/blocks.h"

extern "C" {
// Inserts the m descriptors from args on into the table in *table as key,
// value pairs (a last key without a value gets the null value): 0, or -1
// when no table element could be allocated (pending error set).
int table_add_pairs(dptr table, int m, dptr args);
// Adds *value to the set in *set unless an equal member is there: 1, or 0
// when no element could be allocated (pending error set). The set grows
// by the usual rule. Both descriptors must be tended.
int set_add_member(dptr set, dptr value);
}
