// The head of each generated C file, and the file-level items. The C of
// declarations, functions and operations beyond the head is not written
// yet; what the driver needs of them (does the file hold definitions) is.
#include "rtgen/cfile.h"

#include "rtgen/pptok.h"
#include "rtgen/rtgen.h"
#include "rtgen/tree.h"
#include "support/clit.h"

namespace rtgen {

FILE *c_out = nullptr;
bool file_output = false;
bool holds_defs = false;

void put_file_head() {
  support::put_gen_header(c_out);
  fputs(rt.build_line, c_out);
  fprintf(c_out, "#include \"%s\"\n\n", rt.rt_header.c_str());
}

void c_decl_def(tree_node *decl) {
  if (file_output && decl && !only_proto(decl->child[1]) && !tdef_or_extr(decl->child[0])) holds_defs = true;
  tree_free(decl);
}

void c_func_def(tree_node *specs, tree_node *declarator, tree_node *old_params, tree_node *body) {
  if (file_output) holds_defs = true;
  tree_free(specs);
  tree_free(declarator);
  tree_free(old_params);
  tree_free(body);
}

void op_def(tree_node *actions) { tree_free(actions); }

void keyword_const_def(pp_token *literal) { tok_free(literal); }

void host_line(pp_token *line) { tok_free(line); }

}  // namespace rtgen
