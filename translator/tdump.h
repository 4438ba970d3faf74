// A compact text form of a parse tree for tests: s-expressions of node kinds
// with the texts of the leaves.
#pragma once
#include <string>

#include "translator/tree.h"

namespace translator {

// (Kind child ...) for inner nodes, the kind without its "N_" prefix; leaves
// as their text: identifiers and numbers as written, "string" and 'cset'
// (bytes below 32, quotes and backslashes escaped as \ooo), operators and
// reserved words as spelled, &name for keywords, _ for an empty expression,
// "null" for a missing child. With locations, every node is followed by
// @line:column.
std::string tree_dump(node *t, bool with_locations = false);

}  // namespace translator
