// The C file of the source being translated: its stream, whether
// file-level output is on, whether it holds a real definition, its head,
// and the writers of the file-level items the parser completes.
#pragma once
#include <cstdio>

namespace rtgen {

struct tree_node;
struct pp_token;

extern FILE *c_out;       // the current C file, or null
extern bool file_output;  // off while the header is parsed
extern bool holds_defs;   // the file received a real definition

// The header comment, the build line and the include of rt.h.
void put_file_head();

// A file-level declaration (";": specifiers, declarators): one that
// defines something (not only prototypes, not typedef or extern) makes the
// file hold definitions. The tree is freed.
void c_decl_def(tree_node *decl);
// A C function: the file holds definitions. The trees are freed.
void c_func_def(tree_node *specs, tree_node *declarator, tree_node *old_params, tree_node *body);
// An operation's actions, and a keyword defined by a constant. The trees
// and the token are freed.
void op_def(tree_node *actions);
void keyword_const_def(pp_token *literal);
// A file-level #host line.
void host_line(pp_token *line);

}  // namespace rtgen
