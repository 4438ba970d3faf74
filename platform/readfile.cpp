// Opening a file to read as a text stream, on Linux.
#include "platform/readfile.h"

#include <sys/stat.h>

namespace platform {

FILE *open_for_reading(const char *path) {
  if (path == nullptr || *path == '\0') return nullptr;
  FILE *f = fopen(path, "re");
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

}  // namespace platform
