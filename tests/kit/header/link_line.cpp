// Prints the kit's link line for a run-time root, an executable and a C
// file (the test of link_line.h runs what it prints).
#include <cstdio>

#include "rt/link_line.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fputs("usage: kit_link_line root exe cfile\n", stderr);
    return 1;
  }
  printf(rtkit::link_line_format, argv[1], argv[1], argv[2], argv[3], argv[1], rtkit::system_libs);
  putchar('\n');
  return 0;
}
