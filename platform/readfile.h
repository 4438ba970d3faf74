// Opening a file to read as a text stream.
#pragma once
#include <cstdio>

namespace platform {

// The file opened for reading (close-on-exec), or null when it cannot be
// opened or is a directory (which Linux would open and read as empty).
FILE *open_for_reading(const char *path);

}  // namespace platform
