// Decimal text to a real, correctly rounded: the one conversion behind real
// literals and the numeric strings of a running program, so that a string
// and the literal it spells give the same real.
#pragma once
#include <cstddef>

namespace support {
// The real spelled by the n characters at s: decimal digits with at most one
// "." among them and an optional exponent ("e" or "E", an optional sign,
// digits); no sign in front. The value is rounded to the nearest double,
// ties to even; a magnitude beyond the largest double gives infinity and
// one below half the smallest subnormal gives 0. The text is not checked:
// the caller has read it already.
double decimal_real(const char *s, size_t n);
}  // namespace support
