// The command that compiles and links a program compiled to C against the
// run-time kit, printf-style. Its arguments in order: the run-time root
// (for the include folder), the root (for the library folder), the
// executable, the C file and the root (for the kit's archive, which follows
// the C file; the system libraries it needs come after it).
#pragma once

namespace rtkit {

inline constexpr const char *link_line_format =
    "gcc -std=c11 -O2 -fno-omit-frame-pointer -fno-strict-aliasing "
    "-Wno-unused-value -Wno-return-type -Wno-parentheses "
    "-I%s/rt/include -L%s/rt/lib -o %s %s %s/rt/lib/rt.a "
    "-lstdc++ -lz -lpthread -lm -lgdbm -lodbc -lcrypt -ldl";

}  // namespace rtkit
