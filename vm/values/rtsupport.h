// Small run-time services shared across the virtual machine: string and cset
// helpers, the cset keywords, value hashing, bisection, source positions of
// instructions, and 64-bit arithmetic that reports overflow.
#pragma once
#include <cstdint>

#include "vm/values/blocks.h"

struct program_state;

extern "C" {

// The static blocks of the cset keywords.
extern b_cset k_ascii, k_cset, k_digits, k_lcase, k_letters, k_ucase;

int qual_equal(const descrip *a, const descrip *b);
// Makes *d NUL-terminated (its length grows by one): in buf (257 bytes) when
// short, else in the string region. RC_OK, or RC_ERROR with a pending error.
int qual_tocstr(dptr d, char *buf);
word cset_count(b_cset *cs);
int is_printable(int c);
int csetkw_byname(const char *name, dptr out);
uword desc_hash(const descrip *d);
void *qsearch(const void *key, const void *table, int32_t count, int32_t width,
              int (*compar)(const void *entry, const void *key));

// Source positions of an instruction address (0 / "?" outside the code).
word ipc_line(const word *ipc);
word ipc_column(const word *ipc);
word ipc_syntax(const word *ipc);
word ipc_syntax_exact(const word *ipc);
word ipc_line_prog(const word *ipc, program_state *p);
const char *ipc_file(const word *ipc);
const char *ipc_file_prog(const word *ipc, program_state *p);

int64_t ovf_add(int64_t a, int64_t b, int32_t *flag);
int64_t ovf_sub(int64_t a, int64_t b, int32_t *flag);
int64_t ovf_mul(int64_t a, int64_t b, int32_t *flag);
int64_t ovf_div(int64_t a, int64_t b, int32_t *flag);
int64_t ovf_mod(int64_t a, int64_t b, int32_t *flag);
int64_t ovf_neg(int64_t a, int32_t *flag);

int32_t cpu_millis();
// Fills buf with n random bytes of the system: 0, or -1 on failure.
int os_random_bytes(void *buf, uint64_t n);

// The variable that a name stands for where the running procedure is:
// RC_OK keyword, 2 parameter, 3 local, 1 static, 0 global, RC_FAIL none.
int var_byname(const char *name, dptr out);
// Replaces *d by its value when the variable lies in [low, high) (a frame
// being left).
void retderef(dptr d, const word *low, const word *high);

// --- The activator stack of a co-expression ------------------------------------
constexpr int ActChunkEntries = 25;
struct act_entry {
  int64_t repeat;
  b_coexpr *activator;
};
struct act_chunk {
  int32_t count;  // entries in use, 1..count
  act_chunk *older;
  act_entry entries[ActChunkEntries];
};
// A new empty chunk from the general heap; null with pending error 305.
act_chunk *frame_area_new();
int act_push(b_coexpr *c, b_coexpr *activator);
// The same for an activator of any program (act_push records only those of
// c's own program).
int act_push_any(b_coexpr *c, b_coexpr *activator);
b_coexpr *popact(b_coexpr *c);
b_coexpr *act_top(b_coexpr *c);

}  // extern "C"
