// Large-integer and, or, xor, shifts and random values.
#include <string>

#include "tests/unit/vm/values/lrgint/lrgint_fixture.h"

using namespace lrgfx;

namespace {

// Checks the bit operations, shifts and random draws of large integers. Negative numbers are
// stored as sign and magnitude but must behave as two's complement with endless sign bits, so the
// rows favour values whose digits change form on the way in or out. The rows go through run and
// shift to text, while the random and moving-block tests call the routines directly, since they
// also look at the generator state or need tended operands.
class LrgintBits : public Fixture {};

typedef int (*binop)(dptr, dptr, dptr);

std::string run(binop op, descrip a, descrip b) {
  descrip r;
  if (op(&a, &b, &r) != RC_OK) return "error " + std::to_string(cur_tstate()->t_errornumber);
  if (!canonical(r)) return "not canonical";
  return text(r);
}

// A positive k shifts left and a negative one right.
std::string shift(descrip v, int64_t k) {
  descrip dk = mk_int(k);
  return run(lrgint_shift, v, dk);
}

descrip P(int e, bool neg = false) { return pow2(e, neg); }

TEST_F(LrgintBits, AndOrXorRows) {
  EXPECT_EQ(run(lrgint_and, mk_int(-1), num("18446744073709551621")), "18446744073709551621");
  // -2^64 has ones from bit 64 up and -(2^64 + 1) has every bit set but bit 64. The common bits
  // start at 65, which is -2^65.
  EXPECT_EQ(run(lrgint_and, P(64, true), num("-18446744073709551617")), "-36893488147419103232");
  // -(2^70 - 3) has the low bits 11 and zeros up to bit 69, and the mask 2^70 - 1 keeps just those
  // 70 bits.
  EXPECT_EQ(run(lrgint_and, num("-1180591620717411303421"), num("1180591620717411303423")), "3");
  EXPECT_EQ(run(lrgint_or, P(64, true), mk_int(1)), "-18446744073709551615");
  EXPECT_EQ(run(lrgint_or, P(65, true), P(64, true)), "-18446744073709551616");
  EXPECT_EQ(run(lrgint_xor, P(64), P(64)), "0");
}

TEST_F(LrgintBits, NegativeResultOfExactlyMinusTwoToThe32N) {
  // The N low digits of the pattern are all zero: the value is -2^(32N).
  // -2^63 and -(2^64 - 2^62) share no one bit.
  descrip a = mk_int(INT64_MIN), b = num("-13835058055282163712");
  EXPECT_EQ(run(lrgint_and, a, b), "-18446744073709551616");
  // -1 xor (2^64 - 1): the same N-digit pattern, one of them negative.
  EXPECT_EQ(run(lrgint_xor, mk_int(-1), num("18446744073709551615")), "-18446744073709551616");
  EXPECT_EQ(run(lrgint_xor, num("18446744073709551615"), mk_int(-1)), "-18446744073709551616");
  // Three digits wide.
  EXPECT_EQ(run(lrgint_and, P(95, true), num("-59421121885698253195157962752")),  // -(2^96 - 2^94)
            "-79228162514264337593543950336");
}

TEST_F(LrgintBits, ShiftRows) {
  EXPECT_EQ(shift(mk_int(1), 64), "18446744073709551616");
  EXPECT_EQ(shift(P(64), -64), "1");
  EXPECT_EQ(shift(num("-18446744073709551617"), -64), "-2");
  EXPECT_EQ(shift(mk_int(-1), -1), "-1");
  // A right shift rounds toward minus infinity: -2.5 becomes -3, and a negative value shifted out
  // completely ends at -1, never 0.
  EXPECT_EQ(shift(mk_int(-5), -1), "-3");
  EXPECT_EQ(shift(P(64, true), 32), "-79228162514264337593543950336");
  // The count is just below a whole digit, so bits cross digit borders: 2^33 + 2. The next row
  // drops the 2^32 bit and leaves 2^31.
  EXPECT_EQ(shift(num("18446744078004518912"), -31), "8589934594");  // 2^64 + 2^32
  EXPECT_EQ(shift(num("18446744078004518912"), -33), "2147483648");
  EXPECT_EQ(shift(P(200), -201), "0");
  EXPECT_EQ(shift(P(200, true), -201), "-1");
  EXPECT_EQ(shift(P(200, true), -200), "-1");
  EXPECT_EQ(shift(P(200, true), -199), "-2");
  // The count INT64_MIN cannot be negated in a word, yet it must act as a very long right shift.
  EXPECT_EQ(shift(P(200), INT64_MIN), "0");
  EXPECT_EQ(shift(P(200, true), INT64_MIN), "-1");
  EXPECT_EQ(shift(mk_int(INT64_MIN), 1), "-18446744073709551616");
  EXPECT_EQ(shift(mk_int(INT64_MIN), -1), "-4611686018427387904");
  EXPECT_EQ(shift(mk_int(INT64_MAX), 0), "9223372036854775807");
  EXPECT_EQ(shift(P(100), 0), "1267650600228229401496703205376");
  EXPECT_EQ(shift(mk_int(3), INT64_MAX), "error 307");
}

TEST_F(LrgintBits, RandomStaysInRangeAndAdvancesTheGenerator) {
  descrip bound = P(64);
  ts.k_random = mk_int(12345);
  uint64_t x = 12345;
  // Steps the 31-bit generator four times by hand to predict the state after one call.
  for (int i = 0; i < 4; i++) x = ((x & 0x7fffffff) * 1103515245u + 453816694u) & 0x7fffffff;
  descrip r;
  ASSERT_EQ(lrgint_random(&bound, &r), RC_OK);
  EXPECT_EQ(ts.k_random.vword.integr, static_cast<int64_t>(x));  // four draws for three digits
  descrip neg = P(64, true);
  for (int i = 0; i < 2000; i++) {
    // The sign of the bound does not matter: both bounds must give values from 1 to 2^64.
    ASSERT_EQ(lrgint_random(i % 2 ? &neg : &bound, &r), RC_OK);
    ASSERT_TRUE(canonical(r));
    descrip one = mk_int(1);
    EXPECT_GE(lrgint_cmp(&r, &one), 0);
    EXPECT_LE(lrgint_cmp(&r, &bound), 0);
  }
  // The digits follow the generator: with x = 1000 the draw is 1999.
  uint64_t inv = 1103515245u;  // the multiplier's inverse mod 2^32 (Newton)
  // Each pass doubles the number of correct low bits. An odd number is its own inverse mod 8, so 3
  // bits grow to 6, 12, 24 and past 32.
  for (int i = 0; i < 5; i++) inv = (inv * (2 - 1103515245u * inv)) & 0xffffffffu;
  // Runs the generator backwards to the state y whose successor is 1000. Adding 2^31 keeps the
  // difference positive and vanishes under the mask.
  uint64_t y = ((1000 - 453816694 + (uint64_t(1) << 31)) * inv) & 0x7fffffff;
  ASSERT_EQ(((y * 1103515245u + 453816694u) & 0x7fffffff), 1000u);
  // T = [d4 .. d0] with d0 = 1999 from x = 1000; the bound 2^96 keeps the low digits.
  descrip big = P(96);
  ts.k_random = mk_int(static_cast<int64_t>(y));
  ASSERT_EQ(lrgint_random(&big, &r), RC_OK);
  b_lrgint *rb = lrgint_blk(r);
  EXPECT_EQ(rb->digit_words[rb->last_digit], 2000u);  // 1999 + 1
}

TEST_F(LrgintBits, OperandsSurviveMovingBlocks) {
  move_on_alloc = true;
  tended<3> t;
  t[0] = num("-340282366920938463463374607431768211457");
  t[1] = num("18446744073709551629");
  ASSERT_EQ(lrgint_and(&t[0], &t[1], &t[2]), RC_OK);
  // The first operand -(2^128 + 1) has every bit set but bit 128, so the and returns the second
  // operand and the or the first.
  EXPECT_EQ(text(t[2]), "18446744073709551629");
  ASSERT_EQ(lrgint_or(&t[0], &t[1], &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]), "-340282366920938463463374607431768211457");
  ASSERT_EQ(lrgint_xor(&t[0], &t[1], &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]), "-340282366920938463481821351505477763086");
  descrip k = mk_int(-70);
  ASSERT_EQ(lrgint_shift(&t[0], &k, &t[2]), RC_OK);
  // The exact quotient is just below -2^58, so rounding down gives -(2^58 + 1).
  EXPECT_EQ(text(t[2]), "-288230376151711745");
  ASSERT_EQ(lrgint_random(&t[0], &t[2]), RC_OK);
  EXPECT_TRUE(canonical(t[2]));
}

}  // namespace
