// Test tool: qlink [-z] -o image file.u ... links ucode files into a qcode
// image whose prefix names the velmarkx beside the built programs; -z
// compresses the body.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linker/link.h"
#include "support/toolopts.h"

int main(int argc, char **argv) {
  const char *out = nullptr;
  bool gz = false;
  std::vector<char *> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[++i];
    else if (strcmp(argv[i], "-z") == 0)
      gz = true;
    else
      files.push_back(argv[i]);
  }
  if (!out || files.empty()) {
    fprintf(stderr, "usage: qlink [-z] -o image file.u ...\n");
    return 2;
  }
  static std::string vm = std::string(VELMAR_BIN_DIR) + "/velmarkx";
  support::tarkxloc = vm.data();
  files.push_back(nullptr);
  if (linker::ilink(files.data(), out) != 0) return 1;
  if (gz && linker::file_comp(out) != 0) return 1;
  linker::setexe(out);
  return 0;
}
