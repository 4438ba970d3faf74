// The operators built so far: assignment, the arithmetic and numeric
// comparison operators, concatenation, string equality and the null tests.
#include <cmath>
#include <cstring>

#include "vm/builtins/opnum.h"
#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/order.h"
#include "vm/values/tend.h"

namespace {

inline program_routines &rt() { return cur_program->routines; }

// Both operands numeric: 1 both integers, 3 a real among them; 0 after an
// error.
int two_numbers(dptr a) {
  int ka = to_number(&a[1]);
  if (!ka) {
    err_msg(102, &a[1]);
    return 0;
  }
  int kb = to_number(&a[2]);
  if (!kb) {
    err_msg(102, &a[2]);
    return 0;
  }
  return ka == 3 || kb == 3 ? 3 : 1;
}

int real_result(dptr a, double r) {
  if (std::isinf(r)) {
    err_msg(204, nullptr);
    return A_Resume;
  }
  a[0] = mk_real(r);
  return A_Continue;
}

typedef int (*lrg_op)(dptr, dptr, dptr);

int arith(dptr a, int op) {
  int k = two_numbers(a);
  if (!k) return A_Resume;
  if (k == 3) {
    double x = real_of(&a[1]), y = real_of(&a[2]);
    switch (op) {
      case '+': return real_result(a, x + y);
      case '-': return real_result(a, x - y);
      case '*': return real_result(a, x * y);
      case '/':
        if (y == 0.0) {
          err_msg(204, nullptr);
          return A_Resume;
        }
        return real_result(a, x / y);
      default:
        err_msg(102, &a[1]);  // the remainder takes integers only
        return A_Resume;
    }
  }
  if (is_integer(a[1]) && is_integer(a[2])) {
    int64_t x = a[1].vword.integr, y = a[2].vword.integr, r = 0;
    bool ovf = false;
    switch (op) {
      case '+': ovf = __builtin_add_overflow(x, y, &r); break;
      case '-': ovf = __builtin_sub_overflow(x, y, &r); break;
      case '*': ovf = __builtin_mul_overflow(x, y, &r); break;
      case '/':
      case '%':
        if (y == 0) {
          err_msg(201, &a[2]);
          return A_Resume;
        }
        if (y == -1) {
          if (op == '%') {
            r = 0;
          } else if (x == INT64_MIN) {
            ovf = true;
          } else {
            r = -x;
          }
        } else {
          r = op == '/' ? x / y : x % y;
        }
        break;
    }
    if (!ovf) {
      a[0] = mk_int(r);
      return A_Continue;
    }
  } else if ((op == '/' || op == '%') && is_integer(a[2]) && a[2].vword.integr == 0) {
    err_msg(201, &a[2]);
    return A_Resume;
  }
  lrg_op f = op == '+' ? lrgint_add : op == '-' ? lrgint_sub : op == '*' ? lrgint_mul
           : op == '/' ? lrgint_div : lrgint_mod;
  if (f(&a[1], &a[2], &a[0]) == RC_ERROR) {
    err_msg(0, nullptr);
    return A_Resume;
  }
  return A_Continue;
}

// -1, 0 or 1 as a is below, equal to or above b (integers or large integers).
int int_order(dptr a, dptr b) {
  if (is_integer(*a) && is_integer(*b))
    return a->vword.integr < b->vword.integr ? -1 : a->vword.integr > b->vword.integr;
  word c = lrgint_cmp(a, b);
  return c < 0 ? -1 : c > 0;
}

int numcmp(dptr a, int want_lt, int want_eq, int want_gt) {
  int k = two_numbers(a);
  if (!k) return A_Resume;
  int ord;
  if (k == 3) {
    double x = real_of(&a[1]), y = real_of(&a[2]);
    if (std::isnan(x) || std::isnan(y)) {
      if (want_lt && want_gt && !want_eq) {  // ~=
        a[0] = mk_real(y);
        return A_Continue;
      }
      return A_Resume;
    }
    ord = x < y ? -1 : x > y;
    a[2] = mk_real(y);
  } else {
    ord = int_order(&a[1], &a[2]);
  }
  bool ok = ord < 0 ? want_lt : ord == 0 ? want_eq : want_gt;
  if (!ok) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

// The descriptor a plain variable designates.
dptr var_target(const descrip &v) {
  uword off = var_offset(v);
  if (off == 0) return v.vword.descptr;
  return reinterpret_cast<dptr>(reinterpret_cast<word *>(v.vword.bptr) + off);
}

}  // namespace

// Converts d in place to a number: 1 integer (word or large), 3 real, 0 not
// numeric.
int to_number(dptr d) {
  program_routines &r = cur_program->routines;
  if (d->dword == D_Integer || d->dword == D_Lrgint) return 1;
  if (d->dword == D_Real) return 3;
  if (r.cnv_int(d, d)) return 1;
  if (r.cnv_real(d, d)) return 3;
  return 0;
}

double real_of(dptr d) {
  if (d->dword == D_Real) return d->vword.realval;
  if (d->dword == D_Integer) return static_cast<double>(d->vword.integr);
  double x = 0;
  lrgint_toreal(d, &x);
  return x;
}

extern "C" {

int o_plus(dptr a) { return arith(a, '+'); }
int o_minus(dptr a) { return arith(a, '-'); }
int o_mult(dptr a) { return arith(a, '*'); }
int o_div(dptr a) { return arith(a, '/'); }
int o_mod(dptr a) { return arith(a, '%'); }

int o_numeq(dptr a) { return numcmp(a, 0, 1, 0); }
int o_numge(dptr a) { return numcmp(a, 0, 1, 1); }
int o_numgt(dptr a) { return numcmp(a, 0, 0, 1); }
int o_numle(dptr a) { return numcmp(a, 1, 1, 0); }
int o_numlt(dptr a) { return numcmp(a, 1, 0, 0); }
int o_numne(dptr a) { return numcmp(a, 1, 0, 1); }

int o_neg(dptr a) {
  int k = to_number(&a[1]);
  if (!k) {
    err_msg(102, &a[1]);
    return A_Resume;
  }
  if (k == 3) {
    a[0] = mk_real(-a[1].vword.realval);
    return A_Continue;
  }
  if (is_integer(a[1]) && a[1].vword.integr != INT64_MIN) {
    a[0] = mk_int(-a[1].vword.integr);
    return A_Continue;
  }
  if (lrgint_neg(&a[1], &a[0]) == RC_ERROR) {
    err_msg(0, nullptr);
    return A_Resume;
  }
  return A_Continue;
}

int o_number(dptr a) {
  if (!to_number(&a[1])) {
    err_msg(102, &a[1]);
    return A_Resume;
  }
  a[0] = a[1];
  return A_Continue;
}

int o_asgn(dptr a) {
  descrip v = a[2];
  if (is_var(v)) rt().deref(&v, &v);
  a[2] = v;
  if (is_plainvar(a[1])) {
    *var_target(a[1]) = a[2];
  } else if (a[1].dword == D_Kywdint) {
    int64_t i;
    if (!cnv_c_int(&a[2], &i)) {
      err_msg(101, &a[2]);
      return A_Resume;
    }
    *a[1].vword.descptr = mk_int(i);
  } else if (a[1].dword == D_Kywdsubj) {
    if (!rt().cnv_str(&a[2], &a[2])) {
      err_msg(103, &a[2]);
      return A_Resume;
    }
    threadstate *ts = cur_tstate();
    ts->k_subject = a[2];
    ts->k_pos = mk_int(1);
  } else if (a[1].dword == D_Kywdpos) {
    int64_t i;
    if (!cnv_c_int(&a[2], &i)) {
      err_msg(101, &a[2]);
      return A_Resume;
    }
    threadstate *ts = cur_tstate();
    word p = norm_pos(i, str_len(ts->k_subject));
    if (p == RC_NOCNV) return A_Resume;
    ts->k_pos = mk_int(p);
  } else if (is_var(a[1])) {
    err_msg(121, &a[1]);  // this kind of variable is not assignable in this build yet
    return A_Resume;
  } else {
    err_msg(111, &a[1]);
    return A_Resume;
  }
  a[0] = a[1];
  return A_Continue;
}

// Converts both operands to strings in place; raises 103 and answers false
// for one that is not convertible.
static bool both_strings(dptr a) {
  for (int i = 1; i <= 2; i++) {
    if (!rt().cnv_str(&a[i], &a[i])) {
      err_msg(103, &a[i]);
      return false;
    }
  }
  return true;
}

int o_cat(dptr a) {
  if (!both_strings(a)) return A_Resume;
  word n1 = str_len(a[1]), n2 = str_len(a[2]);
  char *p = rt().new_string(nullptr, n1 + n2);
  if (p == nullptr) {
    err_msg(0, nullptr);
    return A_Resume;
  }
  // The operands live in the argument area, which the collector updates.
  memcpy(p, str_loc(a[1]), static_cast<size_t>(n1));
  memcpy(p + n1, str_loc(a[2]), static_cast<size_t>(n2));
  a[0] = mk_str(p, n1 + n2);
  return A_Continue;
}

int o_lexeq(dptr a) {
  if (!both_strings(a)) return A_Resume;
  if (str_len(a[1]) != str_len(a[2]) ||
      memcmp(str_loc(a[1]), str_loc(a[2]), static_cast<size_t>(str_len(a[1]))) != 0)
    return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

int o_eqv(dptr a) {
  if (!equiv(&a[1], &a[2])) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

int o_neqv(dptr a) {
  if (equiv(&a[1], &a[2])) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

int o_null(dptr a) {
  descrip v = a[1];
  if (is_var(v)) rt().deref(&v, &v);
  if (!is_null(v)) return A_Resume;
  a[0] = a[1];
  return A_Continue;
}

int o_nonnull(dptr a) {
  descrip v = a[1];
  if (is_var(v)) rt().deref(&v, &v);
  if (is_null(v)) return A_Resume;
  a[0] = a[1];
  return A_Continue;
}

}  // extern "C"
