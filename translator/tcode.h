// The ucode generator: the code section of one procedure from its tree.
#pragma once

#include "translator/tree.h"

namespace translator {

// Generates the code of one procedure (an N_Proc node); the parser frees
// the tree afterwards.
void codegen(node *t);
// Writes the code of a node; answers 1, or the number of
// expressions of an expression list.
int traverse(node *t);
// Writes the position records of a node, with a syntax name or null.
void setloc(node *n, const char *syntax);
// Writes the instructions of a unary operator token.
void unopb(int op);
// Forgets the last written source position (start of a translation run).
void codegen_reset();

}  // namespace translator
