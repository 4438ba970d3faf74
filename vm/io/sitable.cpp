// Lookups over the name/number tables.
#include "vm/io/sitable.h"

#include <cstring>

extern "C" {

// The search runs over rows 1 to table[0].value, because row 0 carries only the count; a count of
// 0 ends it at once. A row that stores -1 cannot be told from a miss.
int32_t si_s2i(const si_row *table, const char *name) {
  if (table == nullptr || name == nullptr) return -1;
  int32_t lo = 1, hi = table[0].value;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = strcmp(name, table[mid].name);
    if (c == 0) return table[mid].value;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

const char *si_i2s(const si_row *table, int32_t value) {
  if (table == nullptr) return nullptr;
  for (int32_t i = 1; i <= table[0].value; i++)
    if (table[i].value == value) return table[i].name;
  return nullptr;
}

}  // extern "C"
