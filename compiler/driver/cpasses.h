// The passes after parsing and the class usage analysis, as the driver and
// the parser call them: the analysis's notes and its first peripheral file
// (cclass.cpp), pre-inference (cpreinfer.cpp), inference (cinfer.cpp), the
// procedures' code (cgenproc.cpp) and the program-wide C writers
// (cemitprog.cpp).
#pragma once

namespace tarkc {

struct ast_node;
struct context;
struct inference_limits;
struct proc_entry;

// The first peripheral file that the analysis named, or null.
const char *first_peripheral_file(context &ctx);
// Notes for the analysis while parsing.
void note_invocation(context &ctx, ast_node *n);
void note_identifier(context &ctx, ast_node *n);
void note_apply(context &ctx, ast_node *n);

void pre_infer(context &ctx);
void infer_types(context &ctx, const inference_limits &limits);
void emit_globals(context &ctx);
void emit_constants(context &ctx);
// One procedure: the lifetimes and code of its initial clause and body,
// then (proc_code_writer) the optimisation of its code lists and their C.
void gen_proc(context &ctx, proc_entry *proc);
void emit_records(context &ctx);

}  // namespace tarkc
