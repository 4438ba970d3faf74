// What the system built-ins share: the descriptor of a file value, &errno,
// and the reading of their arguments as C++ strings and integers.
#pragma once
#include <cstdint>
#include <string>

#include "vm/values/descrip.h"

extern "C" {
// The operating-system descriptor of file value f: -1 when it has none
// (two-way pipes, directories, dbm, gzip and ODBC files, closed files), -2
// when required is not 0 and shares no bit with the status.
int file_fd(dptr f, word required);
}

namespace vmsys {

// Sets &errno of the running thread (no text).
void set_errno(int e);

// Converts *d to a string in place and copies it: false when it does not
// convert (the caller raises its error).
bool arg_string(dptr d, std::string &out);

// An integer argument: an integer, or any value that converts to one
// (large integers that fit included). false when it does not convert.
bool arg_int(dptr d, int64_t &out);

// True for an integer or a large integer.
inline bool is_intlike(const descrip &d) { return d.dword == D_Integer || d.dword == D_Lrgint; }

// Makes *out a new string of s: false with the pending storage error.
bool new_text(const std::string &s, dptr out);

}  // namespace vmsys
