// The range generator: i to j by k.
#include "vm/builtins/opnum.h"
#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/values/errors.h"

extern "C" {

// i to j by k: integers, or reals when any of them is real.
int o_toby(dptr a) {
  int k1 = to_number(&a[1]), k2 = k1 ? to_number(&a[2]) : 0, k3 = k2 ? to_number(&a[3]) : 0;
  if (!k1 || !k2 || !k3) {
    err_msg(102, !k1 ? &a[1] : !k2 ? &a[2] : &a[3]);
    return A_Resume;
  }
  if (k1 == 3 || k2 == 3 || k3 == 3) {
    double from = real_of(&a[1]), to = real_of(&a[2]), by = real_of(&a[3]);
    if (by == 0.0) {
      err_msg(211, &a[3]);
      return A_Resume;
    }
    for (double x = from; by > 0 ? x <= to : x >= to; x += by) {
      a[0] = mk_real(x);
      int rc = cur_program->routines.interp(G_Osusp, a);
      if (rc != A_Resume) return rc;
    }
    return A_Resume;
  }
  if (!is_integer(a[1]) || !is_integer(a[2]) || !is_integer(a[3])) {
    err_msg(101, !is_integer(a[1]) ? &a[1] : !is_integer(a[2]) ? &a[2] : &a[3]);
    return A_Resume;
  }
  int64_t from = a[1].vword.integr, to = a[2].vword.integr, by = a[3].vword.integr;
  if (by == 0) {
    err_msg(211, &a[3]);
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

}  // extern "C"
