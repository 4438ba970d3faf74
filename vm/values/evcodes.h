// The event codes (E_Coact, E_Lpush, ...), made from vm/values/evcodes.def.
#pragma once

// Turns each EVENT row of the .def file into an enumerator, then expands the rows again as bare
// codes for a compile-time check.
enum evcode : int {
#define EVENT(name, code) E_##name = code,
#include "vm/values/evcodes.def"
};

namespace evcodes_detail {
inline constexpr int codes[] = {
#define EVENT(name, code) code,
#include "vm/values/evcodes.def"
};
constexpr bool in_range_and_unique() {
  bool seen[256] = {};
  for (int c : codes) {
    // The range tests run first, so seen is never indexed outside 0-255.
    if (c < 0 || c > 255 || seen[c]) return false;
    seen[c] = true;
  }
  return true;
}
}  // namespace evcodes_detail

static_assert(evcodes_detail::in_range_and_unique(),
              "event codes are 0-255 and each names one event");
