// collect(i, j): a garbage collection of region kind i, or room for j bytes
// in the calling thread's region of kind i.
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/gc.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"

namespace {

// A full collection of kind, with the world stopped around it.
void full_collection(int kind) {
  if (vm_seams.thread_control) vm_seams.thread_control(TC_Stop);
  gc_collect(kind);
  if (vm_seams.thread_control) vm_seams.thread_control(TC_Restart);
}

}  // namespace

extern "C" {

int f_collect(dptr a) {
  int64_t i, j;
  if (!def_c_int(&a[1], 0, &i)) return rt_raise(101, &a[1]);
  if (!def_c_int(&a[2], 0, &j)) return rt_raise(101, &a[2]);
  if (j < 0) return rt_raise_int(205, j);
  switch (i) {
    case 0:
    case 1: full_collection(static_cast<int>(i)); break;
    case Strings:
    case Blocks: {
      threadstate *ts = cur_tstate();
      heap_region *r = i == Strings ? ts->str_region : ts->blk_region;
      // (The room up to the region's end: a large region's allocation
      // window may stand lower.)
      if (r &&
          static_cast<uint64_t>(r->start + r->capacity - r->avail) >= static_cast<uint64_t>(j)) {
        full_collection(static_cast<int>(i));
      } else if (rt().region_reserve(static_cast<int>(i), j) == nullptr) {
        ts->t_errornumber = 0;  // collect fails without an error of its own
        ts->t_have_val = 0;
        return A_Resume;
      }
      break;
    }
    default: return rt_raise_int(205, i);
  }
  a[0] = nulldesc;
  return A_Continue;
}

}  // extern "C"
