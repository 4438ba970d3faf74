// The stand-ins of the passes still to come (see cpasses.h).
#include "compiler/cpasses.h"

#include "compiler/csym.h"

namespace tarkc {

void read_class_usage(const char *) {}
const char *first_peripheral_file() { return nullptr; }
void note_invocation(ast_node *) {}
void note_identifier(ast_node *) {}
void note_apply(ast_node *) {}

bool program_c_on = false;

}  // namespace tarkc
