// Value ordering: ranks, comparison within a rank, identity, lexical order,
// and the merge sort that sorting built-ins use.
#include "vm/values/order.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/values/blocks.h"
#include "vm/values/coblock.h"
#include "vm/values/lrgint.h"
#include "vm/values/vmexit.h"

namespace {

// Comparing instead of subtracting keeps words at opposite ends of their range from overflowing,
// and it works for unsigned addresses too.
template <typename T>
int sign_of(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The sign of a difference of reals; a NaN difference is -1, never 0.
int real_sign(double x) { return x == 0.0 ? 0 : x > 0.0 ? 1 : -1; }

// a against b where a is a real and b a large integer beyond the range of
// a double: by the sign of b, except that an infinity of b's sign reaches
// further than any integer.
int real_vs_huge(double x, const b_lrgint *b) {
  if (std::isnan(x)) return -1;
  if (std::isinf(x)) return x > 0 ? 1 : -1;
  return b->negative ? 1 : -1;
}

// Integers and reals together (rank 1 with at least one real).
int numeric_cmp(dptr a, dptr b) {
  // Both sides are brought to double. The caller guarantees at least one real, so at most one side
  // can be a large integer that lrgint_toreal cannot convert, and that side's x or y is not read
  // afterwards.
  double x, y;
  bool a_huge = false, b_huge = false;
  if (is_real(*a))
    x = a->vword.realval;
  else if (is_integer(*a))
    x = static_cast<double>(a->vword.integr);
  else
    a_huge = !lrgint_toreal(a, &x);
  if (is_real(*b))
    y = b->vword.realval;
  else if (is_integer(*b))
    y = static_cast<double>(b->vword.integr);
  else
    b_huge = !lrgint_toreal(b, &y);
  // real_vs_huge takes the real first, so its answer is turned round to give a against b. A NaN is
  // kept out of the negation, so it gives -1 from either side.
  if (a_huge) {  // b is the real here
    int c = real_vs_huge(y, lrgint_blk(*a));
    return std::isnan(y) ? -1 : -c;
  }
  if (b_huge) return real_vs_huge(x, lrgint_blk(*b));
  return real_sign(x - y);
}

word serial_of(const descrip &d) {
  union block *b = d.vword.bptr;
  switch (type_code(d)) {
    case T_Coexpr: return reinterpret_cast<b_coexpr *>(b)->serial_no;
    case T_List: return b->list.serial_no;
    case T_Set: return b->set.serial_no;
    case T_Table: return b->table.serial_no;
    case T_Record: return b->record.serial_no;
    case T_Pattern: return b->pattern.serial_no;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// The string test must come first, because type_code is asked only of values that are not strings.
// With real_rank 1, reals share the integers' rank and mix with them by value; another rank, such
// as 2, makes them a class of their own.
int order(dptr v, int real_rank) {
  if (is_qual(*v)) return 3;
  switch (type_code(*v)) {
    case T_Null: return 0;
    case T_Integer:
    case T_Lrgint: return 1;
    case T_Real: return real_rank;
    case T_Cset: return 4;
    case T_File: return 5;
    case T_Coexpr: return 6;
    case T_Proc: return 7;
    case T_List: return 8;
    case T_Set: return 9;
    case T_Table: return 10;
    case T_Record: return 11;
    case T_Pattern: return 12;
    case T_Extblk: return 13;
    default: syserr("order: unknown datatype.");
  }
}

// The common prefix decides, then the length: "ab" against "abc" matches over 2 bytes, and 2
// against 3 gives -1. With an empty string memcmp is skipped, so its location is not used.
int lex_compare(dptr a, dptr b) {
  word la = str_len(*a), lb = str_len(*b);
  word n = la < lb ? la : lb;
  if (n > 0) {
    int c = memcmp(str_loc(*a), str_loc(*b), static_cast<size_t>(n));
    if (c != 0) return c > 0 ? 1 : -1;
  }
  return sign_of(la, lb);
}

// Orders csets as if their members were written out in ascending order and compared like strings.
// The lowest code held by only one set decides. For {a,c} against {a,b} that code is b: the first
// set continues with c, which is greater, so the answer is 1. For {a} against {a,b} the first set
// has nothing further, is a prefix, and gives -1.
int cset_order(const uint32_t *a, const uint32_t *b) {
  if (a == b) return 0;
  int i = 0;
  while (i < 8 && a[i] == b[i]) i++;
  if (i == 8) return 0;
  uint32_t diff = a[i] ^ b[i];
  int bit = __builtin_ctz(diff);
  // Members above code c = 32 i + bit, in the rest of word i and later.
  auto any_above = [&](const uint32_t *s) {
    // For bit 31 the shift would be by 32, which is undefined for a 32-bit value, so that case is
    // answered separately.
    uint32_t rest = bit == 31 ? 0 : s[i] & (0xffffffffu << (bit + 1));
    if (rest) return true;
    for (int j = i + 1; j < 8; j++)
      if (s[j]) return true;
    return false;
  };
  if ((b[i] >> bit) & 1) return any_above(a) ? 1 : -1;
  return any_above(b) ? -1 : 1;
}

int anycmp(dptr a, dptr b, int real_rank) {
  int ra = order(a, real_rank), rb = order(b, real_rank);
  if (ra != rb) return ra > rb ? 1 : -1;
  if (ra == 3) return lex_compare(a, b);
  // Reached with a real only when reals share rank 1; under a separate rank, two reals meet in the
  // T_Real case below.
  if (ra == 1 && (is_real(*a) || is_real(*b))) return numeric_cmp(a, b);
  switch (type_code(*a)) {
    case T_Null: return 0;
    case T_Integer:
      // A small integer against a large one falls through to lrgint_cmp, which then gets one
      // operand of each kind.
      if (is_integer(*b)) return sign_of(a->vword.integr, b->vword.integr);
      [[fallthrough]];
    case T_Lrgint: {
      word c = lrgint_cmp(a, b);
      return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
    case T_Real: return real_sign(a->vword.realval - b->vword.realval);
    case T_Cset:
      return cset_order(a->vword.bptr->cset.member_bits, b->vword.bptr->cset.member_bits);
    case T_File: return lex_compare(&a->vword.bptr->file.open_name, &b->vword.bptr->file.open_name);
    case T_Proc: return lex_compare(&a->vword.bptr->proc.proc_name, &b->vword.bptr->proc.proc_name);
    case T_Record: {
      int c = lex_compare(&a->vword.bptr->record.recdesc->proc_name,
                          &b->vword.bptr->record.recdesc->proc_name);
      if (c != 0) return c;
      return sign_of(serial_of(*a), serial_of(*b));
    }
    case T_Extblk: {
      uintptr_t pa = reinterpret_cast<uintptr_t>(a->vword.bptr),
                pb = reinterpret_cast<uintptr_t>(b->vword.bptr);
      return sign_of(pa, pb);
    }
    default: return sign_of(serial_of(*a), serial_of(*b));  // co-expressions, structures, patterns
  }
}

// Shortcuts for the two commonest pairings that give the same answers as anycmp with real_rank 1.
int sort_compare(dptr a, dptr b) {
  if (is_integer(*a) && is_integer(*b)) return sign_of(a->vword.integr, b->vword.integr);
  if (is_qual(*a) && is_qual(*b)) return lex_compare(a, b);
  return anycmp(a, b, 1);
}

int equiv(dptr a, dptr b) {
  // Equal dwords mean the same type or, for strings, the same length, so one length serves both in
  // memcmp below. Integer 2 and real 2.0 already part here, though sort_compare answers 0 for
  // them.
  if (a->dword != b->dword) return 0;
  if (a->vword.raw == b->vword.raw) return 1;
  if (is_qual(*a))
    return str_len(*a) == 0 ||
           memcmp(str_loc(*a), str_loc(*b), static_cast<size_t>(str_len(*a))) == 0;
  switch (type_code(*a)) {
    case T_Real: return a->vword.realval == b->vword.realval;
    case T_Lrgint: return lrgint_cmp(a, b) == 0;
    case T_Cset:
      return memcmp(a->vword.bptr->cset.member_bits, b->vword.bptr->cset.member_bits,
                    sizeof(a->vword.bptr->cset.member_bits)) == 0;
    // Structures are identical only when they are the same block, which the raw comparison has
    // already settled.
    default: return 0;
  }
}

// Sorts stably in place. Only a positive answer from cmp moves an element, so 0 and negative
// answers both leave the earlier one first.
void value_sort(dptr v, word n, value_cmp cmp, void *ctx) {
  if (n < 2) return;
  dptr tmp = static_cast<dptr>(malloc(static_cast<size_t>(n) * sizeof(descrip)));
  if (!tmp) {
    // Stable insertion sort in place.
    for (word i = 1; i < n; i++) {
      descrip x = v[i];
      word j = i;
      while (j > 0 && cmp(&v[j - 1], &x, ctx) > 0) {
        v[j] = v[j - 1];
        j--;
      }
      v[j] = x;
    }
    return;
  }
  // Bottom-up: runs of 8 by insertion, then merges of doubling width,
  // alternating between v and tmp. Ties keep the left run's element first.
  const word run = 8;
  for (word lo = 0; lo < n; lo += run) {
    word hi = lo + run < n ? lo + run : n;
    for (word i = lo + 1; i < hi; i++) {
      descrip x = v[i];
      word j = i;
      while (j > lo && cmp(&v[j - 1], &x, ctx) > 0) {
        v[j] = v[j - 1];
        j--;
      }
      v[j] = x;
    }
  }
  dptr src = v, dst = tmp;
  // For n = 20 the runs are 8, 8 and 4. Width 8 merges the first two and copies the third; width
  // 16 merges all 20.
  for (word width = run; width < n; width *= 2) {
    for (word lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n leaves a run without a partner with mid equal to hi, so it is simply copied
      // across.
      word mid = lo + width < n ? lo + width : n;
      word hi = lo + 2 * width < n ? lo + 2 * width : n;
      word i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = cmp(&src[i], &src[j], ctx) > 0 ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    dptr t = src;
    src = dst;
    dst = t;
  }
  // After an odd number of passes the result lies in tmp: n = 10 takes one pass and is copied
  // back, n = 20 takes two and is not.
  if (src != v) memcpy(v, src, static_cast<size_t>(n) * sizeof(descrip));
  free(tmp);
}

static int by_sort_compare(dptr a, dptr b, void *) { return sort_compare(a, b); }

void sort_values(dptr v, word n) { value_sort(v, n, by_sort_compare, nullptr); }

}  // extern "C"
