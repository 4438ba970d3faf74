// The conversion built-ins cset, integer, real, numeric, abs and string,
// and proc.
#include <cmath>
#include <cstring>

#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"

namespace {

// The absolute value of a plain integer into a[0].
int abs_int(dptr a, int64_t i) {
  if (i >= 0) {
    a[0] = mk_int(i);
    return A_Continue;
  }
  if (i != INT64_MIN) {
    a[0] = mk_int(-i);
    return A_Continue;
  }
  a[1] = mk_int(i);
  if (lrgint_neg(&a[1], &a[0]) != RC_OK) return rt_raise(0, nullptr);
  return A_Continue;
}

int abs_lrg(dptr a) {
  if (!a[1].vword.bptr->lrgint.negative) {
    a[0] = a[1];
    return A_Continue;
  }
  if (lrgint_neg(&a[1], &a[0]) != RC_OK) return rt_raise(0, nullptr);
  return A_Continue;
}

}  // namespace

extern "C" {

int f_cset(dptr a) {
  if (!rt().cnv_cset(&a[1], &a[0])) return A_Resume;
  return A_Continue;
}

int f_integer(dptr a) {
  if (!rt().cnv_int(&a[1], &a[0])) return A_Resume;
  return A_Continue;
}

int f_real(dptr a) {
  if (!rt().cnv_real(&a[1], &a[0])) return A_Resume;
  return A_Continue;
}

int f_numeric(dptr a) {
  if (is_integer(a[1])) {
    a[0] = a[1];
    return A_Continue;
  }
  if (!is_real(a[1]) && cnv_eint(&a[1], &a[0])) return A_Continue;
  if (!rt().cnv_real(&a[1], &a[0])) return A_Resume;
  return A_Continue;
}

int f_abs(dptr a) {
  if (is_integer(a[1])) return abs_int(a, a[1].vword.integr);
  if (is_real(a[1])) {
    double x = a[1].vword.realval;
    a[0] = mk_real(x < 0 ? -x : x);
    return A_Continue;
  }
  if (is_type(a[1], T_Lrgint)) return abs_lrg(a);
  int64_t i;
  if (cnv_ec_int(&a[1], &i)) return abs_int(a, i);
  descrip n;
  if (cnv_eint(&a[1], &n)) {
    if (is_integer(n)) return abs_int(a, n.vword.integr);
    a[1] = n;
    return abs_lrg(a);
  }
  double x;
  if (cnv_c_dbl(&a[1], &x)) {
    a[0] = mk_real(x < 0 ? -x : x);
    return A_Continue;
  }
  return rt_raise(102, &a[1]);
}

// string(x, ...): the arguments converted and concatenated. Each argument
// is converted in place; the result is one allocation of the total length.
int f_string(int nargs, dptr a) {
  if (nargs == 0) {
    a[0] = mk_str("", 0);
    return A_Continue;
  }
  word total = 0;
  for (int k = 1; k <= nargs; k++) {
    if (!rt().cnv_str(&a[k], &a[k])) return A_Resume;
    if (__builtin_add_overflow(total, str_len(a[k]), &total)) return rt_raise(306, nullptr);
  }
  if (nargs == 1) {
    a[0] = a[1];
    return A_Continue;
  }
  char *r = rt().new_string(nullptr, total);
  if (!r && total > 0) return rt_raise(0, nullptr);
  word o = 0;
  for (int k = 1; k <= nargs; k++) {
    word n = str_len(a[k]);
    if (n > 0) memcpy(r + o, str_loc(a[k]), static_cast<size_t>(n));
    o += n;
  }
  a[0] = mk_str(r, total);
  return A_Continue;
}

// proc(x, i, C): a procedure by name (i operands, 0: built-ins only), x
// itself when it is a procedure, or with x a co-expression the procedure
// at level i of it. The form with C a co-expression is not built yet.
int f_proc(dptr a) {
  if (is_type(a[1], T_Coexpr)) return proc_at_level(a);
  if (is_type(a[3], T_Coexpr)) return rt_raise(121, &a[3]);
  if (!is_null(a[3])) return rt_raise(118, &a[3]);
  if (is_type(a[1], T_Proc)) {
    a[0] = a[1];
    return A_Continue;
  }
  char buf[MaxCvtLen];
  descrip name;
  if (!rt().cnv_tstr(buf, &a[1], &name)) return A_Resume;
  int64_t i;
  if (!def_c_int(&a[2], 1, &i)) return rt_raise(101, &a[2]);
  if (i < 0 || i > 3) return rt_raise(205, &a[2]);
  b_proc *p = i == 0 ? find_builtin(str_loc(name), str_len(name), 0)
                     : find_proc(&name, static_cast<int>(i));
  if (!p) return A_Resume;
  a[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(p));
  return A_Continue;
}

}  // extern "C"
