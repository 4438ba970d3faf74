// The passes after parsing and the class usage analysis, as the driver and
// the parser call them. pre_infer is in cpreinfer.cpp; the other bodies here
// are the stand-ins of the passes still to come: the class usage analysis
// reads nothing and code generation writes no procedure. The program-wide
// C writers are cemitprog.cpp's.
#pragma once

namespace tarkc {

struct ast_node;
struct proc_entry;

// -A: reads the class usage analysis file.
void read_class_usage(const char *file);
// The first peripheral file that the analysis named, or null.
const char *first_peripheral_file();
// Notes for the analysis while parsing.
void note_invocation(ast_node *n);
void note_identifier(ast_node *n);
void note_apply(ast_node *n);

// Whether the translation writes the program-wide C (emit_globals,
// emit_constants, emit_records; cemitprog.cpp). Off until code generation
// writes the procedures' functions, which that C names.
extern bool program_c_on;

void pre_infer();
void infer_types();
void emit_globals();
void emit_constants();
void gen_proc(proc_entry *proc);
void emit_records();

}  // namespace tarkc
