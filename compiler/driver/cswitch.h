// The compiler switches that the passes read deep in their helpers, set
// once from the command line before any pass runs (the options that only
// the driver reads are the context's options, ccontext.h).
#pragma once

namespace tarkc {

struct switches {
  int verbosity = 1;  // 0 silent; 1 phases and summary; 2 more; 3 the C command
  int lang_mode = 0;  // -U: 0 base language, 1 Velmar front end, 2 ambiguous
  int opt_line_nums = 0;
  int opt_debug = 0;
  int opt_large_ints = 0;
  int opt_err_conv = 0;
  int opt_str_invoke = 0;
  int opt_warn_undecl = 0;
  int opt_preproc_only = 0;  // -E
  int opt_m4 = 0;
  int opt_inline = 1;
  int opt_type_infer = 1;
  int opt_switch = 1;
  int opt_control_flow = 1;
  int wopt_bits = 0;  // 2: -wb, 4: -wf
};

constexpr int LM_Ambig = 2;

}  // namespace tarkc
