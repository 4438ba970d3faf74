// Decimal text to a real, correctly rounded (see realtext.h).
//
// The significant digits are gathered into a bounded buffer with an exact
// decimal exponent and handed to the C library's strtod, which rounds
// correctly. Beyond KeepDigits significant digits only whether any further
// digit is non-zero matters: a double, or a point halfway between two
// doubles, has at most 767 significant decimal digits, so no such point
// lies strictly between the kept digits and the kept digits plus one unit
// of their last place; a final "1" standing for the dropped non-zero digits
// keeps the value on the same side of every one of them.
#include "support/realtext.h"

#include <cstdio>
#include <cstdlib>

namespace support {

namespace {
constexpr int KeepDigits = 800;
constexpr long long ExponentCap = 100000;  // far beyond every double, either way
}  // namespace

double decimal_real(const char *s, size_t n) {
  char buf[KeepDigits + 32];
  int nd = 0;
  bool dropped = false, point = false;
  long long exp10 = 0;  // value = digits * 10^exp10
  size_t i = 0;
  for (; i < n; i++) {
    char c = s[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (nd == 0 && c == '0') {  // a leading zero
      if (point) exp10--;
      continue;
    }
    if (nd < KeepDigits) {
      buf[nd++] = c;
      if (point) exp10--;
    } else {
      if (c != '0') dropped = true;
      if (!point) exp10++;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long x = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++)
      if (x < ExponentCap) x = x * 10 + (s[i] - '0');
    exp10 += neg ? -x : x;
  }
  if (nd == 0) return 0.0;
  if (dropped) {
    buf[nd++] = '1';
    exp10--;
  }
  if (exp10 > ExponentCap) exp10 = ExponentCap;
  if (exp10 < -ExponentCap) exp10 = -ExponentCap;
  snprintf(buf + nd, sizeof buf - static_cast<size_t>(nd), "e%lld", exp10);
  return strtod(buf, nullptr);
}

}  // namespace support
