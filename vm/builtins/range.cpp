// The range generator: i to j by k, over integers or reals.
#include <cmath>

#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"

namespace {

// Suspends each value of the real progression from `from` by `by` while it
// has not passed `to`.
int real_range(dptr a, double from, double to, double by) {
  for (double x = from; by > 0 ? x <= to : x >= to; x += by) {
    a[0] = mk_real(x);
    int rc = cur_program->routines.interp(G_Osusp, a);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

}  // namespace

extern "C" {

// The integer form runs when from and by are exactly 64-bit integers (to is
// then truncated); otherwise the real form when all three are numbers.
int o_toby(dptr a) {
  int64_t from, to, by;
  if (cnv_ec_int(&a[3], &by) && cnv_ec_int(&a[1], &from)) {
    if (!cnv_c_int(&a[2], &to)) {
      err_msg(101, &a[2]);
      return A_Resume;
    }
    if (by == 0) {
      err_msg_int(211, 0);
      return A_Resume;
    }
    for (int64_t i = from; by > 0 ? i <= to : i >= to;) {
      a[0] = mk_int(i);
      int rc = cur_program->routines.interp(G_Osusp, a);
      if (rc != A_Resume) return rc;
      if (__builtin_add_overflow(i, by, &i)) break;
    }
    return A_Resume;
  }
  double rf, rt, rb;
  bool okb = cnv_c_dbl(&a[3], &rb), okf = cnv_c_dbl(&a[1], &rf), okt = cnv_c_dbl(&a[2], &rt);
  if (!okb || !okf || !okt) {
    err_msg(102, !okb ? &a[3] : !okf ? &a[1] : &a[2]);
    return A_Resume;
  }
  if (rb == 0.0) {
    err_msg_int(211, 0);
    return A_Resume;
  }
  return real_range(a, rf, rt, rb);
}

}  // extern "C"
