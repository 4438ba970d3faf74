// The link line of a program compiled to C against the run-time kit: the
// libraries that rt.a needs, which follow it (tarkc's command ends with
// them too), and the whole command for the kit's own use, printf-style.
#pragma once

namespace rtkit {

// What follows rt.a on every link line, in this order.
inline constexpr const char *system_libs = "-lstdc++ -lz -lpthread -lm -lgdbm -lodbc -lcrypt -ldl";

// Its arguments in order: the run-time root (for the include folder), the
// root (for the library folder), the executable, the C file, the root (for
// the kit's archive, which follows the C file) and system_libs.
inline constexpr const char *link_line_format =
    "gcc -std=c11 -O2 -fno-omit-frame-pointer -fno-strict-aliasing "
    "-Wno-unused-value -Wno-return-type -Wno-parentheses "
    "-I%s/rt/include -L%s/rt/lib -o %s %s %s/rt/lib/rt.a %s";

}  // namespace rtkit
