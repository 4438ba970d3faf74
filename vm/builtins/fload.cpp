// Further programs in one virtual machine: load(s, ...) adds the program of
// a qcode file and answers its main co-expression, parent(C) the loader's
// main co-expression, eventmask(C, c, T) reads or sets the event mask and
// the value mask of C's program.
#include <cstdlib>
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/services/coexpr.h"
#include "vm/services/monitor.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/seams.h"
#include "vm/values/tend.h"

namespace {

// The smallest interpreter and native stack a loaded program gets, bytes.
constexpr int64_t MinLoadedStack = int64_t(256) << 10;

// A size argument: its default when null, error 101 when no integer.
bool size_arg(dptr a, int64_t dflt, int64_t *out) {
  if (!def_c_int(a, dflt, out)) return false;
  if (*out < 0) *out = 0;
  return true;
}

// A file argument: null stands for the loader's own file of that role.
bool file_arg(dptr d, b_fileblk *dflt) {
  if (is_null(*d)) {
    *d = mk_blk(D_File, reinterpret_cast<union block *>(dflt));
    return true;
  }
  return d->dword == D_File;
}

b_coexpr *coexpr_of(const descrip &d) { return reinterpret_cast<b_coexpr *>(d.vword.bptr); }

}  // namespace

extern "C" {

// load(s, args, in, out, err, blocksize, stringsize, stacksize)
int f_load(dptr a) {
  if (vm_seams.load_program == nullptr) return A_Resume;
  tended<1> t;
  if (!cnv_c_str(&a[1], &t[0])) return rt_raise(103, &a[1]);
  threadstate *ts = cur_tstate();
  int64_t blk, str, stk;
  word blk_dflt = ts->blk_region ? static_cast<word>(ts->blk_region->capacity) : MinRegion;
  word str_dflt = ts->str_region ? static_cast<word>(ts->str_region->capacity) : MinRegion;
  if (!size_arg(&a[6], blk_dflt, &blk)) return rt_raise(101, &a[6]);
  if (!size_arg(&a[7], str_dflt, &str)) return rt_raise(101, &a[7]);
  if (!size_arg(&a[8], vm_seams.loaded_stack_default, &stk)) return rt_raise(101, &a[8]);
  if (stk < MinLoadedStack) stk = MinLoadedStack;
  if (!is_null(a[2]) && a[2].dword != D_List) return rt_raise(108, &a[2]);
  program_state *me = cur_program;
  if (!file_arg(&a[3], &me->k_input)) return rt_raise(105, &a[3]);
  if (!file_arg(&a[4], &me->k_output)) return rt_raise(105, &a[4]);
  if (!file_arg(&a[5], &me->k_errout)) return rt_raise(105, &a[5]);
  // The name outside the regions: loading may collect.
  size_t n = strlen(t[0].vword.sptr);
  char *name = static_cast<char *>(malloc(n + 1));
  if (name == nullptr) return rt_raise(305, nullptr);
  memcpy(name, t[0].vword.sptr, n + 1);
  // The files go as descriptors in the (tended) argument area: loading may
  // collect and move a file block that open() made.
  b_coexpr *mc = vm_seams.load_program(name, &a[3], &a[4], &a[5], blk, str, stk);
  free(name);
  if (mc == nullptr) return A_Resume;
  program_state *p = mc->program;
  p->parent = me;
  // main's argument: the list given, else a new empty one (made now: the
  // new program is on the program list, so its block survives a collection).
  if (is_null(a[2])) {
    b_listhdr *h = rt().new_list(0, 8);
    if (h == nullptr) return rt_raise(0, nullptr);
    a[2] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  }
  vm_seams.loaded_main_prepare(mc, &a[2]);
  a[0] = p->k_main;
  return A_Continue;
}

// parent(C): the main co-expression of the program that loaded C's.
int f_parent(dptr a) {
  b_coexpr *c;
  if (is_null(a[1]))
    c = cur_tstate()->c;
  else if (a[1].dword == D_Coexpr)
    c = coexpr_of(a[1]);
  else
    return rt_raise(118, &a[1]);
  program_state *p = c ? c->program : nullptr;
  if (p == nullptr || p->parent == nullptr) return A_Resume;
  a[0] = p->parent->k_main;
  return A_Continue;
}

// eventmask(C, c, T): C's program's event mask; with c, sets it (and the
// value mask T, a table) and answers c.
int f_eventmask(dptr a) {
  if (a[1].dword != D_Coexpr) return rt_raise(118, &a[1]);
  program_state *p = coexpr_of(a[1])->program;
  if (p == nullptr) return rt_raise(118, &a[1]);
  if (is_null(a[2]) && is_null(a[3])) {
    a[0] = p->eventmask;
    return A_Continue;
  }
  if (!rt().cnv_cset(&a[2], &a[2])) return rt_raise(104, &a[2]);
  if (!(is_type(p->eventmask, T_Cset) && p->eventmask.vword.bptr == a[2].vword.bptr))
    select_program_functions(p, &a[2]);  // stores the mask
  if (!is_null(a[3])) {
    if (a[3].dword != D_Table) return rt_raise(124, &a[3]);
    p->valuemask = a[3];
  }
  a[0] = a[2];
  return A_Continue;
}

}  // extern "C"
