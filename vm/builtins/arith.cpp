// The arithmetic operators: + - * / % ^ with two operands, + and - with one.
// Integer arithmetic is exact: a word result that overflows is computed again
// by the large-integer routines. The numeric dispatch here is shared with the
#include <cmath>

#include "vm/builtins/opnum.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"

namespace {

// Looks at the type only and converts nothing, so a string of digits answers false.
inline bool is_int_or_large(const descrip &d) {
  return d.dword == D_Integer || d.dword == D_Lrgint;
}

// x (a[1]) and y (a[2]) as doubles; error 102 for the first that is not.
bool real_operands(dptr a, double *x, double *y) {
  // When this answers false the error has already been given to err_msg, so callers just return
  // A_Resume.
  if (!cnv_c_dbl(&a[1], x)) {
    err_msg(102, &a[1]);
    return false;
  }
  if (!cnv_c_dbl(&a[2], y)) {
    err_msg(102, &a[2]);
    return false;
  }
  return true;
}

// An infinite result becomes error 204 and leaves a[0] untouched; 1e308 * 10.0 ends here. A NaN is
// not caught and is stored as the result.
int real_result(dptr a, double r) {
  if (std::isinf(r)) return rt_raise(204, nullptr);
  a[0] = mk_real(r);
  return A_Continue;
}

// A large-integer routine's answer: its pending error raised on RC_ERROR.
int large_result(int rc) {
  if (rc == RC_ERROR) return rt_raise(0, nullptr);
  return A_Continue;
}

// The arguments are left operand, right operand and the place for the result.
typedef int (*lrg_op)(dptr, dptr, dptr);

// num_dispatch converts a[1] and a[2] in place and picks the arithmetic. Word arithmetic that
// overflows falls through to the large-integer call at the end.
int arith(dptr a, int op) {
  int k = num_dispatch(a);
  if (k == NK_REAL) {
    double x, y;
    if (!real_operands(a, &x, &y)) return A_Resume;
    switch (op) {
      case '+': return real_result(a, x + y);
      case '-': return real_result(a, x - y);
      case '*': return real_result(a, x * y);
      case '/':
        if (y == 0.0) return rt_raise(204, nullptr);
        return real_result(a, x / y);
      // The default case is '%'. fmod gives the result the sign of x, so -7.5 % 2.0 is -1.5.
      default:
        if (y == 0.0) return rt_raise(204, nullptr);
        return real_result(a, std::fmod(x, y));
    }
  }
  if (k == NK_WORD) {
    int64_t x = a[1].vword.integr, y = a[2].vword.integr, r = 0;
    bool ovf = false;
    // On overflow r is dropped and the unchanged operands are used again below: INT64_MAX + 1 is
    // recomputed as a large integer.
    switch (op) {
      case '+': ovf = __builtin_add_overflow(x, y, &r); break;
      case '-': ovf = __builtin_sub_overflow(x, y, &r); break;
      case '*': ovf = __builtin_mul_overflow(x, y, &r); break;
      case '/':
        if (y == 0) return rt_raise(201, nullptr);
        // The quotient would be 2^63, one more than a word holds, and the division is undefined in
        // C++.
        if (y == -1 && x == INT64_MIN)
          ovf = true;
        else
          r = x / y;
        break;
      default:
        if (y == 0) {
          descrip z = mk_int(0);
          return rt_raise(202, &z);
        }
        // The divisor -1 must not reach the % operator, since INT64_MIN % -1 is undefined; the
        // remainder is 0 for any x. With INT64_MIN as divisor, every other x is smaller in
        // magnitude and is its own remainder.
        if (y == INT64_MIN)
          r = x == INT64_MIN ? 0 : x;
        else if (y == -1)
          r = 0;
        else
          r = x % y;
        break;
    }
    if (!ovf) {
      a[0] = mk_int(r);
      return A_Continue;
    }
  } else if (is_integer(a[2]) && a[2].vword.integr == 0 && (op == '/' || op == '%')) {
    // Here the left operand is large and the divisor is a word zero; the errors are the same as
    // for two words.
    if (op == '/') return rt_raise(201, nullptr);
    descrip z = mk_int(0);
    return rt_raise(202, &z);
  }
  // Large arithmetic; the operands stay in the argument area (tended).
  lrg_op f = op == '+'   ? lrgint_add
             : op == '-' ? lrgint_sub
             : op == '*' ? lrgint_mul
             : op == '/' ? lrgint_div
                         : lrgint_mod;
  return large_result(f(&a[1], &a[2], &a[0]));
}

// The real x raised to the word integer n.
int real_word_pow(dptr a, double x, int64_t n) {
  // A zero base is refused for exponent 0 as well as for negative ones, so this test must come
  // before the n == 0 answer.
  if (x == 0.0 && n <= 0) return rt_raise(204, nullptr);
  double r;
  uint64_t count;
  if (n == 0) {
    a[0] = mk_real(1.0);
    return A_Continue;
  }
  if (n < 0) {
    // One factor 1/x is taken at once and -1 - n remain, which avoids negating INT64_MIN. For 2.0
    // ^ -3, x and r start at 0.5 and count at 2; the loop squares x to 0.25 and ends with r =
    // 0.125.
    x = 1.0 / x;
    r = x;
    count = static_cast<uint64_t>(-1 - n);
  } else {
    r = 1.0;
    count = static_cast<uint64_t>(n);
  }
  // Multiplies in the squares of x that match the set bits of count. For 3.0 ^ 5 (binary 101), r
  // becomes 3, x goes through 9 to 81, and r ends at 243.
  while (count != 0) {
    if (count & 1) r *= x;
    x *= x;
    count >>= 1;
  }
  return real_result(a, r);
}

// The exponent's kind decides first: word, then large, then real. Within each integer kind, an
// integer base goes to lrgint_pow, even when both operands are words, and a real base takes a
// floating-point path.
int power(dptr a) {
  int64_t n;
  if (is_integer(a[2]) || cnv_ec_int(&a[2], &n)) {
    if (!is_integer(a[2])) a[2] = mk_int(n);
    n = a[2].vword.integr;
    if (is_int_or_large(a[1])) return large_result(lrgint_pow(&a[1], &a[2], &a[0]));
    double x;
    if (is_real(a[1])) return real_word_pow(a, a[1].vword.realval, n);
    // A base that is neither integer nor real is tried as an integer before it is tried as a
    // double, so exact arithmetic wins where both would do.
    if (cnv_eint(&a[1], &a[1])) return large_result(lrgint_pow(&a[1], &a[2], &a[0]));
    if (!cnv_c_dbl(&a[1], &x)) return rt_raise(102, &a[1]);
    return real_word_pow(a, x, n);
  }
  if (a[2].dword == D_Lrgint || (!is_real(a[2]) && cnv_eint(&a[2], &a[2]))) {
    if (is_int_or_large(a[1])) return large_result(lrgint_pow(&a[1], &a[2], &a[0]));
    double x;
    if (is_real(a[1])) {
      x = a[1].vword.realval;
    } else if (cnv_eint(&a[1], &a[1])) {
      return large_result(lrgint_pow(&a[1], &a[2], &a[0]));
    } else if (!cnv_c_dbl(&a[1], &x)) {
      return rt_raise(102, &a[1]);
    }
    return large_result(lrgint_realpow(x, &a[2], &a[0]));
  }
  double x, y;
  if (!real_operands(a, &x, &y)) return A_Resume;
  if (!std::isnan(x)) {
    // A zero base is tested before the sign, and only a negative exponent is refused for it. A
    // negative base with a real exponent raises 206.
    if (x == 0.0 && y < 0) return rt_raise(204, nullptr);
    if (x < 0) return rt_raise(206, nullptr);
  }
  return real_result(a, std::pow(x, y));
}

}  // namespace

// NK_WORD promises that both operands are now word integers, and NK_LARGE that each is a word or
// large integer. NK_REAL promises nothing: it is also the answer for operands that may not be
// numbers at all, so the caller must still convert and check them, as real_operands does.
int num_dispatch(dptr a) {
  int64_t i;
  if (is_real(a[1])) return NK_REAL;
  if (is_integer(a[1]) || cnv_ec_int(&a[1], &i)) {
    if (!is_integer(a[1])) a[1] = mk_int(i);
    if (is_integer(a[2])) return NK_WORD;
    if (cnv_ec_int(&a[2], &i)) {
      a[2] = mk_int(i);
      return NK_WORD;
    }
    if (is_real(a[2])) return NK_REAL;
  } else {
    if (!cnv_eint(&a[1], &a[1])) return NK_REAL;
  }
  // Reached with a[1] as a word or a large integer. A word in a[2] gets this far only beside a
  // large a[1], so large and 3 gives NK_LARGE.
  if (is_int_or_large(a[2])) return NK_LARGE;
  if (!is_real(a[2]) && cnv_eint(&a[2], &a[2])) return NK_LARGE;
  return NK_REAL;
}

extern "C" {

int o_plus(dptr a) { return arith(a, '+'); }
int o_minus(dptr a) { return arith(a, '-'); }
int o_mult(dptr a) { return arith(a, '*'); }
int o_div(dptr a) { return arith(a, '/'); }
int o_mod(dptr a) { return arith(a, '%'); }
int o_power(dptr a) { return power(a); }

int o_neg(dptr a) {
  int64_t i;
  if (is_real(a[1])) {
    a[0] = mk_real(-a[1].vword.realval);
    return A_Continue;
  }
  if (is_integer(a[1]) || cnv_ec_int(&a[1], &i)) {
    if (!is_integer(a[1])) a[1] = mk_int(i);
    // INT64_MIN has no positive counterpart in a word, so its negation, 2^63, is left to
    // lrgint_neg.
    if (a[1].vword.integr != INT64_MIN) {
      a[0] = mk_int(-a[1].vword.integr);
      return A_Continue;
    }
    return large_result(lrgint_neg(&a[1], &a[0]));
  }
  if (a[1].dword == D_Lrgint || cnv_eint(&a[1], &a[1]))
    return large_result(lrgint_neg(&a[1], &a[0]));
  double x;
  // The conversion to double comes last, so a value that converts to an integer is negated
  // exactly.
  if (cnv_c_dbl(&a[1], &x)) {
    a[0] = mk_real(-x);
    return A_Continue;
  }
  return rt_raise(102, &a[1]);
}

// Conversions are tried from word integer to large integer to real, and the first that works sets
// the type of the result. A value that is already a number is copied unchanged.
int o_number(dptr a) {
  int64_t i;
  double x;
  if (is_integer(a[1]) || is_real(a[1]) || a[1].dword == D_Lrgint) {
    a[0] = a[1];
  } else if (cnv_ec_int(&a[1], &i)) {
    a[0] = mk_int(i);
  } else if (cnv_eint(&a[1], &a[1])) {
    a[0] = a[1];
  } else if (cnv_c_dbl(&a[1], &x)) {
    a[0] = mk_real(x);
  } else {
    return rt_raise(102, &a[1]);
  }
  return A_Continue;
}

}  // extern "C"
