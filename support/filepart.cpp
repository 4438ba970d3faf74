// Parts of file names: splitting, building, comparing, the canonical form.
#include "support/filepart.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fatal.h"

namespace support {

namespace {

bool is_sep(char c) { return c == '/'; }

// The record and its buffer: the directory and the name, each with its NUL.
// A buffer that grows is replaced, not freed: a caller still holding the
// previous record reads stale text, never freed memory. Each buffer starts
// with a link to the one it replaced.
fileparts parts;
char *partbuf = nullptr;
size_t partcap = 0;
void *oldbufs = nullptr;

[[noreturn]] void die(const char *msg) {
  fputs(msg, stderr);
  remove_partial_files();
  exit(1);
}

}  // namespace

fileparts *fparse(const char *path) {
  if (path == nullptr) path = "";
  size_t len = strlen(path);
  if (partcap < len + 3) {
    size_t cap = len + 3 < 1024 ? 1024 : len + 3;
    void **block = static_cast<void **>(malloc(sizeof(void *) + cap));
    if (block == nullptr) die("out of memory for file name\n");
    block[0] = oldbufs;
    oldbufs = block;
    partbuf = reinterpret_cast<char *>(block + 1);
    partcap = cap;
  }
  const char *ext = nullptr;
  const char *p = path + len;
  while (p > path) {
    char c = p[-1];
    if (is_sep(c)) break;
    if (c == '.' && ext == nullptr) ext = p - 1;
    p--;
  }
  // p is the start of the final component.
  if (ext == nullptr) ext = path + len;
  size_t dirlen = static_cast<size_t>(p - path);
  size_t namelen = static_cast<size_t>(ext - p);
  memcpy(partbuf, path, dirlen);
  partbuf[dirlen] = '\0';
  memcpy(partbuf + dirlen + 1, p, namelen);
  partbuf[dirlen + 1 + namelen] = '\0';
  parts.dir = partbuf;
  parts.name = partbuf + dirlen + 1;
  parts.ext = const_cast<char *>(ext);
  return &parts;
}

char *makename(char *dest, const char *dir, const char *name, const char *ext) {
  // dir and ext may point into the record of an earlier fparse or into dest:
  // take copies before the record and dest are overwritten.
  std::string d = dir ? dir : "", e = ext ? ext : "";
  fileparts *fp = fparse(name);
  if (dir == nullptr) d = fp->dir;
  if (ext == nullptr) e = fp->ext;
  std::string out = d + fp->name + e;
  if (out.size() >= 1023) die("file name too long\n");
  memcpy(dest, out.c_str(), out.size() + 1);
  return dest;
}

int smatch(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a && *b) {
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
      return 0;
    a++;
    b++;
  }
  return *a == *b;
}

// Canonical form: the leading slashes stay; "." parts go; ".." removes the
// part before it unless there is none or that part is ".." itself; runs of
// "/" become one; no trailing "/"; an empty relative path is ".".
char *canonize(char *path) {
  if (path == nullptr || *path == '\0') return path;
  char *p = path;
  while (is_sep(*p)) p++;
  char *base = p;  // output of the components starts here
  char *out = base;
  const char *in = base;
  while (*in) {
    while (is_sep(*in)) in++;
    if (*in == '\0') break;
    const char *start = in;
    while (*in && !is_sep(*in)) in++;
    size_t len = static_cast<size_t>(in - start);
    if (len == 1 && start[0] == '.') continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      // Find the component written last.
      if (out > base) {
        char *last = out;
        while (last > base && !is_sep(last[-1])) last--;
        size_t lastlen = static_cast<size_t>(out - last);
        if (!(lastlen == 2 && last[0] == '.' && last[1] == '.')) {
          out = last > base ? last - 1 : base;  // drop it and its separator
          continue;
        }
      }
    }
    if (out > base) *out++ = '/';
    memmove(out, start, len);
    out += len;
  }
  *out = '\0';
  if (out == path) {
    path[0] = '.';
    path[1] = '\0';
  }
  return path;
}

}  // namespace support
