// The rare paths of the operations that compiled code expands in line
// (rt/inline.r): the machine's routine run on word operands or on the
// operands as they are, through the kit's direct entries (the arithmetic
// cannot suspend and takes values), which copy them into a tended frame
// before anything can allocate.
#include "rt/kit/entries.h"
#include "rt/kit/kit.h"
#include "vm/values/errors.h"

extern "C" int kit_int1(const kit_routine *k, long x, dptr r) {
  descrip a[1] = {mk_int(x)};
  return kit_direct1(k, r, &a[0]) == KitContinue;
}

extern "C" int kit_int2(const kit_routine *k, long x, long y, dptr r) {
  descrip a[2] = {mk_int(x), mk_int(y)};
  return kit_direct2(k, r, &a[0], &a[1]) == KitContinue;
}

extern "C" int kit_op2(const kit_routine *k, dptr x, dptr y, dptr r) {
  return kit_direct2(k, r, x, y) == KitContinue;
}

extern "C" void kit_int_error(int n, long v) {
  descrip d = mk_int(v);
  err_msg(n, &d);
}
