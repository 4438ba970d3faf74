// Large-integer bitwise and, or and exclusive or, the arithmetic shift, and
// random values below a large bound. Bitwise operations see every integer as
// a two's-complement number of unlimited width.
#include <cstring>

#include "platform/machine.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

namespace {

b_lrgint *alloc(uword n) { return rt().new_lrgint(n); }
union block *as_block(b_lrgint *b) {
  return reinterpret_cast<union block *>(b);
}

descrip operand(dptr d, lrgint_tempblk *tmp) {
  if (!is_integer(*d)) return *d;
  lrgint_temp(d->vword.integr, &tmp->blk);
  return mk_blk(D_Lrgint, as_block(&tmp->blk));
}

// Replaces the n digits at d (most significant first) by their n-digit
// two's complement; the same pass turns a negative pattern back into its
// magnitude.
void twos_complement(uint32_t *d, word n) {
  int64_t borrow = 0;
  for (word i = n - 1; i >= 0; i--) {
    int64_t t = borrow - static_cast<int64_t>(d[i]);
    d[i] = static_cast<uint32_t>(t);
    borrow = t >> 32;
  }
}

enum BitOp { And, Or, Xor };

uint32_t apply(BitOp op, uint32_t a, uint32_t b) {
  return op == And ? (a & b) : op == Or ? (a | b) : (a ^ b);
}

// The three bitwise operations. The result gets one digit more than the
// wider operand, holding the sign extension of both patterns: a negative
// result of exactly -2^(32N) (its N low digits all zero) keeps its value
// instead of collapsing to 0.
int bitwise(dptr da, dptr db, dptr dx, BitOp op) {
  lrgint_tempblk ta, tb;
  tended<4> t;  // a, b, their scratch copies (when needed), the result
  t[0] = operand(da, &ta);
  t[1] = operand(db, &tb);
  word na = lrgint_ndigits(lrgint_blk(t[0])), nb = lrgint_ndigits(lrgint_blk(t[1]));
  int an = lrgint_blk(t[0])->negative, bn = lrgint_blk(t[1])->negative;
  word n = na > nb ? na : nb;
  b_lrgint *r = alloc(static_cast<uword>(n + 1));
  if (!r) return RC_ERROR;
  t.tend_ptr(3, as_block(r));
  // Operands of full width that are not negative are read in place.
  b_lrgint *sa = nullptr, *sb = nullptr;
  bool copy_a = na != n || an, copy_b = nb != n || bn;
  if (copy_a) {
    if (!(sa = alloc(static_cast<uword>(n)))) return RC_ERROR;
    t.tend_ptr(2, as_block(sa));
  }
  if (copy_b && !(sb = alloc(static_cast<uword>(n)))) return RC_ERROR;
  // No allocation from here on: the pointers stay valid.
  r = &t.ptr(3)->lrgint;
  if (copy_a) sa = &t.ptr(2)->lrgint;
  const uint32_t *A = lrgint_digits(lrgint_blk(t[0])), *B = lrgint_digits(lrgint_blk(t[1]));
  if (copy_a) {
    uint32_t *d = sa->digit_words;
    memset(d, 0, static_cast<size_t>(n - na) * 4);
    memcpy(d + (n - na), A, static_cast<size_t>(na) * 4);
    if (an) twos_complement(d, n);
    A = d;
  }
  if (copy_b) {
    uint32_t *d = sb->digit_words;
    memset(d, 0, static_cast<size_t>(n - nb) * 4);
    memcpy(d + (n - nb), B, static_cast<size_t>(nb) * 4);
    if (bn) twos_complement(d, n);
    B = d;
  }
  uint32_t *rd = r->digit_words;
  rd[0] = apply(op, an ? 0xffffffffu : 0, bn ? 0xffffffffu : 0);
  for (word i = 0; i < n; i++) rd[i + 1] = apply(op, A[i], B[i]);
  bool neg = op == And ? (an && bn) : op == Or ? (an || bn) : (an != bn);
  if (neg) {
    r->negative = 1;
    twos_complement(rd, n + 1);
  }
  lrgint_normalize(r, dx);
  return RC_OK;
}

}  // namespace

extern "C" {

int lrgint_and(dptr da, dptr db, dptr dx) { return bitwise(da, db, dx, And); }
int lrgint_or(dptr da, dptr db, dptr dx) { return bitwise(da, db, dx, Or); }
int lrgint_xor(dptr da, dptr db, dptr dx) { return bitwise(da, db, dx, Xor); }

int lrgint_shift(dptr dv, dptr dk, dptr dx) {
  word k = dk->vword.integr;
  word w = k >= 0 ? k / 32 : -((-(k + 1)) / 32) - 1;  // floor(k / 32), no overflow
  int c = static_cast<int>(k - 32 * w);
  lrgint_tempblk tv;
  tended<3> t;  // v, its two's-complement copy, the result
  t[0] = operand(dv, &tv);
  word na = lrgint_ndigits(lrgint_blk(t[0]));
  int neg = lrgint_blk(t[0])->negative;
  if (w > (static_cast<word>(1) << 18)) {  // over a megabyte: can it be held at all?
    uint64_t avail = platform::available_memory();
    double limit = avail ? static_cast<double>(avail) : 68719476736.0;
    if (4.0 * static_cast<double>(w) > limit) {
      set_pending(307, nullptr);
      return RC_ERROR;
    }
  }
  word total = na + w + 1;
  if (total <= 0) {
    *dx = mk_int(neg ? -1 : 0);
    return RC_OK;
  }
  b_lrgint *R = alloc(static_cast<uword>(total));
  if (!R) return RC_ERROR;
  t.tend_ptr(2, as_block(R));
  b_lrgint *Sb = nullptr;
  if (neg && !(Sb = alloc(static_cast<uword>(na)))) return RC_ERROR;
  R = &t.ptr(2)->lrgint;
  const uint32_t *S = lrgint_digits(lrgint_blk(t[0]));
  if (neg) {
    memcpy(Sb->digit_words, S, static_cast<size_t>(na) * 4);
    twos_complement(Sb->digit_words, na);
    S = Sb->digit_words;
  }
  uint32_t *rd = R->digit_words;
  // Digit i of the result, before the word shift, is bits of S[i-1] and
  // S[i]; the digits of S beyond its ends are zero.
  word keep = w >= 0 ? na : na + w;  // digits of S that survive
  auto src = [&](word i) -> uint64_t { return i >= 0 && i < na ? S[i] : 0; };
  for (word i = 0; i <= keep; i++) {
    uint64_t hi = c ? (src(i - 1) << c) & 0xffffffffu : src(i - 1);
    uint64_t lo = c ? src(i) >> (32 - c) : 0;
    rd[i] = static_cast<uint32_t>(hi | lo);
  }
  for (word i = keep + 1; i < total; i++) rd[i] = 0;
  if (neg) {
    R->negative = 1;
    rd[0] |= 0xffffffffu << c;
    twos_complement(rd, total);
  }
  lrgint_normalize(R, dx);
  return RC_OK;
}

int lrgint_random(dptr da, dptr dx) {
  tended<5> t;  // bound, R, T, U, V
  t[0] = *da;
  word n = lrgint_ndigits(lrgint_blk(*da));
  b_lrgint *R = alloc(static_cast<uword>(n));
  if (!R) return RC_ERROR;
  t.tend_ptr(1, as_block(R));
  b_lrgint *T = alloc(static_cast<uword>(n + 1));
  if (!T) return RC_ERROR;
  t.tend_ptr(2, as_block(T));
  // The digits of T, least significant first, from the thread's generator.
  threadstate *ts = cur_tstate();
  uint64_t x = is_integer(ts->k_random) ? static_cast<uint64_t>(ts->k_random.vword.integr) : 0;
  for (word i = n; i >= 0; i--) {
    x = ((x & 0x7fffffffu) * 1103515245u + 453816694u) & 0x7fffffffu;
    double v = static_cast<double>(x) * 4.65661286e-10 * 4294967296.0;
    T->digit_words[i] = static_cast<uint32_t>(static_cast<int64_t>(v));
  }
  ts->k_random = mk_int(static_cast<int64_t>(x));
  b_lrgint *U = alloc(static_cast<uword>(n + 2));
  if (!U) return RC_ERROR;
  t.tend_ptr(3, as_block(U));
  b_lrgint *V = alloc(static_cast<uword>(n));
  if (!V) return RC_ERROR;
  R = &t.ptr(1)->lrgint;
  T = &t.ptr(2)->lrgint;
  U = &t.ptr(3)->lrgint;
  uint32_t *rd = R->digit_words;
  lrgint_divcore(T->digit_words, lrgint_digits(lrgint_blk(t[0])), nullptr, rd, 1, n, U->digit_words,
                 V->digit_words);
  uint64_t carry = 1;
  for (word i = n - 1; i >= 0 && carry; i--) {
    uint64_t s = static_cast<uint64_t>(rd[i]) + carry;
    rd[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  lrgint_normalize(R, dx);
  return RC_OK;
}

}  // extern "C"
