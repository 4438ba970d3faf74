// The two marker buffers that binstamp writes into installed executables.
#pragma once

namespace support {
constexpr int MARKER_BUFSIZE = 1056;
constexpr int MARKER_LEN = 18;
extern char patchpath[MARKER_BUFSIZE];  // "%BinstampingHere->" + NULs
extern char velroot[MARKER_BUFSIZE];    // "%PatchVelrotHere->" + NULs
// The stamped text behind the marker, or null when the buffer is not stamped.
const char *stamped_value(const char *buffer);
}  // namespace support
