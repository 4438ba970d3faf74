// The ucode operation table `optable` (names and opcodes, sorted by name) and
// the opcode constants of qcode, both made from support/optable.def.
#pragma once
#include <cstring>

namespace support {

// Opcode constants: Op_asgn, Op_bang, ... for the operations of ucode and
// Op_arg, Op_noop, ... for the opcodes that exist only in qcode.
enum opcode : int {
#define UOP(name, number) Op_##name = number,
#define IOP(name, number) Op_##name = number,
#include "support/optable.def"
};

struct opentry {
  const char *name;
  int opcode;
};

// The operations of ucode, sorted by name in byte order.
inline constexpr opentry optable[] = {
#define UOP(name, number) {#name, number},
#include "support/optable.def"
};
inline constexpr int NOPCODES = static_cast<int>(sizeof optable / sizeof optable[0]);

// The opcodes that qcode has beyond ucode's (never read from ucode).
inline constexpr opentry qcode_only_ops[] = {
#define IOP(name, number) {#name, number},
#include "support/optable.def"
};
inline constexpr int NQCODEONLY =
    static_cast<int>(sizeof qcode_only_ops / sizeof qcode_only_ops[0]);

namespace optable_detail {
constexpr int cmp(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
constexpr bool sorted() {
  for (int i = 1; i < NOPCODES; ++i)
    if (cmp(optable[i - 1].name, optable[i].name) >= 0) return false;
  return true;
}
constexpr bool disjoint() {
  for (const opentry &q : qcode_only_ops)
    for (const opentry &u : optable)
      if (q.opcode == u.opcode) return false;
  return true;
}
constexpr int max_opcode() {
  int m = 0;
  for (const opentry &e : optable) m = e.opcode > m ? e.opcode : m;
  for (const opentry &e : qcode_only_ops) m = e.opcode > m ? e.opcode : m;
  return m;
}
}  // namespace optable_detail

// The largest opcode; a table indexed by opcode has MAXOPCODE + 1 slots.
inline constexpr int MAXOPCODE = optable_detail::max_opcode();

static_assert(NOPCODES == 104, "ucode has 104 operations");
static_assert(optable_detail::sorted(), "optable must be sorted by name in byte order");
static_assert(optable_detail::disjoint(), "qcode-only opcodes must not reuse ucode numbers");

// Bisects optable: the opcode of name, 0 when it is not an operation of ucode.
inline int opcode_of(const char *name) {
  int lo = 0, hi = NOPCODES;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(optable[mid].name, name);
    if (c == 0) return optable[mid].opcode;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return 0;
}

}  // namespace support
