// Large integers: canonical form, temporaries, and the conversions between
// large integers and words, reals, digit texts and decimal text.
#include "vm/values/lrgint.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// The magnitude of the most negative word, 2^63, as two digits.
const uint32_t most_negative_mag[2] = {0x80000000u, 0x00000000u};

constexpr double Ln2To32 = 22.18070977791825;  // 32 ln 2
constexpr double Ln10 = 2.302585092994046;
constexpr double Pow2M32 = 1.0 / 4294967296.0;
constexpr double Pow2P32 = 4294967296.0;

b_lrgint *alloc(uword n) { return rt().new_lrgint(n); }

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a letter or digit, or -1.
int char_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return (c & 0x1f) + 9;
  return -1;
}

// Divides the digits d[f..l] in place by 10^9; answers the remainder.
uint64_t div_billion(uint32_t *d, word f, word l) {
  uint64_t r = 0;
  for (word i = f; i <= l; i++) {
    uint64_t t = (r << 32) | d[i];
    uint64_t q = (t >> 9) / 1953125u;  // t / 10^9, exactly: 10^9 = 2^9 * 1953125
    d[i] = static_cast<uint32_t>(q);
    r = t - q * 1000000000u;
  }
  return r;
}

// --- Long numbers: little-endian working arithmetic ---------------------------
//
// The fast conversions and the division by reciprocal work on little-endian
// digit arrays in malloc'd space, never in the regions, so no collection can
// happen while they run; when malloc fails they answer false or null and the
// caller runs the plain algorithm, which gives the same digits.

constexpr int LeafGroups = 32;  // D_0 = 9 * 32 decimal digits
constexpr word LeafDecimal = 9 * LeafGroups;

word le_trim(const uint32_t *d, word n) {
  while (n > 0 && d[n - 1] == 0) n--;
  return n;
}

int le_cmp(const uint32_t *a, word na, const uint32_t *b, word nb) {
  na = le_trim(a, na), nb = le_trim(b, nb);
  if (na != nb) return na < nb ? -1 : 1;
  for (word i = na - 1; i >= 0; i--)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// a[0..na) -= b[0..nb), a >= b.
void le_dec(uint32_t *a, word na, const uint32_t *b, word nb) {
  int64_t br = 0;
  for (word i = 0; i < na; i++) {
    int64_t t = static_cast<int64_t>(a[i]) - (i < nb ? static_cast<int64_t>(b[i]) : 0) + br;
    a[i] = static_cast<uint32_t>(t);
    br = t >> 32;
    if (i >= nb && br == 0) break;
  }
}

// a[0..na) += b[0..nb) (nb <= na; the carry out of a is dropped).
void le_inc(uint32_t *a, word na, const uint32_t *b, word nb) {
  uint64_t c = 0;
  for (word i = 0; i < na; i++) {
    c += static_cast<uint64_t>(a[i]) + (i < nb ? b[i] : 0);
    a[i] = static_cast<uint32_t>(c);
    c >>= 32;
    if (i >= nb && c == 0) break;
  }
}

// a[0..na) += 1 or -= 1.
void le_step(uint32_t *a, word na, int up) {
  uint32_t one = 1;
  if (up)
    le_inc(a, na, &one, 1);
  else
    le_dec(a, na, &one, 1);
}

constexpr int RecipSlack = 4;  // how far le_recip may fall below the floor

uint32_t *le_alloc(word n) {
  return static_cast<uint32_t *>(calloc(static_cast<size_t>(n > 0 ? n : 1), 4));
}

// X (m + 2 digits) = floor(B^(2m) / P) - d for some 0 <= d <= RecipSlack,
// P of m digits with a non-zero top. Below 41 digits X is exact, by long
// division. Above, it is one Newton step from the reciprocal Xh of P's top
// h digits, X0 = Xh B^(m-h): with E = B^(m+h) - P Xh, X = X0 + Xh E / B^(2h).
// The step's exact value never exceeds B^(2m) / P and lies below it by far
// less than a unit; E is taken to its top digits and the product truncated,
// which loses at most two units, and when E is negative (X0 too large) the
// truncations round the correction's magnitude down, so two more units come
// off to stay below.
bool le_recip(const uint32_t *P, word m, uint32_t *X) {
  memset(X, 0, static_cast<size_t>(m + 2) * 4);
  if (m <= 40) {  // long division of B^(2m) by P
    word nu = 2 * m + 1;
    uint32_t *u = le_alloc(nu), *v = le_alloc(m), *q = le_alloc(m + 2), *U = le_alloc(nu + 1),
             *V = le_alloc(m);
    bool ok = u && v && q && U && V;
    if (ok) {
      u[0] = 1;  // most significant first
      for (word i = 0; i < m; i++) v[i] = P[m - 1 - i];
      lrgint_divcore(u, v, q, nullptr, nu - m, m, U, V);
      for (word i = 0; i < m + 2; i++) X[i] = q[m + 1 - i];
    }
    free(u), free(v), free(q), free(U), free(V);
    return ok;
  }
  word h = m / 2 + 3;
  word nt = m + h + 2;  // digits of P Xh
  word t = h - 2;       // digits of E dropped
  uint32_t *Xh = le_alloc(h + 2), *T = le_alloc(nt), *E = le_alloc(nt), *C = le_alloc(h + 2 + nt);
  bool ok = Xh && T && E && C && le_recip(P + (m - h), h, Xh);
  if (ok) {
    lrgint_le_mul(P, m, Xh, h + 2, T);
    memset(E, 0, static_cast<size_t>(nt) * 4);
    E[m + h] = 1;  // B^(m+h)
    bool below = le_cmp(T, nt, E, nt) <= 0;
    if (below) {
      le_dec(E, nt, T, nt);
    } else {
      uint32_t one = 1;
      memcpy(E, T, static_cast<size_t>(nt) * 4);
      le_dec(E + (m + h), nt - (m + h), &one, 1);
    }
    for (word i = 0; i < h + 2; i++) X[i + (m - h)] = Xh[i];
    word ne = le_trim(E, nt);
    if (ne > t) {
      lrgint_le_mul(Xh, h + 2, E + t, ne - t, C);
      word nc = le_trim(C, h + 2 + ne - t);
      if (nc > h + 2) {
        if (below)
          le_inc(X, m + 2, C + (h + 2), nc - (h + 2));
        else
          le_dec(X, m + 2, C + (h + 2), nc - (h + 2));
      }
    }
    if (!below) {
      uint32_t two = 2;
      le_dec(X, m + 2, &two, 1);
    }
  }
  free(Xh), free(T), free(E), free(C);
  return ok;
}

}  // namespace

bool lrgint_le_barrett(const uint32_t *N, word n, const uint32_t *P, word m, const uint32_t *inv,
                       uint32_t *Q, uint32_t *R) {
  n = le_trim(N, n);
  word nq = n - m + 2;
  if (nq > 0) memset(Q, 0, static_cast<size_t>(nq) * 4);
  memcpy(R, N, static_cast<size_t>(n) * 4);
  if (n < m) return true;
  // q = floor(floor(N / B^(m-1)) inv / B^(m+1)) is at most two below the
  // quotient with the exact reciprocal, and RecipSlack more with one that
  // much below it; the rest is subtractions of P.
  word n1 = n - (m - 1);
  uint32_t *T = le_alloc(n1 + m + 2), *QP = le_alloc(n1 + 2 * m + 2);
  bool ok = T && QP;
  if (ok) {
    lrgint_le_mul(N + (m - 1), n1, inv, m + 2, T);
    word nt = le_trim(T, n1 + m + 2);
    word k = nt > m + 1 ? nt - (m + 1) : 0;  // k <= n1 + 1 = nq
    memcpy(Q, T + (m + 1), static_cast<size_t>(k) * 4);
    if (k > 0) lrgint_le_mul(Q, k, P, m, QP);
    ok = le_cmp(QP, k + m, R, n) <= 0;
    if (ok) le_dec(R, n, QP, k + m > n ? n : k + m);
    int steps = 0;
    while (ok && le_cmp(R, n, P, m) >= 0) {
      le_dec(R, n, P, m);
      le_step(Q, nq, 1);
      if (++steps > RecipSlack + 3) ok = false;
    }
  }
  free(T), free(QP);
  return ok;
}

bool lrgint_le_recip(const uint32_t *P, word m, uint32_t *X) { return le_recip(P, m, X); }

word lrgint_fast_decimal_min = 1200;
word lrgint_fast_fromtext_min = 6000;

namespace {

// --- Long digit texts -----------------------------------------------------------
//
// From lrgint_fast_fromtext_min characters on, a digit text is read by
// divide and conquer: leaves of LeafChunks chunks (a chunk being as many
// characters as fit below 2^32) are read by the plain loop, and neighbouring
// groups are joined level by level, high * radix^(chars of low) + low, with
// the powers made by squaring. The value is the same.

constexpr int LeafChunks = 32;

// The digits s..e as a little-endian number in le (capacity cap); answers
// its length.
word text_to_le(const char *s, const char *e, int radix, int per, uint32_t *le, word cap) {
  word len = 0;
  for (const char *c = s; c < e;) {
    uint64_t mult = 1, val = 0;
    for (int k = 0; k < per && c < e; k++, c++) {
      mult *= static_cast<uint64_t>(radix);
      val = val * static_cast<uint64_t>(radix) +
            static_cast<uint64_t>(char_value(static_cast<unsigned char>(*c)));
    }
    uint64_t carry = val;
    for (word i = 0; i < len; i++) {
      uint64_t t = le[i] * mult + carry;
      le[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry && len < cap) le[len++] = static_cast<uint32_t>(carry);
  }
  return len;
}

// Reads s..e (valid digits of radix) into the n digits d (most significant
// first, zero on entry); false when working space could not be had.
bool fast_fromtext(const char *s, const char *e, int radix, int per, uint32_t *d, word n) {
  const word leaf = static_cast<word>(per) * LeafChunks;  // characters of a leaf
  word chars = e - s;
  word groups = (chars + leaf - 1) / leaf;
  double bits_per_char = std::log2(static_cast<double>(radix));
  auto limbs_for = [&](word nchars) {
    return static_cast<word>(static_cast<double>(nchars) * bits_per_char / 32.0) + 2;
  };
  // Level 0: the leaves, right-aligned (group 0 is the last leaf of the text).
  word cap = limbs_for(leaf);
  uint32_t *cur = le_alloc(groups * cap);
  word *len = static_cast<word *>(calloc(static_cast<size_t>(groups), sizeof(word)));
  uint32_t *pw = le_alloc(cap);
  word npw = 0;
  bool ok = cur && len && pw;
  for (word g = 0; ok && g < groups; g++) {
    const char *ge = e - g * leaf, *gs = ge - leaf < s ? s : ge - leaf;
    len[g] = text_to_le(gs, ge, radix, per, cur + g * cap, cap);
  }
  if (ok) {  // radix^leaf
    pw[0] = 1, npw = 1;
    for (word k = 0; k < leaf; k++) {
      uint64_t c = 0;
      for (word i = 0; i < npw; i++) {
        c += static_cast<uint64_t>(pw[i]) * static_cast<uint64_t>(radix);
        pw[i] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      if (c) pw[npw++] = static_cast<uint32_t>(c);
    }
  }
  word lchars = leaf;  // characters of every group but the leftmost
  while (ok && groups > 1) {
    word ngroups = (groups + 1) / 2;
    word ncap = cap + npw + 1;
    uint32_t *next = le_alloc(ngroups * ncap);
    word *nlen = static_cast<word *>(calloc(static_cast<size_t>(ngroups), sizeof(word)));
    ok = next && nlen;
    for (word g = 0; ok && g < ngroups; g++) {
      uint32_t *dst = next + g * ncap;
      const uint32_t *lo = cur + 2 * g * cap;
      if (2 * g + 1 < groups && len[2 * g + 1] > 0) {
        const uint32_t *hi = cur + (2 * g + 1) * cap;
        lrgint_le_mul(hi, len[2 * g + 1], pw, npw, dst);  // len + npw <= ncap
        le_inc(dst, ncap, lo, len[2 * g]);
      } else {
        memcpy(dst, lo, static_cast<size_t>(len[2 * g]) * 4);
      }
      nlen[g] = le_trim(dst, ncap);
    }
    free(cur), free(len);
    cur = next, len = nlen, groups = ngroups, cap = ncap;
    lchars *= 2;
    if (ok && groups > 1) {  // the next power: radix^lchars
      uint32_t *sq = le_alloc(2 * npw);
      ok = sq != nullptr;
      if (ok) {
        lrgint_le_mul(pw, npw, pw, npw, sq);
        free(pw);
        pw = sq;
        npw = le_trim(sq, 2 * npw);
      }
    }
  }
  if (ok) {
    word k =
        len[0] < n ? len[0] : n;  // the estimate leaves room; a longer value keeps its low digits
    for (word i = 0; i < k; i++) d[n - 1 - i] = cur[i];
  }
  free(cur), free(len), free(pw);
  return ok;
}

// --- Decimal text of long numbers -------------------------------------------
//
// From lrgint_fast_decimal_min digits on, the decimal text is made by divide
// and conquer. The top power P_J = 10^(D_0 2^J) is the largest with at most
// half of N's digits; N is written in base P_J (a few chunks, by repeated
// division), and each chunk is split by P_j into a high and a low half,
// recursively, down to leaves below P_0 = 10^D_0, which take the
// nine-digits-per-pass loop. Each split is a Barrett division by P_j with
// its reciprocal (about floor(B^(2m) / P_j), B = 2^32, m the digits of P_j)
// made by Newton's iteration, so the conversion costs a few multiplications
// per level.

struct decimal_job {
  word levels;        // powers P_0 .. P_{levels-1}
  uint32_t *pow[64];  // P_j, little-endian
  word plen[64];      // its digits
  uint32_t *inv[64];  // floor(B^(2m) / P_j), m + 2 digits
};

// Writes the digits of the leaf N (n digits, N < P_0) backwards from end:
// exactly width digits, or all of them without leading zeros when top.
char *leaf_digits(const uint32_t *N, word n, word width, bool top, char *end) {
  uint32_t d[64];  // most significant first; N < 10^288 has at most 30 digits
  word k = le_trim(N, n);
  if (k > 64) return nullptr;
  for (word i = 0; i < k; i++) d[i] = N[k - 1 - i];
  char *p = end;
  word f = 0;
  while (k > 0) {
    uint64_t r = div_billion(d, f, k - 1);
    while (f < k - 1 && d[f] == 0) f++;
    bool last = f == k - 1 && d[f] == 0;
    for (int i = 0; i < 9 && (!last || !top || r != 0 || i == 0); i++) {
      *--p = static_cast<char>('0' + r % 10);
      r /= 10;
    }
    if (last) break;
  }
  if (k == 0 && top) *--p = '0';
  if (!top)
    while (end - p < width) *--p = '0';
  return p;
}

// N (n digits, N < P_{j+1}) backwards from end; answers the first character
// written, or null when malloc failed.
char *emit_decimal(decimal_job *job, const uint32_t *N, word n, word j, word width, bool top,
                   char *end) {
  n = le_trim(N, n);
  if (j < 0) return leaf_digits(N, n, width, top, end);
  const uint32_t *P = job->pow[j];
  word m = job->plen[j];
  word dj = LeafDecimal << j;    // digits of the low half
  if (le_cmp(N, n, P, m) < 0) {  // no high half
    if (top) return emit_decimal(job, N, n, j - 1, 0, true, end);
    char *p = emit_decimal(job, N, n, j - 1, dj, false, end);
    if (!p) return nullptr;
    while (end - p < width) *--p = '0';
    return p;
  }
  word nq = n - m + 2;
  uint32_t *Q = le_alloc(nq), *R = le_alloc(n);
  char *result = nullptr;
  if (Q && R && lrgint_le_barrett(N, n, P, m, job->inv[j], Q, R)) {
    char *lo = emit_decimal(job, R, n, j - 1, dj, false, end);
    if (lo) result = emit_decimal(job, Q, nq, j - 1, width - dj, top, end - dj);
  }
  free(Q), free(R);
  return result;
}

// Q (n - m + 1 digits) and R (m digits) of N (n digits) by P (m digits),
// m digits at a time from the top, each step a Barrett division of (the
// running remainder, the next digits) by P with its reciprocal inv.
bool divide_by_chunks(const uint32_t *N, word n, const uint32_t *P, word m, const uint32_t *inv,
                      uint32_t *Q, uint32_t *R) {
  uint32_t *cur = le_alloc(2 * m), *Qc = le_alloc(m + 2), *Rc = le_alloc(2 * m);
  bool ok = cur && Qc && Rc;
  word len = n % m ? n % m : m;
  word pos = n - len;
  word nq = n - m + 1;
  if (ok) memset(Q, 0, static_cast<size_t>(nq) * 4);
  while (ok) {
    memcpy(cur, N + pos, static_cast<size_t>(len) * 4);
    memcpy(cur + len, Rc, static_cast<size_t>(m) * 4);  // the remainder so far, zero at first
    ok = lrgint_le_barrett(cur, len + m, P, m, inv, Qc, Rc);
    for (word i = 0; ok && i < m + 2; i++) {
      if (i < len && pos + i < nq)
        Q[pos + i] = Qc[i];
      else if (Qc[i] != 0)
        ok = false;  // cannot happen: each quotient is below B^len
    }
    if (pos == 0) break;
    pos -= m;
    len = m;
  }
  if (ok) memcpy(R, Rc, static_cast<size_t>(m) * 4);
  free(cur), free(Qc), free(Rc);
  return ok;
}

// N (n digits) in base P_J, J the highest level: each chunk below the top
// one is written with the full width of its level, the top one without
// leading zeros.
char *emit_chunks(decimal_job *job, const uint32_t *N, word n, char *end) {
  word J = job->levels - 1;
  const uint32_t *P = job->pow[J];
  word m = job->plen[J];
  word dj = LeafDecimal << J;  // decimal digits below P_J
  uint32_t *cur = le_alloc(n), *Q = le_alloc(n), *R = le_alloc(m);
  char *p = end;
  bool ok = cur && Q && R;
  if (ok) memcpy(cur, N, static_cast<size_t>(n) * 4);
  while (ok && le_cmp(cur, n, P, m) >= 0) {
    n = le_trim(cur, n);
    ok = divide_by_chunks(cur, n, P, m, job->inv[J], Q, R) &&
         (p = emit_decimal(job, R, m, J - 1, dj, false, p)) != nullptr;
    if (ok) {
      n = n - m + 1;
      memcpy(cur, Q, static_cast<size_t>(n) * 4);
    }
  }
  if (ok) p = emit_decimal(job, cur, n, J - 1, 0, true, p);
  free(cur), free(Q), free(R);
  return ok ? p : nullptr;
}

// The decimal text of the k digits d (most significant first) backwards
// from end; null when working space could not be had.
char *fast_decimal(const uint32_t *d, word k, char *end) {
  decimal_job job;
  memset(&job, 0, sizeof job);
  uint32_t *N = le_alloc(k);
  char *result = nullptr;
  bool ok = N != nullptr;
  if (ok) {
    for (word i = 0; i < k; i++) N[i] = d[k - 1 - i];
    // P_0 = 10^288, by multiplications with 10^9.
    uint32_t *p0 = le_alloc(32);
    ok = p0 != nullptr;
    if (ok) {
      p0[0] = 1;
      word n0 = 1;
      for (int g = 0; g < LeafGroups; g++) {
        uint64_t c = 0;
        for (word i = 0; i < n0; i++) {
          c += static_cast<uint64_t>(p0[i]) * 1000000000u;
          p0[i] = static_cast<uint32_t>(c);
          c >>= 32;
        }
        if (c) p0[n0++] = static_cast<uint32_t>(c);
      }
      job.pow[0] = p0, job.plen[0] = n0, job.levels = 1;
    }
    // Squares while the next power has at most half of N's digits: N then
    // has a few digits in base P_J, each of them split in halves below.
    while (ok && 4 * job.plen[job.levels - 1] <= k + 2 && job.levels < 63) {
      word m = job.plen[job.levels - 1];
      uint32_t *sq = le_alloc(2 * m);
      if (!sq) {
        ok = false;
        break;
      }
      lrgint_le_mul(job.pow[job.levels - 1], m, job.pow[job.levels - 1], m, sq);
      job.pow[job.levels] = sq;
      job.plen[job.levels] = le_trim(sq, 2 * m);
      job.levels++;
    }
    for (word j = 0; ok && j < job.levels; j++) {
      job.inv[j] = le_alloc(job.plen[j] + 2);
      ok = job.inv[j] && le_recip(job.pow[j], job.plen[j], job.inv[j]);
    }
    if (ok) result = emit_chunks(&job, N, k, end);
  }
  for (word j = 0; j < 64; j++) free(job.pow[j]), free(job.inv[j]);
  free(N);
  return result;
}

}  // namespace

extern "C" {

void lrgint_normalize(b_lrgint *b, dptr dx) {
  uint32_t *d = b->digit_words;
  word f = b->first_digit;
  const word l = b->last_digit;
  while (f < l && d[f] == 0) f++;
  b->first_digit = f;
  if (f == l) {
    word v = static_cast<word>(d[l]);
    *dx = mk_int(b->negative ? -v : v);
    return;
  }
  if (l - f + 1 == 2) {
    int c = d[f] != most_negative_mag[0]   ? (d[f] < most_negative_mag[0] ? -1 : 1)
            : d[l] != most_negative_mag[1] ? (d[l] < most_negative_mag[1] ? -1 : 1)
                                           : 0;
    if (c < 0 || (c == 0 && b->negative)) {
      // Accumulated as a negative number, so -2^63 needs no special case.
      word acc = -static_cast<word>(d[f]);
      acc = acc * static_cast<word>(4294967296LL) - static_cast<word>(d[l]);
      *dx = mk_int(b->negative ? acc : -acc);
      return;
    }
  }
  *dx = mk_blk(D_Lrgint, reinterpret_cast<union block *>(b));
}

void lrgint_temp(word n, b_lrgint *tmp) {
  uword m = n < 0 ? uword(0) - static_cast<uword>(n) : static_cast<uword>(n);
  uint32_t *d = tmp->digit_words;
  tmp->title = T_Lrgint;
  tmp->bsize = sizeof(lrgint_tempblk);
  tmp->last_digit = 1;
  d[1] = static_cast<uint32_t>(m);
  if (m >> 32) {
    d[0] = static_cast<uint32_t>(m >> 32);
    tmp->first_digit = 0;
  } else {
    tmp->first_digit = 1;
  }
  tmp->negative = n < 0;
}

int lrgint_copy(dptr da, dptr dx) {
  tended<1> t;
  t[0] = *da;
  word k = lrgint_ndigits(lrgint_blk(*da));
  b_lrgint *r = alloc(static_cast<uword>(k));
  if (!r) return RC_ERROR;
  b_lrgint *a = lrgint_blk(t[0]);
  memcpy(r->digit_words, lrgint_digits(a), static_cast<size_t>(k) * 4);
  r->negative = a->negative;
  lrgint_normalize(r, dx);
  return RC_OK;
}

int lrgint_toreal(dptr da, double *out) {
  // Rounded once, to nearest: the top 64 bits, with any lower non-zero bit
  // kept in the last of them (it lies below the rounding position), then
  // scaled exactly.
  b_lrgint *a = lrgint_blk(*da);
  const uint32_t *d = lrgint_digits(a);
  word k = lrgint_ndigits(a);
  while (k > 1 && d[0] == 0) d++, k--;
  double sum;
  if (k <= 2) {
    sum = static_cast<double>(k == 1 ? uint64_t{d[0]} : (uint64_t{d[0]} << 32) | d[1]);
  } else if (k > 40) {  // at least 2^1248
    return 0;
  } else {
    int top = 32 - __builtin_clz(d[0]);  // bits of the first digit
    unsigned __int128 w = (static_cast<unsigned __int128>(d[0]) << 64) |
                          (static_cast<unsigned __int128>(d[1]) << 32) | d[2];
    uint64_t m = static_cast<uint64_t>(w >> top);
    bool rest = (w & ((static_cast<unsigned __int128>(1) << top) - 1)) != 0;
    for (word i = 3; i < k && !rest; i++) rest = d[i] != 0;
    sum =
        std::ldexp(static_cast<double>(m | (rest ? 1u : 0u)), static_cast<int>(32 * (k - 3)) + top);
  }
  if (std::isinf(sum)) return 0;
  *out = a->negative ? -sum : sum;
  return 1;
}

int lrgint_fromreal(dptr dr, dptr dx) {
  double x = dr->vword.realval;
  if (!std::isfinite(x)) return RC_NOCNV;  // no integer has that value
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
    *dx = mk_int(static_cast<int64_t>(x));  // within the word range: no block
    return RC_OK;
  }
  double a = std::fabs(x);
  word n = static_cast<word>(std::log(a) / Ln2To32 + 0.99);
  if (n > 0) {
    word pairs = n;
    if (pairs & 1) a *= Pow2M32, pairs--;
    for (; pairs > 0; pairs -= 2) a *= Pow2M32 * Pow2M32;
  }
  if (a >= 1.0) n++, a *= Pow2M32;
  b_lrgint *r = alloc(static_cast<uword>(n));
  if (!r) return RC_ERROR;
  for (word i = 0; i < n; i++) {
    double t = a * Pow2P32;
    int64_t d = static_cast<int64_t>(t);
    r->digit_words[i] = static_cast<uint32_t>(d);
    a = t - static_cast<double>(d);
  }
  r->negative = x < 0;
  lrgint_normalize(r, dx);
  return RC_OK;
}

int lrgint_fromradix(int sign, int radix, const char *s, const char *end, vword_u *out) {
  // The radix is checked before its logarithm is taken: a negative radix
  // has none.
  if (radix < 2 || radix > 36) return RC_NOCNV;
  word n = static_cast<word>(
      static_cast<double>(end - s) * std::log(static_cast<double>(radix)) / Ln2To32 + 1.01);
  b_lrgint *b = alloc(static_cast<uword>(n));
  if (!b) return RC_ERROR;
  uint32_t *d = b->digit_words;
  memset(d, 0, static_cast<size_t>(n) * 4);

  // The digits run up to the first character that is no letter or digit;
  // only white space may follow them.
  const char *p = s;
  while (p < end && char_value(static_cast<unsigned char>(*p)) >= 0) {
    if (char_value(static_cast<unsigned char>(*p)) >= radix) return RC_NOCNV;
    p++;
  }
  for (const char *q = p; q < end; q++)
    if (!is_blank(static_cast<unsigned char>(*q))) return RC_NOCNV;

  // Several digits at a time: the number is multiplied by radix^k and the k
  // digits' value added, over the digits in use only. This is the same
  // number as one digit per pass over the whole block.
  int per = 1;
  uint64_t big = static_cast<uint64_t>(radix);
  while (big * static_cast<uint64_t>(radix) < (uint64_t(1) << 32))
    big *= static_cast<uint64_t>(radix), per++;
  word top = n - 1;  // every digit above top is zero
  const char *c = s;
  if (p - s >= lrgint_fast_fromtext_min && fast_fromtext(s, p, radix, per, d, n)) c = p;
  while (c < p) {
    uint64_t mult = 1, val = 0;
    for (int k = 0; k < per && c < p; k++, c++) {
      mult *= static_cast<uint64_t>(radix);
      val = val * static_cast<uint64_t>(radix) +
            static_cast<uint64_t>(char_value(static_cast<unsigned char>(*c)));
    }
    uint64_t carry = val;
    for (word i = n - 1; i >= top; i--) {
      uint64_t t = d[i] * mult + carry;
      d[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry && top > 0) d[--top] = static_cast<uint32_t>(carry);
  }
  b->negative = sign == '-';
  descrip v;
  lrgint_normalize(b, &v);
  *out = v.vword;
  return is_integer(v) ? T_Integer : T_Lrgint;
}

void lrgint_tostring(dptr da, dptr dx) {
  tended<2> t;
  t[0] = *da;
  word k = lrgint_ndigits(lrgint_blk(*da));
  int neg = lrgint_blk(*da)->negative;
  b_lrgint *s = alloc(static_cast<uword>(k));
  if (!s) fatalerr(0, nullptr);
  t.tend_ptr(1, reinterpret_cast<union block *>(s));
  word len = static_cast<word>(static_cast<double>(k) * Ln2To32 / Ln10 + 1.01) + neg;
  char *buf = rt().new_string(nullptr, len);
  if (!buf) fatalerr(0, nullptr);
  s = &t.ptr(1)->lrgint;
  uint32_t *d = s->digit_words;
  memcpy(d, lrgint_digits(lrgint_blk(t[0])), static_cast<size_t>(k) * 4);

  char *p = k >= lrgint_fast_decimal_min ? fast_decimal(d, k, buf + len) : nullptr;
  if (p) {
    if (neg) *--p = '-';
    *dx = mk_str(p, buf + len - p);
    return;
  }
  p = buf + len;
  word f = 0;
  const word l = k - 1;
  for (;;) {
    uint64_t r = div_billion(d, f, l);
    while (f < l && d[f] == 0) f++;
    if (f == l && d[l] == 0) {
      do {
        *--p = static_cast<char>('0' + r % 10);
        r /= 10;
      } while (r != 0);
      break;
    }
    for (int i = 0; i < 9; i++) {
      *--p = static_cast<char>('0' + r % 10);
      r /= 10;
    }
  }
  if (neg) *--p = '-';
  *dx = mk_str(p, buf + len - p);
}

void lrgint_print(FILE *f, uint32_t *d, word n) {
  // The groups of nine decimal digits, least significant first; written
  // iteratively, so a long number cannot exhaust the native stack.
  uint32_t local[32];
  word cap = n + n / 8 + 2;
  uint32_t *groups =
      cap <= 32 ? local : static_cast<uint32_t *>(malloc(static_cast<size_t>(cap) * 4));
  if (!groups) {  // no room for the groups: one group per native frame
    uint64_t r = div_billion(d, 0, n - 1);
    word s = 0;
    while (s < n - 1 && d[s] == 0) s++;
    if (d[s] != 0) {
      lrgint_print(f, d + s, n - s);
      fprintf(f, "%0*lu", 9, static_cast<unsigned long>(r));
    } else {
      fprintf(f, "%lu", static_cast<unsigned long>(r));
    }
    return;
  }
  word g = 0, s = 0;
  for (;;) {
    groups[g++] = static_cast<uint32_t>(div_billion(d, s, n - 1));
    while (s < n - 1 && d[s] == 0) s++;
    if (d[s] == 0) break;
  }
  fprintf(f, "%lu", static_cast<unsigned long>(groups[--g]));
  while (g > 0) fprintf(f, "%0*lu", 9, static_cast<unsigned long>(groups[--g]));
  if (groups != local) free(groups);
}

void lrgint_image(FILE *f, dptr da) {
  b_lrgint *a = lrgint_blk(*da);
  word k = a->last_digit - a->first_digit;
  uint32_t top = a->digit_words[a->first_digit];
  double lntop = top ? std::log(static_cast<double>(top)) : 0.0;
  word est = static_cast<word>(32.0 * static_cast<double>(k) * 0.3010299956639812 +
                               lntop * 0.4342944819032518 + 0.5);
  if (est > 29) {
    fprintf(f, "integer(~10^%ld)", static_cast<long>(est));
    return;
  }
  tended<1> t;
  t[0] = *da;
  b_lrgint *s = alloc(static_cast<uword>(k + 1));
  if (!s) fatalerr(0, nullptr);
  a = lrgint_blk(t[0]);
  memcpy(s->digit_words, lrgint_digits(a), static_cast<size_t>(k + 1) * 4);
  if (a->negative) putc('-', f);
  lrgint_print(f, s->digit_words, k + 1);
}

}  // extern "C"
