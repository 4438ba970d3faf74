// The C file of the source being translated: its stream, whether
// file-level output is on, whether it holds a real definition, its head.
#pragma once
#include <cstdio>

namespace rtgen {

extern FILE *c_out;          // the current C file, or null
extern bool file_output;     // off while the header is parsed
extern bool holds_defs;      // the file received a real definition

// The header comment, the build line and the include of rt.h.
void put_file_head();

}  // namespace rtgen
