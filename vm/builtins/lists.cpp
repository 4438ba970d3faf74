// List construction "[...]": a new list of the given values.
#include "vm/builtins/bitable.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"

// Asks for one slot per value, or eight when there are none, then copies the values from argp[1]
// on into the first block.
extern "C" int llist(int nargs, dptr argp) {
  b_listhdr *h = rt().new_list(nargs, static_cast<uword>(nargs > 0 ? nargs : 8));
  if (h == nullptr) return rt_raise(0, nullptr);
  b_listelem *e = &h->first_blk->lelem;
  for (int i = 0; i < nargs; i++) e->slots[i] = argp[i + 1];
  argp[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return A_Continue;
}
