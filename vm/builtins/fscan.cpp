// The scanning functions: move, tab and pos on &subject and &pos of the
// calling thread, the analysis functions any, find, many, match, upto and
// bal over a string (by default &subject from &pos), and the tab-match
// operator =s.
#include <cstring>
#include <utility>

#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"

namespace {

// The 256 bits of a cset, copied out so that no block is held across a
// suspension.
struct bits {
  uint32_t w[8];
  bool has(unsigned char c) const { return (w[c >> 5] >> (c & 31)) & 1u; }
};

void set_pos(threadstate *ts, word p) {
  ts->k_pos = mk_int(p);
  rt_report_int(E_ScanPos, p);
}

// The string and range of an analysis function: the string is left in
// *s (a slot of the argument area), the range in [*i, *j). 1 when ready,
// 0 to fail (after an error, or a position out of range).
int string_range_general(dptr s, dptr di, dptr dj, word *i, word *j) {
  threadstate *ts = cur_tstate();
  bool take_pos = false;
  if (is_null(*s)) {
    *s = ts->k_subject;
    take_pos = is_null(*di);
  } else if (!rt().cnv_str(s, s)) {
    err_msg(103, s);
    return 0;
  }
  word n = str_len(*s);
  if (take_pos) {
    *i = ts->k_pos.vword.integr;
  } else if (is_null(*di)) {
    *i = 1;
  } else {
    int64_t v;
    if (!cnv_c_int(di, &v)) {
      err_msg(101, di);
      return 0;
    }
    *i = norm_pos(v, n);
    if (*i == RC_NOCNV) return 0;
  }
  if (is_null(*dj)) {
    *j = n + 1;
  } else {
    int64_t v;
    if (!cnv_c_int(dj, &v)) {
      err_msg(101, dj);
      return 0;
    }
    *j = norm_pos(v, n);
    if (*j == RC_NOCNV) return 0;
  }
  if (*j < *i) {
    word t = *i;
    *i = *j;
    *j = t;
  }
  return 1;
}

// The common case inline: all three defaulted, &subject from &pos.
inline int string_range(dptr s, dptr di, dptr dj, word *i, word *j) {
  if (is_null(*s) && is_null(*di) && is_null(*dj)) {
    threadstate *ts = cur_tstate();
    *s = ts->k_subject;
    *i = ts->k_pos.vword.integr;
    *j = str_len(*s) + 1;
    if (*j < *i) std::swap(*i, *j);
    return 1;
  }
  return string_range_general(s, di, dj, i, j);
}

// An integer argument (a null one takes dflt): an integer directly, any
// other value through the conversion.
inline int int_arg(dptr src, int64_t dflt, int64_t *out) {
  if (src->dword == D_Integer) {
    *out = src->vword.integr;
    return 1;
  }
  return def_c_int(src, dflt, out);
}

// A position normalised against length n; RC_NOCNV when out of range.
inline word position(int64_t i, word n) {
  if (i < -n || i > n + 1) return RC_NOCNV;
  return i > 0 ? i : i + n + 1;
}

// Converts a cset argument (a null one takes dflt when given): 1, or 0
// after error 104.
int cset_arg(dptr c, const bits *dflt, bits *out) {
  if (dflt && is_null(*c)) {
    *out = *dflt;
    return 1;
  }
  if (c->dword == D_Cset && is_null(cur_program->eventmask)) {  // no conversion to report
    memcpy(out->w, c->vword.bptr->cset.member_bits, sizeof out->w);
    return 1;
  }
  b_cset buf;
  descrip d;
  if (!rt().cnv_tcset(&buf, c, &d)) {
    err_msg(104, c);
    return 0;
  }
  memcpy(out->w, d.vword.bptr->cset.member_bits, sizeof out->w);
  return 1;
}

// The member bits of a cset argument, for a routine that neither suspends
// nor allocates while it uses them: a cset's own bits, else the
// conversion's copy in *buf. Null after error 104.
const uint32_t *cset_bits(dptr c, bits *buf) {
  if (c->dword == D_Cset && is_null(cur_program->eventmask)) return c->vword.bptr->cset.member_bits;
  return cset_arg(c, nullptr, buf) ? buf->w : nullptr;
}

inline bool member(const uint32_t *w, unsigned char c) { return (w[c >> 5] >> (c & 31)) & 1u; }

bits single(unsigned char c) {
  bits b{};
  b.w[c >> 5] |= 1u << (c & 31);
  return b;
}

// The work of tab and move up to their suspension (scan_move_step). The
// common form, an integer argument with no monitor, calls nothing; the
// general one converts the argument (in its slot) and reports the new &pos.
template <bool General>
inline int move_step(dptr a, int is_tab, word *old) {
  if constexpr (General) {
    int64_t v;
    if (!int_arg(&a[1], is_tab ? 0 : 1, &v)) {
      err_msg(101, &a[1]);
      return 0;
    }
    a[1] = mk_int(v);
  }
  int64_t i = a[1].vword.integr;
  threadstate *ts = cur_tstate();
  word p = ts->k_pos.vword.integr, n = str_len(ts->k_subject), np;
  if (is_tab) {
    np = position(i, n);
    if (np == RC_NOCNV) return 0;
  } else if (__builtin_add_overflow(p, i, &np) || np < 1 || np > n + 1) {
    return 0;
  }
  if constexpr (General)
    set_pos(ts, np);
  else
    ts->k_pos = mk_int(np);
  word from = np < p ? np : p, len = np < p ? p - np : np - p;
  a[0] = mk_str(str_loc(ts->k_subject) + from - 1, len);
  *old = p;
  return 1;
}
__attribute__((noinline)) int move_step_general(dptr a, int is_tab, word *old) {
  return move_step<true>(a, is_tab, old);
}

// The result of move, tab and =s: suspends a[0] (as a function or as an
// operator, how) and, when resumed, puts &pos back at old.
int suspend_and_restore(dptr a, word old, int how = G_Fsusp) {
  int rc = rt_suspend(a, how);
  if (rc != A_Resume) return rc;
  threadstate *ts = cur_tstate();
  if (old > str_len(ts->k_subject) + 1) return rt_raise(205, &ts->k_pos);
  set_pos(ts, old);
  return A_Resume;
}

// Suspends position k: the answer of interp (A_Resume to go on).
int suspend_pos(dptr a, word k) {
  a[0] = mk_int(k);
  return rt_suspend(a, G_Fsusp);
}

}  // namespace

extern "C" {

int scan_move_step(dptr a, int is_tab, word *old) {
  if (a[1].dword != D_Integer || !is_null(cur_program->eventmask)) [[unlikely]]
    return move_step_general(a, is_tab, old);
  return move_step<false>(a, is_tab, old);
}

int f_move(dptr a) {
  word old;
  if (!scan_move_step(a, 0, &old)) return A_Resume;
  return suspend_and_restore(a, old);
}

int f_tab(dptr a) {
  word old;
  if (!scan_move_step(a, 1, &old)) return A_Resume;
  return suspend_and_restore(a, old);
}

int f_pos(dptr a) {
  int64_t i;
  if (!cnv_c_int(&a[1], &i)) return rt_raise(101, &a[1]);
  threadstate *ts = cur_tstate();
  word p = norm_pos(i, str_len(ts->k_subject));
  if (p == RC_NOCNV || p != ts->k_pos.vword.integr) return A_Resume;
  a[0] = mk_int(p);
  return A_Continue;
}

int f_any(dptr a) {
  word i, j;
  bits buf;
  const uint32_t *c;
  if (!string_range(&a[2], &a[3], &a[4], &i, &j) || !(c = cset_bits(&a[1], &buf))) return A_Resume;
  if (i == j || !member(c, static_cast<unsigned char>(str_loc(a[2])[i - 1]))) return A_Resume;
  a[0] = mk_int(i + 1);
  return A_Continue;
}

int f_many(dptr a) {
  word i, j;
  bits buf;
  const uint32_t *c;
  if (!string_range(&a[2], &a[3], &a[4], &i, &j) || !(c = cset_bits(&a[1], &buf))) return A_Resume;
  const char *s = str_loc(a[2]);
  word k = i;
  while (k < j && member(c, static_cast<unsigned char>(s[k - 1]))) k++;
  if (k == i) return A_Resume;
  a[0] = mk_int(k);
  return A_Continue;
}

int f_match(dptr a) {
  word i, j;
  if (!string_range(&a[2], &a[3], &a[4], &i, &j)) return A_Resume;
  char buf[MaxCvtLen];
  if (!rt().cnv_tstr(buf, &a[1], &a[1])) return rt_raise(103, &a[1]);
  word m = str_len(a[1]);
  if (j - i < m) return A_Resume;
  if (m > 0 && memcmp(str_loc(a[2]) + i - 1, str_loc(a[1]), static_cast<size_t>(m)) != 0)
    return A_Resume;
  a[0] = mk_int(i + m);
  return A_Continue;
}

// =s: matches s at &pos, moving &pos past it and producing s; resumed,
// &pos goes back.
int o_tabmat(dptr a) {
  if (a[1].dword == D_Pattern) return pat_tabmat(a);
  if (!rt().cnv_str(&a[1], &a[1])) return rt_raise(103, &a[1]);
  threadstate *ts = cur_tstate();
  word p = ts->k_pos.vword.integr, n = str_len(ts->k_subject), m = str_len(a[1]);
  if (m > n - p + 1) return A_Resume;
  if (m > 0 && memcmp(str_loc(ts->k_subject) + p - 1, str_loc(a[1]), static_cast<size_t>(m)) != 0)
    return A_Resume;
  set_pos(ts, p + m);
  a[0] = a[1];
  return suspend_and_restore(a, p, G_Osusp);
}

// Both strings stay in the argument area (a[1], a[2]), which the collector
// scans and updates, so their characters are looked up afresh after each
// suspension.
int f_find(dptr a) {
  word i, j;
  if (!string_range(&a[2], &a[3], &a[4], &i, &j)) return A_Resume;
  if (!rt().cnv_str(&a[1], &a[1])) return rt_raise(103, &a[1]);
  word m = str_len(a[1]);
  for (word k = i; k <= j - m; k++) {
    if (m > 0 && memcmp(str_loc(a[2]) + k - 1, str_loc(a[1]), static_cast<size_t>(m)) != 0)
      continue;
    int rc = suspend_pos(a, k);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

int f_upto(dptr a) {
  word i, j;
  bits c;
  if (!string_range(&a[2], &a[3], &a[4], &i, &j) || !cset_arg(&a[1], nullptr, &c)) return A_Resume;
  for (word k = i; k < j; k++) {
    if (!c.has(static_cast<unsigned char>(str_loc(a[2])[k - 1]))) continue;
    int rc = suspend_pos(a, k);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

int f_bal(dptr a) {
  word i, j;
  if (!string_range(&a[4], &a[5], &a[6], &i, &j)) return A_Resume;
  bits all;
  memset(all.w, 0xff, sizeof all.w);
  bits open = single('('), close = single(')');
  bits c1, c2, c3;
  if (!cset_arg(&a[1], &all, &c1) || !cset_arg(&a[2], &open, &c2) || !cset_arg(&a[3], &close, &c3))
    return A_Resume;
  word d = 0;
  for (word k = i; k < j; k++) {
    unsigned char ch = static_cast<unsigned char>(str_loc(a[4])[k - 1]);
    if (d == 0 && c1.has(ch)) {
      int rc = suspend_pos(a, k);
      if (rc != A_Resume) return rc;
      ch = static_cast<unsigned char>(str_loc(a[4])[k - 1]);
    }
    if (c2.has(ch)) {
      d++;
    } else if (c3.has(ch)) {
      if (d == 0) return A_Resume;
      d--;
    }
  }
  return A_Resume;
}

}  // extern "C"
