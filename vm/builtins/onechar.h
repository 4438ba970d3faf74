// One-character strings without allocation: the descriptor of the string
// of byte c points into a static table of the 256 byte values.
#pragma once
#include "vm/values/descrip.h"

namespace onechar_detail {
struct table {
  char c[256];
  constexpr table() : c() {
    for (int i = 0; i < 256; i++) c[i] = static_cast<char>(i);
  }
};
inline constexpr table chars{};
}  // namespace onechar_detail

inline descrip one_char(unsigned char c) { return mk_str(&onechar_detail::chars.c[c], 1); }
