// The marker buffers. binstamp finds each marker in the built executable and
// writes a path behind it, so the buffers live in writable data, carry their
// marker exactly once, and are read only through stamped_value, whose reads
// the compiler cannot replace by the initial contents.
#include "support/markers.h"

#include <cstddef>

namespace support {

__attribute__((used)) char patchpath[MARKER_BUFSIZE] = "%BinstampingHere->";
__attribute__((used)) char velroot[MARKER_BUFSIZE] = "%PatchVelrotHere->";

const char *stamped_value(const char *buffer) {
  if (buffer == nullptr) return nullptr;
  // Hide the buffer's identity from the optimizer: after this it may hold
  // anything, as it does once binstamp has written into the file.
  asm volatile("" : "+r"(buffer) : : "memory");
  const volatile char *p = buffer;
  size_t n = 0;
  while (n < static_cast<size_t>(MARKER_BUFSIZE) && p[n] != '\0') n++;
  // Unstamped: nothing behind the marker. A buffer with no NUL at all is
  // damaged and counts as unstamped too.
  if (n <= static_cast<size_t>(MARKER_LEN) || n == static_cast<size_t>(MARKER_BUFSIZE))
    return nullptr;
  return buffer + MARKER_LEN;
}

}  // namespace support
