// The head of each generated C file.
#include "rtgen/cfile.h"

#include "rtgen/rtgen.h"
#include "support/clit.h"

namespace rtgen {

FILE *c_out = nullptr;
bool file_output = false;
bool holds_defs = false;

void put_file_head() {
  support::put_gen_header(c_out);
  fputs(rt.build_line, c_out);
  fprintf(c_out, "#include \"%s\"\n\n", rt.rt_header.c_str());
}

}  // namespace rtgen
