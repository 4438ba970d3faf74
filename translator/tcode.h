// The ucode generator: the code section of one procedure from its tree.
#pragma once

#include "translator/tree.h"

namespace translator {

// The nodes of a tree belong to the parser's pool (tree.h), which frees them
// after codegen returns: the generator walks them and frees none.

// Generates the code of one procedure (an N_Proc node).
void codegen(node *t);
// Writes the code of a node; answers 1, or the number of expressions of an
// expression list.
int traverse(node *t);
// Writes the position records of a node, with a syntax name or null.
void setloc(node *n, const char *syntax);
// Writes the instructions of a unary operator token.
void unopb(int op);

}  // namespace translator
