// The null tests, the value operator .x, and the numeric operand helpers of
// the arithmetic.
#include "vm/builtins/opnum.h"
#include "vm/builtins/routines.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"

// Converts d in place to a number: 1 integer (word or large), 3 real, 0 not
// numeric.
int to_number(dptr d) {
  program_routines &r = rt();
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

// .x: the interpreter and string invocation pass x already dereferenced.
int o_value(dptr a) {
  a[0] = a[1];
  return A_Continue;
}

}  // extern "C"
