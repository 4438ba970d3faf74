// Test hooks of the temporary symbol-table and code-generator stand-ins
// (tstubs.cpp): they record what the parser asks of them.
#pragma once
#include <string>
#include <vector>

namespace translator {

// When not null, every call of the declaration routines is appended as a
// line, e.g. "install p 000005 -2", "rout r", "addinvk 0 1", "gout".
extern std::vector<std::string> *stub_log;

}  // namespace translator
