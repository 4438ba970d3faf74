// The keyword table `keytab` (names and numbers, ended by an entry with
// number -1) and the keyword constants, made from support/keytab.def.
#pragma once
#include <cstring>

namespace support {

// Keyword numbers: K_allocated = 1, ... K_y = 67.
enum keyword : int {
#define KEYWORD(name, number) K_##name = number,
#include "support/keytab.def"
#undef KEYWORD
};

struct keyentry {
  const char *name;
  int number;
};

inline constexpr keyentry keytab[] = {
#define KEYWORD(name, number) {#name, number},
#include "support/keytab.def"
#undef KEYWORD
    {nullptr, -1},
};
inline constexpr int NKEYWORDS = static_cast<int>(sizeof keytab / sizeof keytab[0]) - 1;

namespace keytab_detail {
constexpr int cmp(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
constexpr bool numbered_in_order() {
  for (int i = 0; i < NKEYWORDS; ++i) {
    if (keytab[i].number != i + 1) return false;
    if (i > 0 && cmp(keytab[i - 1].name, keytab[i].name) >= 0) return false;
  }
  return true;
}
}  // namespace keytab_detail

static_assert(NKEYWORDS == 67, "there are 67 keywords");
static_assert(keytab_detail::numbered_in_order(),
              "keywords are numbered 1.. in alphabetical order");
static_assert(K_fail == 24 && K_null == 43, "the linker emits efail and pnull for &fail and &null");

// The number of the keyword name (without the ampersand), 0 when none.
inline int keyword_number(const char *name) {
  for (const keyentry *k = keytab; k->number != -1; ++k)
    if (std::strcmp(k->name, name) == 0) return k->number;
  return 0;
}

}  // namespace support
