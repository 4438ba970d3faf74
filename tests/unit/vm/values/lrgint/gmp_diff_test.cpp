// Differential tests of the large-integer routines against GMP: text round
// trips, and many random operands of every operation (mixed signs, all-ones
// digits, values at the 64-bit boundary), each result checked for value and
// canonical form. Built only when VELMAR_HAVE_GMP is defined (link -lgmp).
//
// VELMAR_LRGINT_CASES sets the number of random cases per operation
// (default 100000; 5000 under AddressSanitizer).
#ifdef VELMAR_HAVE_GMP
#include <gmp.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/unit/vm/values/lrgint/lrgint_fixture.h"

using namespace lrgfx;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Lets the tests with long operands shorten their loops where the address checks make them slow.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

long cases() {
  // Read again on each call. atol turns text without a leading number into 0, and loops bounded by
  // cases() then run no rounds.
  const char *e = getenv("VELMAR_LRGINT_CASES");
  if (e && *e) return atol(e);
#if defined(__SANITIZE_ADDRESS__)
  return 5000;
#else
  return 100000;
#endif
}

// A xorshift generator with a fixed nonzero seed, so a failing operand comes up again in the next
// run. The state cannot reach 0, where it would stay. The test framework builds a new fixture
// object for each test, so every test starts from this seed whatever ran before it.
struct rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must not be 0. The result runs from 0 to n - 1.
  uint64_t below(uint64_t n) { return next() % n; }
};

// Owns one GMP number for the length of a scope, so a test that returns early on a failed
// assertion still releases it.
struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  ~Z() { mpz_clear(v); }
  // A copy would share the limbs, and both destructors would then clear them.
  Z(const Z &) = delete;
};

void to_mpz(const descrip &d, mpz_t out) {
  if (is_integer(d)) {
    int64_t i = d.vword.integr;
    // The magnitude is formed in unsigned arithmetic because -INT64_MIN overflows: 0 - 2^63 wraps
    // to 2^63, the right value.
    uint64_t m = i < 0 ? uint64_t(0) - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    mpz_import(out, 1, 1, 8, 0, 0, &m);
    if (i < 0) mpz_neg(out, out);
    return;
  }
  b_lrgint *b = lrgint_blk(d);
  // Digits go over as 4-byte units with the most significant first (the 1 after the count), in the
  // machine's own byte order. The sign is kept apart from them and applied afterwards.
  mpz_import(out, static_cast<size_t>(lrgint_ndigits(b)), 1, 4, 0, 0, lrgint_digits(b));
  if (b->negative) mpz_neg(out, out);
}

// Builds the canonical form itself: a value that fits a word must become a word, since the
// routines may rely on it. The fit test uses long, which has to be 64 bits wide here.
descrip from_mpz(const mpz_t z) {
  if (mpz_fits_slong_p(z)) return mk_int(mpz_get_si(z));
  // Rounds the bit count up to whole digits: 2^64 has 65 bits and needs 3.
  size_t n = (mpz_sizeinbase(z, 2) + 31) / 32;
  std::vector<uint32_t> d(n);
  size_t cnt = 0;
  // The export writes the magnitude alone, so the sign is passed to make separately.
  mpz_export(d.data(), &cnt, 1, 4, 0, 0, z);
  d.resize(cnt);
  return make(d, mpz_sgn(z) < 0);
}

// A random operand: small words, boundary words, and multi-digit values
// with random, all-ones, all-zero and top-bit digits, in both signs.
void random_operand(rng &r, mpz_t out, int maxdigits) {
  static const int64_t edges[] = {0,
                                  1,
                                  -1,
                                  2,
                                  -2,
                                  INT64_MAX,
                                  INT64_MIN,
                                  INT64_MAX - 1,
                                  INT64_MIN + 1,
                                  4294967295LL,
                                  -4294967295LL,
                                  4294967296LL,
                                  -4294967296LL,
                                  2147483648LL,
                                  -2147483648LL,
                                  3,
                                  10,
                                  -10};
  // One case in ten takes an edge word, one a value near a power of two and one a word of random
  // length; the other seven build digits.
  uint64_t kind = r.below(10);
  if (kind == 0) {
    int64_t e = edges[r.below(sizeof edges / sizeof edges[0])];
    mpz_set_si(out, e);
    return;
  }
  if (kind == 1) {  // 2^k + small, for k near 32, 63, 64, 96
    static const int ks[] = {31, 32, 33, 62, 63, 64, 65, 95, 96, 97, 127, 128};
    mpz_set_ui(out, 1);
    mpz_mul_2exp(out, out, ks[r.below(12)]);
    mpz_add_ui(out, out, r.below(3));
    // Together with the line before, the offset from 2^k lies between -2 and +2, which puts values
    // on both sides of a digit or word border. The smallest k is 31, so the value stays positive
    // until the sign is chosen.
    if (r.below(2)) mpz_sub_ui(out, out, 2);
    if (r.below(2)) mpz_neg(out, out);
    return;
  }
  if (kind == 2) {
    // Shifting by 0 to 63 bits spreads the lengths evenly. Only an unshifted draw can have the top
    // bit set and so be negative.
    int64_t w = static_cast<int64_t>(r.next() >> r.below(64));
    mpz_set_si(out, w);
    return;
  }
  int n = 1 + static_cast<int>(r.below(static_cast<uint64_t>(maxdigits)));
  std::vector<uint32_t> d(static_cast<size_t>(n));
  // One style serves the whole number, so long runs of ones or zeros do occur. Those runs drive
  // carries, borrows and quotient estimates. Styles 4 and 5 both fall to the plain random digits.
  uint64_t style = r.below(6);
  for (auto &x : d) {
    switch (style) {
      case 0: x = 0xffffffffu; break;
      case 1: x = r.below(4) ? 0xffffffffu : static_cast<uint32_t>(r.next()); break;
      case 2: x = r.below(3) ? 0 : static_cast<uint32_t>(r.next()); break;
      case 3: x = r.below(2) ? 0x80000000u : 0; break;
      default: x = static_cast<uint32_t>(r.next()); break;
    }
  }
  // A zero leading digit would make the number shorter than the chosen n.
  if (d[0] == 0) d[0] = 1;
  mpz_import(out, d.size(), 1, 4, 0, 0, d.data());
  if (r.below(2)) mpz_neg(out, out);
}

// The shared path of these tests: an operand is drawn as a GMP number, from_mpz turns it into a
// descriptor, the routine and its GMP counterpart both run, and expect_value compares the two. It
// records a failure without leaving the test, so the loops ask HasFailure and stop after the first
// bad case instead of reporting thousands.
class LrgintGmp : public Fixture {
 public:
  rng r;
  // Checks that v is canonical and equals want.
  void expect_value(const descrip &v, const mpz_t want, const char *what, const mpz_t a,
                    const mpz_t b) {
    Z got;
    // The form is checked before the conversion, and a value that is not canonical is reported
    // without being read as a number.
    bool ok = canonical(v);
    if (ok) to_mpz(v, got.v);
    if (!ok || mpz_cmp(got.v, want) != 0) {
      // With a null buffer GMP allocates the text itself, so the three strings have to be freed
      // below.
      char *sa = mpz_get_str(nullptr, 10, a), *sb = mpz_get_str(nullptr, 10, b),
           *sw = mpz_get_str(nullptr, 10, want);
      ADD_FAILURE() << what << "(" << sa << ", " << sb << ") want " << sw
                    << (ok ? "" : " (not canonical)");
      free(sa), free(sb), free(sw);
    }
  }
};

TEST_F(LrgintGmp, TextRoundTrips) {
  // Every length up to 60 digits, then steps of 7 and later 97, to keep the long end affordable.
  for (int len = 1; len <= 4000; len += (len < 60 ? 1 : len < 400 ? 7 : 97)) {
    for (int rep = 0; rep < 3; rep++) {
      std::string s;
      if (r.below(2)) s += '-';
      // A first digit from 1 to 9 keeps out leading zeros and minus zero, so the printed text must
      // equal the input exactly.
      s += static_cast<char>('1' + r.below(9));
      // The second of the three rounds uses nines throughout, after the first digit.
      for (int i = 1; i < len; i++) s += static_cast<char>('0' + (rep == 1 ? 9 : r.below(10)));
      Z want;
      mpz_set_str(want.v, s.c_str(), 10);
      descrip v = num(s);
      Z got;
      ASSERT_TRUE(canonical(v)) << s;
      to_mpz(v, got.v);
      ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << s;
      ASSERT_EQ(text(v), s);
    }
  }
}

TEST_F(LrgintGmp, LongDecimalTexts) {
  // Long numbers take the divide-and-conquer conversion: random digits,
  // all-ones digits, powers of ten and their neighbours (long runs of 0 and 9
  // across the split points), in both signs. At the default threshold, then
  // at a low one so that every split level is exercised on shorter numbers.
  Z a, t;
  // The threshold is a global shared with the other tests. The destructor puts it back even when
  // an assertion leaves the test early.
  struct restore {
    word saved = lrgint_fast_decimal_min;
    ~restore() { lrgint_fast_decimal_min = saved; }
  } keep;
  for (word low : {word(100), word(40)}) {
    lrgint_fast_decimal_min = low;
    // Lengths grow by a quarter each time (300, 375, 468), so they fall on many different split
    // points.
    for (int len = 300; len < (Sanitized ? 6000 : 20000); len = len * 5 / 4) {
      std::string s = "-";
      for (int i = 0; i < len; i++)
        s += static_cast<char>('0' + (i ? r.below(10) : 1 + r.below(9)));
      ASSERT_EQ(text(num(s)), s) << len;
      std::string nines(static_cast<size_t>(len), '9');
      ASSERT_EQ(text(num(nines)), nines) << len;
    }
  }
  // The cases below run at the saved threshold; the two low ones are done.
  lrgint_fast_decimal_min = keep.saved;
  auto check = [&](const mpz_t v) {
    descrip d = from_mpz(v);
    char *want = mpz_get_str(nullptr, 10, v);
    std::string got = text(d);
    bool same = got == want;
    free(want);
    return same;
  };
  // The sizes ascend, so the break under the address checks drops all the longer ones.
  for (long limbs : {1199L, 1200L, 1201L, 1500L, 2400L, 4097L, 9000L, 20000L}) {
    if (Sanitized && limbs > 5000) break;
    std::vector<uint32_t> d(static_cast<size_t>(limbs));
    for (auto &x : d) x = static_cast<uint32_t>(r.next());
    d[0] |= 1;
    mpz_import(a.v, d.size(), 1, 4, 0, 0, d.data());
    ASSERT_TRUE(check(a.v)) << limbs;
    mpz_neg(a.v, a.v);
    ASSERT_TRUE(check(a.v)) << limbs;
    for (auto &x : d) x = 0xffffffffu;
    mpz_import(a.v, d.size(), 1, 4, 0, 0, d.data());
    ASSERT_TRUE(check(a.v)) << limbs;
  }
  // 10^e is a one followed by zeros and 10^e - 1 is all nines. Each half of a split must then keep
  // its leading zeros, or digits go missing in the middle of the text.
  for (unsigned long e : {11600ul, 11616ul, 18432ul, 36864ul, 36865ul, 73728ul, 100000ul}) {
    if (Sanitized && e > 40000) break;
    mpz_ui_pow_ui(t.v, 10, e);
    ASSERT_TRUE(check(t.v)) << e;
    mpz_sub_ui(a.v, t.v, 1);
    ASSERT_TRUE(check(a.v)) << e;
    mpz_add_ui(a.v, t.v, 1);
    ASSERT_TRUE(check(a.v)) << e;
    // 10^e + 10^(e/2) - 1: a run of nines below a one.
    mpz_ui_pow_ui(a.v, 10, e / 2);
    // t still holds 10^e, so with e = 36864 the text is a one, 18432 zeros and 18432 nines.
    mpz_add(a.v, a.v, t.v);
    mpz_sub_ui(a.v, a.v, 1);
    ASSERT_TRUE(check(a.v)) << e;
    mpz_neg(a.v, a.v);
    ASSERT_TRUE(check(a.v)) << e;
  }
  // Powers of two have a single one bit in binary but no regular pattern in decimal.
  for (unsigned long e : {38400ul, 38401ul, 65536ul, 131071ul}) {
    mpz_set_ui(a.v, 1);
    mpz_mul_2exp(a.v, a.v, e);
    ASSERT_TRUE(check(a.v)) << e;
  }
}

TEST_F(LrgintGmp, LongDigitTexts) {
  // Long texts are read by divide and conquer: at the default threshold and
  // at a low one, in several radixes, with runs of the top digit.
  struct restore {
    // Restores the global threshold on each way out of the test.
    word saved = lrgint_fast_fromtext_min;
    ~restore() { lrgint_fast_fromtext_min = saved; }
  } keep;
  Z want;
  const char *alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (word threshold : {keep.saved, word(100)}) {
    lrgint_fast_fromtext_min = threshold;
    for (int radix : {2, 3, 7, 10, 16, 36})
      for (int len : {99, 100, 101, 577, 1000, 4097, 6000, 13001, Sanitized ? 14000 : 40000}) {
        std::string t;
        for (int i = 0; i < len; i++) {
          // One digit in eight is forced to the top digit of the radix, and the rest are random.
          int v = static_cast<int>(r.below(8) ? r.below(static_cast<uint64_t>(radix))
                                              : static_cast<uint64_t>(radix - 1));
          t += alphabet[v];
        }
        // Keeps the text at its full number of significant digits.
        if (t[0] == '0') t[0] = '1';
        mpz_set_str(want.v, t.c_str(), radix);
        vword_u w;
        // The sign is an argument of its own and the text holds digits only. That is why the
        // expected value is negated below, before the comparison.
        int rc = lrgint_fromradix('-', radix, t.c_str(), t.c_str() + t.size(), &w);
        ASSERT_TRUE(rc == T_Integer || rc == T_Lrgint);
        descrip v;
        // The routine fills in the vword alone and returns the type code, so the caller has to
        // choose the matching dword.
        v.dword = rc == T_Integer ? D_Integer : D_Lrgint;
        v.vword = w;
        mpz_neg(want.v, want.v);
        // A conversion has no second operand, so the expected value fills both places in the
        // failure message.
        expect_value(v, want.v, "fromradix", want.v, want.v);
        if (HasFailure()) return;
      }
  }
}

TEST_F(LrgintGmp, RadixTexts) {
  for (long i = 0; i < cases() / 20; i++) {
    // 2 to 36, the range that the digits and one alphabet can express.
    int radix = 2 + static_cast<int>(r.below(35));
    Z a;
    random_operand(r, a.v, 12);
    char *s = mpz_get_str(nullptr, radix, a.v);
    std::string t = s;
    free(s);
    // Letters must be read in either case, so half of the texts are changed to capitals.
    if (r.below(2))
      for (auto &c : t) c = static_cast<char>(toupper(c));
    int sign = '+';
    const char *p = t.c_str();
    // GMP writes the minus sign into the text, while lrgint_fromradix takes it separately.
    if (*p == '-') sign = '-', p++;
    vword_u w;
    int rc = lrgint_fromradix(sign, radix, p, t.c_str() + t.size(), &w);
    ASSERT_TRUE(rc == T_Integer || rc == T_Lrgint) << t;
    descrip v;
    v.dword = rc == T_Integer ? D_Integer : D_Lrgint;
    v.vword = w;
    expect_value(v, a.v, "fromradix", a.v, a.v);
  }
}

typedef int (*binop)(dptr, dptr, dptr);

// Runs one routine and its GMP counterpart over n random pairs. ref has the signature of functions
// like mpz_add, which can be passed directly. A failed assertion leaves just this helper, so a
// test with several calls goes on to the next one, which stops after one round because HasFailure
// stays true.
void run_binary(LrgintGmp *t, rng &r, binop op, void (*ref)(mpz_t, const mpz_t, const mpz_t),
                const char *name, int maxdigits, bool nonzero_b, long n) {
  Z a, b, want;
  for (long i = 0; i < n; i++) {
    random_operand(r, a.v, maxdigits);
    random_operand(r, b.v, maxdigits);
    // A zero divisor is replaced, so the division rows always have a defined result.
    if (nonzero_b && mpz_sgn(b.v) == 0) mpz_set_si(b.v, -3);
    descrip da = from_mpz(a.v), db = from_mpz(b.v), dx;
    ASSERT_EQ(op(&da, &db, &dx), RC_OK) << name;
    ref(want.v, a.v, b.v);
    t->expect_value(dx, want.v, name, a.v, b.v);
    if (t->HasFailure()) return;
  }
}

TEST_F(LrgintGmp, AddSubMul) {
  run_binary(this, r, lrgint_add, mpz_add, "add", 8, false, cases());
  run_binary(this, r, lrgint_sub, mpz_sub, "sub", 8, false, cases());
  run_binary(this, r, lrgint_mul, mpz_mul, "mul", 8, false, cases());
}

TEST_F(LrgintGmp, DivMod) {
  // The tdiv functions truncate toward zero and give the remainder the sign of the dividend, the
  // same rule that lrgint_div and lrgint_mod follow.
  run_binary(this, r, lrgint_div, mpz_tdiv_q, "div", 10, true, cases());
  run_binary(this, r, lrgint_mod, mpz_tdiv_r, "mod", 10, true, cases());
}

TEST_F(LrgintGmp, Bitwise) {
  // GMP also treats negative numbers as endless two's complement here, so its results compare
  // directly.
  run_binary(this, r, lrgint_and, mpz_and, "and", 6, false, cases());
  run_binary(this, r, lrgint_or, mpz_ior, "or", 6, false, cases());
  run_binary(this, r, lrgint_xor, mpz_xor, "xor", 6, false, cases());
}

TEST_F(LrgintGmp, LongOperandsAcrossTheKaratsubaThreshold) {
  // The added 20 keeps some long cases even when the number of cases is set very low.
  long n = cases() / 100 + 20;
  run_binary(this, r, lrgint_mul, mpz_mul, "mul", 400, false, n);
  run_binary(this, r, lrgint_div, mpz_tdiv_q, "div", 200, true, n);
  run_binary(this, r, lrgint_mod, mpz_tdiv_r, "mod", 200, true, n);
  // Unbalanced and exact sizes around the threshold.
  Z a, b, want;
  for (int na : {47, 48, 49, 95, 96, 97, 150, 301, 1000})
    for (int nb : {47, 48, 49, 96, 200, 1000}) {
      std::vector<uint32_t> x(static_cast<size_t>(na)), y(static_cast<size_t>(nb));
      for (auto &d : x) d = r.below(3) ? static_cast<uint32_t>(r.next()) : 0xffffffffu;
      for (auto &d : y) d = r.below(3) ? static_cast<uint32_t>(r.next()) : 0xffffffffu;
      // A nonzero leading digit keeps the intended length, which matters for sizes like 47, 48 and
      // 49.
      x[0] |= 1, y[0] |= 1;
      mpz_import(a.v, x.size(), 1, 4, 0, 0, x.data());
      mpz_import(b.v, y.size(), 1, 4, 0, 0, y.data());
      // y is made negative here, and the GMP copy is negated in the next line to match.
      descrip da = make(x, false), db = make(y, true), dx;
      mpz_neg(b.v, b.v);
      ASSERT_EQ(lrgint_mul(&da, &db, &dx), RC_OK);
      mpz_mul(want.v, a.v, b.v);
      expect_value(dx, want.v, "mul", a.v, b.v);
    }
}

TEST_F(LrgintGmp, ProductsByTransforms) {
  // The transforms take over from 50 digits here (the threshold is lowered
  // for the test): balanced, unbalanced (cut into pieces) and square
  // products, digits all ones (the largest coefficients) or random, and
  // two long ones at the usual threshold.
  struct restore {
    // Puts the global threshold back however the test ends.
    word saved = lrgint_ntt_mul_min;
    ~restore() { lrgint_ntt_mul_min = saved; }
  } keep;
  lrgint_ntt_mul_min = 50;
  Z a, b, want;
  // Style 1 gives all ones, style 2 a random mix of all-ones and zero digits, and the others
  // random digits.
  auto digits = [&](long n, int style) {
    std::vector<uint32_t> d(static_cast<size_t>(n));
    for (auto &x : d)
      x = style == 1   ? 0xffffffffu
          : style == 2 ? (r.below(2) ? 0xffffffffu : 0)
                       : static_cast<uint32_t>(r.next());
    d[0] |= 1;
    return d;
  };
  auto check = [&](const std::vector<uint32_t> &x, const std::vector<uint32_t> &y, bool same) {
    mpz_import(a.v, x.size(), 1, 4, 0, 0, x.data());
    mpz_import(b.v, y.size(), 1, 4, 0, 0, y.data());
    // For a square both descriptors refer to the same block, so a routine that recognises equal
    // operands can take its own path. Otherwise the second operand is negative.
    descrip da = make(x, false), db = same ? da : make(y, true), dx;
    if (!same) mpz_neg(b.v, b.v);
    ASSERT_EQ(lrgint_mul(&da, &db, &dx), RC_OK);
    mpz_mul(want.v, a.v, same ? a.v : b.v);
    expect_value(dx, want.v, same ? "square" : "mul", a.v, same ? a.v : b.v);
  };
  for (long na : {50L, 51L, 64L, 65L, 200L, 257L, 1000L, 3000L})
    for (long nb : {50L, 63L, 128L, 129L, 999L})
      for (int style = 0; style < 3; style++) {
        // The second style is shifted by one, so the two operands never have the same kind of
        // digits here.
        check(digits(na, style), digits(nb, (style + 1) % 3), false);
        // An assertion inside the lambda leaves the lambda only, so the loop has to ask for
        // itself.
        if (HasFailure()) return;
      }
  for (long n : {50L, 64L, 100L, 1023L, 1024L, 1025L})
    for (int style = 0; style < 3; style++) {
      auto x = digits(n, style);
      check(x, x, true);
      if (HasFailure()) return;
    }
  // Back to the usual threshold for the two long products.
  lrgint_ntt_mul_min = keep.saved;
  long big = Sanitized ? 6000 : 40000;
  check(digits(big, 1), digits(big, 1), true);
  check(digits(big, 0), digits(big + 7, 2), false);
}

TEST_F(LrgintGmp, LongDivisions) {
  // Divisors and quotients from 120 digits on take the chunked division with
  // a reciprocal here (the threshold is lowered for the test); remainders
  // next to the divisor and all-ones digits push the estimates to their limits.
  struct restore {
    word saved = lrgint_fast_div_min;
    ~restore() { lrgint_fast_div_min = saved; }
  } keep;
  lrgint_fast_div_min = 120;
  Z a, b, q, rr, want;
  auto digits = [&](mpz_t z, long n, int style) {
    std::vector<uint32_t> d(static_cast<size_t>(n));
    for (auto &x : d)
      x = style == 1   ? 0xffffffffu
          : style == 2 ? (r.below(2) ? 0xffffffffu : 0)
                       : static_cast<uint32_t>(r.next());
    // Sets one random bit of the leading digit, which is then never 0 but can have leading zero
    // bits, so different amounts of normalizing are needed.
    d[0] |= 0x80000000u >> r.below(32);
    mpz_import(z, d.size(), 1, 4, 0, 0, d.data());
  };
  for (long nb : {119L, 120L, 121L, 200L, 777L, 2500L})
    for (long nq : {119L, 120L, 121L, 240L, 1000L, 3001L})
      for (int style = 0; style < 3; style++) {
        digits(b.v, nb, style);
        digits(q.v, nq, (style + 1) % 3);
        // The dividend is built as q * b plus a chosen remainder, so the quotient length and the
        // remainder are known beforehand.
        mpz_mul(a.v, q.v, b.v);
        switch (r.below(3)) {
          // Adding b - 1 gives the largest possible remainder, where a quotient one too high is
          // the nearest mistake.
          case 0: mpz_add(a.v, a.v, b.v), mpz_sub_ui(a.v, a.v, 1); break;  // remainder b - 1
          case 1: break;                                                   // remainder 0
          // One digit fewer than b, whose leading digit is not 0, so this remainder is below b.
          default: digits(rr.v, nb - 1, style), mpz_add(a.v, a.v, rr.v); break;
        }
        // The signs are applied last: truncating division keeps the magnitudes of quotient and
        // remainder.
        if (r.below(2)) mpz_neg(a.v, a.v);
        if (r.below(2)) mpz_neg(b.v, b.v);
        descrip da = from_mpz(a.v), db = from_mpz(b.v), dx;
        ASSERT_EQ(lrgint_div(&da, &db, &dx), RC_OK);
        mpz_tdiv_q(want.v, a.v, b.v);
        expect_value(dx, want.v, "div", a.v, b.v);
        ASSERT_EQ(lrgint_mod(&da, &db, &dx), RC_OK);
        mpz_tdiv_r(want.v, a.v, b.v);
        expect_value(dx, want.v, "mod", a.v, b.v);
        if (HasFailure()) return;
      }
}

TEST_F(LrgintGmp, NegAndCompare) {
  Z a, b, want;
  for (long i = 0; i < cases(); i++) {
    random_operand(r, a.v, 5);
    random_operand(r, b.v, 5);
    descrip da = from_mpz(a.v), db = from_mpz(b.v), dx;
    ASSERT_EQ(lrgint_neg(&da, &dx), RC_OK);
    mpz_neg(want.v, a.v);
    expect_value(dx, want.v, "neg", a.v, a.v);
    // lrgint_cmp is asked only when at least one operand is a large integer.
    if (is_integer(da) && is_integer(db)) continue;
    word c = lrgint_cmp(&da, &db);
    int w = mpz_cmp(a.v, b.v);
    // Only the signs of the results are compared, since neither function promises a particular
    // magnitude.
    ASSERT_EQ(c > 0, w > 0);
    ASSERT_EQ(c < 0, w < 0);
    // The pair is not two words, so a word in db means that da is a large integer, as
    // lrgint_cmpword is used here.
    if (is_integer(db)) {
      word cw = lrgint_cmpword(&da, db.vword.integr);
      ASSERT_EQ(cw > 0, w > 0);
      ASSERT_EQ(cw < 0, w < 0);
    }
  }
}

TEST_F(LrgintGmp, AddwordSubword) {
  Z a, b, want;
  for (long i = 0; i < cases(); i++) {
    random_operand(r, a.v, 4);
    // Draws again until the value fits a word, because the powers of two among the operands reach
    // 2^128 whatever digit limit is given.
    do random_operand(r, b.v, 2);
    while (!mpz_fits_slong_p(b.v));
    descrip da = from_mpz(a.v), dx;
    // The word routines are tried with a large first operand, so words are skipped.
    if (is_integer(da)) continue;
    word n = mpz_get_si(b.v);
    ASSERT_EQ(lrgint_addword(&da, n, &dx), RC_OK);
    mpz_add(want.v, a.v, b.v);
    expect_value(dx, want.v, "addword", a.v, b.v);
    ASSERT_EQ(lrgint_subword(&da, n, &dx), RC_OK);
    mpz_sub(want.v, a.v, b.v);
    expect_value(dx, want.v, "subword", a.v, b.v);
    ASSERT_EQ(lrgint_mulword(&da, n, &dx), RC_OK);
    mpz_mul(want.v, a.v, b.v);
    expect_value(dx, want.v, "mulword", a.v, b.v);
    if (HasFailure()) return;
  }
}

TEST_F(LrgintGmp, Shifts) {
  Z a, want, kz;
  for (long i = 0; i < cases(); i++) {
    random_operand(r, a.v, 6);
    // Counts run from -200 to 199, and operands of up to six digits can therefore be shifted out
    // completely.
    int64_t k = static_cast<int64_t>(r.below(400)) - 200;
    descrip da = from_mpz(a.v), dk = mk_int(k), dx;
    ASSERT_EQ(lrgint_shift(&da, &dk, &dx), RC_OK);
    if (k >= 0)
      mpz_mul_2exp(want.v, a.v, static_cast<mp_bitcnt_t>(k));
    else
      mpz_fdiv_q_2exp(want.v, a.v, static_cast<mp_bitcnt_t>(-k));
    mpz_set_si(kz.v, k);
    expect_value(dx, want.v, "shift", a.v, kz.v);
    if (HasFailure()) return;
  }
}

TEST_F(LrgintGmp, Powers) {
  Z a, want, bz;
  for (long i = 0; i < cases() / 10; i++) {
    random_operand(r, a.v, 3);
    // Half of the bases are small, from -10 to 10, so that 0, 1 and -1 come up often.
    if (r.below(2)) mpz_set_si(a.v, static_cast<long>(r.below(21)) - 10);
    long b = static_cast<long>(r.below(70));
    descrip da = from_mpz(a.v), db = mk_int(b), dx;
    // 0^0 is an error for lrgint_pow but 1 for GMP, so it cannot be compared.
    if (mpz_sgn(a.v) == 0 && b == 0) continue;
    ASSERT_EQ(lrgint_pow(&da, &db, &dx), RC_OK);
    mpz_pow_ui(want.v, a.v, static_cast<unsigned long>(b));
    mpz_set_si(bz.v, b);
    expect_value(dx, want.v, "pow", a.v, bz.v);
    if (HasFailure()) return;
  }
}

TEST_F(LrgintGmp, PowersOfEvenBases) {
  // A base with a power of two in it: the odd part is raised and the rest
  // shifted in. Word and large bases, both signs, results on both sides of
  // the word range, and a long power of two; then the same under moving
  // blocks.
  struct Row {
    const char *base;
    long exp;
  };
  // For -12 = -3 * 2^2 and exponent 777, the power is (-3)^777 shifted left by 1554 bits. The
  // first rows straddle the word range: 2^62 and (-2)^63 are words, 2^63 and (-2)^64 are not.
  const Row rows[] = {{"2", 62},
                      {"2", 63},
                      {"-2", 63},
                      {"-2", 64},
                      {"-2", 65},
                      {"4", 31},
                      {"4", 32},
                      {"-4", 33},
                      {"6", 25},
                      {"6", 1000},
                      {"-12", 777},
                      {"-9223372036854775808", 1},
                      {"-9223372036854775808", 2},
                      {"-9223372036854775808", 3},
                      {"4611686018427387904", 5},
                      {"18446744073709551616", 3},
                      {"-55340232221128654848", 41},  // -3 * 2^64
                      {"340282366920938463463374607431768211456", 1},
                      {"2", 1048576},
                      {"-2", 1048577}};
  Z a, want;
  for (bool moving : {false, true}) {
    move_on_alloc = moving;
    for (const Row &row : rows) {
      mpz_set_str(a.v, row.base, 10);
      // The operands and the result sit in tended slots in both rounds, so the second differs only
      // in moving the blocks.
      tended<3> t;
      t[0] = from_mpz(a.v);
      t[1] = mk_int(row.exp);
      ASSERT_EQ(lrgint_pow(&t[0], &t[1], &t[2]), RC_OK) << row.base << "^" << row.exp;
      mpz_pow_ui(want.v, a.v, static_cast<unsigned long>(row.exp));
      Z e;
      mpz_set_si(e.v, row.exp);
      expect_value(t[2], want.v, "pow", a.v, e.v);
      if (HasFailure()) return;
    }
  }
}

TEST_F(LrgintGmp, RealsBothWays) {
  Z a, want;
  for (long i = 0; i < cases() / 10; i++) {
    // Reals beyond the word range are integers; the conversion is exact.
    double x = std::ldexp(1.0 + static_cast<double>(r.below(1ull << 52)) / 4503599627370496.0,
                          63 + static_cast<int>(r.below(960)));
    // |x| lies between 2^63 and 2^1023, so it is outside the positive word range and yet finite as
    // a double.
    if (r.below(2)) x = -x;
    descrip dr = mk_real(x), dx;
    ASSERT_EQ(lrgint_fromreal(&dr, &dx), RC_OK);
    mpz_set_d(want.v, x);
    expect_value(dx, want.v, "fromreal", want.v, want.v);
    double back;
    ASSERT_EQ(lrgint_toreal(&dx, &back), 1);
    // x has 53 significant bits and the integer holds them exactly, so the way back must not round
    // at all.
    ASSERT_EQ(back, x);
  }
  for (long i = 0; i < cases() / 10; i++) {
    // Up to 40 digits is 1280 bits, which goes beyond the range of a double on purpose.
    random_operand(r, a.v, 40);
    descrip da = from_mpz(a.v);
    if (is_integer(da)) continue;
    double x;
    if (!lrgint_toreal(&da, &x)) {
      // A refusal is accepted only for numbers of at least 1024 bits.
      ASSERT_GT(mpz_sizeinbase(a.v, 2), 1023u);
      continue;
    }
    double g = mpz_get_d(a.v);  // truncated: within an ulp
    ASSERT_LE(std::fabs(x - g), std::fabs(g) * 1e-15);
    char *dec = mpz_get_str(nullptr, 10, a.v);
    double nearest = strtod(dec, nullptr);  // the decimal text, rounded once
    free(dec);
    // strtod rounds the exact decimal text to the nearest double, so this catches an error in the
    // last bit that the looser comparison above lets through.
    ASSERT_EQ(x, nearest);
  }
}

TEST_F(LrgintGmp, RandomDrawsStayBelowTheBound) {
  Z a, rz;
  for (long i = 0; i < cases() / 20; i++) {
    random_operand(r, a.v, 6);
    descrip da = from_mpz(a.v), dx;
    if (is_integer(da)) continue;
    ASSERT_EQ(lrgint_random(&da, &dx), RC_OK);
    ASSERT_TRUE(canonical(dx));
    to_mpz(dx, rz.v);
    ASSERT_GE(mpz_sgn(rz.v), 1);
    // The bound may be negative, so magnitudes are compared; the value runs from 1 to |a|.
    ASSERT_LE(mpz_cmpabs(rz.v, a.v), 0);
  }
}

TEST_F(LrgintGmp, EveryOperationUnderMovingBlocks) {
  // A smaller run in which every allocation moves the tended blocks.
  move_on_alloc = true;
  Z a, b, want;
  binop ops[] = {lrgint_add, lrgint_sub, lrgint_mul, lrgint_div,
                 lrgint_mod, lrgint_and, lrgint_or,  lrgint_xor};
  // Parallel to ops: entry k of both arrays must name the same operation, and the draw of k below
  // has to cover their length.
  void (*refs[])(mpz_t, const mpz_t, const mpz_t) = {mpz_add,    mpz_sub, mpz_mul, mpz_tdiv_q,
                                                     mpz_tdiv_r, mpz_and, mpz_ior, mpz_xor};
  for (long i = 0; i < cases() / 50; i++) {
    int k = static_cast<int>(r.below(8));
    random_operand(r, a.v, 8);
    random_operand(r, b.v, 8);
    // Only division and remainder need this, but replacing zero for every operation keeps the loop
    // simple.
    if (mpz_sgn(b.v) == 0) mpz_set_si(b.v, 7);
    tended<3> t;
    // The first operand must be in its slot before the second is built, because that allocation
    // may already move it.
    t[0] = from_mpz(a.v);
    t[1] = from_mpz(b.v);
    ASSERT_EQ(ops[k](&t[0], &t[1], &t[2]), RC_OK);
    refs[k](want.v, a.v, b.v);
    expect_value(t[2], want.v, "op", a.v, b.v);
    if (HasFailure()) return;
  }
}

}  // namespace
#endif  // VELMAR_HAVE_GMP
