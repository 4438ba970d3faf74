/*
 * Looks at what stands at the final name with lstat, then renames over it; a refusal or failure
 * answers false and leaves the temporary file.
 */
#include "support/outfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace support {

bool replaceable(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
  return false;
}

bool put_in_place(const char *tmp, const char *path) {
  if (!replaceable(path)) return false;
  return rename(tmp, path) == 0;
}

}  // namespace support
