// The range generator: i to j by k, over integers of any size or reals.
#include <cmath>

#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

// Suspends each value of the real progression from `from` by `by` while it
// has not passed `to`.
int real_range(dptr a, double from, double to, double by) {
  for (double x = from; by > 0 ? x <= to : x >= to; x += by) {
    a[0] = mk_real(x);
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

// The progression of three words; a next value that would overflow has
// passed `to` already.
int word_range(dptr a, int64_t from, int64_t to, int64_t by) {
  for (int64_t i = from; by > 0 ? i <= to : i >= to;) {
    a[0] = mk_int(i);
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
    if (__builtin_add_overflow(i, by, &i)) break;
  }
  return A_Resume;
}

word compare(dptr x, dptr y) {
  if (is_integer(*x) && is_integer(*y))
    return x->vword.integr < y->vword.integr ? -1 : x->vword.integr > y->vword.integr;
  return lrgint_cmp(x, y);
}

// The progression over integers of which at least one is large: a[1], a[2]
// and a[3] hold from, to and by as integers; each next value is the exact
// sum, in a word while it fits.
int large_range(dptr a) {
  bool up = is_integer(a[3]) ? a[3].vword.integr > 0 : !lrgint_blk(a[3])->negative;
  tended<1> t;  // the value produced last
  t[0] = a[1];
  for (;;) {
    word c = compare(&t[0], &a[2]);
    if (up ? c > 0 : c < 0) return A_Resume;
    a[0] = t[0];
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
    int64_t sum;
    if (is_integer(t[0]) && is_integer(a[3]) &&
        !__builtin_add_overflow(t[0].vword.integr, a[3].vword.integr, &sum)) {
      t[0] = mk_int(sum);
    } else if (lrgint_add(&t[0], &a[3], &t[0]) == RC_ERROR) {
      return rt_raise(0, nullptr);
    }
  }
}

}  // namespace

extern "C" {

// Integers from and by (of any size, integer strings included) give the
// integer forms, with to truncated when it is a real; otherwise the real
// form runs when all three are numbers.
int o_toby(dptr a) {
  int64_t from, to, by;
  if (cnv_ec_int(&a[3], &by) && cnv_ec_int(&a[1], &from) && cnv_c_int(&a[2], &to)) {
    if (by == 0) return rt_raise_int(211, 0);
    return word_range(a, from, to, by);
  }
  tended<2> c;  // by and from as integers
  if (cnv_eint(&a[3], &c[0]) && cnv_eint(&a[1], &c[1])) {
    if (!rt().cnv_int(&a[2], &a[2])) return rt_raise(101, &a[2]);
    if (is_integer(c[0]) && c[0].vword.integr == 0) return rt_raise_int(211, 0);
    a[1] = c[1];
    a[3] = c[0];
    return large_range(a);
  }
  double rf, rt, rb;
  bool okb = cnv_c_dbl(&a[3], &rb), okf = cnv_c_dbl(&a[1], &rf), okt = cnv_c_dbl(&a[2], &rt);
  if (!okb || !okf || !okt) return rt_raise(102, !okb ? &a[3] : !okf ? &a[1] : &a[2]);
  if (rb == 0.0) return rt_raise_int(211, 0);
  return real_range(a, rf, rt, rb);
}

}  // extern "C"
