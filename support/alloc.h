// Memory for the tools: allocation that ends the run when memory runs out,
// and tables that grow while their old areas stay readable.
#pragma once
#include <cstddef>

namespace support {

// Zero-filled memory; a request of 0 is served as 1 byte.
// Out of memory: "alloc(%d): out of memory\n", status 1.
void *alloc(unsigned size);

// A fresh copy of s. Out of memory: "salloc(%d): out of memory\n", status 1.
char *salloc(const char *s);

// Zero-filled array; out of memory is quit("out of memory").
void *tcalloc(unsigned count, unsigned size);

// Grows table to the larger of 1.5 times *units and *units + request entries,
// zeroing the new part. The old area is kept (never freed), so pointers into it
// stay readable. freeptr, when not null, is the address of a pointer into the
// old table; it is moved to the same offset in the new one. *units receives the
// new size. Failure: quitf("out of memory for %s", name).
void *trealloc(void *table, void **freeptr, unsigned *units, int unitsize, int request,
               const char *name);

// Typed form of trealloc.
template <class T>
T *trealloc(T *table, T **freeptr, unsigned *units, int request, const char *name) {
  return static_cast<T *>(trealloc(static_cast<void *>(table), reinterpret_cast<void **>(freeptr),
                                   units, static_cast<int>(sizeof(T)), request, name));
}

// The smallest power of two that is not below n (1 for 0 and 1).
unsigned round2(unsigned n);

// Index of name among the 17 syntax-construct names; 0 ("any") when absent.
int SyntCode(const char *name);
extern const char *const Syntax[17];

}  // namespace support
