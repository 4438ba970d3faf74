// The string functions reverse, left, right, center, map, repl, trim,
// detab and entab. Arguments are converted in place in the argument area,
// which the collector scans, and their characters are looked up again after
// every allocation.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vm/builtins/flist.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"

namespace {

constexpr word MaxRepl = (word(1) << 59) - 1;

const char ucase_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char lcase_letters[] = "abcdefghijklmnopqrstuvwxyz";

// One static character per code, for one-character results.
struct single_table {
  char c[256];
  single_table() {
    for (int i = 0; i < 256; i++) c[i] = static_cast<char>(i);
  }
};
const single_table singles;

int str_arg(dptr a) {
  if (!rt().cnv_str(a, a)) {
    err_msg(103, a);
    return 0;
  }
  return 1;
}

// Allocates n uninitialised characters: nullptr after the pending error
// was raised.
char *alloc_chars(word n) {
  char *p = rt().new_string(nullptr, n);
  if (!p && n > 0) {
    err_msg(0, nullptr);
    return nullptr;
  }
  return p;
}

// The common arguments of left, right and center: s (a[1]), the width
// (returned in *w) and the pad (a[3]). 1 when ready, 0 after an error.
int pad_args(dptr a, word *w) {
  if (!str_arg(&a[1])) return 0;
  int64_t i;
  if (!def_c_int(&a[2], 1, &i)) {
    err_msg(101, &a[2]);
    return 0;
  }
  if (i < 0) {
    err_msg(205, &a[2]);
    return 0;
  }
  if (is_null(a[3])) {
    a[3] = mk_str(" ", 1);
  } else {
    if (!str_arg(&a[3])) return 0;
    if (str_len(a[3]) == 0) a[3] = mk_str(" ", 1);
  }
  *w = i;
  return 1;
}

// Pads r[from, to) with copies of pad aligned at the right end of the
// whole result (width w).
void fill_right_aligned(char *r, word from, word to, word w, const char *pad, word m) {
  for (word k = from; k < to; k++) r[k] = pad[(m - 1) - (w - 1 - k) % m];
}

// Pads r[from, to) with copies of pad aligned at the left end.
void fill_left_aligned(char *r, word from, word to, const char *pad, word m) {
  for (word k = from; k < to; k++) r[k] = pad[k % m];
}

// Where left, right and center place s (a[1]) in a field of the width
// (a[2]) filled with the pad (a[3]).
enum class Align { Left, Right, Center };

// s placed in the field: a longer s is cut to the width (keeping its left
// end, its right end or its middle); a shorter one lies over the pad,
// which runs from the left end up to the split and from the right end
// after it.
int pad_string(dptr a, Align how) {
  word w;
  if (!pad_args(a, &w)) return A_Resume;
  word n = str_len(a[1]);
  if (w <= n) {
    word from = how == Align::Left ? 0 : how == Align::Right ? n - w : (n - w + 1) / 2;
    a[0] = mk_str(str_loc(a[1]) + from, w);
    return A_Continue;
  }
  char *r = alloc_chars(w);
  if (!r) return A_Resume;
  word split = how == Align::Left ? 0 : how == Align::Right ? w : w / 2;
  word at = how == Align::Left    ? 0
            : how == Align::Right ? w - n
                                  : split - n / 2 - ((n % 2 == 1 && w % 2 == 0) ? 1 : 0);
  const char *pad = str_loc(a[3]);
  word pl = str_len(a[3]);
  fill_left_aligned(r, 0, split, pad, pl);
  fill_right_aligned(r, split, w, w, pad, pl);
  memcpy(r + at, str_loc(a[1]), static_cast<size_t>(n));
  a[0] = mk_str(r, w);
  return A_Continue;
}

// Tab stops: the given stops (integers in the argument area) followed by
// stops at the last interval, or every 8 columns when none are given.
struct tabstops {
  const descrip *stops;
  int count;
  int next_i = 0;
  word base = 1, interval = 8;

  word next(word c) {
    while (next_i < count) {
      word s = stops[next_i].vword.integr;
      if (s > c) return s;
      next_i++;
      if (next_i == count)
        interval = s - base;
      else
        base = s;
    }
    word r;  // a column beyond every representable one stays at the largest
    if (__builtin_add_overflow(c, interval - (c - base) % interval, &r)) r = INT64_MAX;
    return r;
  }
  void line_start() {
    next_i = 0;
    base = 1;
  }
};

// Converts and checks the stops of detab and entab (a[2] to a[nargs]): 1, or
// 0 after error 101 or 210.
int check_stops(int nargs, dptr a) {
  for (int k = 2; k <= nargs; k++) {
    int64_t v;
    if (!cnv_c_int(&a[k], &v)) {
      err_msg(101, &a[k]);
      return 0;
    }
    a[k] = mk_int(v);
    if (k > 2 && v <= a[k - 1].vword.integr) {
      err_msg(210, &a[k]);
      return 0;
    }
  }
  if (nargs >= 2 && a[2].vword.integr < 2) {
    err_msg(210, &a[2]);
    return 0;
  }
  return 1;
}

// The column after character ch at column c; line ends and backspace go
// back to the first stop.
word advance(tabstops &ts, word c, unsigned char ch) {
  if (ch >= 32 && ch <= 126) return c < INT64_MAX ? c + 1 : c;
  if (ch == '\b') {
    ts.line_start();
    return c - 1;
  }
  if (ch == '\n' || ch == '\r') {
    ts.line_start();
    return 1;
  }
  return c;
}

}  // namespace

extern "C" {

// A list is copied into one element block and the copy's slots swapped end
// for end.
int reverse_list(dptr a) {
  word n = a[1].vword.bptr->list.elem_count;
  if (list_copy(&a[1], &a[0]) != RC_OK) return rt_raise(0, nullptr);
  union block *c = a[0].vword.bptr->list.first_blk;
  for (word i = 0, j = n - 1; i < j; i++, j--) {
    if (c->title == T_Intarr) {
      int64_t t = c->intarr.elems[i];
      c->intarr.elems[i] = c->intarr.elems[j];
      c->intarr.elems[j] = t;
    } else if (c->title == T_Realarr) {
      double t = c->realarr.elems[i];
      c->realarr.elems[i] = c->realarr.elems[j];
      c->realarr.elems[j] = t;
    } else {
      dptr v = c->lelem.slots + c->lelem.first_used;
      descrip t = v[i];
      v[i] = v[j];
      v[j] = t;
    }
  }
  return A_Continue;
}

// repl of a list: i copies of its n elements in one element block.
int repl_list(dptr a, int64_t i) {
  word n = a[1].vword.bptr->list.elem_count;
  word total = 0;
  if (n > 0 && (__builtin_mul_overflow(n, i, &total) || total > MaxRepl))
    return rt_raise(307, nullptr);
  if (n == 0) total = 0;
  b_listhdr *h = rt().new_list(total, static_cast<uword>(total ? total : 8));
  if (!h) return rt_raise(0, nullptr);
  dptr slots = h->first_blk->lelem.slots;
  for (int64_t k = 0; k < i && n > 0; k++) cpslots(&a[1], slots + k * n, 1, n + 1);
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return A_Continue;
}

int f_reverse(dptr a) {
  if (is_type(a[1], T_List)) return reverse_list(a);
  if (!str_arg(&a[1])) return A_Resume;
  word n = str_len(a[1]);
  if (n <= 1) {
    a[0] = a[1];
    return A_Continue;
  }
  char *r = alloc_chars(n);
  if (!r) return A_Resume;
  const char *s = str_loc(a[1]);
  for (word k = 0; k < n; k++) r[k] = s[n - 1 - k];
  a[0] = mk_str(r, n);
  return A_Continue;
}

int f_left(dptr a) { return pad_string(a, Align::Left); }

int f_right(dptr a) { return pad_string(a, Align::Right); }

int f_center(dptr a) { return pad_string(a, Align::Center); }

int f_map(dptr a) {
  if (!str_arg(&a[1])) return A_Resume;
  for (int k = 2; k <= 3; k++) {
    if (is_null(a[k])) {
      a[k] = k == 2 ? mk_str(ucase_letters, 26) : mk_str(lcase_letters, 26);
    } else if (a[k].dword == D_Cset) {
      if (a[k].vword.bptr == reinterpret_cast<union block *>(&k_lcase))
        a[k] = mk_str(lcase_letters, 26);
      else if (a[k].vword.bptr == reinterpret_cast<union block *>(&k_ucase))
        a[k] = mk_str(ucase_letters, 26);
    }
  }
  threadstate *ts = cur_tstate();
  if (a[2].dword != ts->map_s2.dword || a[2].vword.integr != ts->map_s2.vword.integr ||
      a[3].dword != ts->map_s3.dword || a[3].vword.integr != ts->map_s3.vword.integr) {
    tended<2> given;  // the pair as given, for the cache
    given[0] = a[2];
    given[1] = a[3];
    if (!rt().cnv_str(&a[2], &a[2])) return rt_raise(103, &given[0]);
    if (!rt().cnv_str(&a[3], &a[3])) return rt_raise(103, &given[1]);
    word n = str_len(a[2]);
    if (n != str_len(a[3])) return rt_raise(208, nullptr);
    ts = cur_tstate();
    for (int c = 0; c < 256; c++) ts->map_table[c] = static_cast<char>(c);
    const char *from = str_loc(a[2]), *to = str_loc(a[3]);
    for (word k = 0; k < n; k++) ts->map_table[static_cast<unsigned char>(from[k])] = to[k];
    ts->map_s2 = given[0];
    ts->map_s3 = given[1];
  }
  word n = str_len(a[1]);
  if (n == 0) {
    a[0] = a[1];
    return A_Continue;
  }
  if (n == 1) {
    unsigned char c =
        static_cast<unsigned char>(ts->map_table[static_cast<unsigned char>(str_loc(a[1])[0])]);
    a[0] = mk_str(&singles.c[c], 1);
    return A_Continue;
  }
  char *r = alloc_chars(n);
  if (!r) return A_Resume;
  ts = cur_tstate();
  const char *s = str_loc(a[1]);
  const char *table = ts->map_table;
#pragma GCC unroll 4
  for (word k = 0; k < n; k++) r[k] = table[static_cast<unsigned char>(s[k])];
  a[0] = mk_str(r, n);
  return A_Continue;
}

int f_repl(dptr a) {
  bool list = is_type(a[1], T_List);
  if (!list && !str_arg(&a[1])) return A_Resume;
  int64_t i;
  if (!cnv_c_int(&a[2], &i)) return rt_raise(101, &a[2]);
  if (i < 0) return rt_raise(205, &a[2]);
  if (list) return repl_list(a, i);
  word n = str_len(a[1]);
  if (i == 0 || n == 0) {
    a[0] = mk_str("", 0);
    return A_Continue;
  }
  word total;
  if (__builtin_mul_overflow(n, i, &total) || total > MaxRepl) return rt_raise(306, &a[2]);
  char *r = alloc_chars(total);
  if (!r) return A_Resume;
  const char *s = str_loc(a[1]);
  if (n == 1) {
    memset(r, s[0], static_cast<size_t>(total));
  } else {
    for (word k = 0; k < i; k++) memcpy(r + k * n, s, static_cast<size_t>(n));
  }
  a[0] = mk_str(r, total);
  return A_Continue;
}

int f_trim(dptr a) {
  if (!str_arg(&a[1])) return A_Resume;
  b_cset buf;
  descrip cd;
  uint32_t bits[8];
  if (is_null(a[2])) {
    memset(bits, 0, sizeof bits);
    bits[' ' >> 5] |= 1u << (' ' & 31);
  } else {
    if (!rt().cnv_tcset(&buf, &a[2], &cd)) return rt_raise(104, &a[2]);
    memcpy(bits, cd.vword.bptr->cset.member_bits, sizeof bits);
  }
  int64_t i;
  if (!def_c_int(&a[3], -1, &i)) return rt_raise(101, &a[3]);
  auto in = [&bits](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (bits[c >> 5] >> (c & 31)) & 1u;
  };
  const char *s = str_loc(a[1]);
  word from = 0, to = str_len(a[1]);
  if (i >= 0)
    while (from < to && in(s[from])) from++;
  if (i <= 0)
    while (to > from && in(s[to - 1])) to--;
  a[0] = mk_str(s + from, to - from);
  return A_Continue;
}

// detab(s, i...): the length of the result is worked out first, so that the
// whole result is one allocation of exactly that size.
int f_detab(int nargs, dptr a) {
  if (!str_arg(&a[1]) || !check_stops(nargs, a)) return A_Resume;
  word n = str_len(a[1]);
  tabstops ts{&a[2], nargs - 1};
  word c = 1, total = 0;
  bool tabs = false;
  const char *s = str_loc(a[1]);
  for (word k = 0; k < n; k++) {
    unsigned char ch = static_cast<unsigned char>(s[k]);
    word add = 1;
    if (ch == '\t') {
      tabs = true;
      word g = ts.next(c);
      bool wide = __builtin_sub_overflow(g, c, &add);
      c = g;
      if (wide) add = MaxRepl + 1;
    } else {
      c = advance(ts, c, ch);
    }
    if (__builtin_add_overflow(total, add, &total) || total > MaxRepl)
      return rt_raise(306, nullptr);
  }
  if (!tabs) {
    a[0] = a[1];
    return A_Continue;
  }
  char *r = alloc_chars(total);
  if (!r) return A_Resume;
  s = str_loc(a[1]);
  tabstops ts2{&a[2], nargs - 1};
  c = 1;
  word o = 0;
  for (word k = 0; k < n; k++) {
    unsigned char ch = static_cast<unsigned char>(s[k]);
    if (ch == '\t') {
      word g = ts2.next(c);
      memset(r + o, ' ', static_cast<size_t>(g - c));
      o += g - c;
      c = g;
    } else {
      r[o++] = static_cast<char>(ch);
      c = advance(ts2, c, ch);
    }
  }
  a[0] = mk_str(r, o);
  return A_Continue;
}

// entab(s, i...): the result is never longer than s; it is built on the C
// heap and copied into the string region at its exact length.
int f_entab(int nargs, dptr a) {
  if (!str_arg(&a[1]) || !check_stops(nargs, a)) return A_Resume;
  word n = str_len(a[1]);
  char *out = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (!out) return rt_raise(306, nullptr);
  tabstops ts{&a[2], nargs - 1};
  const char *s = str_loc(a[1]);
  word c = 1, o = 0;
  bool wrote_tab = false;
  for (word k = 0; k < n;) {
    unsigned char ch = static_cast<unsigned char>(s[k]);
    if (ch == '\t') {
      out[o++] = '\t';
      c = ts.next(c);
      k++;
      continue;
    }
    if (ch != ' ') {
      out[o++] = static_cast<char>(ch);
      c = advance(ts, c, ch);
      k++;
      continue;
    }
    word run = 0;
    while (k + run < n && s[k + run] == ' ') run++;
    k += run;
    word t;
    if (__builtin_add_overflow(c, run, &t)) {
      // Columns this far out are not representable: the run stays blanks.
      memset(out + o, ' ', static_cast<size_t>(run));
      o += run;
      c = INT64_MAX;
      continue;
    }
    if (run == 1) {
      out[o++] = ' ';
      c = t;
      continue;
    }
    word g = ts.next(c);
    tabstops ahead = ts;
    if (g == c + 1 && ahead.next(g) > t) {
      memset(out + o, ' ', static_cast<size_t>(run));
      o += run;
      c = t;
      continue;
    }
    while (g <= t && g > c) {
      out[o++] = '\t';
      wrote_tab = true;
      c = g;
      g = ts.next(c);
    }
    memset(out + o, ' ', static_cast<size_t>(t - c));
    o += t - c;
    c = t;
  }
  if (!wrote_tab) {
    free(out);
    a[0] = a[1];
    return A_Continue;
  }
  char *r = rt().new_string(out, o);
  free(out);
  if (!r) return rt_raise(0, nullptr);
  a[0] = mk_str(r, o);
  return A_Continue;
}

}  // extern "C"
