// The stand-ins of the passes still to come (see cpasses.h).
#include "compiler/cpasses.h"

#include "compiler/csym.h"

namespace tarkc {

void read_class_usage(const char *) {}
const char *first_peripheral_file() { return nullptr; }
void note_invocation(ast_node *) {}
void note_identifier(ast_node *) {}
void note_apply(ast_node *) {}

void infer_types() {
  for (proc_entry *p = proc_lst; p; p = p->next) p->reachable = 1;
}
void emit_globals() {}
void emit_constants() {}
void gen_proc(proc_entry *) {}
void emit_records() {}

}  // namespace tarkc
