// Large-integer arithmetic: the boundary rows of sums, quotients, powers and
// comparisons, long division's estimate, and out-of-room paths.
#include <cmath>
#include <string>

#include "tests/unit/vm/values/lrgint/lrgint_fixture.h"

using namespace lrgfx;

namespace {

// Checks large-integer arithmetic against known decimal values, with operands that may be words or
// blocks of 32-bit digits. Most rows go through run, which turns a result or an error number into
// text, so success and failure are compared in the same way. The fixture supplies the number
// builders and the switches that make allocations fail or move blocks; the tests for those cases
// call the routines directly, because they look at what is left in the result or keep their
// operands in tended slots.
class LrgintArith : public Fixture {};

typedef int (*binop)(dptr, dptr, dptr);

// The canonical check comes before the text, so a right value in the wrong form, such as a small
// number left in a digit block, fails the row too. The result is formatted only when the call
// succeeded.
std::string run(binop op, descrip a, descrip b) {
  descrip r;
  int rc = op(&a, &b, &r);
  if (rc != RC_OK) return "error " + std::to_string(cur_tstate()->t_errornumber);
  if (!canonical(r)) return "not canonical";
  return text(r);
}

const descrip W(int64_t i) { return mk_int(i); }

// A sum that leaves the word range has to become a large integer, and one that comes back into it
// has to become a word again: 2^63 + -1 is INT64_MAX.
TEST_F(LrgintArith, SumsAtTheWordBoundary) {
  EXPECT_EQ(run(lrgint_add, W(INT64_MAX), W(1)), "9223372036854775808");
  EXPECT_EQ(run(lrgint_sub, W(INT64_MIN), W(1)), "-9223372036854775809");
  EXPECT_EQ(run(lrgint_add, W(INT64_MIN), W(-1)), "-9223372036854775809");
  EXPECT_EQ(run(lrgint_add, num("9223372036854775808"), W(-1)), "9223372036854775807");
  EXPECT_EQ(run(lrgint_add, W(INT64_MIN), W(INT64_MIN)), "-18446744073709551616");
  EXPECT_EQ(run(lrgint_sub, W(INT64_MAX), W(INT64_MIN)), "18446744073709551615");
  EXPECT_EQ(run(lrgint_sub, W(INT64_MIN), W(INT64_MAX)), "-18446744073709551615");
  EXPECT_EQ(run(lrgint_add, W(5), W(-7)), "-2");  // a word pair that did not overflow
  EXPECT_EQ(run(lrgint_sub, W(-5), W(-7)), "2");
  // Exact cancellation gives the word 0, never a negative zero.
  descrip r;
  // Both magnitudes are 2^128, so each digit cancels.
  descrip a = num("-340282366920938463463374607431768211456"),
          b = num("340282366920938463463374607431768211456");
  ASSERT_EQ(lrgint_add(&a, &b, &r), RC_OK);
  EXPECT_TRUE(is_integer(r) && r.vword.integr == 0);
  // Both operands are the same descriptor, and the difference must again be a word.
  ASSERT_EQ(lrgint_sub(&a, &a, &r), RC_OK);
  EXPECT_TRUE(is_integer(r) && r.vword.integr == 0);
}

// The words are chosen by their 32-bit digits: -2^40 has the digits 256 and 0, 4294967295 is the
// largest one-digit magnitude and 4294967296 the smallest with two. INT64_MIN has no positive
// counterpart in a word, so its magnitude 2^63 must be formed without a signed negation.
TEST_F(LrgintArith, AddwordAndSubwordWithTwoDigitWords) {
  descrip a = num("100000000000000000000");
  auto addw = [&](int64_t n) {
    descrip r;
    EXPECT_EQ(lrgint_addword(&a, n, &r), RC_OK);
    return text(r);
  };
  auto subw = [&](int64_t n) {
    descrip r;
    EXPECT_EQ(lrgint_subword(&a, n, &r), RC_OK);
    return text(r);
  };
  EXPECT_EQ(addw(INT64_MIN), "90776627963145224192");
  EXPECT_EQ(subw(INT64_MIN), "109223372036854775808");
  EXPECT_EQ(addw(-(int64_t(1) << 40)), "99999998900488372224");
  EXPECT_EQ(subw(4294967295LL), "99999999995705032705");
  EXPECT_EQ(addw(4294967296LL), "100000000004294967296");
}

TEST_F(LrgintArith, NegationCopies) {
  // The lambda gives the one-operand negation the shape that run expects; its second operand W(0)
  // is ignored. Negating INT64_MIN leaves the word range, and the next row brings 2^63 back into
  // it.
  EXPECT_EQ(run([](dptr a, dptr, dptr x) { return lrgint_neg(a, x); }, W(INT64_MIN), W(0)),
            "9223372036854775808");
  EXPECT_EQ(
      run([](dptr a, dptr, dptr x) { return lrgint_neg(a, x); }, num("9223372036854775808"), W(0)),
      "-9223372036854775808");
  // The result is a separate number: negating must not flip the sign inside the block that a still
  // refers to.
  descrip a = num("-99999999999999999999999"), r;
  ASSERT_EQ(lrgint_neg(&a, &r), RC_OK);
  EXPECT_EQ(text(a), "-99999999999999999999999");  // operand unchanged
  EXPECT_EQ(text(r), "99999999999999999999999");
  descrip z = W(0);
  ASSERT_EQ(lrgint_neg(&z, &r), RC_OK);
  EXPECT_TRUE(is_integer(r) && r.vword.integr == 0);
}

TEST_F(LrgintArith, Products) {
  EXPECT_EQ(run(lrgint_mul, W(INT64_MIN), W(-1)), "9223372036854775808");
  // (-2^63)^2 is 2^126, far beyond a word, while the next row, 2^32 * -2^31, lands exactly on
  // INT64_MIN and must be a word.
  EXPECT_EQ(run(lrgint_mul, W(INT64_MIN), W(INT64_MIN)), "85070591730234615865843651857942052864");
  EXPECT_EQ(run(lrgint_mul, W(4294967296LL), W(-2147483648LL)), "-9223372036854775808");
  EXPECT_EQ(run(lrgint_mul, num("18446744073709551616"), W(0)), "0");
  EXPECT_EQ(run(lrgint_mul, num("-18446744073709551616"), num("18446744073709551616")),
            "-340282366920938463463374607431768211456");
}

TEST_F(LrgintArith, QuotientsAndRemainders) {
  // The one quotient of two words that does not fit a word, since 2^63 is INT64_MAX + 1.
  EXPECT_EQ(run(lrgint_div, W(INT64_MIN), W(-1)), "9223372036854775808");
  descrip b64 = num("18446744073709551616");
  descrip r;
  descrip a = num("-129127208515966861312");  // -7 * 2^64
  ASSERT_EQ(lrgint_div(&a, &b64, &r), RC_OK);
  EXPECT_EQ(text(r), "-7");
  // Division truncates toward zero and the remainder takes the sign of the dividend: -(2^64 + 5)
  // leaves -5, and in the next row a negative divisor still leaves 5.
  EXPECT_EQ(run(lrgint_mod, num("-18446744073709551621"), b64), "-5");
  EXPECT_EQ(run(lrgint_mod, num("18446744073709551621"), num("-18446744073709551616")), "5");
  // A dividend shorter than the divisor.
  EXPECT_EQ(run(lrgint_div, W(12345), b64), "0");
  // With a quotient of 0 the remainder is the whole dividend, sign included.
  EXPECT_EQ(run(lrgint_mod, W(-12345), b64), "-12345");
  EXPECT_EQ(run(lrgint_mod, num("-99999999999999999999"), num("999999999999999999999999999999")),
            "-99999999999999999999");
  // One-digit word divisors take short division; others become temporaries.
  EXPECT_EQ(run(lrgint_div, num("100000000000000000000"), W(-4294967295LL)), "-23283064370");
  EXPECT_EQ(run(lrgint_mod, num("100000000000000000000"), W(-4294967295LL)), "3470220850");
  // 2^32 is the first word that needs two digits, so this divisor is past the short division.
  EXPECT_EQ(run(lrgint_div, num("100000000000000000000"), W(4294967296LL)), "23283064365");
  // 10^20 is 10 * 2^63 + 7766279631452241920, and the sign comes from the dividend.
  EXPECT_EQ(run(lrgint_mod, num("-100000000000000000000"), W(INT64_MIN)), "-7766279631452241920");
}

TEST_F(LrgintArith, LongDivisionEstimateNearTwoToThe64) {
  // (2^96 + 2^63 + 1) / (2^64 + 2^63 + 1): the product q̂·V passes 2^63 in
  // the multiply-and-subtract step.
  descrip a = make({1, 0x80000000u, 1}, false), b = make({1, 0x80000000u, 1}, false);
  a = make({1, 0x80000000u, 1}, false);
  std::vector<uint32_t> ad = {1, 0, 0x80000000u, 1};  // 2^96 + 2^63 + 1
  std::vector<uint32_t> bd = {1, 0x80000000u, 1};     // 2^64 + 2^63 + 1
  a = make(ad, false);
  b = make(bd, false);
  // 0xaaaaaaaa, about two thirds of 2^32, because the divisor is close to 1.5 * 2^64.
  EXPECT_EQ(run(lrgint_div, a, b), "2863311530");
  descrip q, r, back, sum;
  ASSERT_EQ(lrgint_div(&a, &b, &q), RC_OK);
  ASSERT_EQ(lrgint_mod(&a, &b, &r), RC_OK);
  // Rebuilding the dividend as q * b + r checks the remainder as well, without spelling out its
  // value.
  ASSERT_EQ(lrgint_mul(&q, &b, &back), RC_OK);
  ASSERT_EQ(lrgint_add(&back, &r, &sum), RC_OK);
  EXPECT_EQ(text(sum), text(a));
}

TEST_F(LrgintArith, DivcoreDirect) {
  // All-ones operands exercise the q̂ = 2^32 - 1 estimate and the add-back.
  uint32_t u[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xfffffffeu};
  uint32_t v[2] = {0xffffffffu, 0xffffffffu};
  // The last four arguments are m, n and two work arrays. As the calls here use them, u has m + n
  // digits, v and r have n, q has m + 1, U has m + n + 1 and V has n, with the most significant
  // digit first.
  uint32_t q[3], r[2], U[5], V[2];
  lrgint_divcore(u, v, q, r, 2, 2, U, V);
  // (2^128 - 2) / (2^64 - 1) = 2^64 remainder 2^64 - 2.
  EXPECT_EQ(q[0], 1u);
  EXPECT_EQ(q[1], 0u);
  EXPECT_EQ(q[2], 0u);
  EXPECT_EQ(r[0], 0xffffffffu);
  EXPECT_EQ(r[1], 0xfffffffeu);
  // The classic add-back case of long division (base 2^32).
  uint32_t u2[4] = {0x80000000u, 0, 0, 0};
  uint32_t v2[3] = {0x80000000u, 0, 1};
  uint32_t q2[2], r2[3], U2[5], V2[3];
  lrgint_divcore(u2, v2, q2, r2, 1, 3, U2, V2);
  EXPECT_EQ(q2[0], 0u);
  EXPECT_EQ(q2[1], 0xffffffffu);
  EXPECT_EQ(r2[0], 0x7fffffffu);
  EXPECT_EQ(r2[1], 0xffffffffu);
  EXPECT_EQ(r2[2], 1u);  // 2^127 - (2^95 + 1)(2^32 - 1) = 2^95 - 2^32 + 1
}

TEST_F(LrgintArith, PowerRows) {
  // Zero to a power of zero or less is error 204; a positive power of zero is 0.
  EXPECT_EQ(run(lrgint_pow, W(0), W(0)), "error 204");
  EXPECT_EQ(run(lrgint_pow, W(0), W(-1)), "error 204");
  EXPECT_EQ(run(lrgint_pow, W(0), W(5)), "0");
  // 1/2 truncates to 0. Among negative exponents only the bases 1 and -1 give something else, and
  // for -1 the parity of the exponent picks the sign.
  EXPECT_EQ(run(lrgint_pow, W(2), W(-1)), "0");
  EXPECT_EQ(run(lrgint_pow, W(-1), W(-3)), "-1");
  EXPECT_EQ(run(lrgint_pow, W(-1), W(-4)), "1");
  EXPECT_EQ(run(lrgint_pow, W(7), W(0)), "1");
  EXPECT_EQ(run(lrgint_pow, W(2), W(64)), "18446744073709551616");
  EXPECT_EQ(run(lrgint_pow, W(-2), W(63)), "-9223372036854775808");
  descrip r;
  descrip b = W(-2), e = W(63);
  // Run again outside run to look at the type itself: (-2)^63 is exactly INT64_MIN and must be a
  // word, while 2^63 in the next row must not.
  ASSERT_EQ(lrgint_pow(&b, &e, &r), RC_OK);
  EXPECT_TRUE(is_integer(r));
  EXPECT_EQ(run(lrgint_pow, W(2), W(63)), "9223372036854775808");
  EXPECT_EQ(run(lrgint_pow, W(3), W(40)), "12157665459056928801");
  EXPECT_EQ(run(lrgint_pow, W(-3), W(41)), "-36472996377170786403");
  EXPECT_EQ(run(lrgint_pow, W(10), W(30)), "1000000000000000000000000000000");
  EXPECT_EQ(run(lrgint_pow, num("18446744073709551616"), W(2)),
            "340282366920938463463374607431768211456");
  EXPECT_EQ(run(lrgint_pow, num("-18446744073709551616"), W(3)),
            "-6277101735386680763835789423207666416102355444464034512896");
  EXPECT_EQ(run(lrgint_pow, num("18446744073709551616"), W(0)), "1");
  EXPECT_EQ(run(lrgint_pow, num("18446744073709551616"), W(-2)), "0");
  // With an exponent beyond the word range only the bases 0, 1 and -1 have a result other than 0
  // or an error; any larger magnitude gives 307 for a positive exponent and 0 for a negative one.
  EXPECT_EQ(run(lrgint_pow, num("18446744073709551616"), num("18446744073709551616")), "error 307");
  EXPECT_EQ(run(lrgint_pow, num("18446744073709551616"), num("-18446744073709551616")), "0");
  EXPECT_EQ(run(lrgint_pow, W(1), num("18446744073709551616")), "1");
  // The exponent is 2^64 + 1, so its lowest digit has to supply the parity.
  EXPECT_EQ(run(lrgint_pow, W(-1), num("18446744073709551617")), "-1");
  EXPECT_EQ(run(lrgint_pow, W(-1), num("18446744073709551616")), "1");
  EXPECT_EQ(run(lrgint_pow, W(0), num("18446744073709551616")), "0");
  EXPECT_EQ(run(lrgint_pow, W(0), num("-18446744073709551616")), "error 204");
  EXPECT_EQ(run(lrgint_pow, W(5), num("-18446744073709551616")), "0");
  EXPECT_EQ(run(lrgint_pow, W(2), num("18446744073709551616")), "error 307");
}

TEST_F(LrgintArith, HugePowersFailAtOnce) {
  // A result that can never be reserved is refused before any squaring.
  descrip big = num("18446744073709551616");
  long before = alloc_count;
  EXPECT_EQ(run(lrgint_pow, W(3), W(INT64_MAX)), "error 307");
  EXPECT_EQ(run(lrgint_pow, big, W(int64_t(1) << 50)), "error 307");
  // The result would have 2^45 bits, which is 4 TiB of digits.
  EXPECT_EQ(run(lrgint_pow, W(-2), W(int64_t(1) << 45)), "error 307");
  EXPECT_EQ(alloc_count, before);
}

TEST_F(LrgintArith, PowerOutOfRoomMidway) {
  descrip r = mk_int(99), a = W(3), e = W(200);
  // Two allocations succeed and the next one fails. 3^200 has 317 bits, or ten digits, so the
  // failure falls inside the computation and not on an early size check.
  fail_from = alloc_count + 2;
  EXPECT_EQ(lrgint_pow(&a, &e, &r), RC_ERROR);
  EXPECT_EQ(ts.t_errornumber, 307);
}

TEST_F(LrgintArith, RealPowers) {
  descrip r, e = num("-18446744073709551616");
  // The true value is far below the smallest double, so it underflows to 0.0 and still counts as
  // success.
  ASSERT_EQ(lrgint_realpow(2.0, &e, &r), RC_OK);
  EXPECT_TRUE(is_real(r) && r.vword.realval == 0.0);
  EXPECT_EQ(lrgint_realpow(0.0, &e, &r), RC_ERROR);
  EXPECT_EQ(ts.t_errornumber, 204);
  // 2^64 + 1 is odd but becomes the even 2^64 when rounded to a double, so the sign for base -1.0
  // has to come from the integer's digits.
  descrip p = num("18446744073709551617");
  ASSERT_EQ(lrgint_realpow(-1.0, &p, &r), RC_OK);
  EXPECT_EQ(r.vword.realval, -1.0);
  ASSERT_EQ(lrgint_realpow(1.5, &p, &r), RC_OK);
  // Overflow gives infinity with RC_OK, unlike the integer powers, which fail with 307.
  EXPECT_TRUE(std::isinf(r.vword.realval));
}

TEST_F(LrgintArith, Comparisons) {
  descrip a = num("18446744073709551616"), b = pow2(96), na = num("-18446744073709551616");
  EXPECT_EQ(lrgint_cmp(&a, &b), -1);
  EXPECT_EQ(lrgint_cmp(&na, &a), -1);
  EXPECT_GT(lrgint_cmp(&a, &na), 0);
  EXPECT_EQ(lrgint_cmp(&a, &a), 0);
  descrip w = W(INT64_MAX), wm = W(INT64_MIN), z = W(0);
  // A large integer lies outside the word range, so its sign alone decides against any word.
  EXPECT_GT(lrgint_cmp(&a, &w), 0);
  EXPECT_LT(lrgint_cmp(&w, &a), 0);
  EXPECT_LT(lrgint_cmp(&na, &wm), 0);
  EXPECT_GT(lrgint_cmp(&wm, &na), 0);
  EXPECT_GT(lrgint_cmp(&a, &z), 0);
  EXPECT_LT(lrgint_cmp(&na, &z), 0);
  EXPECT_LT(lrgint_cmpword(&na, -5), 0);
  EXPECT_GT(lrgint_cmpword(&a, 4294967295LL), 0);
  // -2^65 and -(2^65 - 1) have the same sign and both need three digits, so the digits decide, and
  // the order of the magnitudes is reversed for negatives.
  descrip c = num("-36893488147419103232"), d = num("-36893488147419103231");
  EXPECT_LT(lrgint_cmp(&c, &d), 0);
  EXPECT_GT(lrgint_cmp(&d, &c), 0);
}

// The result descriptor is also an operand, so a routine must finish reading its operands before
// it stores the result.
TEST_F(LrgintArith, ResultMayBeAnOperand) {
  descrip a = num("123456789012345678901234567890"), b = num("-98765432109876543210");
  descrip x = a;
  ASSERT_EQ(lrgint_mul(&x, &b, &x), RC_OK);
  EXPECT_EQ(text(x), "-12193263113702179522496570642237463801111263526900");
  x = a;
  ASSERT_EQ(lrgint_div(&x, &b, &x), RC_OK);
  EXPECT_EQ(text(x), "-1249999988");
  x = a;
  // One descriptor serves as both operands and as the result.
  ASSERT_EQ(lrgint_sub(&x, &x, &x), RC_OK);
  EXPECT_TRUE(is_integer(x) && x.vword.integr == 0);
}

TEST_F(LrgintArith, OutOfRoomLeavesTheResultAlone) {
  descrip a = num("123456789012345678901234567890"), b = num("98765432109876543210");
  binop ops[] = {lrgint_add, lrgint_sub, lrgint_mul, lrgint_div, lrgint_mod};
  for (binop op : ops) {
    // k allocations succeed and the next one fails, which moves the failure through each step that
    // reserves room.
    for (long k = 0; k < 3; k++) {
      fail_from = alloc_count + k;
      ts.t_errornumber = 0;
      // -77 is a marker: after an error the result descriptor must still hold it.
      descrip r = W(-77);
      int rc = op(&a, &b, &r);
      // Switched off before anything else, so that neither the checks nor the next round meet a
      // forced failure.
      fail_from = -1;
      if (rc == RC_OK) continue;  // needed fewer than k + 1 blocks
      EXPECT_EQ(rc, RC_ERROR);
      EXPECT_EQ(ts.t_errornumber, 307);
      EXPECT_TRUE(is_integer(r) && r.vword.integr == -77);
    }
  }
}

TEST_F(LrgintArith, OperandsSurviveMovingBlocks) {
  // Every allocation moves the tended blocks and poisons the old copies.
  move_on_alloc = true;
  // Tended slots are updated when a block moves. Plain descriptors would keep pointing at the
  // poisoned copies.
  tended<3> t;
  t[0] = num("-340282366920938463463374607431768211457");
  t[1] = num("18446744073709551629");
  ASSERT_EQ(lrgint_mod(&t[0], &t[1], &t[2]), RC_OK);
  // The operands are -(2^128 + 1) and 2^64 + 13. Since (2^64 - 13)(2^64 + 13) = 2^128 - 169, the
  // quotient is -(2^64 - 13) and the remainder -170.
  EXPECT_EQ(text(t[2]), "-170");
  ASSERT_EQ(lrgint_div(&t[0], &t[1], &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]), "-18446744073709551603");
  ASSERT_EQ(lrgint_mul(&t[0], &t[1], &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]), "-6277101735386680768259460193179866441144672085150730813453");
  ASSERT_EQ(lrgint_sub(&t[1], &t[0], &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]), "340282366920938463481821351505477763086");
  descrip e = W(5);
  ASSERT_EQ(lrgint_pow(&t[1], &e, &t[2]), RC_OK);
  EXPECT_EQ(text(t[2]),
            "21359870359209100899215075065951048277431204807248572787680783375628306764829916244035"
            "73964909149");
}

}  // namespace
