// What the storage keywords and keyword() share: the region sums and the
// suspension of a short row of integers.
#pragma once
#include "vm/values/region.h"
#include "vm/values/rtentry.h"

// Sums the sizes (used false) or the bytes in use (used true) of the
// program's regions on the chain through r.
inline word region_total(heap_region *r, bool used) {
  if (r == nullptr) return 0;
  while (r->prog_prev) r = r->prog_prev;
  word n = 0;
  for (; r; r = r->prog_next) n += used ? r->avail - r->start : static_cast<word>(r->capacity);
  return n;
}

// Suspends each of the n integers but the last, which is the result; kind
// is the caller's suspension (a function's or an operator's).
inline int suspend_words(dptr a, const word *v, int n, int kind) {
  for (int i = 0; i < n - 1; i++) {
    a[0] = mk_int(v[i]);
    int rc = rt_suspend(a, kind);
    if (rc != A_Resume) return rc;
  }
  a[0] = mk_int(v[n - 1]);
  return A_Continue;
}
