// Writing a large buffer in pieces that fwrite accepts.
#include "support/long.h"

namespace support {

long longwrite(const char *buf, long len, FILE *file) {
  if (len < 0 || file == nullptr || (buf == nullptr && len > 0)) return -1;
  const long piece = 2147483647L;
  long done = 0;
  while (done < len) {
    long n = len - done < piece ? len - done : piece;
    size_t put = fwrite(buf + done, 1, static_cast<size_t>(n), file);
    if (put != static_cast<size_t>(n)) return -1;
    done += n;
  }
  return len;
}

}  // namespace support
