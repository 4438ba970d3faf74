// Large-integer arithmetic: sums, differences, negation, products, long
// division, powers and comparison. Every routine takes word and large
// operands in any mix and hands out canonical results.
//
// The pattern of every routine: operands go into a tend record (word
// operands as temporaries in this frame), all result and scratch blocks are
// allocated and tended, then the block pointers are read back from the
// record and the digits computed with no further allocation.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

namespace {

constexpr uint64_t Base = uint64_t(1) << 32;

b_lrgint *alloc(uword n) { return rt().new_lrgint(n); }
union block *as_block(b_lrgint *b) {
  return reinterpret_cast<union block *>(b);
}
b_lrgint *slot_blk(const descrip &d) { return &d.vword.bptr->lrgint; }

// A descriptor for the operand: itself, or a temporary of its word in tmp.
descrip operand(dptr d, lrgint_tempblk *tmp) {
  if (!is_integer(*d)) return *d;
  lrgint_temp(d->vword.integr, &tmp->blk);
  return mk_blk(D_Lrgint, as_block(&tmp->blk));
}

bool one_digit_word(word n) { return n > -static_cast<word>(Base) && n < static_cast<word>(Base); }
uint64_t word_mag(word n) {
  return n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// r (max(na, nb) + 1 digits) = a + b.
void mag_add(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  word nr = (na > nb ? na : nb) + 1;
  uint64_t c = 0;
  word i = na - 1, j = nb - 1;
  for (word k = nr - 1; k > 0; k--) {
    uint64_t s = c;
    if (i >= 0) s += a[i--];
    if (j >= 0) s += b[j--];
    r[k] = static_cast<uint32_t>(s);
    c = s >> 32;
  }
  r[0] = static_cast<uint32_t>(c);
}

// r (na digits) = a - b, where a >= b and na >= nb.
void mag_sub(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  int64_t borrow = 0;
  word j = nb - 1;
  for (word k = na - 1; k >= 0; k--) {
    int64_t t = static_cast<int64_t>(a[k]) - (j >= 0 ? static_cast<int64_t>(b[j--]) : 0) + borrow;
    r[k] = static_cast<uint32_t>(t);
    borrow = t >> 32;
  }
}

// Is a the minuend of |a| - |b|? More digits, or the larger digits; b when
// they are equal.
bool a_is_minuend(const uint32_t *a, word na, const uint32_t *b, word nb) {
  if (na != nb) return na > nb;
  for (word i = 0; i < na; i++)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// Short division of the na digits of a by d; quotient digits to q (na
// digits); answers the remainder.
uint32_t short_div(const uint32_t *a, word na, uint32_t d, uint32_t *q) {
  uint64_t rem = 0;
  for (word i = 0; i < na; i++) {
    uint64_t t = (rem << 32) | a[i];
    q[i] = static_cast<uint32_t>(t / d);
    rem = t % d;
  }
  return static_cast<uint32_t>(rem);
}

// --- Products ---------------------------------------------------------------
// The schoolbook product is the reference; above KaratsubaMin digits the
// same product is computed by Karatsuba's method in malloc'd working space
// (least significant digit first), then copied into the result block.

constexpr word KaratsubaMin = 48;

void school_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  for (word k = nb; k < na + nb; k++) r[k] = 0;
  for (word i = nb - 1; i >= 0; i--) {
    uint64_t carry = 0;
    uint64_t bi = b[i];
    for (word j = na - 1; j >= 0; j--) {
      uint64_t t = a[j] * bi + r[i + j + 1] + carry;
      r[i + j + 1] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i] = static_cast<uint32_t>(carry);
  }
}

// Little-endian helpers (digit 0 least significant).
void le_school(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  memset(r, 0, static_cast<size_t>(na + nb) * 4);
  for (word i = 0; i < nb; i++) {
    uint64_t carry = 0, bi = b[i];
    for (word j = 0; j < na; j++) {
      uint64_t t = a[j] * bi + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i + na] = static_cast<uint32_t>(carry);
  }
}

// r[0..n) += a[0..na); answers the carry out of r (na <= n).
uint32_t le_add_into(uint32_t *r, word n, const uint32_t *a, word na) {
  uint64_t c = 0;
  word i = 0;
  for (; i < na; i++) {
    c += static_cast<uint64_t>(r[i]) + a[i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  for (; c && i < n; i++) {
    c += r[i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return static_cast<uint32_t>(c);
}

// r[0..n) -= a[0..na) (r >= a).
void le_sub_from(uint32_t *r, word n, const uint32_t *a, word na) {
  int64_t b = 0;
  word i = 0;
  for (; i < na; i++) {
    int64_t t = static_cast<int64_t>(r[i]) - a[i] + b;
    r[i] = static_cast<uint32_t>(t);
    b = t >> 32;
  }
  for (; b && i < n; i++) {
    int64_t t = static_cast<int64_t>(r[i]) + b;
    r[i] = static_cast<uint32_t>(t);
    b = t >> 32;
  }
}

// Number of working digits le_kmul needs for two n-digit operands.
word kmul_scratch(word n) {
  word s = 0;
  while (n >= KaratsubaMin) {
    word h = (n + 1) / 2;
    s += 4 * (h + 1);
    n = h + 1;
  }
  return s + 4;
}

// r (2n digits) = a * b, both n digits, little-endian; w is working space.
void le_kmul(const uint32_t *a, const uint32_t *b, word n, uint32_t *r, uint32_t *w) {
  if (n < KaratsubaMin) {
    le_school(a, n, b, n, r);
    return;
  }
  word h = (n + 1) / 2;  // low halves of h digits, high halves of n - h
  word hi = n - h;
  uint32_t *sa = w, *sb = w + (h + 1), *p = w + 2 * (h + 1), *rest = p + 2 * (h + 1);
  // sa = alow + ahigh, sb = blow + bhigh (h + 1 digits each)
  memcpy(sa, a, static_cast<size_t>(h) * 4);
  sa[h] = le_add_into(sa, h, a + h, hi);
  memcpy(sb, b, static_cast<size_t>(h) * 4);
  sb[h] = le_add_into(sb, h, b + h, hi);
  le_kmul(a, b, h, r, rest);  // low product in r[0 .. 2h)
  memset(r + 2 * h, 0, static_cast<size_t>(2 * hi) * 4);
  le_kmul(a + h, b + h, hi, r + 2 * h, rest);  // high product in r[2h .. 2n)
  le_kmul(sa, sb, h + 1, p, rest);             // (h + 1)-digit product: 2h + 2 digits
  word np = 2 * (h + 1);
  le_sub_from(p, np, r, 2 * h);
  le_sub_from(p, np, r + 2 * h, 2 * hi);
  while (np > 0 && p[np - 1] == 0) np--;
  le_add_into(r + h, 2 * n - h, p, np);
}

// r (na + nb digits) = a * b, little-endian, a and b of any lengths.
void le_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  if (na < nb) {
    const uint32_t *t = a;
    a = b;
    b = t;
    word tn = na;
    na = nb;
    nb = tn;
  }
  if (nb < KaratsubaMin) {
    le_school(a, na, b, nb, r);
    return;
  }
  if (nb >= lrgint_ntt_mul_min) {
    // Transforms of about na + nb digits; a much longer a is cut into
    // pieces of 2 nb digits so that the shorter one is not padded far.
    if (na <= 4 * nb) {
      if (lrgint_ntt_mul(a, na, b, nb, r)) return;
    } else {
      uint32_t *prod = static_cast<uint32_t *>(malloc(static_cast<size_t>(3 * nb) * 4));
      if (prod) {
        memset(r, 0, static_cast<size_t>(na + nb) * 4);
        for (word off = 0; off < na; off += 2 * nb) {
          word len = na - off < 2 * nb ? na - off : 2 * nb;
          le_mul(a + off, len, b, nb, prod);
          le_add_into(r + off, na + nb - off, prod, len + nb);
        }
        free(prod);
        return;
      }
    }
  }
  // The longer operand is cut into pieces of the shorter one's length; the
  // last, shorter piece is a product of two different lengths again.
  word ws = kmul_scratch(nb);
  uint32_t *mem = static_cast<uint32_t *>(malloc(static_cast<size_t>(2 * nb + ws) * 4));
  if (!mem) {
    le_school(a, na, b, nb, r);
    return;
  }
  uint32_t *prod = mem, *w = prod + 2 * nb;
  memset(r, 0, static_cast<size_t>(na + nb) * 4);
  word off = 0;
  for (; off + nb <= na; off += nb) {
    le_kmul(a + off, b, nb, prod, w);
    le_add_into(r + off, na + nb - off, prod, 2 * nb);
  }
  if (off < na) {
    le_mul(b, nb, a + off, na - off, prod);
    le_add_into(r + off, na + nb - off, prod, nb + (na - off));
  }
  free(mem);
}

// r (na + nb digits) = a * b, most significant first.
void mag_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  if (na < KaratsubaMin || nb < KaratsubaMin) {
    school_mul(a, na, b, nb, r);
    return;
  }
  uint32_t *mem = static_cast<uint32_t *>(malloc(static_cast<size_t>(2 * (na + nb)) * 4));
  if (!mem) {
    school_mul(a, na, b, nb, r);
    return;
  }
  uint32_t *la = mem, *lb = la + na, *lr = lb + nb;
  for (word i = 0; i < na; i++) la[i] = a[na - 1 - i];
  if (a == b && na == nb) {
    lb = la;  // a square: the transforms take one operand once
  } else {
    for (word i = 0; i < nb; i++) lb[i] = b[nb - 1 - i];
  }
  le_mul(la, na, lb, nb, lr);
  for (word i = 0; i < na + nb; i++) r[i] = lr[na + nb - 1 - i];
  free(mem);
}

// --- Long division of long numbers ------------------------------------------
// With a divisor of lrgint_fast_div_min digits or more (and as long a quotient), the
// dividend is divided chunk by chunk, m = nb digits at a time from the top,
// each step a Barrett division of (remainder, chunk) by the divisor with one
// reciprocal made by Newton's iteration. Quotient and remainder are exact,
// so they are the digits long division gives. Working space from malloc;
// false when there is none (the caller then runs the long division).

bool fast_divide(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *q, uint32_t *r) {
  word m = nb, qlen = na - nb + 1;
  uint32_t *mem = static_cast<uint32_t *>(
      calloc(static_cast<size_t>(na + m + (m + 2) + qlen + 2 * m + (m + 2) + 2 * m), 4));
  if (!mem) return false;
  uint32_t *A = mem, *P = A + na, *inv = P + m, *QL = inv + (m + 2), *cur = QL + qlen,
           *Qc = cur + 2 * m, *Rc = Qc + (m + 2);
  for (word i = 0; i < na; i++) A[i] = a[na - 1 - i];
  for (word i = 0; i < m; i++) P[i] = b[m - 1 - i];
  bool ok = lrgint_le_recip(P, m, inv);
  word len = na % m ? na % m : m;
  word pos = na - len;
  memset(Rc, 0, static_cast<size_t>(2 * m) * 4);  // the running remainder, zero at first
  while (ok) {
    memcpy(cur, A + pos, static_cast<size_t>(len) * 4);
    memcpy(cur + len, Rc, static_cast<size_t>(m) * 4);
    memset(Qc, 0, static_cast<size_t>(m + 2) * 4);
    memset(Rc, 0, static_cast<size_t>(2 * m) * 4);
    ok = lrgint_le_barrett(cur, len + m, P, m, inv, Qc, Rc);
    for (word i = 0; ok && i < m + 2; i++) {
      if (i < len && pos + i < qlen)
        QL[pos + i] = Qc[i];
      else if (Qc[i] != 0)
        ok = false;  // cannot happen: the chunk's quotient is below B^len
    }
    if (pos == 0) break;
    pos -= m;
    len = m;
  }
  if (ok) {
    if (q)
      for (word i = 0; i < qlen; i++) q[i] = QL[qlen - 1 - i];
    if (r)
      for (word i = 0; i < m; i++) r[i] = Rc[m - 1 - i];
  }
  free(mem);
  return ok;
}

int mul_large(dptr da, dptr db, dptr dx) {
  tended<3> t;
  t[0] = *da;
  t[1] = *db;
  word na = lrgint_ndigits(lrgint_blk(*da)), nb = lrgint_ndigits(lrgint_blk(*db));
  b_lrgint *r = alloc(static_cast<uword>(na + nb));
  if (!r) return RC_ERROR;
  b_lrgint *a = slot_blk(t[0]), *b = slot_blk(t[1]);
  mag_mul(lrgint_digits(a), na, lrgint_digits(b), nb, r->digit_words);
  r->negative = a->negative ^ b->negative;
  lrgint_normalize(r, dx);
  return RC_OK;
}

// a + b (subtract: a - b) for two large operands (or temporaries).
int add_large(dptr da, dptr db, dptr dx, bool subtract) {
  tended<3> t;
  t[0] = *da;
  t[1] = *db;
  b_lrgint *a = lrgint_blk(*da), *b = lrgint_blk(*db);
  word na = lrgint_ndigits(a), nb = lrgint_ndigits(b);
  int an = a->negative, bn = b->negative ^ (subtract ? 1 : 0);
  word nmax = na > nb ? na : nb;
  if (an == bn) {
    b_lrgint *r = alloc(static_cast<uword>(nmax + 1));
    if (!r) return RC_ERROR;
    a = slot_blk(t[0]), b = slot_blk(t[1]);
    mag_add(lrgint_digits(a), na, lrgint_digits(b), nb, r->digit_words);
    r->negative = an;
    lrgint_normalize(r, dx);
    return RC_OK;
  }
  bool amin = a_is_minuend(lrgint_digits(a), na, lrgint_digits(b), nb);
  b_lrgint *r = alloc(static_cast<uword>(nmax));
  if (!r) return RC_ERROR;
  a = slot_blk(t[0]), b = slot_blk(t[1]);
  if (amin)
    mag_sub(lrgint_digits(a), na, lrgint_digits(b), nb, r->digit_words);
  else
    mag_sub(lrgint_digits(b), nb, lrgint_digits(a), na, r->digit_words);
  r->negative = amin ? an : bn;
  lrgint_normalize(r, dx);
  return RC_OK;
}

// One pass of a one-digit magnitude m (0 <= m < 2^32) over a's digits:
// |a| + m (addmag) or |a| - m, with a's sign. A magnitude below m (only
// a temporary of a small word can have one) gives m - |a| with the other
// sign, so no borrow runs out of the top.
int word_pass(dptr da, uint64_t m, bool addmag, dptr dx) {
  tended<2> t;
  t[0] = *da;
  word k = lrgint_ndigits(lrgint_blk(*da));
  b_lrgint *r = alloc(static_cast<uword>(addmag ? k + 1 : k));
  if (!r) return RC_ERROR;
  b_lrgint *a = slot_blk(t[0]);
  const uint32_t *ad = lrgint_digits(a);
  uint32_t *rd = r->digit_words;
  r->negative = a->negative;
  if (addmag) {
    uint64_t c = m;
    for (word i = k - 1; i >= 0; i--) {
      uint64_t s = ad[i] + c;
      rd[i + 1] = static_cast<uint32_t>(s);
      c = s >> 32;
    }
    rd[0] = static_cast<uint32_t>(c);
  } else {
    bool below = ad[k - 1] < m;
    for (word i = 0; below && i < k - 1; i++)
      if (ad[i]) below = false;
    if (below) {
      for (word i = 0; i < k - 1; i++) rd[i] = 0;
      rd[k - 1] = static_cast<uint32_t>(m - ad[k - 1]);
      r->negative = !a->negative;
    } else {
      int64_t borrow = -static_cast<int64_t>(m);
      for (word i = k - 1; i >= 0; i--) {
        int64_t s = static_cast<int64_t>(ad[i]) + borrow;
        rd[i] = static_cast<uint32_t>(s);
        borrow = s >> 32;
      }
    }
  }
  lrgint_normalize(r, dx);
  return RC_OK;
}

int div_by_zero(int n) {
  set_pending(n, nullptr);
  return RC_ERROR;
}

// Quotient or remainder of a by b (both large or temporaries).
int divide_large(dptr da, dptr db, dptr dx, bool want_rem) {
  tended<5> t;
  t[0] = *da;
  t[1] = *db;
  word na = lrgint_ndigits(lrgint_blk(*da)), nb = lrgint_ndigits(lrgint_blk(*db));
  if (na < nb) {
    if (!want_rem) {
      *dx = mk_int(0);
      return RC_OK;
    }
    return lrgint_copy(&t[0], dx);
  }
  if (nb == 1 && lrgint_digits(lrgint_blk(*db))[0] == 0) return div_by_zero(want_rem ? 202 : 201);
  b_lrgint *res = alloc(static_cast<uword>(want_rem ? nb : na - nb + 1));
  if (!res) return RC_ERROR;
  t.tend_ptr(2, as_block(res));
  if (nb == 1) {
    b_lrgint *scratch = res;
    if (want_rem) {
      scratch = alloc(static_cast<uword>(na));
      if (!scratch) return RC_ERROR;
      res = &t.ptr(2)->lrgint;
    }
    b_lrgint *a = slot_blk(t[0]), *b = slot_blk(t[1]);
    uint32_t rem = short_div(lrgint_digits(a), na, lrgint_digits(b)[0], scratch->digit_words);
    if (want_rem) res->digit_words[0] = rem;
  } else {
    b_lrgint *U = alloc(static_cast<uword>(na + 1));
    if (!U) return RC_ERROR;
    t.tend_ptr(3, as_block(U));
    b_lrgint *V = alloc(static_cast<uword>(nb));
    if (!V) return RC_ERROR;
    U = &t.ptr(3)->lrgint;
    res = &t.ptr(2)->lrgint;
    b_lrgint *a = slot_blk(t[0]), *b = slot_blk(t[1]);
    uint32_t *q = want_rem ? nullptr : res->digit_words, *r = want_rem ? res->digit_words : nullptr;
    bool fast = nb >= lrgint_fast_div_min && na - nb + 1 >= lrgint_fast_div_min &&
                fast_divide(lrgint_digits(a), na, lrgint_digits(b), nb, q, r);
    if (!fast)
      lrgint_divcore(lrgint_digits(a), lrgint_digits(b), q, r, na - nb, nb, U->digit_words,
                     V->digit_words);
  }
  b_lrgint *a = slot_blk(t[0]), *b = slot_blk(t[1]);
  res->negative = want_rem ? a->negative : a->negative ^ b->negative;
  lrgint_normalize(res, dx);
  return RC_OK;
}

// a divided by the one-digit word n: quotient, or the word remainder.
int divide_word(dptr da, word n, dptr dx, bool want_rem) {
  if (n == 0) return div_by_zero(want_rem ? 202 : 201);
  tended<1> t;
  t[0] = *da;
  word na = lrgint_ndigits(lrgint_blk(*da));
  b_lrgint *q = alloc(static_cast<uword>(na));
  if (!q) return RC_ERROR;
  b_lrgint *a = slot_blk(t[0]);
  uint32_t rem =
      short_div(lrgint_digits(a), na, static_cast<uint32_t>(word_mag(n)), q->digit_words);
  if (want_rem) {
    word r = static_cast<word>(rem);
    *dx = mk_int(a->negative ? -r : r);
    return RC_OK;
  }
  q->negative = a->negative ^ (n < 0 ? 1 : 0);
  lrgint_normalize(q, dx);
  return RC_OK;
}

int divide(dptr da, dptr db, dptr dx, bool want_rem) {
  lrgint_tempblk ta, tb;
  descrip a = operand(da, &ta);
  if (is_integer(*db) && one_digit_word(db->vword.integr))
    return divide_word(&a, db->vword.integr, dx, want_rem);
  descrip b = operand(db, &tb);
  return divide_large(&a, &b, dx, want_rem);
}

// --- Powers -------------------------------------------------------------------

// Can a result of about `bits` bits be held at all? When not, 307 is left
// pending: the result could never be reserved, and squaring towards it
// would only waste the time until the allocation failed.
bool power_fits(double bits) {
  if (bits < 8.0 * 1048576.0) return true;  // a megabyte: no question
  double bytes = bits / 8.0 + 64.0;
  uint64_t avail = platform::available_memory();
  double limit = avail ? static_cast<double>(avail) : 68719476736.0;  // 64 GiB when unknown
  if (bytes <= limit && bits < 9.0e18) return true;
  set_pending(307, nullptr);
  return false;
}

double log2_mag(const descrip &d) {
  if (is_integer(d)) return std::log2(static_cast<double>(word_mag(d.vword.integr)));
  b_lrgint *b = lrgint_blk(d);
  word k = lrgint_ndigits(b);
  return 32.0 * static_cast<double>(k - 1) +
         std::log2(static_cast<double>(b->digit_words[b->first_digit]) + 1.0);
}

int pow_words(word a, word b, dptr dx) {
  if (a == 0) {
    if (b <= 0) {
      set_pending(204, nullptr);
      return RC_ERROR;
    }
    *dx = mk_int(0);
    return RC_OK;
  }
  if (b == 0) {
    *dx = mk_int(1);
    return RC_OK;
  }
  if (b < 0) {
    *dx = mk_int(a == 1 ? 1 : a == -1 ? ((b & 1) ? -1 : 1) : 0);
    return RC_OK;
  }
  if (word_mag(a) >= 2 && !power_fits(static_cast<double>(b) * log2_mag(mk_int(a))))
    return RC_ERROR;
  int s = __builtin_ctzll(word_mag(a));
  if (s > 0 && static_cast<double>(s) * static_cast<double>(b) >= 63.0) {
    // (odd 2^s)^b = odd^b 2^(s b): the power of two is a shift.
    descrip k = mk_int(s * b);
    word odd = static_cast<word>(word_mag(a) >> s);
    if (pow_words(a < 0 ? -odd : odd, b, dx) != RC_OK) return RC_ERROR;
    return lrgint_shift(dx, &k, dx);
  }
  tended<1> t;  // the accumulator once the products leave the words
  descrip da = mk_int(a);
  int bit = 63 - __builtin_clzll(static_cast<unsigned long long>(b));
  word acc = a;
  bool large = false;
  for (bit--; bit >= 0; bit--) {
    bool set = (b >> bit) & 1;
    if (large) {
      if (lrgint_mul(&t[0], &t[0], &t[0]) != RC_OK) return RC_ERROR;
      if (set && lrgint_mul(&t[0], &da, &t[0]) != RC_OK) return RC_ERROR;
      continue;
    }
    word sq, p;
    if (__builtin_mul_overflow(acc, acc, &sq)) {
      descrip dacc = mk_int(acc);
      if (lrgint_mul(&dacc, &dacc, &t[0]) != RC_OK) return RC_ERROR;
      if (set && lrgint_mul(&t[0], &da, &t[0]) != RC_OK) return RC_ERROR;
      large = true;
    } else if (set) {
      if (__builtin_mul_overflow(sq, a, &p)) {
        descrip dsq = mk_int(sq);
        if (lrgint_mul(&dsq, &da, &t[0]) != RC_OK) return RC_ERROR;
        large = true;
      } else {
        acc = p;
      }
    } else {
      acc = sq;
    }
  }
  *dx = large ? t[0] : mk_int(acc);
  return RC_OK;
}

}  // namespace

void lrgint_le_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  le_mul(a, na, b, nb, r);
}

word lrgint_fast_div_min = 8000;
word lrgint_ntt_mul_min = 1000;

extern "C" {

int lrgint_add(dptr da, dptr db, dptr dx) {
  if (is_integer(*da) && is_integer(*db)) {
    lrgint_tempblk ta;
    descrip a = operand(da, &ta);
    return lrgint_addword(&a, db->vword.integr, dx);
  }
  if (is_integer(*db)) return lrgint_addword(da, db->vword.integr, dx);
  if (is_integer(*da)) return lrgint_addword(db, da->vword.integr, dx);
  return add_large(da, db, dx, false);
}

int lrgint_addword(dptr da, word n, dptr dx) {
  if (n < 0 && n != INT64_MIN) return lrgint_subword(da, -n, dx);
  if (n >= static_cast<word>(Base) || n == INT64_MIN) {
    lrgint_tempblk tn;
    descrip dn = mk_int(n);
    descrip b = operand(&dn, &tn);
    return add_large(da, &b, dx, false);
  }
  return word_pass(da, static_cast<uint64_t>(n), !lrgint_blk(*da)->negative, dx);
}

int lrgint_sub(dptr da, dptr db, dptr dx) {
  lrgint_tempblk ta;
  descrip a = operand(da, &ta);
  if (is_integer(*db)) return lrgint_subword(&a, db->vword.integr, dx);
  return add_large(&a, db, dx, true);
}

int lrgint_subword(dptr da, word n, dptr dx) {
  if (n < 0 && n != INT64_MIN) return lrgint_addword(da, -n, dx);
  if (n >= static_cast<word>(Base) || n == INT64_MIN) {
    lrgint_tempblk tn;
    descrip dn = mk_int(n);
    descrip b = operand(&dn, &tn);
    return add_large(da, &b, dx, true);
  }
  return word_pass(da, static_cast<uint64_t>(n), lrgint_blk(*da)->negative != 0, dx);
}

int lrgint_neg(dptr da, dptr dx) {
  lrgint_tempblk ta;
  descrip a = operand(da, &ta);
  tended<1> t;
  t[0] = a;
  word k = lrgint_ndigits(lrgint_blk(a));
  b_lrgint *r = alloc(static_cast<uword>(k));
  if (!r) return RC_ERROR;
  b_lrgint *ab = slot_blk(t[0]);
  memcpy(r->digit_words, lrgint_digits(ab), static_cast<size_t>(k) * 4);
  r->negative = !ab->negative;
  lrgint_normalize(r, dx);
  return RC_OK;
}

int lrgint_mul(dptr da, dptr db, dptr dx) {
  if (is_integer(*db)) {
    lrgint_tempblk ta;
    descrip a = operand(da, &ta);
    return lrgint_mulword(&a, db->vword.integr, dx);
  }
  if (is_integer(*da)) return lrgint_mulword(db, da->vword.integr, dx);
  return mul_large(da, db, dx);
}

int lrgint_mulword(dptr da, word n, dptr dx) {
  if (!one_digit_word(n)) {
    lrgint_tempblk tn;
    descrip dn = mk_int(n);
    descrip b = operand(&dn, &tn);
    return mul_large(da, &b, dx);
  }
  tended<1> t;
  t[0] = *da;
  word k = lrgint_ndigits(lrgint_blk(*da));
  b_lrgint *r = alloc(static_cast<uword>(k + 1));
  if (!r) return RC_ERROR;
  b_lrgint *a = slot_blk(t[0]);
  const uint32_t *ad = lrgint_digits(a);
  uint64_t m = word_mag(n), carry = 0;
  for (word i = k - 1; i >= 0; i--) {
    uint64_t p = ad[i] * m + carry;
    r->digit_words[i + 1] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  r->digit_words[0] = static_cast<uint32_t>(carry);
  r->negative = a->negative ^ (n < 0 ? 1 : 0);
  lrgint_normalize(r, dx);
  return RC_OK;
}

void lrgint_divcore(const uint32_t *u, const uint32_t *v, uint32_t *q, uint32_t *r, word m, word n,
                    uint32_t *U, uint32_t *V) {
  // 1-2. Normalize: shift left until the top bit of the divisor is set.
  int s = v[0] ? __builtin_clz(v[0]) : 32;
  for (word i = 0; i < n; i++) {
    uint64_t hi = static_cast<uint64_t>(v[i]) << s;  // s <= 32: no bit of v[i] is lost
    uint64_t lo = i + 1 < n ? (static_cast<uint64_t>(v[i + 1]) << s) >> 32 : 0;
    V[i] = static_cast<uint32_t>(hi | lo);
  }
  U[0] = static_cast<uint32_t>((static_cast<uint64_t>(u[0]) << s) >> 32);
  for (word i = 0; i < m + n; i++) {
    uint64_t hi = static_cast<uint64_t>(u[i]) << s;
    uint64_t lo = i + 1 < m + n ? (static_cast<uint64_t>(u[i + 1]) << s) >> 32 : 0;
    U[i + 1] = static_cast<uint32_t>(hi | lo);
  }
  // 3. One quotient digit per step.
  for (word j = 0; j <= m; j++) {
    uint64_t qhat, rhat;
    bool skip_correction = false;
    if (U[j] == V[0]) {
      qhat = Base - 1;
      rhat = static_cast<uint64_t>(U[j + 1]) + V[0];
      skip_correction = rhat >= Base;
    } else {
      uint64_t num = (static_cast<uint64_t>(U[j]) << 32) | U[j + 1];
      qhat = num / V[0];
      rhat = num % V[0];
    }
    if (!skip_correction) {
      while (qhat * V[1] > ((rhat << 32) | U[j + 2])) {
        qhat--;
        rhat += V[0];
        if (rhat >= Base) break;
      }
    }
    // Multiply and subtract. The product q̂·V[i-1] can exceed 2^63, so its
    // low and high halves are subtracted separately: no signed overflow.
    int64_t borrow = 0;
    for (word i = n; i >= 1; i--) {
      uint64_t p = qhat * V[i - 1];
      int64_t t = static_cast<int64_t>(U[j + i]) - static_cast<int64_t>(p & 0xffffffffu) + borrow;
      U[j + i] = static_cast<uint32_t>(t);
      borrow = (t >> 32) - static_cast<int64_t>(p >> 32);
    }
    int64_t top = static_cast<int64_t>(U[j]) + borrow;
    if (top < 0) {
      qhat--;
      uint64_t c = 0;
      for (word i = n; i >= 1; i--) {
        c += static_cast<uint64_t>(U[j + i]) + V[i - 1];
        U[j + i] = static_cast<uint32_t>(c);
        c >>= 32;
      }
    }
    if (q) q[j] = static_cast<uint32_t>(qhat);
  }
  // 4. The remainder, shifted back.
  if (r) {
    for (word i = 0; i < n; i++) {
      uint64_t lo = static_cast<uint64_t>(U[m + 1 + i]) >> s;  // s = 32: 0
      uint64_t hi = (static_cast<uint64_t>(U[m + i]) << (32 - s)) & 0xffffffffu;
      r[i] = static_cast<uint32_t>(i == 0 ? lo : (hi | lo));
    }
  }
}

int lrgint_div(dptr da, dptr db, dptr dx) { return divide(da, db, dx, false); }
int lrgint_mod(dptr da, dptr db, dptr dx) { return divide(da, db, dx, true); }

int lrgint_pow(dptr da, dptr db, dptr dx) {
  if (is_integer(*da) && is_integer(*db)) return pow_words(da->vword.integr, db->vword.integr, dx);
  tended<3> t;  // base, exponent, accumulator
  t[0] = *da;
  t[1] = *db;
  if (is_integer(*db)) {  // large base, word exponent
    word b = db->vword.integr;
    if (b <= 0) {
      *dx = mk_int(b == 0 ? 1 : 0);
      return RC_OK;
    }
    if (!power_fits(static_cast<double>(b) * log2_mag(*da))) return RC_ERROR;
    b_lrgint *ab = lrgint_blk(*da);
    word s = 0;  // the trailing zero bits of a
    for (word i = ab->last_digit; ab->digit_words[i] == 0; i--) s += 32;
    s += __builtin_ctz(ab->digit_words[ab->last_digit - s / 32]);
    if (s > 0) {
      // (odd 2^s)^b = odd^b 2^(s b): the power of two is a shift.
      descrip down = mk_int(-s), up = mk_int(s * b);
      if (lrgint_shift(&t[0], &down, &t[2]) != RC_OK || lrgint_pow(&t[2], &t[1], &t[2]) != RC_OK)
        return RC_ERROR;
      return lrgint_shift(&t[2], &up, dx);
    }
    t[2] = t[0];
    int bit = 63 - __builtin_clzll(static_cast<unsigned long long>(b));
    for (bit--; bit >= 0; bit--) {
      if (lrgint_mul(&t[2], &t[2], &t[2]) != RC_OK) return RC_ERROR;
      if (((b >> bit) & 1) && lrgint_mul(&t[2], &t[0], &t[2]) != RC_OK) return RC_ERROR;
    }
    *dx = t[2];
    return RC_OK;
  }
  b_lrgint *bb = lrgint_blk(*db);
  if (!is_integer(*da)) {  // large base, large exponent
    if (bb->negative) {
      *dx = mk_int(0);
      return RC_OK;
    }
    set_pending(307, nullptr);
    return RC_ERROR;
  }
  word a = da->vword.integr;  // word base, large exponent
  if (bb->negative) {
    if (a == 0) {
      set_pending(204, nullptr);
      return RC_ERROR;
    }
    bool odd = bb->digit_words[bb->last_digit] & 1;
    *dx = mk_int(a == 1 ? 1 : a == -1 ? (odd ? -1 : 1) : 0);
    return RC_OK;
  }
  if (word_mag(a) >= 2) {  // at least 2^(2^63): never reservable
    set_pending(307, nullptr);
    return RC_ERROR;
  }
  t[2] = mk_int(1);
  for (word i = lrgint_blk(t[1])->first_digit; i <= lrgint_blk(t[1])->last_digit; i++) {
    for (int bit = 31; bit >= 0; bit--) {
      if (lrgint_mul(&t[2], &t[2], &t[2]) != RC_OK) return RC_ERROR;
      if (((lrgint_blk(t[1])->digit_words[i] >> bit) & 1) &&
          lrgint_mul(&t[2], &t[0], &t[2]) != RC_OK)
        return RC_ERROR;
    }
  }
  *dx = t[2];
  return RC_OK;
}

int lrgint_realpow(double x, dptr db, dptr dx) {
  b_lrgint *b = lrgint_blk(*db);
  if (b->negative) {
    if (x == 0.0) {
      set_pending(204, nullptr);
      return RC_ERROR;
    }
    x = 1.0 / x;
  }
  double y = 1.0;
  for (word i = b->first_digit; i <= b->last_digit; i++)
    for (int bit = 31; bit >= 0; bit--) {
      y = y * y;
      if ((b->digit_words[i] >> bit) & 1) y = y * x;
    }
  *dx = mk_real(y);
  return RC_OK;
}

word lrgint_cmp(dptr da, dptr db) {
  if (is_integer(*da) && is_integer(*db)) {
    word a = da->vword.integr, b = db->vword.integr;
    return a < b ? -1 : a > b;
  }
  if (is_integer(*da)) return -lrgint_cmpword(db, da->vword.integr);
  if (is_integer(*db)) return lrgint_cmpword(da, db->vword.integr);
  b_lrgint *a = lrgint_blk(*da), *b = lrgint_blk(*db);
  if (a->negative != b->negative) return b->negative - a->negative;
  word ka = a->last_digit - a->first_digit, kb = b->last_digit - b->first_digit;
  if (ka != kb) return a->negative ? kb - ka : ka - kb;
  const uint32_t *ad = lrgint_digits(a), *bd = lrgint_digits(b);
  for (word i = 0; i <= ka; i++)
    if (ad[i] != bd[i]) return (ad[i] > bd[i]) != (a->negative != 0) ? 1 : -1;
  return 0;
}

word lrgint_cmpword(dptr da, word n) {
  if (!one_digit_word(n)) {
    lrgint_tempblk tn;
    descrip dn = mk_int(n);
    descrip b = operand(&dn, &tn);
    return lrgint_cmp(da, &b);
  }
  b_lrgint *a = lrgint_blk(*da);
  const uint32_t *d = lrgint_digits(a);
  word k = lrgint_ndigits(a);
  bool high = false;
  for (word i = 0; i < k - 1; i++)
    if (d[i]) high = true;
  uint64_t last = d[k - 1], m = word_mag(n);
  if (n >= 0) {
    if (a->negative) return -1;
    if (high) return 1;
    return last == m ? 0 : last > m ? 1 : -1;
  }
  if (!a->negative) return 1;
  if (high) return -1;
  return last == m ? 0 : last > m ? -1 : 1;
}

}  // extern "C"
