// String concatenation || (growing a string in place where it can) and list
// concatenation |||.
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/region.h"
#include "vm/values/struct.h"

namespace {

// Results longer than this remember the room reserved behind them.
constexpr word CatRemember = 255;

}  // namespace

extern "C" {

int o_cat(dptr a) {
  if (a[1].dword == D_Pattern || a[2].dword == D_Pattern) return pat_cat(a);
  for (int i = 1; i <= 2; i++) {
    if (!rt().cnv_str(&a[i], &a[i])) return rt_raise(103, &a[i]);
  }
  word lx = str_len(a[1]), ly = str_len(a[2]), total = lx + ly;
  char *px = str_loc(a[1]);
  if (px + lx == str_loc(a[2])) {  // already side by side (also when y is empty)
    a[0] = mk_str(px, total);
    return A_Continue;
  }
  heap_region *r = cur_tstate()->str_region;
  if (px + lx == r->avail && r->limit - r->avail > ly) {
    // x is the newest string of the region: y goes right behind it.
    char *q = rt().new_string(str_loc(a[2]), ly);
    if (q != nullptr && q == str_loc(a[1]) + lx) {
      a[0] = mk_str(str_loc(a[1]), total);
      return A_Continue;
    }
    if (q == nullptr) return rt_raise(0, nullptr);
    // The allocator went elsewhere after all: fall back to a fresh copy.
    px = str_loc(a[1]);
    r = cur_tstate()->str_region;
  }
  word extra = 0;
  if (r->concat_end != nullptr && px + lx == r->concat_end) {
    if (r->concat_limit - r->concat_end >= ly) {
      memcpy(r->concat_end, str_loc(a[2]), static_cast<size_t>(ly));
      r->concat_end += ly;
      a[0] = mk_str(px, total);
      return A_Continue;
    }
    extra = total / 2;
    if (r->limit - r->avail <= total + extra) extra = 0;
  }
  char *p = rt().new_string(nullptr, total + extra);
  if (p == nullptr) return rt_raise(0, nullptr);
  // The operands live in the argument area, which the collector updates.
  memcpy(p, str_loc(a[1]), static_cast<size_t>(lx));
  memcpy(p + lx, str_loc(a[2]), static_cast<size_t>(ly));
  if (total > CatRemember) {
    heap_region *now = cur_tstate()->str_region;
    now->concat_end = p + total;
    now->concat_limit = p + total + extra;
  }
  a[0] = mk_str(p, total);
  return A_Continue;
}

int o_lconcat(dptr a) {
  for (int i = 1; i <= 2; i++) {
    if (a[i].dword != D_List) return rt_raise(108, &a[i]);
  }
  word nx = a[1].vword.bptr->list.elem_count, ny = a[2].vword.bptr->list.elem_count;
  b_listhdr *h = rt().new_list(nx + ny, static_cast<uword>(nx + ny));
  if (h == nullptr) return rt_raise(0, nullptr);
  b_listelem *e = &h->first_blk->lelem;
  cpslots(&a[1], e->slots, 1, nx + 1);
  cpslots(&a[2], e->slots + nx, 1, ny + 1);
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  rt_report(E_Lcreate, &a[0]);
  return A_Continue;
}

}  // extern "C"
