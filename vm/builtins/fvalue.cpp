// Value built-ins: type, image, copy, serial, char, ord, seq, the bitwise
// functions, runerr, errorclear, fieldnames and function.
#include <cstring>

#include "vm/builtins/bitable.h"
#include "vm/builtins/flist.h"
#include "vm/builtins/onechar.h"
#include "vm/builtins/routines.h"
#include "vm/services/coexpr.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/image.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"

namespace {

// Implements built-in functions over one argument array: arguments start at a[1] and the result
// goes into a[0]. A_Continue delivers that result, A_Resume fails without one, and errors leave
// through rt_raise or, in two_ints, through err_msg followed by failure. Conversions may overwrite
// an argument in place, so the type tests come after them. The bitwise functions compute on
// machine integers directly and hand larger ones to the lrgint routines. The generators set a[0],
// suspend, and go on only when resumed.
descrip lit(const char *s) { return mk_str(s, static_cast<word>(strlen(s))); }

// Both arguments to integers (large ones included): 1, or 0 after error 101.
int two_ints(dptr a) {
  for (int k = 1; k <= 2; k++)
    if (!rt().cnv_int(&a[k], &a[k])) {
      err_msg(101, &a[k]);
      return 0;
    }
  return 1;
}

// The lrgint routine has already stored its value in a[0], so only the return code is translated.
// Number 0 with no value raises the error left pending.
int lrg_result(int rc) {
  if (rc != RC_OK) return rt_raise(0, nullptr);
  return A_Continue;
}

}  // namespace

extern "C" {

int f_type(dptr a) {
  const descrip &x = a[1];
  const char *name = nullptr;
  if (is_qual(x)) {
    name = "string";
  } else {
    switch (type_code(x)) {
      case T_Null: name = "null"; break;
      case T_Integer:
      case T_Lrgint: name = "integer"; break;
      case T_Real: name = "real"; break;
      case T_Cset: name = "cset"; break;
      case T_File: name = "file"; break;
      case T_Proc: name = "procedure"; break;
      // A record answers with its constructor's proc_name, not a fixed word, and so skips the
      // lit() call below.
      case T_Record: a[0] = x.vword.bptr->record.recdesc->proc_name; return A_Continue;
      case T_List:
      case T_Intarr:
      case T_Realarr: name = "list"; break;
      case T_Set: name = "set"; break;
      case T_Table: name = "table"; break;
      case T_Coexpr:
        name = (reinterpret_cast<b_coexpr *>(x.vword.bptr)->flags & CoThread) ? "thread"
                                                                              : "co-expression";
        break;
      case T_Extblk: name = "external"; break;
      case T_Pattern: name = "pattern"; break;
      default: return rt_raise(123, &a[1]);
    }
  }
  a[0] = lit(name);
  return A_Continue;
}

int f_image(dptr a) {
  if (image_of_value(&a[1], &a[0]) != RC_OK) return rt_raise(0, nullptr);
  return A_Continue;
}

// The copy is one level deep: record fields are copied as descriptors, so a structure held in a
// field is shared by both records. Files, procedures, co-expressions and patterns come back as the
// same value.
int f_copy(dptr a) {
  if (is_qual(a[1])) {
    a[0] = a[1];
    return A_Continue;
  }
  int rc = RC_OK;
  switch (type_code(a[1])) {
    case T_Null:
    case T_Integer:
    case T_Lrgint:
    case T_Real:
    case T_Cset:
    case T_File:
    case T_Proc:
    case T_Coexpr:
    case T_Pattern: a[0] = a[1]; return A_Continue;
    case T_Record: {
      b_proc *ctor = a[1].vword.bptr->record.recdesc;
      word n = ctor->param_count;
      b_record *r = rt().alcrecd(static_cast<int32_t>(n), ctor);
      if (!r) return rt_raise(0, nullptr);
      // The allocation may move blocks, so the source is reached again through a[1]; a pointer
      // taken before alcrecd could be stale.
      b_record *from = &a[1].vword.bptr->record;  // after the allocation
      for (word k = 0; k < n; k++) r->fields[k] = from->fields[k];
      a[0] = mk_blk(D_Record, reinterpret_cast<union block *>(r));
      rt_report(E_Rcreate, &a[0]);
      return A_Continue;
    }
    case T_List: rc = list_copy(&a[1], &a[0]); break;
    case T_Set:
      rc = rt().set_copy(&a[1], &a[0], static_cast<uword>(a[1].vword.bptr->set.elem_count));
      break;
    case T_Table:
      rc = rt().table_copy(&a[1], &a[0], static_cast<uword>(a[1].vword.bptr->table.elem_count));
      break;
    default: return rt_raise(123, &a[1]);
  }
  if (rc != RC_OK) return rt_raise(0, nullptr);
  return A_Continue;
}

// A null argument stands for the current co-expression. Values without a serial number, strings
// among them, make the call fail instead of raising an error.
int f_serial(dptr a) {
  descrip x = is_null(a[1]) ? cur_tstate()->k_current : a[1];
  if (is_qual(x)) return A_Resume;
  word s;
  switch (type_code(x)) {
    case T_Record: s = x.vword.bptr->record.serial_no; break;
    case T_List: s = x.vword.bptr->list.serial_no; break;
    case T_Set: s = x.vword.bptr->set.serial_no; break;
    case T_Table: s = x.vword.bptr->table.serial_no; break;
    case T_Coexpr: s = reinterpret_cast<b_coexpr *>(x.vword.bptr)->serial_no; break;
    default: return A_Resume;
  }
  a[0] = mk_int(s);
  return A_Continue;
}

int f_char(dptr a) {
  int64_t i;
  if (!cnv_c_int(&a[1], &i)) return rt_raise(101, &a[1]);
  if (i < 0 || i > 255) return rt_raise(205, &a[1]);
  a[0] = one_char(static_cast<unsigned char>(i));
  return A_Continue;
}

int f_ord(dptr a) {
  char buf[MaxCvtLen];
  descrip s;
  if (!rt().cnv_tstr(buf, &a[1], &s)) return rt_raise(103, &a[1]);
  if (str_len(s) != 1) {
    if (!is_qual(a[1])) a[1] = s;
    return rt_raise(205, &a[1]);
  }
  // The cast keeps bytes above 127 positive: byte 200 gives 200 and not -56.
  a[0] = mk_int(static_cast<unsigned char>(str_loc(s)[0]));
  return A_Continue;
}

int f_seq(dptr a) {
  int64_t i, j;
  if (!def_c_int(&a[1], 1, &i)) return rt_raise(101, &a[1]);
  if (!def_c_int(&a[2], 1, &j)) return rt_raise(101, &a[2]);
  if (j == 0) return rt_raise_int(211, 0);
  for (;;) {
    a[0] = mk_int(i);
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
    // The step is added only on resumption, so the last value that fits is delivered before an
    // overflow raises 203. With i = 3 and j = 2 the results are 3, 5, 7 and so on.
    if (__builtin_add_overflow(i, j, &i)) return rt_raise(203, nullptr);
  }
}

int f_iand(dptr a) {
  if (!two_ints(a)) return A_Resume;
  if (is_integer(a[1]) && is_integer(a[2])) {
    a[0] = mk_int(a[1].vword.integr & a[2].vword.integr);
    return A_Continue;
  }
  return lrg_result(lrgint_and(&a[1], &a[2], &a[0]));
}

int f_ior(dptr a) {
  if (!two_ints(a)) return A_Resume;
  if (is_integer(a[1]) && is_integer(a[2])) {
    a[0] = mk_int(a[1].vword.integr | a[2].vword.integr);
    return A_Continue;
  }
  return lrg_result(lrgint_or(&a[1], &a[2], &a[0]));
}

int f_ixor(dptr a) {
  if (!two_ints(a)) return A_Resume;
  if (is_integer(a[1]) && is_integer(a[2])) {
    a[0] = mk_int(a[1].vword.integr ^ a[2].vword.integr);
    return A_Continue;
  }
  return lrg_result(lrgint_xor(&a[1], &a[2], &a[0]));
}

int f_icom(dptr a) {
  if (!rt().cnv_int(&a[1], &a[1])) return rt_raise(101, &a[1]);
  if (is_integer(a[1])) {
    a[0] = mk_int(~a[1].vword.integr);
    return A_Continue;
  }
  // In two's complement ~x equals -1 - x, so a subtraction gives the complement of a large integer
  // too: for x = 5 both forms give -6.
  descrip m1 = mk_int(-1);
  return lrg_result(lrgint_sub(&m1, &a[1], &a[0]));
}

int f_ishift(dptr a) {
  if (!two_ints(a)) return A_Resume;
  if (!is_integer(a[2])) return rt_raise(101, &a[2]);
  int64_t j = a[2].vword.integr;
  if (is_integer(a[1]) && j <= 63) {
    int64_t i = a[1].vword.integr;
    if (i == 0 || j == 0) {
      a[0] = a[1];
      return A_Continue;
    }
    if (j < 0) {
      // A right shift keeps the sign, so -8 with j = -1 gives -4. Counts below -63 get their
      // limit, -1 or 0, directly, because C++ leaves shifts of 64 or more undefined.
      a[0] = mk_int(j < -63 ? (i < 0 ? -1 : 0) : (i >> -j));
      return A_Continue;
    }
    // The bound keeps the result below 2^63: for j = 62 it is 2, so only i = 1 is shifted here.
    // Negative and larger values go to lrgint_shift.
    if (i > 0 && i < (int64_t(1) << (63 - j))) {
      a[0] = mk_int(i << j);
      return A_Continue;
    }
  }
  return lrg_result(lrgint_shift(&a[1], &a[2], &a[0]));
}

int f_runerr(int nargs, dptr a) {
  int64_t i;
  if (!cnv_c_int(&a[1], &i)) return rt_raise(101, &a[1]);
  // Zero has to be stopped here, because rt_raise takes number 0 to mean the pending error.
  if (i <= 0) return rt_raise(205, &a[1]);
  if (i > INT32_MAX) return rt_raise(101, &a[1]);
  return rt_raise(static_cast<int>(i), nargs >= 2 ? &a[2] : nullptr);
}

// fieldnames(R): the field names of R's record type, in order. The
// constructor block is static or never moved while R lives, so R (in the
// argument area) keeps it reachable.
int f_fieldnames(dptr a) {
  if (!is_type(a[1], T_Record)) return rt_raise(107, &a[1]);
  word n = a[1].vword.bptr->record.recdesc->param_count;
  for (word k = 0; k < n; k++) {
    a[0] = a[1].vword.bptr->record.recdesc->local_names[k];
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

// function(): the names of the built-in functions, in table order.
int f_function(dptr a) {
  for (int k = 0; k < builtin_count; k++) {
    a[0] = lit(builtin_table[k].name);
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

// Zeroing k_errornumber makes &errornumber fail, and zeroing have_errval does the same for
// &errorvalue. k_errno is left as it is.
int f_errorclear(dptr a) {
  threadstate *ts = cur_tstate();
  ts->k_errornumber = 0;
  ts->k_errortext = mk_str("", 0);
  ts->k_errorvalue = nulldesc;
  ts->have_errval = 0;
  a[0] = nulldesc;
  return A_Continue;
}

}  // extern "C"
