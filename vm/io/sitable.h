// Tables of names and numbers: a header row whose value is the number of
// rows that follow, then {name, value} rows. Looked up by name (the rows
// sorted by name in byte order, binary search) or by value (the first row
// with it, in order).
#pragma once
#include <cstdint>

extern "C" {

struct si_row {
  const char *name;
  int32_t value;
};

// The value of the row named name, or -1.
int32_t si_s2i(const si_row *table, const char *name);
// The name of the first row holding value, or null.
const char *si_i2s(const si_row *table, int32_t value);

}  // extern "C"
