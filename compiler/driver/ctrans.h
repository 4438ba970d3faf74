// The translation driver: the run-time databases into the compiler's
// tables, the list of source files, the parse of every file, the binding of
// what parsing left open, the passes in order, and the summary whose error
// count decides the run's status.
#pragma once

#include "rtgen/db/dbformat.h"

namespace tarkc {

struct context;
struct proc_entry;

struct srcfile {
  char *name;
  srcfile *next;
};

// Runs the translation, the passes in order over the run's context;
// answers the error count.
int compile_program(context &ctx, const char *argv0);
// Appends a copy of name unless the list holds it; null when it does.
srcfile *add_srcfile(const char *name, srcfile **list);
// A link declaration: name.trk along the include search list.
void resolve_link(context &ctx, const char *name);
void parse_file(context &ctx, const char *name);
void load_database(context &ctx, const char *name);
// Files an operator that has no row in the operator table into its implicit
// slot: 1 when it took an empty slot; 0 for a duplicate or an operator that
// is not implicit (a database warning).
int note_implicit_op(context &ctx, rtdb::impl_record *impl);
// 1 when some procedure binds the name to the built-in function of that name.
int uses_global(proc_entry *procs, const char *name);
// The class state records trimmed by their method records.
void trim_class_states(context &ctx);
// The error and warning summary on standard error.
void print_summary(context &ctx);

}  // namespace tarkc
