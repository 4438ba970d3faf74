// A minimal run-time for the large-integer and ordering tests: a program
// state whose routine vector allocates from test arenas, a thread state, a
// co-expression for the tend chain, and helpers to build and read values.
//
// The allocator can
// - fail from the Nth request on (leaving 307 pending, as the block region
//   does when it is full), and
// - move every large-integer block reachable from the tend chain before it
//   serves a request, poisoning the old copy: a routine that holds a raw
//   block pointer across an allocation then computes with garbage.
//
// The globals the value model expects (cur_program, the thread-state
// pointers, fatalerr, syserr, set_pending) are defined weak here, so the
// real ones win wherever they are linked in.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

extern "C" {
__attribute__((weak)) constinit thread_local program_state *cur_program = nullptr;
__attribute__((weak)) threadstate *global_curtstate = nullptr;
__attribute__((weak)) thread_local threadstate *curtstate = nullptr;
__attribute__((weak)) void set_pending(int n, const descrip *v) {
  threadstate *ts = cur_tstate();
  ts->t_errornumber = n;
  ts->t_have_val = v != nullptr;
  ts->t_errorvalue = v ? *v : nulldesc;
}
__attribute__((weak, noreturn)) void fatalerr(int n, dptr) {
  fprintf(stderr, "fatalerr %d (pending %d)\n", n, cur_tstate()->t_errornumber);
  abort();
}
__attribute__((weak, noreturn)) void syserr(const char *msg) {
  fprintf(stderr, "System error\n%s\n", msg);
  abort();
}
__attribute__((weak)) extern const descrip nulldesc;
}
__attribute__((weak)) extern const descrip nulldesc = {D_Null, {0}};
extern "C" {}

namespace lrgfx {

struct arena {
  char *base = nullptr, *avail = nullptr, *end = nullptr;
  void init(size_t n) {
    if (!base) base = static_cast<char *>(malloc(n)), end = base + n;
    avail = base;
  }
  char *take(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (static_cast<size_t>(end - avail) < n) return nullptr;
    char *p = avail;
    avail += n;
    return p;
  }
  bool holds(const void *p) const { return p >= base && p < end; }
};

inline arena blocks, strings;
inline program_state prog;
inline threadstate ts;
inline b_coexpr coexpr;
inline long alloc_count = 0;  // requests served
inline long fail_from = -1;   // fail the request with this index and all later ones
inline bool move_on_alloc = false;
inline std::vector<std::pair<uword, size_t>> log_sizes;  // (digits, bytes) of each block

inline void move_tended_blocks() {
  // Every distinct lrgint block in the arena reachable from the tend chain
  // gets a fresh copy; all slots are redirected; the old copy is poisoned.
  std::vector<std::pair<union block *, union block *>> moved;
  for (tend_desc *r = coexpr.tend; r; r = r->previous) {
    for (int i = 0; i < r->num; i++) {
      descrip &d = r->d[i];
      bool ptr = d.dword == D_Tended || d.dword == D_Lrgint;
      union block *b = d.vword.bptr;
      if (!ptr || !b || !blocks.holds(b) || b->title != T_Lrgint) continue;
      union block *nb = nullptr;
      for (auto &m : moved)
        if (m.first == b) nb = m.second;
      if (!nb) {
        size_t sz = static_cast<size_t>(b->hdr.bsize);
        nb = reinterpret_cast<union block *>(blocks.take(sz));
        if (!nb) abort();
        memcpy(nb, b, sz);
        moved.push_back({b, nb});
      }
      d.vword.bptr = nb;
    }
  }
  for (auto &m : moved) {
    size_t sz = static_cast<size_t>(m.first->hdr.bsize);
    memset(reinterpret_cast<char *>(m.first) + 8, 0xA5, sz - 8);  // title kept: a dead block
  }
}

inline b_lrgint *fx_new_lrgint(uword n) {
  if (fail_from >= 0 && alloc_count >= fail_from) {
    set_pending(307, nullptr);
    return nullptr;
  }
  alloc_count++;
  if (move_on_alloc) move_tended_blocks();
  if (n > (uword(1) << 40)) {
    set_pending(307, nullptr);
    return nullptr;
  }
  uword size = lrgint_size(n);
  auto *b = reinterpret_cast<b_lrgint *>(blocks.take(size));
  if (!b) {
    set_pending(307, nullptr);
    return nullptr;
  }
  memset(b, 0x5A, size);  // digits are not cleared: make that visible
  b->title = T_Lrgint;
  b->bsize = static_cast<word>(size);
  b->first_digit = 0;
  b->last_digit = static_cast<word>(n) - 1;
  b->negative = 0;
  log_sizes.push_back({n, size});
  return b;
}

inline char *fx_new_string(const char *src, word n) {
  char *p = strings.take(static_cast<size_t>(n));
  if (!p) {
    set_pending(306, nullptr);
    return nullptr;
  }
  if (src) memcpy(p, src, static_cast<size_t>(n));
  return p;
}

// Sets up the run-time; called by every test fixture's SetUp.
inline void setup() {
  blocks.init(size_t(1) << 30);
  strings.init(size_t(1) << 28);
  memset(static_cast<void *>(&prog), 0, sizeof prog);
  memset(static_cast<void *>(&ts), 0, sizeof ts);
  memset(static_cast<void *>(&coexpr), 0, sizeof coexpr);
  coexpr.title = T_Coexpr;
  ts.c = &coexpr;
  ts.k_random = mk_int(0);
  prog.routines.new_lrgint = fx_new_lrgint;
  prog.routines.new_string = fx_new_string;
  cur_program = &prog;
  global_curtstate = &ts;
  alloc_count = 0;
  fail_from = -1;
  move_on_alloc = false;
  log_sizes.clear();
}

// --- Building and reading values ---------------------------------------------

// A large integer from its magnitude digits (most significant first) and
// sign, through a fresh block and lrgint_normalize (canonical).
inline descrip make(const std::vector<uint32_t> &digits, bool neg) {
  b_lrgint *b = fx_new_lrgint(digits.size());
  memcpy(b->digit_words, digits.data(), digits.size() * 4);
  b->negative = neg;
  descrip d;
  lrgint_normalize(b, &d);
  return d;
}

// 2^e (e >= 0), with an optional negative sign and an addend.
inline descrip pow2(int e, bool neg = false) {
  std::vector<uint32_t> d(static_cast<size_t>(e / 32 + 1), 0);
  d[0] = uint32_t(1) << (e % 32);
  return make(d, neg);
}

// The decimal text of an integer value (through lrgint_tostring for large).
inline std::string text(const descrip &v) {
  if (is_integer(v)) return std::to_string(v.vword.integr);
  if (!is_type(v, T_Lrgint)) return "<not an integer>";
  descrip d = v, s;
  lrgint_tostring(&d, &s);
  return std::string(str_loc(s), static_cast<size_t>(str_len(s)));
}

// A value from decimal text (through lrgint_fromradix).
inline descrip num(const std::string &s) {
  const char *p = s.c_str();
  int sign = '+';
  if (*p == '-' || *p == '+') sign = *p++;
  vword_u w;
  int rc = lrgint_fromradix(sign, 10, p, s.c_str() + s.size(), &w);
  descrip d;
  d.dword = rc == T_Integer ? D_Integer : D_Lrgint;
  d.vword = w;
  if (rc != T_Integer && rc != T_Lrgint) d = nulldesc;
  return d;
}

// Is v in canonical form (a word, or a block with >= 2 digits, a non-zero
// first digit and a value outside the word range)?
inline bool canonical(const descrip &v) {
  if (is_integer(v)) return true;
  if (!is_type(v, T_Lrgint)) return false;
  b_lrgint *b = lrgint_blk(v);
  word k = lrgint_ndigits(b);
  if (k < 2 || b->digit_words[b->first_digit] == 0) return false;
  if (k > 2) return true;
  uint32_t hi = b->digit_words[b->first_digit], lo = b->digit_words[b->last_digit];
  if (hi < 0x80000000u) return false;
  if (hi == 0x80000000u && lo == 0 && b->negative) return false;  // -2^63 is a word
  return true;
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { EXPECT_EQ(coexpr.tend, nullptr) << "tend records left on the chain"; }
};

}  // namespace lrgfx
