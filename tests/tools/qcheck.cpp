// qcheck: the image checker of the tests. Applies the reader's checks to a
// qcode image, then the consistency checks of every section, and dumps the
// header, the sections and a disassembly.
//
//   qcheck [-q] image     -q: checks only, no dump
//
// Exit status 0 when the image passes, 1 with the messages otherwise.
#include <cstdio>
#include <cstring>
#include <vector>

#include "qcode/qreader.h"
#include "tests/tools/qverify.h"

int main(int argc, char **argv) {
  bool quiet = false;
  int i = 1;
  if (i < argc && strcmp(argv[i], "-q") == 0) quiet = true, ++i;
  if (i + 1 != argc) {
    fprintf(stderr, "usage: %s [-q] image\n", argv[0]);
    return 2;
  }
  const char *name = argv[i];
  FILE *f = fopen(name, "rb");
  if (!f) {
    perror(name);
    return 1;
  }
  std::vector<unsigned char> buf;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + n);
  fclose(f);

  qcode::qimage img;
  qcode::qread_result r = qcode::read_qcode(buf.data(), buf.size(), name, &img);
  if (r.status) {
    fputs(r.report.c_str(), stderr);
    fprintf(stderr, "error in startup code\n%s: %s\n", name, r.message.c_str());
    return 1;
  }
  qverify::image_view v(img);
  v.verify();
  if (!quiet) {
    printf("prefix %zu bytes\n", img.header_at);
    v.dump(stdout);
  }
  for (auto &p : v.problems) fprintf(stderr, "%s: %s\n", name, p.c_str());
  return v.problems.empty() ? 0 : 1;
}
