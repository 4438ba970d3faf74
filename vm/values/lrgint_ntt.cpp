// Products of long numbers by number-theoretic transforms.
//
// The digits of both operands are transformed modulo two primes p below
// 2^62 whose multiplicative groups have elements of order 2^40, multiplied
// pointwise and transformed back: each coefficient of the product is then
// known modulo p1 p2 > 2^123, and it is below 2^64 times the shorter
// length, so the Chinese remainder theorem gives it exactly; the carries
// are propagated last.
//
// The forward transform is decimation in frequency (natural order in,
// bit-reversed order out) and the inverse decimation in time (bit-reversed
// in, natural out), so no permutation is needed. Products by the roots of
// unity use a precomputed quotient w' = floor(w 2^64 / p) (Shoup's method),
// which gives x w mod p up to one extra p for any 64-bit x; with p below
// 2^62 the butterflies keep their values below 2p or 4p and reduce only
// where a sum could pass that bound. The pointwise products and the final
// scaling are Montgomery products. Working space comes from malloc;
// without it the caller takes the Karatsuba product.
#include <cstdlib>
#include <cstring>

#include "vm/values/lrgint.h"

namespace {

typedef unsigned __int128 u128;

struct modulus {
  uint64_t p;
  uint64_t pinv;  // -p^-1 mod 2^64
  uint64_t r2;    // 2^128 mod p
  uint64_t g;     // a generator of the multiplicative group
};

constexpr word MaxLog = 40;  // both primes have elements of order 2^40

uint64_t mulmod_slow(uint64_t a, uint64_t b, uint64_t p) {
  return static_cast<uint64_t>(static_cast<u128>(a) * b % p);
}

uint64_t powmod_slow(uint64_t a, uint64_t e, uint64_t p) {
  uint64_t r = 1;
  for (; e; e >>= 1) {
    if (e & 1) r = mulmod_slow(r, a, p);
    a = mulmod_slow(a, a, p);
  }
  return r;
}

modulus make_modulus(uint64_t p, uint64_t g) {
  modulus m;
  m.p = p;
  m.g = g;
  uint64_t inv = p;  // p * inv = 1 mod 2^(2^k), doubling the precision each step
  for (int i = 0; i < 6; i++) inv *= 2 - p * inv;
  m.pinv = 0 - inv;
  uint64_t r = static_cast<uint64_t>((static_cast<u128>(1) << 64) % p);
  m.r2 = mulmod_slow(r, r, p);
  return m;
}

const modulus &prime(int k) {
  static const modulus m[2] = {make_modulus(0x3fffc00000000001ull, 11),
                               make_modulus(0x3fffbe0000000001ull, 3)};
  return m[k];
}

// a * b * 2^-64 mod p, fully reduced, for a * b < p * 2^64.
inline uint64_t mont_mul(uint64_t a, uint64_t b, const modulus &m) {
  u128 t = static_cast<u128>(a) * b;
  uint64_t q = static_cast<uint64_t>(t) * m.pinv;
  uint64_t r = static_cast<uint64_t>((t + static_cast<u128>(q) * m.p) >> 64);
  return r >= m.p ? r - m.p : r;
}

// x * w mod p plus 0 or p (below 2p), for any x; wq = floor(w 2^64 / p).
inline uint64_t shoup_mul(uint64_t x, uint64_t w, uint64_t wq, uint64_t p) {
  uint64_t q = static_cast<uint64_t>((static_cast<u128>(x) * wq) >> 64);
  return x * w - q * p;
}

inline uint64_t quotient(uint64_t w, uint64_t p) {
  return static_cast<uint64_t>((static_cast<u128>(w) << 64) / p);
}

// tw[len + j] = w_{2 len}^j and twq its quotient, for every power of two
// len below n and j < len, w_{2 len} a root of order 2 len: the powers of
// the root of order n, every other one of which is the table of the next
// smaller len.
void roots(uint64_t *tw, uint64_t *twq, word n, const modulus &m) {
  const uint64_t p = m.p;
  word half = n / 2;
  uint64_t w = powmod_slow(m.g, (p - 1) / static_cast<uint64_t>(n), p), wq = quotient(w, p);
  uint64_t x = 1;
  for (word j = 0; j < half; j++) {
    tw[half + j] = x;
    twq[half + j] = quotient(x, p);
    x = shoup_mul(x, w, wq, p);
    if (x >= p) x -= p;
  }
  for (word len = half / 2; len >= 1; len /= 2)
    for (word j = 0; j < len; j++) {
      tw[len + j] = tw[2 * len + 2 * j];
      twq[len + j] = twq[2 * len + 2 * j];
    }
}

// Transforms of more than CacheBlock values run their first (forward) or
// last (inverse) stage over the whole array and the rest on each half, so
// that the inner stages work within the cache.
constexpr word CacheBlock = word{1} << 13;

// One forward stage of half-length len over a[0 .. n): values below 2p in
// and out.
inline void forward_stage(uint64_t *a, word n, word len, const uint64_t *tw, const uint64_t *twq,
                          uint64_t p) {
  const uint64_t p2 = 2 * p;
  for (word i = 0; i < n; i += 2 * len)
    for (word j = 0; j < len; j++) {
      uint64_t u = a[i + j], v = a[i + j + len];
      uint64_t s = u + v;
      a[i + j] = s >= p2 ? s - p2 : s;
      a[i + j + len] = shoup_mul(u - v + p2, tw[len + j], twq[len + j], p);
    }
}

void forward(uint64_t *a, word n, const uint64_t *tw, const uint64_t *twq, uint64_t p) {
  if (n > CacheBlock) {
    forward_stage(a, n, n / 2, tw, twq, p);
    forward(a, n / 2, tw, twq, p);
    forward(a + n / 2, n / 2, tw, twq, p);
    return;
  }
  for (word len = n / 2; len >= 1; len /= 2) forward_stage(a, n, len, tw, twq, p);
}

// One inverse stage: values below 4p in and out. The inverse roots are
// w_{2 len}^-j = -w_{2 len}^(len - j), whose quotient is 2^64 - 1 less
// that of w_{2 len}^(len - j).
inline void inverse_stage(uint64_t *a, word n, word len, const uint64_t *tw, const uint64_t *twq,
                          uint64_t p) {
  const uint64_t p2 = 2 * p;
  const uint64_t *w = tw + 2 * len, *wq = twq + 2 * len;  // w[-j] = w_{2 len}^(len - j)
  for (word i = 0; i < n; i += 2 * len) {
    uint64_t *x = a + i, *y = a + i + len;
    uint64_t u = x[0] >= p2 ? x[0] - p2 : x[0],
             t = y[0] >= p2 ? y[0] - p2 : y[0];  // j = 0: the root 1
    x[0] = u + t;
    y[0] = u - t + p2;
    for (word j = 1; j < len; j++) {
      u = x[j] >= p2 ? x[j] - p2 : x[j];
      t = shoup_mul(y[j], p - w[-j], ~wq[-j], p);
      x[j] = u + t;
      y[j] = u - t + p2;
    }
  }
}

void inverse(uint64_t *a, word n, const uint64_t *tw, const uint64_t *twq, uint64_t p) {
  if (n > CacheBlock) {
    inverse(a, n / 2, tw, twq, p);
    inverse(a + n / 2, n / 2, tw, twq, p);
    inverse_stage(a, n, n / 2, tw, twq, p);
    return;
  }
  for (word len = 1; len < n; len *= 2) inverse_stage(a, n, len, tw, twq, p);
}

// fa[0..n) = the cyclic convolution of a and b modulo the prime, fully
// reduced (b is not read for a square; fb is n words of working space).
void convolve(const uint32_t *a, word na, const uint32_t *b, word nb, bool square, word n,
              const modulus &m, uint64_t *fa, uint64_t *fb, uint64_t *tw, uint64_t *twq) {
  for (word i = 0; i < na; i++) fa[i] = a[i];
  memset(fa + na, 0, static_cast<size_t>(n - na) * 8);
  roots(tw, twq, n, m);
  forward(fa, n, tw, twq, m.p);
  if (square) {
    for (word i = 0; i < n; i++) fa[i] = mont_mul(fa[i], fa[i], m);
  } else {
    for (word i = 0; i < nb; i++) fb[i] = b[i];
    memset(fb + nb, 0, static_cast<size_t>(n - nb) * 8);
    forward(fb, n, tw, twq, m.p);
    for (word i = 0; i < n; i++) fa[i] = mont_mul(fa[i], fb[i], m);
  }
  inverse(fa, n, tw, twq, m.p);
  // Each value is now c * n * 2^-64 (below 4p); one more reduction by
  // 2^128 / n leaves c.
  uint64_t ninv = powmod_slow(static_cast<uint64_t>(n) % m.p, m.p - 2, m.p);
  uint64_t scale = mulmod_slow(m.r2, ninv, m.p);
  for (word i = 0; i < n; i++) fa[i] = mont_mul(fa[i], scale, m);
}

}  // namespace

bool lrgint_ntt_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r) {
  bool square = a == b && na == nb;
  word need = na + nb - 1, n = 2, lg = 1;
  while (n < need) n *= 2, lg++;
  if (lg > MaxLog) return false;
  size_t words = static_cast<size_t>(n);
  // c1 (residues modulo p1), fa, tw, twq, fb (not for a square).
  uint64_t *mem = static_cast<uint64_t *>(malloc(words * 8 * (square ? 4 : 5)));
  if (!mem) return false;
  uint64_t *c1 = mem, *fa = c1 + n, *tw = fa + n, *twq = tw + n, *fb = square ? nullptr : twq + n;
  convolve(a, na, b, nb, square, n, prime(0), c1, fb, tw, twq);
  convolve(a, na, b, nb, square, n, prime(1), fa, fb, tw, twq);
  // Chinese remainders: c = c1 + p1 * ((c2 - c1) / p1 mod p2), then carries.
  const modulus &m1 = prime(0), &m2 = prime(1);
  uint64_t p1inv = powmod_slow(m1.p % m2.p, m2.p - 2, m2.p);
  uint64_t p1inv_mont = mont_mul(p1inv, m2.r2, m2);
  u128 carry = 0;
  for (word k = 0; k < na + nb; k++) {
    if (k < need) {
      uint64_t x1 = c1[k], x2 = fa[k], x1r = x1 >= m2.p ? x1 - m2.p : x1;
      uint64_t t = mont_mul(x2 >= x1r ? x2 - x1r : x2 + m2.p - x1r, p1inv_mont, m2);
      carry += static_cast<u128>(t) * m1.p + x1;
    }
    r[k] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  free(mem);
  return true;
}
