// The pattern constructor built-ins: Any, Break, Breakx, NotAny, Span,
// Nspan, Len, Pos, Rpos, Tab, Rtab, Succeed, Bal, Arb, Abort, Rem, Fail,
// Fence, Arbno, and the pattern_* built-ins for concatenation, alternation,
// assignments, unevaluated variables and deferred calls.
#include <cstdint>

#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

int raise_pending() { return rt_raise(0, nullptr); }

// The result: pattern b in slot 0, or the pending error when b is null.
int answer(dptr a, b_patblk *b) {
  if (b == nullptr) return raise_pending();
  a[0] = mk_blk(D_Pattern, reinterpret_cast<union block *>(b));
  return A_Continue;
}

b_patelem *first_of(const descrip &p) { return p.vword.bptr->pattern.first_elem; }
word need_of(const descrip &p) { return p.vword.bptr->pattern.pat_size; }

// A one-element pattern in slot 0, then event 50 with its pcode.
int single(dptr a, word need, word pc, const descrip *param) {
  int rc = answer(a, pat_single(need, end_of_pattern(), pc, 1, param));
  if (rc == A_Continue) pat_report_build(pc);
  return rc;
}

// The form of a family for a pattern argument made by pattern_unevalvar or
// a deferred call: its pcode offset from the family base, -1 for any other.
word deferred_offset(const descrip &p, bool cset_family) {
  b_patelem *f = first_of(p);
  if (f == nullptr) return -1;
  switch (f->pcode) {
    case PC_String_Call:
    case PC_Bool_Call: return cset_family ? 6 : 1;
    case PC_String_Method:
    case PC_Bool_Method: return cset_family ? 7 : 5;
    case PC_Uneval: return cset_family ? 0 : 2;
    default: return -1;
  }
}

// The element code and param of a cset-family constructor: 0 with an error
// raised when the argument does not do.
int cset_arg(dptr a, word base, int bad_pattern_error, word *pc, dptr param) {
  if (a[1].dword == D_Pattern) {
    word off = deferred_offset(a[1], true);
    if (off < 0) {
      err_msg(bad_pattern_error, nullptr);
      return 0;
    }
    *pc = base + off;
    *param = first_of(a[1])->param;
    return 1;
  }
  if (!rt().cnv_cset(&a[1], param)) {
    err_msg(104, &a[1]);
    return 0;
  }
  *pc = base + 2;
  return 1;
}

int cset_family(dptr a, word base) {
  tended<1> t;
  word pc;
  if (!cset_arg(a, base, 127, &pc, &t[0])) return A_Resume;
  return single(a, 0, pc, &t[0]);
}

// A count as a word: large integers are clamped to the word range.
word clamp_count(const descrip &d) {
  if (is_integer(d)) return d.vword.integr;
  return d.vword.bptr->lrgint.negative ? INT64_MIN : INT64_MAX;
}

// base: the family's integer code; neg_base: the family a count of 0 or
// less turns into (Pos into Rpos, Tab into Rtab), or 0.
int int_family(dptr a, word base, word neg_base) {
  tended<1> t;
  if (a[1].dword == D_Pattern) {
    word off = deferred_offset(a[1], false);
    if (off < 0) return rt_raise(128, nullptr);
    t[0] = first_of(a[1])->param;
    return single(a, 0, base + off, &t[0]);
  }
  if (!rt().cnv_int(&a[1], &t[0])) return rt_raise(102, &a[1]);
  word n = clamp_count(t[0]);
  word pc = base;
  if (neg_base != 0 && n <= 0) {
    pc = neg_base;
    n = n == INT64_MIN ? INT64_MAX : -n;
  }
  t[0] = mk_int(n);
  return single(a, 0, pc, &t[0]);
}

// p (slot i) as a pattern, error 127 with it when it cannot be one.
bool pattern_arg(dptr a, int i) {
  if (rt().to_pattern(&a[i], &a[i])) return true;
  err_msg(127, &a[i]);
  return false;
}

// The pattern of slot i bracketed between a new element of code open_pc
// and one of code close_pc (param close_param): its first element, or null.
b_patelem *bracketed(dptr a, int i, word close_pc, const descrip *close_param) {
  tended<3> t;
  b_patelem *c = pat_copy(first_of(a[i]));
  if (c == nullptr) return nullptr;
  t.tend_ptr(0, reinterpret_cast<union block *>(c));
  b_patelem *e = pat_make_elem(end_of_pattern(), PC_R_Enter, 0, nullptr);
  if (e == nullptr) return nullptr;
  t.tend_ptr(1, reinterpret_cast<union block *>(e));
  b_patelem *z = pat_make_elem(end_of_pattern(), close_pc, 0, close_param);
  if (z == nullptr) return nullptr;
  return pat_bracket(reinterpret_cast<b_patelem *>(t.ptr(1)),
                     reinterpret_cast<b_patelem *>(t.ptr(0)), z);
}

int assignment(dptr a, word pc) {
  if (!pattern_arg(a, 1)) return A_Resume;
  tended<1> t;
  t[0] = a[2];
  b_patelem *e = bracketed(a, 1, pc, &t[0]);
  if (e == nullptr) return raise_pending();
  t.tend_ptr(0, reinterpret_cast<union block *>(e));
  pat_report_build(pc);
  return answer(a, pat_wrap(need_of(a[1]) + 3, reinterpret_cast<b_patelem *>(t.ptr(0))));
}

int deferred_call(dptr a, word pc) {
  if (a[1].dword != D_List) return rt_raise(108, &a[1]);
  return single(a, 0, pc, &a[1]);
}

bool simple_arbno_code(word pc) {
  switch (pc) {
    case PC_Any_Var:
    case PC_Any_Cset:
    case PC_Any_Call:
    case PC_NotAny_Var:
    case PC_NotAny_Cset:
    case PC_NotAny_Call:
    case PC_Span_Var:
    case PC_Span_Cset:
    case PC_Span_Call:
    case PC_Len_Int:
    case PC_Literal: return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

int f_pAny(dptr a) { return cset_family(a, PC_Any_Var); }
int f_pBreak(dptr a) { return cset_family(a, PC_Break_Var); }
int f_pNotAny(dptr a) { return cset_family(a, PC_NotAny_Var); }
int f_pSpan(dptr a) { return cset_family(a, PC_Span_Var); }
int f_pNspan(dptr a) { return cset_family(a, PC_Nspan_Var); }

int f_pBreakx(dptr a) {
  tended<1> t;
  word pc;
  if (!cset_arg(a, PC_Breakx_Var, 128, &pc, &t[0])) return A_Resume;
  b_patelem *b = pat_make_elem(nullptr, pc, 3, &t[0]);
  if (b == nullptr) return raise_pending();
  t.tend_ptr(0, reinterpret_cast<union block *>(b));
  pat_report_build(pc);
  return answer(a, pat_breakx_make(reinterpret_cast<b_patelem *>(t.ptr(0))));
}

int f_pLen(dptr a) { return int_family(a, PC_Len_Int, 0); }
int f_pPos(dptr a) { return int_family(a, PC_Pos_Int, PC_Rpos_Int); }
int f_pRpos(dptr a) { return int_family(a, PC_Rpos_Int, 0); }
int f_pTab(dptr a) { return int_family(a, PC_Tab_Int, PC_Rtab_Int); }
int f_pRtab(dptr a) { return int_family(a, PC_Rtab_Int, 0); }

int f_pSucceed(dptr a) { return single(a, 1, PC_Succeed, nullptr); }
int f_pBal(dptr a) { return single(a, 1, PC_Bal, nullptr); }
int f_pAbort(dptr a) { return single(a, 0, PC_Abort, nullptr); }
int f_pRem(dptr a) { return single(a, 0, PC_Rem, nullptr); }
int f_pFail(dptr a) { return single(a, 0, PC_Fail, nullptr); }

int f_pArb(dptr a) {
  tended<1> t;
  b_patelem *y = pat_make_elem(end_of_pattern(), PC_Arb_Extend, 1, nullptr);
  if (y == nullptr) return raise_pending();
  t[0] = elem_desc(y);
  pat_report_build(PC_Arb_Extend);
  b_patelem *x = pat_make_elem(end_of_pattern(), PC_Arb_Start, 2, &t[0]);
  if (x == nullptr) return raise_pending();
  t[0] = elem_desc(x);
  pat_report_build(PC_Arb_Start);
  return answer(a, pat_wrap(1, &t[0].vword.bptr->patelem));
}

int f_pFence(dptr a) {
  if (is_null(a[1])) return single(a, 1, PC_Fence, nullptr);
  if (!pattern_arg(a, 1)) return A_Resume;
  b_patelem *e = bracketed(a, 1, PC_Fence_Close, nullptr);
  if (e == nullptr) return raise_pending();
  return answer(a, pat_wrap(need_of(a[1]) + 1, e));
}

int f_pArbno(dptr a) {
  bool plain = is_qual(a[1]) || a[1].dword == D_Cset;
  if (!pattern_arg(a, 1)) return A_Resume;
  tended<3> t;
  if (plain) {
    b_patelem *l = pat_arbno_simple(first_of(a[1]));
    if (l == nullptr) return raise_pending();
    int rc = answer(a, pat_wrap(0, l));
    if (rc == A_Continue) pat_report_build(PC_Arbno_Simple);
    return rc;
  }
  b_patelem *c = pat_copy(first_of(a[1]));
  if (c == nullptr) return raise_pending();
  if (need_of(a[1]) == 0 && simple_arbno_code(c->pcode) && c->elem_index == 1) {
    b_patelem *l = pat_arbno_simple(c);
    if (l == nullptr) return raise_pending();
    int rc = answer(a, pat_wrap(1, l));
    if (rc == A_Continue) pat_report_build(PC_Arbno_Simple);
    return rc;
  }
  // The general form: X offers a repetition (its alternative is the region
  // entry E); E, the copy and Y make one repetition; Y leads back to X.
  t.tend_ptr(0, reinterpret_cast<union block *>(c));
  b_patelem *e = pat_make_elem(end_of_pattern(), PC_R_Enter, 0, nullptr);
  if (e == nullptr) return raise_pending();
  t[1] = elem_desc(e);
  b_patelem *x = pat_make_elem(end_of_pattern(), PC_Arbno_X, 0, &t[1]);
  if (x == nullptr) return raise_pending();
  t.tend_ptr(2, reinterpret_cast<union block *>(x));
  pat_report_build(PC_Arbno_X);
  descrip rep = mk_int(need_of(a[1]) + 3);
  b_patelem *y = pat_make_elem(reinterpret_cast<b_patelem *>(t.ptr(2)), PC_Arbno_Repeat, 0, &rep);
  if (y == nullptr) return raise_pending();
  tended<1> ty;
  ty.tend_ptr(0, reinterpret_cast<union block *>(y));
  pat_report_build(PC_Arbno_Repeat);
  e = pat_bracket(reinterpret_cast<b_patelem *>(t.ptr(1)), reinterpret_cast<b_patelem *>(t.ptr(0)),
                  reinterpret_cast<b_patelem *>(ty.ptr(0)));
  x = reinterpret_cast<b_patelem *>(t.ptr(2));
  x->param = elem_desc(e);
  x->elem_index = e->elem_index + 1;
  return answer(a, pat_wrap(need_of(a[1]), x));
}

int f_pattern_concat(dptr a) {
  if (!pattern_arg(a, 1) || !pattern_arg(a, 2)) return A_Resume;
  tended<1> t;
  b_patelem *r = pat_copy(first_of(a[2]));
  if (r == nullptr) return raise_pending();
  t.tend_ptr(0, reinterpret_cast<union block *>(r));
  b_patelem *l = pat_copy(first_of(a[1]));
  if (l == nullptr) return raise_pending();
  b_patelem *g = pat_concat_graph(l, reinterpret_cast<b_patelem *>(t.ptr(0)), need_of(a[2]));
  return answer(a, pat_wrap(need_of(a[1]) + need_of(a[2]), g));
}

int f_pattern_alternate(dptr a) {
  if (!pattern_arg(a, 1) || !pattern_arg(a, 2)) return A_Resume;
  tended<1> t;
  b_patelem *r = pat_copy(first_of(a[2]));
  if (r == nullptr) return raise_pending();
  t.tend_ptr(0, reinterpret_cast<union block *>(r));
  b_patelem *l = pat_copy(first_of(a[1]));
  if (l == nullptr) return raise_pending();
  b_patelem *g = pat_alternate_graph(l, reinterpret_cast<b_patelem *>(t.ptr(0)));
  if (g == nullptr) return raise_pending();
  word n1 = need_of(a[1]), n2 = need_of(a[2]);
  return answer(a, pat_wrap(n1 > n2 ? n1 : n2, g));
}

int f_pattern_assign_immediate(dptr a) { return assignment(a, PC_Assign_Now); }
int f_pattern_assign_onmatch(dptr a) { return assignment(a, PC_Assign_On_Match); }
int f_pattern_setcur(dptr a) { return single(a, 0, PC_Setcur, &a[1]); }
int f_pattern_unevalvar(dptr a) { return single(a, 3, PC_Uneval, &a[1]); }
int f_pattern_stringfunccall(dptr a) { return deferred_call(a, PC_String_Call); }
int f_pattern_stringmethodcall(dptr a) { return deferred_call(a, PC_String_Method); }
int f_pattern_boolfunccall(dptr a) { return deferred_call(a, PC_Bool_Call); }
int f_pattern_boolmethodcall(dptr a) { return deferred_call(a, PC_Bool_Method); }

}  // extern "C"
