// Allocation that ends the run when memory runs out, tables that grow while
// their old areas stay readable, and the table of syntax-construct names.
#include "support/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fatal.h"

namespace support {

namespace {

// The old areas of grown tables. They are never freed: pointers taken into a
// table before it grew stay readable.
struct freed_chunk {
  void *area;
  freed_chunk *next;
};
freed_chunk *freedchunks = nullptr;

[[noreturn]] void out_of_memory(const char *what, unsigned size) {
  fprintf(stderr, "%s(%u): out of memory\n", what, size);
  remove_partial_files();
  exit(1);
}

}  // namespace

void *alloc(unsigned size) {
  // calloc may answer null for 0 bytes, which the test below would take for exhausted memory.
  if (size == 0) size = 1;
  void *p = calloc(1, size);
  if (p == nullptr) out_of_memory("alloc", size);
  return p;
}

char *salloc(const char *s) {
  if (s == nullptr) s = "";
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(malloc(n));
  if (p == nullptr) out_of_memory("salloc", static_cast<unsigned>(n));
  memcpy(p, s, n);
  return p;
}

void *tcalloc(unsigned count, unsigned size) {
  // Widened before multiplying: with a 64-bit size_t, 65536 entries of 65536 bytes make
  // 4294967296, where unsigned arithmetic would wrap to 0.
  size_t total = static_cast<size_t>(count) * size;
  void *p = calloc(total ? total : 1, 1);
  if (p == nullptr) quit("out of memory");
  return p;
}

void *trealloc(void *table, void **freeptr, unsigned *units, int unitsize, int request,
               const char *name) {
  if (name == nullptr) name = "table";
  if (units == nullptr || request < 0 || unitsize <= 0) quitf("out of memory for %s", name);
  uint64_t c = *units;
  uint64_t grown = c * 3 / 2;
  // The gain must cover the request: 100 units with request 10 become 150, but 10 units with
  // request 20 become 30. At 0 or 1 units the added half rounds down to nothing, so the request
  // alone decides.
  uint64_t n =
      (grown - c < static_cast<uint64_t>(request)) ? c + static_cast<uint64_t>(request) : grown;
  // With n held to the int range and unitsize an int, the byte products below cannot overflow 64
  // bits.
  if (n > 2147483647ULL) quitf("out of memory for %s", name);
  uint64_t bytes = n * static_cast<uint64_t>(unitsize);
  uint64_t old_bytes = c * static_cast<uint64_t>(unitsize);
  char *fresh = static_cast<char *>(malloc(bytes ? bytes : 1));
  if (fresh == nullptr) quitf("out of memory for %s", name);
  // With no old table, old_bytes drops to 0 so that the memset clears the whole new area, whatever
  // *units said.
  if (old_bytes > 0 && table != nullptr)
    memcpy(fresh, table, old_bytes);
  else
    old_bytes = 0;
  memset(fresh + old_bytes, 0, bytes - old_bytes);
  if (table != nullptr) {
    freed_chunk *rec = static_cast<freed_chunk *>(malloc(sizeof(freed_chunk)));
    if (rec == nullptr) quitf("out of memory for %s", name);
    rec->area = table;
    rec->next = freedchunks;
    freedchunks = rec;
  }
  if (freeptr != nullptr && *freeptr != nullptr && table != nullptr) {
    ptrdiff_t off = static_cast<char *>(*freeptr) - static_cast<char *>(table);
    *freeptr = fresh + off;
  }
  *units = static_cast<unsigned>(n);
  return fresh;
}

unsigned round2(unsigned n) {
  // Doubles until n is reached: 5 gives 8. The loop must stop at the top bit, because one more
  // shift would leave 0 and it would never end.
  unsigned p = 1;
  while (p < n && p < 0x80000000u) p <<= 1;
  return p;
}

// A name's position is its code, so the order matters, and SyntCode's loop bound must match the
// length.
const char *const Syntax[17] = {"any",      "case",      "endcase",  "if",       "endif",
                                "ifelse",   "endifelse", "while",    "endwhile", "every",
                                "endevery", "until",     "enduntil", "repeat",   "endrepeat",
                                "suspend",  "endsuspend"};

int SyntCode(const char *name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < 17; i++)
    if (strcmp(Syntax[i], name) == 0) return i;
  return 0;
}

}  // namespace support
