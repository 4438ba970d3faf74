// The compiler switches that the passes read deep in their helpers: plain
// globals that the driver sets once from the command line (the options
// that only the driver reads are the context's, ccontext.h); and the
// driver's open C file and header, which the C output writes.
#pragma once
#include <cstdio>

namespace tarkc {

extern int verbosity;  // 0 silent; 1 phases and summary; 2 more; 3 the C command
extern int lang_mode;  // -U: 0 base language, 1 Velmar front end, 2 ambiguous
extern int opt_line_nums;
extern int opt_debug;
extern int opt_large_ints;
extern int opt_err_conv;
extern int opt_str_invoke;
extern int opt_warn_undecl;
extern int opt_preproc_only;  // -E
extern int opt_m4;
extern int opt_inline;
extern int opt_type_infer;
extern int opt_switch;
extern int opt_control_flow;
extern int wopt_bits;  // 2: -wb, 4: -wf

constexpr int LM_Ambig = 2;

extern FILE *codefile;             // the C file
extern FILE *inclfile;             // the header
extern const char *codefile_name;  // their names, for messages
extern const char *inclfile_name;

// Every switch back to its default (a run, or a test, starts from these).
void reset_switches();

}  // namespace tarkc
