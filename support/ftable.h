// The names of the virtual machine's built-in functions `ftable`, in the order
// of its own table of built-ins, made from support/ftable.def. The virtual
// machine's table is generated from the same list.
#pragma once
#include <cstring>

namespace support {

// Built-in numbers from 1: FT_abs = 1, ... FT_Attrib = 299.
enum builtin_number : int {
  FT_none_ = 0,
#define BUILTIN(name) FT_##name,
#include "support/ftable.def"
#undef BUILTIN
};

inline constexpr const char *ftable[] = {
#define BUILTIN(name) #name,
#include "support/ftable.def"
#undef BUILTIN
};
inline constexpr int ftbsize = static_cast<int>(sizeof ftable / sizeof ftable[0]);

static_assert(ftbsize == 299, "there are 299 built-in functions");
static_assert(FT_write == 86 && FT_Attrib == 299, "built-in numbers follow the list");

// The 1-based number of a built-in function name, 0 when it is none.
inline int ftable_lookup(const char *name) {
  for (int i = 0; i < ftbsize; ++i)
    if (std::strcmp(ftable[i], name) == 0) return i + 1;
  return 0;
}

}  // namespace support
