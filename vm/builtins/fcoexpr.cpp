// Co-expression operations outside the interpreter's own instructions: the
// refresh operator ^C and cofail(C).
#include "vm/builtins/routines.h"
#include "vm/services/coexpr.h"
#include "vm/values/coblock.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/tend.h"

extern "C" {

// ^C: a new co-expression that starts C's body afresh from the arguments
// and locals C was created with. C itself is left as it is.
int o_refresh(dptr a) {
  if (a[1].dword != D_Coexpr) return rt_raise(118, &a[1]);
  b_coexpr *old = reinterpret_cast<b_coexpr *>(a[1].vword.bptr);
  if (old->refresh.dword != D_Refreshblk || old->refresh.vword.bptr == nullptr)
    return rt_raise(215, &a[1]);
  b_coexpr *c = coexpr_block_new(0, 0);
  if (c == nullptr) return rt_raise(0, nullptr);
  // Read after the allocation: a collection may have moved the refresh block.
  c->refresh = old->refresh;
  coexpr_stack_init(c);
  a[0] = mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
  return A_Continue;
}

// cofail(C): transfers failure to C (null: the activator of &current). The
// value C transmits back, if it comes back with one, is the result.
int f_cofail(dptr a) {
  b_coexpr *target = nullptr;
  if (is_null(a[1])) {
    b_coexpr *me = cur_tstate()->c;
    target = act_top(me);
    // The started program's main co-expression is recorded as its own
    // activator, but nothing activated it: there is no one to fail to.
    if (target == nullptr || (target == me && (me->flags & CoMain))) return rt_raise(118, &a[1]);
  } else if (a[1].dword == D_Coexpr) {
    target = reinterpret_cast<b_coexpr *>(a[1].vword.bptr);
  } else {
    return rt_raise(118, &a[1]);
  }
  a[0] = nulldesc;
  int rc = co_chng(target, nullptr, &a[0], A_Cofail, 1);
  return rc == A_Cofail ? A_Resume : A_Continue;
}

}  // extern "C"
