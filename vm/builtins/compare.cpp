// The comparison operators: numeric (= ~= < <= > >=), lexical (== ~== << <<=
// >> >>=) and identity (=== ~===). A comparison that holds produces its right
// operand in the form in which it was compared; one that does not fails.
#include <cmath>
#include <cstring>

#include "vm/builtins/opnum.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/lrgint.h"
#include "vm/values/order.h"
#include "vm/values/pstate.h"

namespace {

// want_lt / want_eq / want_gt: which orders make the comparison hold.
int numcmp(dptr a, bool want_lt, bool want_eq, bool want_gt) {
  int k = num_dispatch(a);
  int ord;
  if (k == NK_REAL) {
    double x, y;
    if (!cnv_c_dbl(&a[1], &x)) return rt_raise(102, &a[1]);
    if (!cnv_c_dbl(&a[2], &y)) return rt_raise(102, &a[2]);
    a[2] = mk_real(y);
    if (std::isnan(x) || std::isnan(y)) {
      if (!(want_lt && want_gt && !want_eq)) return A_Resume;  // only ~= holds
      a[0] = a[2];
      return A_Continue;
    }
    ord = x < y ? -1 : x > y;
  } else if (k == NK_WORD) {
    int64_t x = a[1].vword.integr, y = a[2].vword.integr;
    ord = x < y ? -1 : x > y;
  } else {
    word c = lrgint_cmp(&a[1], &a[2]);
    ord = c < 0 ? -1 : c > 0;
  }
  bool ok = ord < 0 ? want_lt : ord == 0 ? want_eq : want_gt;
  if (!ok) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

enum { LEX_EQ, LEX_NE, LEX_LT, LEX_LE, LEX_GT, LEX_GE };

int lexcmp(dptr a, int how) {
  char xbuf[MaxCvtLen], ybuf[MaxCvtLen];
  if (!rt().cnv_tstr(xbuf, &a[1], &a[1])) return rt_raise(103, &a[1]);
  bool converted = false;
  bool y_large = a[2].dword == D_Lrgint;  // its text is made in the string region
  if (!is_qual(a[2])) {
    if (!rt().cnv_tstr(ybuf, &a[2], &a[2])) return rt_raise(103, &a[2]);
    converted = !y_large;
  }
  bool ok;
  if (how == LEX_EQ || how == LEX_NE) {
    bool same = str_len(a[1]) == str_len(a[2]) &&
                memcmp(str_loc(a[1]), str_loc(a[2]), static_cast<size_t>(str_len(a[1]))) == 0;
    ok = how == LEX_EQ ? same : !same;
  } else {
    int c = lex_compare(&a[1], &a[2]);
    switch (how) {
      case LEX_LT: ok = c < 0; break;
      case LEX_LE: ok = c <= 0; break;
      case LEX_GT: ok = c > 0; break;
      default: ok = c >= 0; break;
    }
  }
  if (!ok) return A_Resume;
  if (converted) {
    // y's characters lie in ybuf: the result needs them in the string region.
    char *p = rt().new_string(str_loc(a[2]), str_len(a[2]));
    if (p == nullptr) return rt_raise(0, nullptr);
    a[2] = mk_str(p, str_len(a[2]));
  }
  a[0] = a[2];
  return A_Continue;
}

}  // namespace

extern "C" {

int o_numeq(dptr a) { return numcmp(a, false, true, false); }
int o_numge(dptr a) { return numcmp(a, false, true, true); }
int o_numgt(dptr a) { return numcmp(a, false, false, true); }
int o_numle(dptr a) { return numcmp(a, true, true, false); }
int o_numlt(dptr a) { return numcmp(a, true, false, false); }
int o_numne(dptr a) { return numcmp(a, true, false, true); }

int o_lexeq(dptr a) { return lexcmp(a, LEX_EQ); }
int o_lexne(dptr a) { return lexcmp(a, LEX_NE); }
int o_lexlt(dptr a) { return lexcmp(a, LEX_LT); }
int o_lexle(dptr a) { return lexcmp(a, LEX_LE); }
int o_lexgt(dptr a) { return lexcmp(a, LEX_GT); }
int o_lexge(dptr a) { return lexcmp(a, LEX_GE); }

int o_eqv(dptr a) {
  if (!equiv(&a[1], &a[2])) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

int o_neqv(dptr a) {
  if (equiv(&a[1], &a[2])) return A_Resume;
  a[0] = a[2];
  return A_Continue;
}

}  // extern "C"
