// Conversions: the number parser, text forms, cnv_ and def_ routines,
// norm_pos.
#include <cmath>
#include <string>
#include <vector>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/cnv.h"
#include "vm/values/rtsupport.h"

// Feeds texts and descriptors through the number parser and the conversion routines and compares
// the returned code, the type word and the value. Parser cases reach parse_number, mostly through
// a helper, and get back a kind: 1 for a word integer, 2 for a large integer, 3 for a real, or
// RC_NOCNV. The cnv_ and def_ cases expect 1 on success and 0 on refusal, with the result in a
// separate output. Several string cases depend on where the free pointer of the string region
// stands, so the order in which they make strings matters. Position arithmetic and listing a set
// close the run.
class CnvTest : public VmTest {};

namespace {
// The kind selects which value is compared: ival for 1, rval for 3, neither for RC_NOCNV. The
// unused one is filled with 0.
struct NumRow {
  const char *text;
  int kind;  // 1 integer, 3 real, RC_NOCNV
  int64_t ival;
  double rval;
};

// The length comes from strlen, so a text holding a NUL would be cut there. The value in v may be
// read only through the member that matches the returned kind.
int parse(const char *s, vword_u *v) {
  descrip d = mk_str(s, static_cast<word>(strlen(s)));
  return parse_number(&d, v);
}
}  // namespace

TEST_F(CnvTest, ParseNumberTable) {
  const double inf = INFINITY;
  // A suffix scales an integer by a power of 1024: 2K is 2 * 1024 = 2048, and -8192P is -(2^13 *
  // 2^50) = -2^63, which just fits. A radix prefix takes letters of either case as digits: 36rZZ
  // is 35 * 36 + 35 = 1295, and 16r with no digits is 0. Reals take neither form. Blanks may
  // surround a number but may not follow its sign or precede a constant such as &pi.
  const NumRow rows[] = {
      {"12", 1, 12, 0},
      {"  12  ", 1, 12, 0},
      {"\t12\n", 1, 12, 0},
      {"+7", 1, 7, 0},
      {"-7", 1, -7, 0},
      {"1 2", RC_NOCNV, 0, 0},
      {"+ 1", RC_NOCNV, 0, 0},
      {"12x", RC_NOCNV, 0, 0},
      {"0x10", RC_NOCNV, 0, 0},
      {"e5", RC_NOCNV, 0, 0},
      {"1e", RC_NOCNV, 0, 0},
      {"1e+", RC_NOCNV, 0, 0},
      {"+", RC_NOCNV, 0, 0},
      {"", RC_NOCNV, 0, 0},
      {"   ", RC_NOCNV, 0, 0},
      {"-9223372036854775808", 1, INT64_MIN, 0},
      {"9223372036854775807", 1, INT64_MAX, 0},
      {"2K", 1, 2048, 0},
      {"-3K", 1, -3072, 0},
      {"2k ", 1, 2048, 0},
      {"1M", 1, 1048576, 0},
      {"1g", 1, int64_t{1} << 30, 0},
      {"1T", 1, int64_t{1} << 40, 0},
      {"-8192P", 1, INT64_MIN, 0},
      {"1.5K", RC_NOCNV, 0, 0},
      {"1e3K", RC_NOCNV, 0, 0},
      {"16rFF", 1, 255, 0},
      {"16rff", 1, 255, 0},
      {"16Rff", 1, 255, 0},
      {"-2r101", 1, -5, 0},
      {"36rZZ", 1, 1295, 0},
      {"16r", 1, 0, 0},
      {"16rff  ", 1, 255, 0},
      {"2r2", RC_NOCNV, 0, 0},
      {"1r0", RC_NOCNV, 0, 0},
      {"37r1", RC_NOCNV, 0, 0},
      {"r10", RC_NOCNV, 0, 0},
      {"1.5r3", RC_NOCNV, 0, 0},
      {"16rf.f", RC_NOCNV, 0, 0},
      {".5", 3, 0, 0.5},
      {"5.", 3, 0, 5.0},
      {"5.e2", 3, 0, 500.0},
      {"-2.5", 3, 0, -2.5},
      {"1e308", 3, 0, 1e308},
      {"1e309", RC_NOCNV, 0, 0},
      {"1e-309", RC_NOCNV, 0, 0},
      {"10e308", RC_NOCNV, 0, 0},
      {"9.99e308", 3, 0, inf},
      {".", RC_NOCNV, 0, 0},
      {".e1", RC_NOCNV, 0, 0},
      {"&pi", 3, 0, 3.141592653589793},
      {"&e", 3, 0, 2.718281828459045},
      {"&phi", 3, 0, 1.618033988749895},
      {" &pi", RC_NOCNV, 0, 0},
      {"-&pi", RC_NOCNV, 0, 0},
      {"&PI", RC_NOCNV, 0, 0},
      {"&pie", RC_NOCNV, 0, 0},
  };
  for (const NumRow &r : rows) {
    // The rows share the same assertions, so the text is what tells which one failed.
    SCOPED_TRACE(r.text);
    // A fresh value for each row keeps a result of the row before from passing for this one.
    vword_u v{};
    int k = parse(r.text, &v);
    // The row must stop here on a mismatch, since the checks below read the union member that
    // belongs to the expected kind.
    ASSERT_EQ(k, r.kind);
    if (k == 1) {
      EXPECT_EQ(v.integr, r.ival);
    }
    if (k == 3) {
      // This comparison allows a few units in the last place; exact bits are checked in
      // RealTextsRoundCorrectly.
      EXPECT_DOUBLE_EQ(v.realval, r.rval);
    }
  }
  vword_u v{};
  // The value is 10^-309, yet 1e-309 is refused in the table above: the written exponent is what
  // is limited, not the size of the number.
  ASSERT_EQ(parse("0.1e-308", &v), 3);
  EXPECT_GT(v.realval, 0.0);
  // The result is subnormal and has fewer significant bits, so its ratio to the expected value is
  // tested instead of its bits.
  EXPECT_NEAR(v.realval / 1e-309, 1.0, 1e-9);
  ASSERT_EQ(parse("1e-400", &v), RC_NOCNV) << "exponent beyond 308";
  // The value is 10^-401 but no exponent is written, so the text is accepted and underflows to
  // zero.
  std::string tiny = "0." + std::string(400, '0') + "1";
  ASSERT_EQ(parse(tiny.c_str(), &v), 3);
  EXPECT_EQ(v.realval, 0.0) << "below 10^-309 is zero";
}

namespace {
// The decimal text of m * 2^twos * 5^fives.
std::string exact_decimal(uint64_t m, int twos, int fives) {
  std::vector<uint64_t> d;  // decimal digits, least significant first
  // An m of 0 would leave no digits and give an empty text; the callers pass nonzero values.
  for (; m; m /= 10) d.push_back(m % 10);
  // Multiplies the digits in place by a small factor, as by hand. For 15, held as 5 1, times 2: 5
  // * 2 = 10 leaves 0 and carries 1, then 1 * 2 + 1 = 3, giving 0 3, which reads 30.
  auto times = [&](uint64_t f) {
    uint64_t c = 0;
    for (auto &x : d) {
      c += x * f;
      x = c % 10;
      c /= 10;
    }
    // What is still carried after the top digit becomes new top digits; without this the number
    // would lose its leading part.
    for (; c; c /= 10) d.push_back(c % 10);
  };
  for (int i = 0; i < twos; i++) times(2);
  for (int i = 0; i < fives; i++) times(5);
  std::string s;
  for (auto it = d.rbegin(); it != d.rend(); ++it) s += static_cast<char>('0' + *it);
  return s;
}
}  // namespace

// A text that spells a real gives the double nearest to its value (ties to
// even), bit for bit what the compiler makes of the same literal: extremes,
// subnormals, ties, and more digits than any double needs.
TEST_F(CnvTest, RealTextsRoundCorrectly) {
  struct Row {
    const char *text;
    double want;
  };
  // From 2^53 on, doubles are 2 apart, so 9007199254740993 lies midway between ...992 and ...994
  // and goes to ...992, whose significand is even. By the same rule ...995 goes up to ...996. A
  // single 1 twenty places after the point is enough to break the first tie upwards.
  const Row rows[] = {
      {"1e308", 1e308},
      {"1e300", 1e300},
      {"1e-308", 1e-308},
      {"1e-300", 1e-300},
      {"-1e308", -1e308},
      {"1e23", 1e23},
      {"8.98846567431158e307", 8.98846567431158e307},
      {"1.7976931348623157e308", 1.7976931348623157e308},    // the largest double
      {"1.7976931348623158e308", 1.7976931348623157e308},    // below the tie with infinity
      {"2.2250738585072014e-308", 2.2250738585072014e-308},  // the smallest normal
      {"2.2250738585072011e-308", 2.2250738585072011e-308},  // the largest subnormal
      {"0.1e-308", 1e-309},
      {"0.00000000000000049406564584124654e-308", 0x1p-1074},  // the smallest subnormal
      {"0.00000000000000024703282292062328e-308", 0x1p-1074},  // above half of it
      {"0.00000000000000024703282292062327e-308", 0.0},        // below half of it
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {".5", 0.5},
      {"5.", 5.0},
      {"5.e2", 500.0},
      {" 2.5 ", 2.5},
      {"000000000000000000000000000001.5", 1.5},
      {"123456789012345678901234567890.0", 123456789012345678901234567890.0},
      {"9007199254740993.0", 9007199254740992.0},  // a tie: to even
      {"9007199254740995.0", 9007199254740996.0},  // a tie: to even
      {"9007199254740993.00000000000000000001", 9007199254740994.0},
      {"3.14159265358979323846264338327950288419716939937510582097494459",
       3.14159265358979323846264338327950288419716939937510582097494459},
      {"7."
       "5749118625276018955597971147104974650752917034236671276842684656321223307924402685995289078"
       "66661760313721590109281590139e-148",
       7.574911862527601895559797114710497465075291703423667127684268465632122330792440268599528907866661760313721590109281590139e-148},
      {"2.3265020146201684934072247045585304352056e186",
       2.3265020146201684934072247045585304352056e186},
      {"5.2601815908301661318609139099603082462819e273",
       5.2601815908301661318609139099603082462819e273},
      {"4.4782450400088387371678684e-65", 4.4782450400088387371678684e-65},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    vword_u v{};
    ASSERT_EQ(parse(r.text, &v), 3);
    EXPECT_EQ(v.realval, r.want);
    // Equality takes 0.0 and -0.0 for the same number, so the sign is compared separately.
    EXPECT_EQ(std::signbit(v.realval), std::signbit(r.want));
  }
  // Ties spelled out in full, then decided by a digit hundreds of places
  // further on: 2^53 + 1, half the smallest subnormal (2^-1075, 752
  // significant digits), and the tie between the largest double and 2^1024.
  std::string zeros(900, '0');
  struct Long {
    std::string text;
    double want;
  };
  // 2^-1075 is 5^1075 / 10^1075. With e-308 split off, 1075 - 308 = 767 decimal places remain;
  // 5^1075 fills 752 of them, which leaves the 15 zeros in front.
  std::string half_sub = "0." + std::string(15, '0') + exact_decimal(1, 0, 1075);  // * 10^-308
  // The largest double is 2^1024 - 2^971, so the midpoint between it and 2^1024 is 2^1024 - 2^970,
  // which is (2^54 - 1) * 2^970.
  std::string top_tie = exact_decimal((uint64_t{1} << 54) - 1, 970, 0);            // 2^1024 - 2^970
  std::string below_top = top_tie;
  // The last digit of the tie is 2, so it can be lowered without a borrow. The 900 nines added
  // later bring the value back to just under the tie, where it must round down to the largest
  // double.
  below_top.back() = static_cast<char>(below_top.back() - 1);
  const Long longs[] = {
      {"9007199254740993." + zeros, 9007199254740992.0},
      {"9007199254740993." + zeros + "1", 9007199254740994.0},
      {"9007199254740992." + std::string(900, '9'), 9007199254740992.0},
      {half_sub + "e-308", 0.0},
      {half_sub + zeros + "1e-308", 0x1p-1074},
      {top_tie + ".0", INFINITY},
      {below_top + "." + std::string(900, '9'), 0x1.fffffffffffffp+1023},
      {"1" + std::string(300, '0') + "." + zeros + "e-300", 1.0},
  };
  for (const Long &r : longs) {
    // The texts run to hundreds of digits, so the trace shows only the first 40 characters.
    SCOPED_TRACE(r.text.substr(0, 40));
    vword_u v{};
    descrip d = mk_str(r.text.data(), static_cast<word>(r.text.size()));
    ASSERT_EQ(parse_number(&d, &v), 3);
    EXPECT_EQ(v.realval, r.want);
  }
  // The same texts as strings of a program: real() gives the same doubles.
  descrip s = mk_str("1e-308", 6), out;
  ASSERT_EQ(cnv_real(&s, &out), 1);
  EXPECT_EQ(out.vword.realval, 1e-308);
  // The number is 2^96 + 2^43 + 1, and doubles here are 2^44 apart, so it lies just 1 above a tie
  // and must round up. Rounding in two steps could lose that 1 and fall to the even neighbour
  // 2^96.
  s = mk_str("79228162514264346389636972545", 29);  // an integer text: rounded once too
  ASSERT_EQ(cnv_real(&s, &out), 1);
  EXPECT_EQ(out.vword.realval, 79228162514264346389636972545.0);
}

// Integers beyond the word range take the large-integer path.
TEST_F(CnvTest, BeyondTheWordRangeTakesTheLargePath) {
  struct Row {
    const char *text, *value;
  };
  // These lie just outside the word range or well beyond it: 8192P is 2^13 * 2^50 = 2^63, one more
  // than INT64_MAX, although its negative fits. The last row is 16^16 = 2^64.
  const Row rows[] = {{"9223372036854775808", "9223372036854775808"},
                      {"98765432109876543210", "98765432109876543210"},
                      {"-9223372036854775809", "-9223372036854775809"},
                      {"8192P", "9223372036854775808"},
                      {"16r10000000000000000", "18446744073709551616"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    vword_u v{};
    ASSERT_EQ(parse(r.text, &v), 2);
    // For kind 2 the value is a block pointer, and it needs the D_Lrgint type word before the
    // other conversions can take it.
    descrip big = mk_blk(D_Lrgint, v.bptr), out;
    ASSERT_EQ(cnv_str(&big, &out), 1);
    EXPECT_EQ(text(out), r.value);
  }
  vword_u v{};
  EXPECT_EQ(parse("0000000000000000000000000042", &v), 1) << "leading zeros never overflow";
  EXPECT_EQ(v.integr, 42);
  descrip r = mk_real(9223372036854775808.0), out;
  ASSERT_EQ(cnv_int(&r, &out), 1);
  EXPECT_EQ(out.dword, D_Lrgint) << "2^63 as a real becomes a large integer";
  double x;
  ASSERT_EQ(cnv_c_dbl(&out, &x), 1);
  // 2^63 is a power of two, so the way from real to large integer and back loses nothing.
  EXPECT_EQ(x, 9223372036854775808.0);
  int64_t i;
  EXPECT_EQ(cnv_c_int(&out, &i), 0) << "large integers are no C integers";
  EXPECT_EQ(cnv_ec_int(&out, &i), 0);
  descrip e;
  // cnv_eint delivers a descriptor and can hand on a large integer; the C forms above have only an
  // int64_t to fill.
  ASSERT_EQ(cnv_eint(&out, &e), 1);
  EXPECT_EQ(e.dword, D_Lrgint);
}

TEST_F(CnvTest, RealTexts) {
  struct Row {
    double x;
    const char *text;
  };
  // Texts carry at most 16 significant digits, so 123456789012345678.0 ends in ...457e+17. A
  // result with neither point nor exponent gets .0 added, infinity included, and negative zero
  // loses its sign.
  const Row rows[] = {
      {100.0, "100.0"},
      {-0.0, "0.0"},
      {1e20, "1e+20"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {1e-5, "1e-05"},
      {123456789012345678.0, "1.234567890123457e+17"},
      {INFINITY, "inf.0"},
      {-INFINITY, "-inf.0"},
  };
  for (const Row &r : rows) {
    char buf[MaxCvtLen];
    descrip d;
    real_to_chars(r.x, &d, buf);
    EXPECT_EQ(text(d), r.text);
  }
}

TEST_F(CnvTest, IntegerTexts) {
  // INT64_MIN is the hard case: its magnitude does not fit an int64_t, so plain negation before
  // taking digits would overflow.
  const int64_t values[] = {0, 7, -7, 1234567890, INT64_MAX, INT64_MIN};
  for (int64_t i : values) {
    char buf[MaxCvtLen];
    descrip d;
    int_to_chars(i, &d, buf);
    EXPECT_EQ(text(d), std::to_string(i));
    EXPECT_EQ(str_loc(d) + str_len(d), buf + 256) << "written backwards from byte 256";
    // The terminator sits just past the text and is not counted in its length. The buffer must
    // therefore reach at least index 256.
    EXPECT_EQ(buf[256], '\0');
  }
}

TEST_F(CnvTest, ToString) {
  descrip src = mk_real(100.0), dst;
  ASSERT_EQ(cnv_str(&src, &dst), 1);
  EXPECT_EQ(text(dst), "100.0");
  EXPECT_TRUE(str_loc(dst) >= strs()->start && str_loc(dst) < strs()->avail)
      << "made in the string region";
  src = mk_int(-42);
  ASSERT_EQ(cnv_str(&src, &dst), 1);
  EXPECT_EQ(text(dst), "-42");
  descrip s = str("abc");
  ASSERT_EQ(cnv_str(&s, &dst), 1);
  EXPECT_EQ(str_loc(dst), str_loc(s)) << "a string stays as it is";
  EXPECT_EQ(cnv_str(const_cast<dptr>(&nulldesc), &dst), 0);
  descrip lst = mk_blk(D_List, reinterpret_cast<block *>(new_list(0, 1)));
  EXPECT_EQ(cnv_str(&lst, &dst), 0);

  char buf[MaxCvtLen];
  descrip cs = mk_blk(D_Cset, reinterpret_cast<block *>(&k_digits));
  // The temporary form writes into the caller's buffer instead of the string region, so the result
  // lasts only as long as buf.
  ASSERT_EQ(cnv_tstr(buf, &cs, &dst), 1);
  EXPECT_EQ(text(dst), "0123456789");
  EXPECT_EQ(str_loc(dst), buf);
}

TEST_F(CnvTest, ToIntegerAndReal) {
  int64_t i;
  double x;
  // Conversion truncates towards zero: -3.9 gives -3, where rounding down would give -4.
  descrip d = mk_real(-3.9), out;
  ASSERT_EQ(cnv_c_int(&d, &i), 1);
  EXPECT_EQ(i, -3);
  // The range is lopsided: -2^63 fits and 2^63 does not. INT64_MAX itself has no double and rounds
  // to 2^63, so a bound compared as a double has to exclude that value.
  d = mk_real(9223372036854775808.0);
  EXPECT_EQ(cnv_c_int(&d, &i), 0) << "2^63 is out of range";
  d = mk_real(-9223372036854775808.0);
  ASSERT_EQ(cnv_c_int(&d, &i), 1);
  EXPECT_EQ(i, INT64_MIN);
  d = mk_real(NAN);
  EXPECT_EQ(cnv_c_int(&d, &i), 0);
  EXPECT_EQ(cnv_int(&d, &out), 0);
  descrip s = str(" 12 ");
  ASSERT_EQ(cnv_int(&s, &out), 1);
  EXPECT_EQ(out.dword, D_Integer);
  EXPECT_EQ(out.vword.integr, 12);
  s = str("2.5");
  // A text that spells a real is accepted and truncated, 2.5 to 2; the exact forms below refuse
  // the same string.
  ASSERT_EQ(cnv_int(&s, &out), 1);
  EXPECT_EQ(out.vword.integr, 2);
  EXPECT_EQ(cnv_ec_int(&s, &i), 0) << "exact conversion refuses reals";
  EXPECT_EQ(cnv_eint(&s, &out), 0);
  s = str("77");
  ASSERT_EQ(cnv_ec_int(&s, &i), 1);
  EXPECT_EQ(i, 77);
  ASSERT_EQ(cnv_real(&s, &out), 1);
  EXPECT_EQ(out.dword, D_Real);
  EXPECT_EQ(out.vword.realval, 77.0);
  ASSERT_EQ(cnv_c_dbl(&s, &x), 1);
  descrip cs = mk_blk(D_Cset, reinterpret_cast<block *>(new_cset()));
  // Membership is one bit per character in 32-bit words: '5' is 53, so it is bit 21 of word 1.
  cs.vword.bptr->cset.member_bits['5' >> 5] |= 1u << ('5' & 31);
  ASSERT_EQ(cnv_int(&cs, &out), 1) << "a cset converts through its text";
  EXPECT_EQ(out.vword.integr, 5);
  EXPECT_EQ(cnv_int(const_cast<dptr>(&nulldesc), &out), 0);
  s = str("abc");
  EXPECT_EQ(cnv_real(&s, &out), 0);
}

TEST_F(CnvTest, ToCString) {
  descrip s = str("abc"), out;
  char *end = strs()->avail;
  // This is the precondition for extending in place: the string must end exactly at the free
  // pointer, so that the next byte is unclaimed.
  ASSERT_EQ(str_loc(s) + 3, end);
  ASSERT_EQ(cnv_c_str(&s, &out), 1);
  EXPECT_EQ(str_loc(out), str_loc(s)) << "extended in place";
  // The length includes the terminator, 3 + 1 = 4, and the free pointer below moves by that one
  // byte.
  EXPECT_EQ(str_len(out), 4);
  EXPECT_STREQ(str_loc(out), "abc");
  EXPECT_EQ(strs()->avail, end + 1);

  descrip s2 = str("xy");
  // The byte after xy now belongs to this string, and a terminator written there would overwrite
  // its first character, so a copy is needed.
  str("other");  // s2 no longer ends at the free pointer
  ASSERT_EQ(cnv_c_str(&s2, &out), 1);
  EXPECT_NE(str_loc(out), str_loc(s2));
  EXPECT_EQ(str_len(out), 3);
  EXPECT_STREQ(str_loc(out), "xy");

  descrip n = mk_int(15);
  ASSERT_EQ(cnv_c_str(&n, &n), 1) << "source and destination may be one descriptor";
  EXPECT_STREQ(str_loc(n), "15");
  EXPECT_EQ(str_len(n), 3);
}

TEST_F(CnvTest, ToCset) {
  // The integer goes through its text 112; a set keeps one of each character, so 12 comes back.
  descrip n = mk_int(112), out;
  ASSERT_EQ(cnv_cset(&n, &out), 1);
  ASSERT_EQ(out.dword, D_Cset);
  char buf[MaxCvtLen];
  descrip t;
  cset_to_chars(&out.vword.bptr->cset, &t, buf);
  EXPECT_EQ(text(t), "12");
  // Every bit starts set, so a conversion that only added members without clearing first would be
  // caught.
  b_cset mine{T_Cset, -1, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}};
  descrip e = emptystr;
  ASSERT_EQ(cnv_tcset(&mine, &e, &out), 1);
  EXPECT_EQ(&out.vword.bptr->cset, &mine);
  for (uint32_t w : mine.member_bits) EXPECT_EQ(w, 0u) << "the empty string gives the empty cset";
  descrip k = mk_blk(D_Cset, reinterpret_cast<block *>(&k_lcase));
  ASSERT_EQ(cnv_tcset(&mine, &k, &out), 1);
  // The result may point elsewhere than the buffer passed, so callers must read it through out and
  // not through mine.
  EXPECT_EQ(&out.vword.bptr->cset, &k_lcase) << "a cset passes through";
}

TEST_F(CnvTest, Defaults) {
  descrip out;
  int64_t i;
  ASSERT_EQ(def_int(const_cast<dptr>(&nulldesc), 9, &out), 1);
  EXPECT_EQ(out.dword, D_Integer);
  EXPECT_EQ(out.vword.integr, 9);
  // Only the null value selects the default. An empty string is a value that fails to convert,
  // which gives 0 and not 9.
  descrip e = emptystr;
  EXPECT_EQ(def_int(&e, 9, &out), 0) << "the empty string is no integer";
  ASSERT_EQ(def_c_int(const_cast<dptr>(&nulldesc), -4, &i), 1);
  EXPECT_EQ(i, -4);
  descrip three = mk_int(3);
  ASSERT_EQ(def_c_int(&three, -4, &i), 1);
  EXPECT_EQ(i, 3);
  ASSERT_EQ(def_c_str(const_cast<dptr>(&nulldesc), "dflt", &out), 1);
  EXPECT_EQ(text(out), "dflt");
  descrip dflt = str("zz");
  ASSERT_EQ(def_str(const_cast<dptr>(&nulldesc), &dflt, &out), 1);
  EXPECT_EQ(str_loc(out), str_loc(dflt));
  char buf[MaxCvtLen];
  // With a value present the default is ignored, and the text 3 is made by conversion.
  ASSERT_EQ(def_tstr(buf, &three, &dflt, &out), 1);
  EXPECT_EQ(text(out), "3");
  ASSERT_EQ(def_real(const_cast<dptr>(&nulldesc), 1.5, &out), 1);
  EXPECT_EQ(out.vword.realval, 1.5);
  double x;
  ASSERT_EQ(def_c_dbl(const_cast<dptr>(&nulldesc), 2.5, &x), 1);
  EXPECT_EQ(x, 2.5);
  ASSERT_EQ(def_cset(const_cast<dptr>(&nulldesc), &k_ucase, &out), 1);
  EXPECT_EQ(&out.vword.bptr->cset, &k_ucase);
  b_cset tmp;
  ASSERT_EQ(def_tcset(&tmp, const_cast<dptr>(&nulldesc), &k_digits, &out), 1);
  // The default is handed back by its own address, not copied into tmp.
  EXPECT_EQ(&out.vword.bptr->cset, &k_digits);
  ASSERT_EQ(def_eint(const_cast<dptr>(&nulldesc), 5, &out), 1);
  EXPECT_EQ(out.vword.integr, 5);
  ASSERT_EQ(def_ec_int(const_cast<dptr>(&nulldesc), 6, &i), 1);
  EXPECT_EQ(i, 6);
}

TEST(NormPos, Table) {
  struct Row {
    word i, n, want;
  };
  // A length n has the positions 1 to n + 1. Zero and negative ones count from the right as i + n
  // + 1: for n = 5, 0 gives 6 and -5 gives 1, while -6 gives 0, which is out of range and reported
  // as -2. An empty string has only position 1.
  const Row rows[] = {{0, 5, 6}, {-1, 5, 5}, {-5, 5, 1}, {-6, 5, -2}, {7, 5, -2},
                      {6, 5, 6}, {1, 5, 1},  {3, 5, 3},  {0, 0, 1},   {1, 0, 1}};
  for (const Row &r : rows) EXPECT_EQ(norm_pos(r.i, r.n), r.want) << r.i << "," << r.n;
}

TEST_F(CnvTest, SetToList) {
  block *s = new_settable(T_Set);
  b_hashseg *seg = new_hashseg(16);
  s->set.seg_dir[0] = seg;
  // The mask must be the number of buckets less one, here 16 - 1.
  s->set.bucket_mask = 15;
  descrip a = mk_int(1), b = mk_int(2), c = mk_int(3);
  // The hashes are chosen by hand to fix the layout: 1 goes alone into bucket 1, while 2 and 3
  // share bucket 3.
  b_setelem *ea = new_setelem(&a, 1), *eb = new_setelem(&b, 3), *ec = new_setelem(&c, 3);
  seg->buckets[1] = reinterpret_cast<block *>(ea);
  seg->buckets[3] = reinterpret_cast<block *>(eb);
  eb->next = reinterpret_cast<block *>(ec);
  // Linking by hand counts nothing, so the count has to be set to match the three elements.
  s->set.elem_count = 3;
  descrip sd = mk_blk(D_Set, s), out;
  ASSERT_EQ(set_to_list(&sd, &out), 1);
  b_listhdr *h = &out.vword.bptr->list;
  ASSERT_EQ(h->elem_count, 3);
  b_listelem *e = &h->first_blk->lelem;
  // Buckets from the last to the first, each chain from its head.
  EXPECT_EQ(e->slots[0].vword.integr, 2);
  // Bucket 3 comes first with its chain 2, 3, then bucket 1 with 1, so the list reads 2, 3, 1.
  EXPECT_EQ(e->slots[1].vword.integr, 3);
  EXPECT_EQ(e->slots[2].vword.integr, 1);
  descrip notset = mk_int(1);
  EXPECT_EQ(set_to_list(&notset, &out), 0);
}
