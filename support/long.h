// Writing a large buffer in pieces.
#pragma once
#include <cstdio>

namespace support {
// Writes buf in fwrite pieces of at most 2147483647 bytes; answers len when all
// was written, else -1.
long longwrite(const char *buf, long len, FILE *file);
}  // namespace support
