// rtgen's parser of the run-time dialect: the table-driven driver over the
// automaton of rgram.y and the actions of its productions, which build the
// trees, declare the names and hand each completed file-level item on.
#pragma once
#include <string>

namespace rtgen {

// Parses the input the lexer reads: 0 accepted, 1 after a syntax error (the
// parse ends there), 2 when the stacks would exceed their limit.
int rparse();
// Makes the situation messages known to the error report (at the first
// error of a run).
void rparse_msgs_init();

// The stack limits: room for 200 entries at first, doubled when full, at
// most 10000.
constexpr int ParseStackStart = 200;
constexpr int ParseStackMax = 10000;

// For tests: when set, each file-level item appends a line with its dumped
// trees (declarations, C functions, operations with their header, result
// sequence and parameters).
extern std::string *parse_dump;

}  // namespace rtgen
