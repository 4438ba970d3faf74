// The passes after parsing and the class usage analysis, as the driver and
// the parser call them. pre_infer is in cpreinfer.cpp; the other bodies here
// are the stand-ins of the passes still to come: the class usage analysis
// reads nothing, type inference marks every procedure reachable, and the C
// emitters write nothing.
#pragma once

namespace tarkc {

struct ast_node;
struct proc_entry;

// The first peripheral file that the analysis named, or null.
const char *first_peripheral_file();
// Notes for the analysis while parsing.
void note_invocation(ast_node *n);
void note_identifier(ast_node *n);
void note_apply(ast_node *n);

void pre_infer();
void infer_types();
void emit_globals();
void emit_constants();
void gen_proc(proc_entry *proc);
void emit_records();

}  // namespace tarkc
