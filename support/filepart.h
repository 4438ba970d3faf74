// Parts of file names and their canonical form.
#pragma once

namespace support {

struct fileparts {
  char *dir;   // up to and including the last "/" (the only separator)
  char *name;  // between the directory and the extension
  char *ext;   // from the last "." of the final component; points into the path
};

// Splits path; the record is overwritten by the next call.
fileparts *fparse(const char *path);
// dest (at least 1024 bytes) = dir + base name of name + ext. A null dir keeps
// name's directory, a null ext its extension; "" removes either.
char *makename(char *dest, const char *dir, const char *name, const char *ext);
// 1 when a and b are equal without regard to the case of letters.
int smatch(const char *a, const char *b);
// Canonical form in place: "/" separators, no "." or ".." parts.
char *canonize(char *path);

}  // namespace support
