// Operators on structures: the size of a value, *x.
#include <bit>

#include "vm/builtins/routines.h"
#include "vm/io/dbmfile.h"
#include "vm/io/odbcfile.h"
#include "vm/services/queues.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"

extern "C" {

int o_size(dptr a) {
  switch (a[1].dword) {
    case D_List: a[0] = mk_int(a[1].vword.bptr->list.elem_count); return A_Continue;
    case D_Set: a[0] = mk_int(a[1].vword.bptr->set.elem_count); return A_Continue;
    case D_Table: a[0] = mk_int(a[1].vword.bptr->table.elem_count); return A_Continue;
    case D_Record: {
      b_proc *ctor = a[1].vword.bptr->record.recdesc;
      word n = ctor->param_count;
      if (ctor->local_count == -3) n -= 2;  // the method-binding record hides two fields
      a[0] = mk_int(n);
      return A_Continue;
    }
    case D_Cset: {
      b_cset &cs = a[1].vword.bptr->cset;
      if (cs.member_count < 0) {
        word n = 0;
        for (uint32_t w : cs.member_bits) n += std::popcount(w);
        cs.member_count = n;
      }
      a[0] = mk_int(cs.member_count);
      return A_Continue;
    }
    case D_Coexpr: {
      b_coexpr *c = reinterpret_cast<b_coexpr *>(a[1].vword.bptr);
      if (c->flags & CoThread) {
        // A thread's size is the number of values waiting in its outbox.
        if (coexpr_queues_ensure(c) != RC_OK) return rt_raise(307, &a[1]);
        a[0] = mk_int(queue_count(&c->outbox));
      } else {
        a[0] = mk_int(c->size);
      }
      return A_Continue;
    }
    case D_File: {
      // A dbm file's size is its number of keys, an ODBC file's the row
      // count of its statement.
      word n = 0;
      if (vmio::odbc_row_count(&a[1].vword.bptr->file, &n)) {
        a[0] = mk_int(n);
        return A_Continue;
      }
      vmio::dbm_file *db = vmio::dbm_of(&a[1].vword.bptr->file);
      if (db == nullptr) return rt_raise(1100, &a[1]);
      std::string k;
      for (int r = vmio::dbm_nextkey(db, nullptr, &k); r == 1; r = vmio::dbm_nextkey(db, &k, &k))
        n++;
      a[0] = mk_int(n);
      return A_Continue;
    }
    default: break;
  }
  if (!rt().cnv_str(&a[1], &a[1])) return rt_raise(112, &a[1]);
  a[0] = mk_int(str_len(a[1]));
  return A_Continue;
}

}  // extern "C"
