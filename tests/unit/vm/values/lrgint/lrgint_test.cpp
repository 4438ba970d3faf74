// Large integers: canonical form, temporaries, copies and the conversions
// to and from reals, digit texts and decimal text.
#include <cmath>
#include <string>

#include "tests/unit/vm/values/lrgint/lrgint_fixture.h"

using namespace lrgfx;

namespace {

// Adds nothing to Fixture: each test starts with rewound arenas, reset failure switches and zeroed
// counters, and must end with an empty tend chain.
class LrgintRepr : public Fixture {};

// lrgint_image writes to a FILE, so the text is caught in a memory stream.
std::string image_of(descrip v) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  lrgint_image(f, &v);
  // The close must come before buf and len are read, since the stream sets them on a flush or
  // close. The buffer then belongs to the caller, hence the free below.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Unlike num, this hands the raw return code to the caller. The descriptor has a meaning only when
// *rc is T_Integer or T_Lrgint; after a failure it is still tagged D_Lrgint, with no value behind
// it.
descrip radix(int sign, int r, const char *s, int *rc) {
  vword_u w;
  *rc = lrgint_fromradix(sign, r, s, s + strlen(s), &w);
  descrip d;
  d.dword = *rc == T_Integer ? D_Integer : D_Lrgint;
  d.vword = w;
  return d;
}

TEST_F(LrgintRepr, NormalizeAtTheWordBoundary) {
  // 2^63 stays large; -2^63 becomes the word; 2^63 - 1 and its negation are words.
  descrip v = make({0x80000000u, 0}, false);
  ASSERT_TRUE(is_type(v, T_Lrgint));
  EXPECT_EQ(text(v), "9223372036854775808");
  v = make({0x80000000u, 0}, true);
  ASSERT_TRUE(is_integer(v));
  EXPECT_EQ(v.vword.integr, INT64_MIN);
  v = make({0x7fffffffu, 0xffffffffu}, false);
  ASSERT_TRUE(is_integer(v));
  EXPECT_EQ(v.vword.integr, INT64_MAX);
  v = make({0x7fffffffu, 0xffffffffu}, true);
  ASSERT_TRUE(is_integer(v));
  EXPECT_EQ(v.vword.integr, -INT64_MAX);
  // Leading zero digits are trimmed by moving first_digit; zero has no sign.
  v = make({0, 0, 0, 7}, true);
  ASSERT_TRUE(is_integer(v));
  EXPECT_EQ(v.vword.integr, -7);
  v = make({0, 0, 0}, true);
  ASSERT_TRUE(is_integer(v));
  EXPECT_EQ(v.vword.integr, 0);
  // The value is 1 * 2^64. Two of the five digits are leading zeros, so first_digit becomes 2 and
  // three digits remain; the two low zeros belong to the value and must stay.
  v = make({0, 0, 1, 0, 0}, false);
  ASSERT_TRUE(is_type(v, T_Lrgint));
  EXPECT_EQ(lrgint_blk(v)->first_digit, 2);
  EXPECT_TRUE(canonical(v));
  EXPECT_EQ(text(v), "18446744073709551616");
}

TEST_F(LrgintRepr, Temporaries) {
  // lrgint_temp is given just &t.blk, yet the low digit is read back from t.second_digit: the
  // two-digit magnitude runs from digit_words[0] on into that member.
  lrgint_tempblk t;
  // The magnitude 2^63 has no positive counterpart in a signed word, so it must come out as the
  // unsigned digits 0x80000000 and 0.
  lrgint_temp(INT64_MIN, &t.blk);
  EXPECT_EQ(t.blk.first_digit, 0);
  EXPECT_EQ(t.blk.last_digit, 1);
  EXPECT_EQ(t.blk.digit_words[0], 0x80000000u);
  EXPECT_EQ(t.second_digit, 0u);
  EXPECT_EQ(t.blk.negative, 1);
  // Zero keeps one digit (first_digit equals last_digit, both 1) rather than an empty range.
  lrgint_temp(0, &t.blk);
  EXPECT_EQ(t.blk.first_digit, 1);
  EXPECT_EQ(t.second_digit, 0u);
  EXPECT_EQ(t.blk.negative, 0);
  lrgint_temp(-5, &t.blk);
  EXPECT_EQ(t.blk.first_digit, 1);
  EXPECT_EQ(t.second_digit, 5u);
  EXPECT_EQ(t.blk.negative, 1);
  // 0x100000002 is 1 * 2^32 + 2. As t is reused, first_digit has to be set back from 1 to 0 for a
  // value with two digits.
  lrgint_temp(0x100000002LL, &t.blk);
  EXPECT_EQ(t.blk.first_digit, 0);
  EXPECT_EQ(t.blk.digit_words[0], 1u);
  EXPECT_EQ(t.second_digit, 2u);
}

TEST_F(LrgintRepr, CopyIsCanonicalAndOutOfRoomIsAnError) {
  // The magnitude is 3 * 2^64 + 9: the leading zero goes, while the zero between 3 and 9 must
  // survive both make and the copy.
  descrip a = make({0, 3, 0, 9}, true);
  descrip c;
  ASSERT_EQ(lrgint_copy(&a, &c), RC_OK);
  EXPECT_NE(c.vword.bptr, a.vword.bptr);
  EXPECT_EQ(text(c), text(a));
  // alloc_count is the index of the next request, so that request is the first to fail. Setting
  // this earlier would make the allocation in make fail instead.
  fail_from = alloc_count;
  descrip keep = mk_int(42);
  EXPECT_EQ(lrgint_copy(&a, &keep), RC_ERROR);
  EXPECT_EQ(ts.t_errornumber, 307);
  EXPECT_TRUE(is_integer(keep) && keep.vword.integr == 42);  // unchanged
}

TEST_F(LrgintRepr, ToReal) {
  double x = 0;
  descrip v = pow2(1023);
  ASSERT_EQ(lrgint_toreal(&v, &x), 1);
  EXPECT_EQ(x, std::ldexp(1.0, 1023));
  v = pow2(1024);
  // A recognisable value, so that a store on the failure path would show.
  x = 7;
  EXPECT_EQ(lrgint_toreal(&v, &x), 0);
  EXPECT_EQ(x, 7);  // nothing stored
  v = pow2(64, true);
  ASSERT_EQ(lrgint_toreal(&v, &x), 1);
  EXPECT_EQ(x, -18446744073709551616.0);
}

// Rounded once, to nearest with ties to even, however many digits follow the
// 53 bits kept; rounding digit by digit misses the digits below a tie.
TEST_F(LrgintRepr, ToRealRoundsOnce) {
  struct Row {
    const char *value;
    double want;
  };
  // A double keeps 53 bits, so neighbours just above 2^96 lie 2^44 apart and a tie sits 2^43 past
  // a double. Just above 2^64 the step is 2^12 and the tie is at 2^11. In the third row, 3 * 2^43
  // is one and a half steps, and the even neighbour is two steps up.
  const Row rows[] = {
      {"79228162514264346389636972545", 0x1.0000000000001p+96},  // 2^96 + 2^43 + 1: above the tie
      {"79228162514264346389636972544", 0x1p+96},                // 2^96 + 2^43: the tie, to even
      {"79228162514264363981823016960",
       0x1.0000000000002p+96},                     // 2^96 + 3 * 2^43: the tie, to even
      {"79228162514264346389636972543", 0x1p+96},  // just below the tie
      {"-79228162514264346389636972545", -0x1.0000000000001p+96},
      {"18446744073709551617", 0x1p+64},                      // 2^64 + 1
      {"18446744073709553665", 0x1.0000000000001p+64},        // 2^64 + 2^11 + 1
      {"340282366920938463463374607431768211455", 0x1p+128},  // 2^128 - 1 rounds up
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value);
    descrip v = num(r.value);
    double x = 0;
    ASSERT_EQ(lrgint_toreal(&v, &x), 1);
    EXPECT_EQ(x, r.want);
  }
  // Next to the largest double: 2^1024 - 2^970 is the tie with 2^1024.
  descrip top = pow2(1024), half = pow2(970), tie, below;
  ASSERT_EQ(lrgint_sub(&top, &half, &tie), RC_OK);
  double x = 7;
  EXPECT_EQ(lrgint_toreal(&tie, &x), 0) << "rounds to infinity: no real";
  EXPECT_EQ(x, 7);
  ASSERT_EQ(lrgint_subword(&tie, 1, &below), RC_OK);
  ASSERT_EQ(lrgint_toreal(&below, &x), 1);
  EXPECT_EQ(x, 0x1.fffffffffffffp+1023);
}

TEST_F(LrgintRepr, FromReal) {
  // 1e20 is exactly representable and is about 5.42 * 2^64, which gives three digits with 5 as the
  // first.
  descrip r = mk_real(1e20), v;
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  ASSERT_TRUE(is_type(v, T_Lrgint));
  EXPECT_EQ(lrgint_ndigits(lrgint_blk(v)), 3);
  EXPECT_EQ(lrgint_digits(lrgint_blk(v))[0], 5u);
  EXPECT_EQ(text(v), "100000000000000000000");
  // The magnitude lies between 2^63 and 2^64: too large for a word, though it fills just two
  // digits.
  r = mk_real(-1.5e19);
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  EXPECT_EQ(text(v), "-15000000000000000000");
  r = mk_real(9223372036854775808.0);  // 2^63: large
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  EXPECT_EQ(text(v), "9223372036854775808");
  r = mk_real(-9223372036854775808.0);  // -2^63: the word
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  EXPECT_TRUE(is_integer(v) && v.vword.integr == INT64_MIN);
  // This needs 1024 bits, or 32 digits, but has two significant bits, so the way back must be
  // exact.
  r = mk_real(std::ldexp(1.0, 1023) * 1.5);
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  double back;
  ASSERT_EQ(lrgint_toreal(&v, &back), 1);
  EXPECT_EQ(back, std::ldexp(1.0, 1023) * 1.5);
  r = mk_real(-12345.75);  // the fraction is dropped toward zero
  ASSERT_EQ(lrgint_fromreal(&r, &v), RC_OK);
  EXPECT_TRUE(is_integer(v) && v.vword.integr == -12345);
}

TEST_F(LrgintRepr, FromRealOfInfinityOrNanFails) {
  for (double x : {INFINITY, -INFINITY, NAN}) {
    // v starts as 3 to show that a refused conversion leaves the result alone.
    descrip r = mk_real(x), v = mk_int(3);
    EXPECT_EQ(lrgint_fromreal(&r, &v), RC_NOCNV) << x;
    EXPECT_TRUE(is_integer(v) && v.vword.integr == 3);
  }
}

// The rows fix the grammar: radix 2 to 36, letters in either case, white space allowed after the
// digits but not before or between them, and zero for text without digits. The sign is a separate
// argument and decides the type at the limit: 2^63 is large with '+' and a word with '-'.
TEST_F(LrgintRepr, FromRadixTable) {
  struct Row {
    int sign, radix;
    const char *digits;
    int rc;
    const char *value;
  } rows[] = {
      {'+', 16, "ff", T_Integer, "255"},
      {'+', 16, "FF", T_Integer, "255"},
      {'+', 10, "12 ", T_Integer, "12"},
      {'+', 10, "12 \t\r\n\v\f", T_Integer, "12"},
      {'+', 10, "1 2", RC_NOCNV, nullptr},
      {'+', 8, "19", RC_NOCNV, nullptr},
      {'+', 10, " 12", RC_NOCNV, nullptr},
      {'+', 10, "12\x80", RC_NOCNV, nullptr},
      {'+', 10, "12.", RC_NOCNV, nullptr},
      {'+', 0, "1", RC_NOCNV, nullptr},
      {'+', 1, "0", RC_NOCNV, nullptr},
      {'+', 37, "1", RC_NOCNV, nullptr},
      {'+', -5, "1", RC_NOCNV, nullptr},
      {'+', 16, "", T_Integer, "0"},
      {'-', 16, "  ", T_Integer, "0"},
      {'+', 36, "zZ", T_Integer, "1295"},
      {'+', 10, "9223372036854775807", T_Integer, "9223372036854775807"},
      {'+', 10, "9223372036854775808", T_Lrgint, "9223372036854775808"},
      {'-', 10, "9223372036854775808", T_Integer, "-9223372036854775808"},
      {'-', 10, "9223372036854775809", T_Lrgint, "-9223372036854775809"},
      {'+', 10, "98765432109876543210", T_Lrgint, "98765432109876543210"},
      {'+', 2, "10000000000000000000000000000000000000000000000000000000000000000", T_Lrgint,
       "18446744073709551616"},
      {'+', 10, "000000000000000000000000000000000000000000042", T_Integer, "42"},
  };
  for (const Row &r : rows) {
    int rc;
    descrip v = radix(r.sign, r.radix, r.digits, &rc);
    // This has to be an ASSERT: after a wrong code, v may hold nothing that can be read.
    ASSERT_EQ(rc, r.rc) << r.digits << " radix " << r.radix;
    if (r.value) {
      EXPECT_TRUE(canonical(v));
      EXPECT_EQ(text(v), r.value) << r.digits;
    }
  }
}

TEST_F(LrgintRepr, FromRadixOutOfRoom) {
  // setup left alloc_count at 0, so the very first block request fails. Thirty decimal digits
  // exceed a word, so a block is needed; the result is RC_ERROR with 307 pending, not the RC_NOCNV
  // of bad text.
  fail_from = 0;
  int rc;
  radix('+', 10, "123456789012345678901234567890", &rc);
  EXPECT_EQ(rc, RC_ERROR);
  EXPECT_EQ(ts.t_errornumber, 307);
}

TEST_F(LrgintRepr, ToStringRows) {
  EXPECT_EQ(text(pow2(64, true)), "-18446744073709551616");
  // Twenty digits and the sign: the string length must carry no slack from a size estimate.
  EXPECT_EQ(text(pow2(64, true)).size(), 21u);
  EXPECT_EQ(text(num("10000000000000000000")), "10000000000000000000");  // 10^19
  EXPECT_EQ(text(num("1000000000000000000000000000")), "1000000000000000000000000000");
  EXPECT_EQ(text(num("-1000000000000000000000000000000000000001")),
            "-1000000000000000000000000000000000000001");
  // 10^k and 10^k - 1 for every k across several groups of nine.
  std::string nines, ten = "1";
  // Up to k = 18 the values are words and text uses std::to_string; from 19 on they pass through
  // lrgint_tostring. Powers of ten expose lost zeros inside a group, and the nines sit just below
  // a change of length.
  for (int k = 1; k < 120; k++) {
    nines += "9";
    ten += "0";
    EXPECT_EQ(text(num(nines)), nines);
    EXPECT_EQ(text(num(ten)), ten);
    EXPECT_EQ(text(num("-" + ten)), "-" + ten);
  }
}

TEST_F(LrgintRepr, Images) {
  EXPECT_EQ(image_of(num("100000000000000000000000000000")),
            "100000000000000000000000000000");                                    // 10^29
  // This value has 30 decimal digits, as does 10^29 above, so the count of decimal digits alone
  // does not decide between full text and estimate.
  EXPECT_EQ(image_of(num("999999999999999999999999999999")), "integer(~10^30)");  // 10^30 - 1
  EXPECT_EQ(image_of(num("-18446744073709551616")), "-18446744073709551616");
  // 4000 * log10(2) is about 1204.1, hence the exponent 1204.
  EXPECT_EQ(image_of(pow2(4000)), "integer(~10^1204)");
}

TEST_F(LrgintRepr, PrintDestroysTheDigitsAndWritesEveryGroup) {
  // 10^45 + 7: groups after the first are written with nine digits.
  descrip v = num("1000000000000000000000000000000000000000000007");
  // A copy of the significant digits, because lrgint_print uses up the array it is given and v's
  // block should stay intact.
  std::vector<uint32_t> d(lrgint_digits(lrgint_blk(v)),
                          lrgint_digits(lrgint_blk(v)) + lrgint_ndigits(lrgint_blk(v)));
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  lrgint_print(f, d.data(), static_cast<word>(d.size()));
  fclose(f);
  EXPECT_EQ(std::string(buf, len), "1000000000000000000000000000000000000000000007");
  free(buf);
  // A long number (many groups) is written without deep recursion.
  std::string s(5000, '7');
  v = num(s);
  d.assign(lrgint_digits(lrgint_blk(v)),
           lrgint_digits(lrgint_blk(v)) + lrgint_ndigits(lrgint_blk(v)));
  buf = nullptr;
  f = open_memstream(&buf, &len);
  lrgint_print(f, d.data(), static_cast<word>(d.size()));
  fclose(f);
  EXPECT_EQ(std::string(buf, len), s);
  free(buf);
}

TEST_F(LrgintRepr, ConversionsKeepTheirOperandsWhenBlocksMove) {
  move_on_alloc = true;
  // Blocks are moved only if a tended slot refers to them, so the operands live here and not in
  // plain descriptors. TearDown expects the chain to be empty again once t has gone out of scope.
  tended<2> t;
  t[0] = num("-123456789012345678901234567890123456789");
  // s needs no tending, since the fixture never moves strings.
  descrip s;
  lrgint_tostring(&t[0], &s);
  EXPECT_EQ(std::string(str_loc(s), static_cast<size_t>(str_len(s))),
            "-123456789012345678901234567890123456789");
  // The request for the new block moves the source first and fills its old digits with 0xA5, so
  // the copy comes out right only if the source is read again through &t[0] afterwards.
  ASSERT_EQ(lrgint_copy(&t[0], &t[1]), RC_OK);
  EXPECT_EQ(text(t[1]), "-123456789012345678901234567890123456789");
  EXPECT_EQ(image_of(t[0]), "integer(~10^38)");
  t[0] = num("-12345678901234567890123456789");
  EXPECT_EQ(image_of(t[0]), "-12345678901234567890123456789");
}

}  // namespace

namespace {

// The fast algorithms for long numbers take their working space from
// malloc: the blocks they leave in the region are those of the plain ones.
class LrgintFastPaths : public Fixture {
 protected:
  // The thresholds are globals. They are saved while the fixture object is built, before the test
  // body can change them, and put back in TearDown so that later tests see the usual values.
  word saved_dec = lrgint_fast_decimal_min, saved_div = lrgint_fast_div_min,
       saved_txt = lrgint_fast_fromtext_min;
  void TearDown() override {
    lrgint_fast_decimal_min = saved_dec, lrgint_fast_div_min = saved_div,
    lrgint_fast_fromtext_min = saved_txt;
    Fixture::TearDown();
  }
  void thresholds(word w) {
    lrgint_fast_decimal_min = lrgint_fast_div_min = lrgint_fast_fromtext_min = w;
  }
};

TEST_F(LrgintFastPaths, SameBlocksAndResults) {
  std::string digits;
  // The i / 13 term shifts the sequence every 13 places, so it does not simply repeat with period
  // ten.
  for (int i = 0; i < 30000; i++) digits += static_cast<char>('0' + (i * 7 + i / 13) % 10);
  // The formula yields 0 for i = 0, and a leading zero would be lost in text(a), breaking the
  // comparison with digits below.
  digits[0] = '8';
  std::string results[2];
  // Hides the arena of the same name from the fixture; here it holds the block log of each round.
  std::vector<std::pair<uword, size_t>> blocks[2];
  for (int fast = 0; fast < 2; fast++) {
    // The first round sets 2^40, a length these numbers never reach, which keeps to the plain
    // algorithms. The second sets 100, far below the roughly 3100 and 1250 digits of a and b.
    thresholds(fast ? 100 : word(1) << 40);
    log_sizes.clear();
    descrip a = num(digits), b = num(digits.substr(0, 12000)), q, r;
    ASSERT_EQ(lrgint_div(&a, &b, &q), RC_OK);
    ASSERT_EQ(lrgint_mod(&a, &b, &r), RC_OK);
    results[fast] = text(a) + "/" + text(q) + "/" + text(r);
    // Taken after the text conversions, so their blocks count too. The comparison covers order as
    // well as sizes.
    blocks[fast] = log_sizes;
  }
  EXPECT_EQ(results[0], results[1]);
  // Checks against the input itself, as two equally wrong rounds would still match each other.
  EXPECT_EQ(results[0].substr(0, digits.size()), digits);
  EXPECT_EQ(blocks[0], blocks[1]);
}

}  // namespace
