// fakevm: a stand-in for the virtual machine in the driver's tests. It prints
// its argument vector, one "argv[i]=..." line each (argv[0] as its base name,
// since the path depends on where the test runs), then finds the image it was
// given and applies the reader's checks to it:
//   - an image appended to its own file (a bundled executable, read through
//     /proc/self/exe): "image=self ok";
//   - else the first argument after an optional "-e file": "image=NAME ok".
// " (compressed)" follows "ok" for a compressed body. It writes one line on
// standard error ("fakevm: standard error") so that tests see where that went.
// Exit status 0 when the image passes, 3 when it fails (with the message),
// 2 when there is no image to check.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qcode/qreader.h"

namespace {

bool slurp(const char *path, std::vector<unsigned char> &buf) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

int check(const std::vector<unsigned char> &buf, const char *label, const char *name) {
  qcode::qimage img;
  qcode::qread_result r = qcode::read_qcode(buf.data(), buf.size(), name, &img);
  if (r.status != qcode::QR_OK) {
    printf("image=%s bad: %s%s\n", label, r.report.c_str(), r.message.c_str());
    return 3;
  }
  printf("image=%s ok%s\n", label, img.h.compressed == 'Z' ? " (compressed)" : "");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    const char *a = argv[i];
    if (i == 0) {
      const char *slash = strrchr(a, '/');
      if (slash) a = slash + 1;
    }
    printf("argv[%d]=%s\n", i, a);
  }
  fflush(stdout);  // the vector first where standard error is standard output
  fputs("fakevm: standard error\n", stderr);

  std::vector<unsigned char> self;
  if (slurp("/proc/self/exe", self) && qcode::find_sentinel(self.data(), self.size()) >= 0) {
    int rc = check(self, "self", "self");
    fflush(stdout);
    return rc;
  }
  int i = 1;
  if (i < argc && strcmp(argv[i], "-e") == 0) i += 2;
  if (i >= argc) {
    printf("image=none\n");
    return 2;
  }
  std::vector<unsigned char> buf;
  if (!slurp(argv[i], buf)) {
    printf("image=%s unreadable\n", argv[i]);
    return 3;
  }
  int rc = check(buf, argv[i], argv[i]);
  fflush(stdout);
  return rc;
}
