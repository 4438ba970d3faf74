// The mathematical built-ins and max/min.
#include <cerrno>
#include <cmath>

#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/order.h"
#include "vm/values/pstate.h"

namespace {

constexpr double Pi = 3.141592653589793;

// The numeric argument of a real-valued function: 1, or 0 after error 102.
int num_arg(dptr d, double *x) {
  // An integer beyond 2^53 in magnitude may be rounded here, since a double can't hold every such
  // value.
  if (is_real(*d)) {
    *x = d->vword.realval;
  } else if (is_integer(*d)) {
    *x = static_cast<double>(d->vword.integr);
  } else if (!cnv_c_dbl(d, x)) {
    // The error is already reported at this point, so callers return A_Resume instead of raising
    // again.
    err_msg(102, d);
    return 0;
  }
  // Cleared last, because the conversion above may set errno and the math library never resets it;
  // callers test it right after their library call.
  errno = 0;
  return 1;
}

int real_out(dptr a, double x) {
  a[0] = mk_real(x);
  return A_Continue;
}

// Error 205 with the real x as offending value.
int bad_real(double x) {
  descrip d = mk_real(x);
  return rt_raise(205, &d);
}

// The logarithm base last used by this thread, with its logarithm.
thread_local double log_base = 0.0, log_of_base = 0.0;

// The sign is 1 for max and -1 for min, so a comparison times sign above 0 means strictly better,
// and on a tie the earlier value stays.
int max_min(int nargs, dptr a, int sign) {
  if (nargs == 0) return A_Resume;
  if (nargs == 1) {
    if (!is_type(a[1], T_List)) {
      a[0] = a[1];
      return A_Continue;
    }
    b_listhdr *h = &a[1].vword.bptr->list;
    // Besides failing on an empty list, this protects the reads of elems[0] below.
    if (h->elem_count == 0) return A_Resume;
    union block *b = h->first_blk;
    if (b && b->title == T_Intarr) {
      int64_t m = b->intarr.elems[0];
      for (word k = 1; k < h->elem_count; k++) {
        int64_t v = b->intarr.elems[k];
        if (sign > 0 ? v > m : v < m) m = v;
      }
      a[0] = mk_int(m);
      return A_Continue;
    }
    if (b && b->title == T_Realarr) {
      double m = b->realarr.elems[0];
      for (word k = 1; k < h->elem_count; k++) {
        double v = b->realarr.elems[k];
        // Comparisons with NaN are false, so a NaN in first place stays the result and a later one
        // is passed over.
        if (sign > 0 ? v > m : v < m) m = v;
      }
      a[0] = mk_real(m);
      return A_Continue;
    }
    // Min can't start from null, which would beat every element, so it takes the first element
    // unconditionally.
    bool have = sign > 0;  // max starts from null, which precedes every value
    a[0] = nulldesc;
    for (; b && b->title == T_Listelem; b = b->lelem.next_blk) {
      for (word k = 0; k < b->lelem.used_count; k++) {
        // The slots form a ring: with first_used 6, slot_count 8 and used_count 4, the order is 6,
        // 7, 0, 1.
        word slot = (b->lelem.first_used + k) % b->lelem.slot_count;
        dptr v = &b->lelem.slots[slot];
        if (!have || sort_compare(v, &a[0]) * sign > 0) {
          a[0] = *v;
          have = true;
        }
      }
    }
    return A_Continue;
  }
  // With two or more arguments a list is compared as a value and its elements are not examined.
  a[0] = a[1];
  for (int k = 2; k <= nargs; k++)
    if (sort_compare(&a[k], &a[0]) * sign > 0) a[0] = a[k];
  return A_Continue;
}

}  // namespace

extern "C" {

int f_dtor(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  return real_out(a, Pi * x / 180);
}

int f_rtod(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  return real_out(a, 180 * x / Pi);
}

int f_sin(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  return real_out(a, std::sin(x));
}

int f_cos(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  return real_out(a, std::cos(x));
}

int f_tan(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  double y = std::tan(x);
  if (errno == ERANGE) return rt_raise(204, nullptr);
  return real_out(a, y);
}

int f_acos(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  // A NaN passes this test, as both comparisons are false, and acos then returns NaN.
  if (x < -1.0 || x > 1.0) return bad_real(x);
  double y = std::acos(x);
  if (errno == EDOM) return rt_raise(205, nullptr);
  return real_out(a, y);
}

int f_asin(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  if (x < -1.0 || x > 1.0) return bad_real(x);
  double y = std::asin(x);
  if (errno == EDOM) return rt_raise(205, nullptr);
  return real_out(a, y);
}

int f_atan(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  if (is_null(a[2])) return real_out(a, std::atan(x));
  double y;
  if (!num_arg(&a[2], &y)) return A_Resume;
  // The signs of both arguments select the quadrant: 1 and -1 give 3*Pi/4, while the plain
  // arctangent of their quotient is -Pi/4.
  return real_out(a, std::atan2(x, y));
}

int f_atanh(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  if (x < -1.0 || x > 1.0) return bad_real(x);
  double y = 0.5 * std::log((1 + x) / (1 - x));
  if (errno == EDOM) return rt_raise(205, nullptr);
  return real_out(a, y);
}

int f_log(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  if (x <= 0) return bad_real(x);
  if (is_null(a[2])) return real_out(a, std::log(x));
  double b;
  if (!num_arg(&a[2], &b)) return A_Resume;
  // Base 1 has logarithm 0 and would make the division below divide by zero.
  if (b <= 1) return bad_real(b);
  // The initial log_base of 0.0 never equals an accepted base, so a thread's first call fills the
  // pair. For x = 8 and b = 2 the result is about 2.079 / 0.693 = 3.
  if (b != log_base || std::isnan(b) || std::isnan(log_base)) {
    log_base = b;
    log_of_base = std::log(b);
  }
  return real_out(a, std::log(x) / log_of_base);
}

int f_exp(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  double y = std::exp(x);
  // A finite argument can still overflow, as 1000 does, and errno is what reveals it.
  if (errno == ERANGE) return rt_raise(204, nullptr);
  return real_out(a, y);
}

int f_sqrt(dptr a) {
  double x;
  if (!num_arg(&a[1], &x)) return A_Resume;
  if (x < 0) return bad_real(x);
  double y = std::sqrt(x);
  if (errno == EDOM) return rt_raise(205, nullptr);
  return real_out(a, y);
}

int f_max(int nargs, dptr a) { return max_min(nargs, a, 1); }
int f_min(int nargs, dptr a) { return max_min(nargs, a, -1); }

}  // extern "C"
