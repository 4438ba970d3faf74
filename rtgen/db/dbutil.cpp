// Services of the database records that rtgen and the compiler both use:
// lookup by interned name, the prefix generator and its order, and nodes.
#include <cstdint>
#include <cstdio>

#include "rtgen/db/dbformat.h"
#include "rtgen/db/dbread.h"
#include "support/alloc.h"

namespace rtdb {

const char *const il_type_letters[14] = {"a",   "e",  "v",  "ci", "cd", "cs", "ei",
                                         "eci", "ts", "tc", "d",  "nv", "sv", "rn"};

int impl_bucket(const char *interned) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(interned) & (ImplBuckets - 1));
}

impl_record *impl_lookup(const char *name, impl_record **table) {
  for (impl_record *r = table[impl_bucket(name)]; r; r = r->next)
    if (r->impl_name == name) return r;
  return nullptr;
}

il_node *new_il_node(int kind, int n) {
  // One allocation: the node, then its slots.
  unsigned size =
      static_cast<unsigned>(sizeof(il_node) + static_cast<size_t>(n) * sizeof(il_operand));
  il_node *nd = static_cast<il_node *>(support::alloc(size));
  nd->kind = kind;
  nd->nslots = n;
  nd->u = reinterpret_cast<il_operand *>(nd + 1);
  return nd;
}

// Digits come before letters at each place, so every prefix holds at least
// one digit: a carry out of "z" makes "0"; a carry out of "9" makes "a"
// when another digit stays, else "0" and the carry goes on.
void next_prefix(char *out, char *prefix, int n) {
  if (prefix[0] == '\0') {
    fflush(stdout);
    fputs("out of unique prefixes\n", rdb_errout ? rdb_errout : stderr);
    rdb_fatal_end();
  }
  int digits = 0;
  for (int i = 0; i < n; i++) {
    out[i] = prefix[i];
    if (prefix[i] >= '0' && prefix[i] <= '9') digits++;
  }
  for (int i = n - 1; i >= 0; i--) {
    char &c = prefix[i];
    if (c == 'z') {
      c = '0';
      digits++;
    } else if (c == '9') {
      if (digits > 1) {
        c = 'a';
        return;
      }
      c = '0';
    } else {
      c++;
      return;
    }
  }
  prefix[0] = '\0';
}

int prefix_order(const char *a, const char *b) {
  for (int i = 0; i < 2; i++) {
    if (a[i] == b[i]) continue;
    bool da = a[i] >= '0' && a[i] <= '9', db = b[i] >= '0' && b[i] <= '9';
    if (da != db) return da ? -1 : 1;
    return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
  }
  return 0;
}

}  // namespace rtdb
