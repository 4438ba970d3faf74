// Conversions, the string-to-number parser, text forms, def_ variants,
// norm_pos and set_to_list.
#include "vm/values/cnv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/realtext.h"
#include "vm/values/events.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

// The range from tab to carriage return covers the codes 9 to 13. Unlike isspace, the test does
// not depend on the locale.
static inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// --- parse_number -------------------------------------------------------------

// The multiplier suffixes K, M, G, T, P (either case) as shift counts.
static int suffix_shift(int c) {
  // 0 doubles as the answer for no suffix. The shifts must stay multiples of 10, because
  // parse_number applies them in steps of ten bits.
  switch (c) {
    case 'K':
    case 'k': return 10;
    case 'M':
    case 'm': return 20;
    case 'G':
    case 'g': return 30;
    case 'T':
    case 't': return 40;
    case 'P':
    case 'p': return 50;
    default: return 0;
  }
}

// The large path of an integer: the digits [s, end) in radix 10, then the
// multiplier 2^shift. Answers as parse_number does.
static int large_integer(int sign, const char *s, const char *end, int shift, vword_u *out) {
  // The digits may still give a word integer here, so r can be 1 as well as 2 and both forms are
  // handled below.
  int r = lrgint_fromradix(sign, 10, s, end, out);
  if (r == RC_ERROR) fatalerr(0, nullptr);
  if (shift == 0 || r == RC_NOCNV) return r;
  // The operands and the product are tended because the multiplication can allocate a block and so
  // start a collection.
  tended<3> t;
  t[0] = r == 1 ? mk_int(out->integr) : mk_blk(D_Lrgint, out->bptr);
  t[1] = mk_int(int64_t{1} << shift);
  int m = lrgint_mul(&t[0], &t[1], &t[2]);
  if (m == RC_ERROR) fatalerr(0, nullptr);
  if (m != RC_OK) return RC_NOCNV;
  *out = t[2].vword;
  // The kind is taken from the product itself, since out alone does not tell a word integer from a
  // block pointer.
  return is_integer(t[2]) ? 1 : 2;
}

// Answers 1 for an integer in out->integr, 2 for a large integer in out->bptr, 3 for a real in
// out->realval and RC_NOCNV for text that is no number. White space may stand before and after the
// number. The digits are gathered without their sign, which is applied only when the result is
// made.
int parse_number(dptr src, vword_u *out) {
  if (!is_qual(*src)) return RC_NOCNV;
  const char *const whole = str_loc(*src);
  const char *s = whole, *end = whole + str_len(*src);
  while (s < end && is_space(static_cast<unsigned char>(*s))) s++;
  if (s == end) return RC_NOCNV;

  int sign = 0;
  if (*s == '+' || *s == '-') {
    sign = *s++;
    if (s == end) return RC_NOCNV;
  }

  if (*s == '&') {
    static const struct {
      const char *name;
      double value;
    } consts[] = {
        {"&pi", 3.141592653589793}, {"&e", 2.718281828459045}, {"&phi", 1.618033988749895}};
    // The named constants must be the whole string. A leading blank or sign moves s away from
    // whole, and a trailing blank spoils the length, so " &pi", "-&pi" and "&pi " are all refused.
    if (s == whole)
      for (const auto &c : consts)
        if (static_cast<size_t>(end - s) == strlen(c.name) && memcmp(s, c.name, end - s) == 0) {
          out->realval = c.value;
          return 3;
        }
    return RC_NOCNV;
  }
  if (*s == 'r' || *s == 'R') return RC_NOCNV;
  // A leading point needs a digit after it: ".5" is a number and "." is not, while "5." passes
  // because its digit comes first.
  if (*s == '.') {
    if (s + 1 == end || !is_digit(static_cast<unsigned char>(s[1]))) return RC_NOCNV;
  } else if (!is_digit(static_cast<unsigned char>(*s))) {
    return RC_NOCNV;
  }

  // The test comes before each new digit, so total and ival stay below ten times 2^53 plus 9,
  // about 9.0e16. That fits both 64-bit forms, so ival cannot overflow.
  constexpr double Limit = 9007199254740992.0;  // 2^53
  double total = 0;
  uint64_t ival = 0;
  // sig counts the digits kept after any leading zeros, and e is the power of ten by which the
  // kept digits must be scaled.
  int64_t e = 0, sig = 0;
  bool dropped = false, real = false;
  const char *digits = s;
  for (; s < end && is_digit(static_cast<unsigned char>(*s)); s++) {
    int d = *s - '0';
    if (total < Limit) {
      total = total * 10 + d;
      ival = ival * 10 + static_cast<uint64_t>(d);
      if (total > 0) sig++;
    } else {
      e++;
      // From here on ival is no longer the whole value, and an integer has to be read again from
      // its digits.
      dropped = true;
    }
  }
  const char *digits_end = s;

  if (s < end && (*s == 'r' || *s == 'R')) {
    // total may be far beyond an int, so anything above 36 becomes 37 before the cast. A radix
    // literal such as "16rFF" hands the text after the r to lrgint_fromradix, with the sign seen
    // earlier.
    int radix = total > 36 ? 37 : static_cast<int>(total);
    int r = lrgint_fromradix(sign, radix, s + 1, end, out);
    if (r == RC_ERROR) fatalerr(0, nullptr);
    return r;
  }

  // A suffix must follow the integer digits directly and excludes a fraction and an exponent. "2K"
  // gives 2048, but "1.5K" leaves the K unread and fails at the end check.
  int shift = s < end ? suffix_shift(*s) : 0;
  if (shift) {
    s++;
  } else {
    if (s < end && *s == '.') {
      real = true;
      for (s++; s < end && is_digit(static_cast<unsigned char>(*s)); s++) {
        // Fraction digits past the limit are skipped without touching e, since they do not move
        // the place of the digits already kept.
        if (total < Limit) {
          total = total * 10 + (*s - '0');
          e--;
          if (total > 0) sig++;
        }
      }
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
      real = true;
      s++;
      int esign = 1;
      if (s < end && (*s == '+' || *s == '-')) esign = *s++ == '-' ? -1 : 1;
      if (s == end || !is_digit(static_cast<unsigned char>(*s))) return RC_NOCNV;
      int64_t x = 0;
      for (; s < end && is_digit(static_cast<unsigned char>(*s)); s++) {
        x = x * 10 + (*s - '0');
        // The bound holds for both signs of the exponent, and leaving at once also keeps x from
        // overflowing on a long run of digits.
        if (x > 308) return RC_NOCNV;
      }
      e += esign * x;
    }
  }
  const char *number_end = s;
  while (s < end && is_space(static_cast<unsigned char>(*s))) s++;
  if (s != end) return RC_NOCNV;

  if (!real) {
    if (!dropped) {
      // The multiplier goes in ten bits at a time so that each step can be checked before bits are
      // lost. "8192P" starts at 2^13 and reaches 2^63 after five steps, one too many for a
      // positive word, while "-8192P" fits exactly as the smallest integer.
      uint64_t v = ival;
      bool fits = true;
      for (int k = 0; k < shift / 10 && fits; k++) {
        // Up to 2^54 - 1 a shift by ten bits stays within 64 bits.
        if (v > (uint64_t{1} << 54) - 1) {
          fits = false;
          break;
        }
        v <<= 10;
        fits = sign == '-' ? v <= (uint64_t{1} << 63) : static_cast<int64_t>(v) >= 0;
      }
      if (fits) {
        // The negation is done unsigned, because 2^63 has no positive signed form.
        out->integr = sign == '-' ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
        return 1;
      }
    }
    // Reached when digits were dropped or the multiplier overflowed. The result may still be a
    // word: 1000000000000000000 has 19 digits and drops some, yet is below 2^63.
    return large_integer(sign, digits, digits_end, shift, out);
  }

  // The leading significant digit stands at 10^(sig + e - 1): beyond
  // 10^309 the text is no number; the value itself is rounded correctly.
  if (sig + e > 309) return RC_NOCNV;
  // The text is converted afresh from its first digit, so digits that total left out still count
  // in the rounding. For the check above, "1e308" has sig 1 and e 308 and passes with 309, while
  // "10e308" gives 310 and is refused.
  double r = support::decimal_real(digits, static_cast<size_t>(number_end - digits));
  out->realval = sign == '-' ? -r : r;
  return 3;
}

// --- Text forms -----------------------------------------------------------------

void int_to_chars(int64_t i, dptr dst, char *buf) {
  // The digits are written backwards from the end of buf, so the string starts somewhere inside
  // buf and lasts only as long as buf does.
  char *p = buf + MaxCvtLen - 1;
  *p = '\0';
  // The smallest integer has no positive counterpart, so negating it below would overflow.
  if (i == INT64_MIN) {
    static const char minw[] = "-9223372036854775808";
    p -= 20;
    memcpy(p, minw, 20);
  } else {
    bool neg = i < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-i) : static_cast<uint64_t>(i);
    // The loop body runs at least once, which gives "0" for zero.
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) *--p = '-';
  }
  *dst = mk_str(p, buf + MaxCvtLen - 1 - p);
}

void real_to_chars(double x, dptr dst, char *buf) {
  // Adding 0.0 turns negative zero into plain zero, so no "-0.0" is written.
  x += 0.0;
  int n = snprintf(buf, MaxCvtLen, "%.*g", 16, x);
  // A whole value such as 3.0 prints as "3" and would read back as an integer; the suffix makes it
  // "3.0". The three bytes copied include the new terminator.
  if (!strpbrk(buf, ".eE") && n + 2 < MaxCvtLen) {
    memcpy(buf + n, ".0", 3);
    n += 2;
  }
  *dst = mk_str(buf, n);
}

// The members come out in ascending byte order, without a terminator. buf must have room for 256
// bytes, the size of a full cset.
void cset_to_chars(const b_cset *cs, dptr dst, char *buf) {
  word n = 0;
  for (int c = 0; c < 256; c++)
    if ((cs->member_bits[c >> 5] >> (c & 31)) & 1) buf[n++] = static_cast<char>(c);
  *dst = mk_str(buf, n);
}

// Where the text lives depends on the source: a string is passed on as it is, a large integer does
// not use buf, and the other kinds are written into buf. Callers that keep the result must copy it
// out of buf first.
int scalar_to_chars(char *buf, dptr src, dptr dst) {
  if (is_qual(*src)) {
    *dst = *src;
    return 1;
  }
  switch (type_code(*src)) {
    case T_Integer:
      if (!is_integer(*src)) return 0;
      int_to_chars(src->vword.integr, dst, buf);
      return 1;
    case T_Lrgint: lrgint_tostring(src, dst); return 1;
    case T_Real:
      if (!is_real(*src)) return 0;
      real_to_chars(src->vword.realval, dst, buf);
      return 1;
    case T_Cset:
      if (is_var(*src)) return 0;
      cset_to_chars(&src->vword.bptr->cset, dst, buf);
      return 1;
    default: return 0;
  }
}

// --- Numeric conversions ------------------------------------------------------------

// The number a value stands for: 1 integer, 2 large integer, 3 real (value in
// *v, and for 2 the block), 0 for none. Strings and csets are parsed.
static int numeric_of(dptr src, vword_u *v) {
  if (is_qual(*src)) {
    int r = parse_number(src, v);
    return r == RC_NOCNV ? 0 : r;
  }
  switch (src->dword) {
    case D_Integer: *v = src->vword; return 1;
    case D_Lrgint: *v = src->vword; return 2;
    case D_Real: *v = src->vword; return 3;
    case D_Cset: {
      // The text of a cset is in byte order, not in the order it was written: a cset of '3', '1'
      // and '.' becomes ".13" and reads as 0.13. The local buffer is enough because only the
      // number leaves this block.
      char buf[MaxCvtLen];
      descrip text;
      cset_to_chars(&src->vword.bptr->cset, &text, buf);
      int r = parse_number(&text, v);
      return r == RC_NOCNV ? 0 : r;
    }
    default: return 0;
  }
}

// The upper bound is exclusive because 2^63 is an exact double but does not fit a signed word. NaN
// fails both comparisons.
static bool real_in_word_range(double x) {
  return x >= -9223372036854775808.0 && x < 9223372036854775808.0;
}

int cnv_c_dbl(dptr src, double *out) {
  vword_u v;
  switch (numeric_of(src, &v)) {
    case 1: *out = static_cast<double>(v.integr); return 1;
    // Integers beyond 2^53 in size may be rounded here.
    case 2: {
      descrip d = mk_blk(D_Lrgint, v.bptr);
      return lrgint_toreal(&d, out);
    }
    case 3: *out = v.realval; return 1;
    default: return 0;
  }
}

int cnv_real(dptr src, dptr dst) {
  double x;
  if (!cnv_c_dbl(src, &x)) return 0;
  *dst = mk_real(x);
  return 1;
}

// A real is cut toward zero, so "-2.7" gives -2. Large integers are refused, as are reals outside
// the word range.
int cnv_c_int(dptr src, int64_t *out) {
  vword_u v;
  switch (numeric_of(src, &v)) {
    case 1: *out = v.integr; return 1;
    case 3:
      if (!real_in_word_range(v.realval)) return 0;
      *out = static_cast<int64_t>(v.realval);
      return 1;
    default: return 0;
  }
}

// The exact form takes nothing that reads as a real: "2K" is accepted, but "2.0" is refused
// although its value is whole.
int cnv_ec_int(dptr src, int64_t *out) {
  vword_u v;
  if (numeric_of(src, &v) != 1) return 0;
  *out = v.integr;
  return 1;
}

// Like cnv_ec_int it refuses reals, but it lets large integers through and therefore answers with
// a descriptor.
int cnv_eint(dptr src, dptr dst) {
  vword_u v;
  switch (numeric_of(src, &v)) {
    case 1: *dst = mk_int(v.integr); return 1;
    case 2: *dst = mk_blk(D_Lrgint, v.bptr); return 1;
    default: return 0;
  }
}

int cnv_int(dptr src, dptr dst) {
  vword_u v;
  switch (numeric_of(src, &v)) {
    case 1: *dst = mk_int(v.integr); return 1;
    case 2: *dst = mk_blk(D_Lrgint, v.bptr); return 1;
    case 3: {
      if (real_in_word_range(v.realval)) {
        *dst = mk_int(static_cast<int64_t>(v.realval));
        return 1;
      }
      // What is left is beyond the word range and becomes a large integer, for which infinity and
      // NaN have no value.
      if (!std::isfinite(v.realval)) return 0;
      descrip r = mk_real(v.realval);
      int rc = lrgint_fromreal(&r, dst);
      if (rc == RC_ERROR) fatalerr(0, nullptr);
      return rc == RC_OK;
    }
    default: return 0;
  }
}

// --- String conversions ----------------------------------------------------------------

int cnv_tstr(char *buf, dptr src, dptr dst) { return scalar_to_chars(buf, src, dst); }

int cnv_str(dptr src, dptr dst) {
  if (is_qual(*src)) {
    *dst = *src;
    return 1;
  }
  // The text is built in a local buffer and has to be copied to the string region before the
  // return. dst is not written until src has been read for the last time, so both may be the same
  // descriptor.
  char buf[MaxCvtLen];
  descrip text;
  if (!scalar_to_chars(buf, src, &text)) return 0;
  if (src->dword == D_Lrgint) {  // already in the string region
    *dst = text;
    return 1;
  }
  char *p = rt().new_string(str_loc(text), str_len(text));
  if (p == nullptr) fatalerr(0, nullptr);
  *dst = mk_str(p, str_len(text));
  return 1;
}

// The length of a converted result counts the terminator: "abc" comes back with length 4.
int cnv_c_str(dptr src, dptr dst) {
  tended<1> t;
  if (is_qual(*src)) {
    t[0] = *src;
  } else if (!rt().cnv_str(src, &t[0])) {
    return 0;
  }
  word n = str_len(t[0]);
  heap_region *sr = cur_tstate()->str_region;
  bool done = false;
  // When the string is the last thing in the current string region, a single new byte behind it
  // can serve as the terminator, and the string need not be copied.
  if (n > 0 && str_loc(t[0]) + n == sr->avail && sr->avail < sr->limit) {
    char *p = rt().new_string(nullptr, 1);
    if (p == nullptr) fatalerr(0, nullptr);
    // The allocation may have moved the string or the free space, so adjacency is tested again
    // with the tended address.
    if (p == str_loc(t[0]) + n) {  // still adjacent (nothing moved meanwhile)
      *p = '\0';
      done = true;
    }
  }
  if (!done) {
    char *p = rt().new_string(nullptr, n + 1);
    if (p == nullptr) fatalerr(0, nullptr);
    // The source address is read only after the allocation, because a collection may have changed
    // it.
    if (n) memcpy(p, str_loc(t[0]), static_cast<size_t>(n));
    p[n] = '\0';
    t[0].vword.sptr = p;
  }
  *dst = mk_str(str_loc(t[0]), n + 1);
  return 1;
}

// --- Cset conversions -------------------------------------------------------------------

static void set_members(b_cset *cs, const descrip &text) {
  // The old bits must go first, since the loop only adds members. Repeated characters just set the
  // same bit again.
  memset(cs->member_bits, 0, sizeof cs->member_bits);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(str_loc(text));
  // The bytes are read as unsigned, so codes from 128 up give a valid index; byte 65 sets bit 1 of
  // word 2.
  for (word i = 0; i < str_len(text); i++) cs->member_bits[s[i] >> 5] |= uint32_t{1} << (s[i] & 31);
}

int cnv_cset(dptr src, dptr dst) {
  if (src->dword == D_Cset) {
    *dst = *src;
    return 1;
  }
  char buf[MaxCvtLen];
  // The text may lie in the string region, and making the cset can start a collection, so the
  // descriptor is tended across it.
  tended<1> t;
  if (!scalar_to_chars(buf, src, &t[0])) return 0;
  b_cset *cs = rt().new_cset();
  if (cs == nullptr) fatalerr(0, nullptr);
  set_members(cs, t[0]);
  *dst = mk_blk(D_Cset, reinterpret_cast<block *>(cs));
  return 1;
}

// The result points into the caller's buf, which must outlive dst, unless the source was a cset
// already. Only the member bits of buf are written; its title and count stay as the caller left
// them.
int cnv_tcset(b_cset *buf, dptr src, dptr dst) {
  if (src->dword == D_Cset) {
    *dst = *src;
    return 1;
  }
  char cbuf[MaxCvtLen];
  descrip text;
  if (!scalar_to_chars(cbuf, src, &text)) return 0;
  set_members(buf, text);
  *dst = mk_blk(D_Cset, reinterpret_cast<block *>(buf));
  return 1;
}

// --- Helpers -------------------------------------------------------------------------------

word norm_pos(word i, word n) {
  // Positions lie between the characters, from 1 to n + 1, and zero or less counts from the right
  // end. With n = 5, 0 becomes 6, -5 becomes 1, and 7 is refused.
  if (i < -n || i > n + 1) return RC_NOCNV;
  return i > 0 ? i : i + n + 1;
}

double desc_real_value(dptr src) { return src->vword.realval; }

int set_to_list(dptr src, dptr dst) {
  if (src->dword != D_Set) return 0;
  // The set is tended because making the list may move it; its address is taken again afterwards.
  tended<2> t;
  t[0] = *src;
  word count = t[0].vword.bptr->set.elem_count;
  b_listhdr *h = rt().new_list(count, static_cast<uword>(count));
  if (h == nullptr) fatalerr(0, nullptr);
  b_sethdr *set = &t[0].vword.bptr->set;  // no allocation from here on
  b_listelem *e = &h->first_blk->lelem;
  word k = 0;
  for (int seg = 0; seg < HSegs && set->seg_dir[seg]; seg++) {
    b_hashseg *hs = set->seg_dir[seg];
    // The bucket count is not stored but follows from the size: a segment of 80 bytes has 16
    // before its buckets, which leaves 8 of them.
    word nb = (hs->bsize - static_cast<word>(offsetof(b_hashseg, buckets))) / 8;
    // Buckets are taken from last to first within a segment, so the list order follows the hash
    // layout. The test on k keeps the writes within the slots asked for.
    for (word b = nb - 1; b >= 0; b--)
      for (block *el = hs->buckets[b]; el && k < count; el = el->selem.next)
        e->slots[k++] = el->selem.set_member;
  }
  *dst = mk_blk(D_List, reinterpret_cast<block *>(h));
  // The event comes last, when the list is filled and dst already names it.
  ev_report(cur_program, E_Lcreate, dst);
  return 1;
}

// --- def_ variants ----------------------------------------------------------------------------

int def_c_dbl(dptr src, double dflt, double *out) {
  // A null source takes the default without any conversion, and in the other def_ functions too.
  // Any other value that does not convert fails and does not fall back on the default.
  if (is_null(*src)) {
    *out = dflt;
    return 1;
  }
  return cnv_c_dbl(src, out);
}
int def_c_int(dptr src, int64_t dflt, int64_t *out) {
  if (is_null(*src)) {
    *out = dflt;
    return 1;
  }
  return cnv_c_int(src, out);
}
int def_c_str(dptr src, const char *dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = mk_str(dflt, static_cast<word>(strlen(dflt)));
    return 1;
  }
  return cnv_c_str(src, dst);
}
int def_cset(dptr src, b_cset *dflt, dptr dst) {
  // The descriptor points at the caller's default cset itself, which must live as long as the
  // result is used.
  if (is_null(*src)) {
    *dst = mk_blk(D_Cset, reinterpret_cast<block *>(dflt));
    return 1;
  }
  return rt().cnv_cset(src, dst);
}
int def_ec_int(dptr src, int64_t dflt, int64_t *out) {
  if (is_null(*src)) {
    *out = dflt;
    return 1;
  }
  return cnv_ec_int(src, out);
}
int def_eint(dptr src, int64_t dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = mk_int(dflt);
    return 1;
  }
  return cnv_eint(src, dst);
}
int def_int(dptr src, int64_t dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = mk_int(dflt);
    return 1;
  }
  return rt().cnv_int(src, dst);
}
int def_real(dptr src, double dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = mk_real(dflt);
    return 1;
  }
  return rt().cnv_real(src, dst);
}
int def_str(dptr src, dptr dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = *dflt;
    // Only the descriptor is copied, so the result shares its characters with the default.
    return 1;
  }
  return rt().cnv_str(src, dst);
}
int def_tcset(b_cset *buf, dptr src, b_cset *dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = mk_blk(D_Cset, reinterpret_cast<block *>(dflt));
    return 1;
  }
  return rt().cnv_tcset(buf, src, dst);
}
int def_tstr(char *buf, dptr src, dptr dflt, dptr dst) {
  if (is_null(*src)) {
    *dst = *dflt;
    return 1;
  }
  return rt().cnv_tstr(buf, src, dst);
}

// --- Event-reporting twins ------------------------------------------------------------------

extern "C++" {
// The kind chooses the sample target to report and the test for a value that needs no conversion.
// C++ linkage is restored here because a template cannot have C linkage.
enum TwinKind { TwinCset, TwinInt, TwinReal, TwinStr };

// The events around one conversion; convert() does the plain conversion.
// The source is kept tended (a monitor may run and collect meanwhile).
template <class F>
static int monitored(TwinKind kind, dptr src, dptr dst, F convert) {
  // Read once, so that all the events of one conversion go to the same program even if cur_program
  // changes.
  program_state *p = cur_program;
  if (is_null(p->eventmask)) return convert(src, dst);
  tended<1> t;
  t[0] = *src;
  ev_report(p, E_CnvAttempt, &t[0]);
  // The target only shows the wanted type. The cset form has a null block pointer and must not be
  // followed.
  descrip target;
  switch (kind) {
    case TwinCset: target = mk_blk(D_Cset, nullptr); break;
    case TwinInt: target = mk_int(0); break;
    case TwinReal: target = mk_real(0.0); break;
    case TwinStr: target = emptystr; break;
  }
  ev_report(p, E_CnvTarget, &target);
  // Decided before the conversion, since it may overwrite its own source. A large integer counts
  // as an integer already, while a real is never counted as one already and ends in E_CnvDone.
  bool already = kind == TwinCset   ? t[0].dword == D_Cset
                 : kind == TwinInt  ? (t[0].dword == D_Integer || t[0].dword == D_Lrgint)
                 : kind == TwinReal ? false
                                    : is_qual(t[0]);
  // A failure reports the kept source, a conversion that did work reports the result, and a string
  // newly made from another type gets no closing event.
  int r = convert(src, dst);
  if (!r)
    ev_report(p, E_CnvFail, &t[0]);
  else if (already)
    ev_report(p, E_CnvAlready, &t[0]);
  else if (kind != TwinStr)
    ev_report(p, E_CnvDone, dst);
  return r;
}
}  // extern "C++"

int ev_cnv_cset(dptr src, dptr dst) { return monitored(TwinCset, src, dst, cnv_cset); }
int ev_cnv_int(dptr src, dptr dst) { return monitored(TwinInt, src, dst, cnv_int); }
int ev_cnv_real(dptr src, dptr dst) { return monitored(TwinReal, src, dst, cnv_real); }
int ev_cnv_str(dptr src, dptr dst) { return monitored(TwinStr, src, dst, cnv_str); }
int ev_cnv_tcset(b_cset *buf, dptr src, dptr dst) {
  // The lambda carries buf along, so that the conversion has the two-argument form monitored
  // calls.
  return monitored(TwinCset, src, dst, [buf](dptr s, dptr d) { return cnv_tcset(buf, s, d); });
}
int ev_cnv_tstr(char *buf, dptr src, dptr dst) {
  return monitored(TwinStr, src, dst, [buf](dptr s, dptr d) { return cnv_tstr(buf, s, d); });
}

}  // extern "C"
