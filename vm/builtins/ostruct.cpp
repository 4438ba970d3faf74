// Operators on structures: the size of a value, *x.
#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/values/errors.h"

extern "C" {

int o_size(dptr a) {
  switch (a[1].dword) {
    case D_List: a[0] = mk_int(a[1].vword.bptr->list.elem_count); return A_Continue;
    case D_Record: a[0] = mk_int(a[1].vword.bptr->record.recdesc->param_count); return A_Continue;
    default: break;
  }
  if (!cur_program->routines.cnv_str(&a[1], &a[1])) {
    err_msg(112, &a[1]);
    return A_Resume;
  }
  a[0] = mk_int(str_len(a[1]));
  return A_Continue;
}

}  // extern "C"
