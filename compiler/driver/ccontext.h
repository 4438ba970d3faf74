// The state of one tarkc run, grouped by the pass that owns it: tarkc_main
// makes one context, resets it in one place (reset), fills its options from
// the command line and hands it to compile_program, which hands it to each
// pass. A test makes its own.
//
// Not all of the run's state lives here yet: the switches that the passes
// read deep in their helpers (cswitch.h), the symbol tables (csym.h), the
// inference store (cinfer.h) and the code generator's lists (ccode.h,
// cgen.h) are still globals of their files, reset by their own reset
// functions.
#pragma once

#include <string>

namespace tarkc {

// The options that only the driver, the link step and the program-wide C
// read; set once by the command line before any pass runs. The texts are
// the tool's allocations (support/alloc.h) as the symbol tables' are: the
// order of some tables follows the addresses of their entries, so the run
// allocates what it did before in the same order.
struct options {
  const char *c_compiler = "gcc";  // -C
  bool c_compiler_given = false;
  char *c_opts = nullptr;          // -p texts, each after a blank ("" after reset)
  const char *rt_root = nullptr;   // -r, or the installation root
  bool type_trace = false;         // -T
  bool debug_syms = false;         // -g
  bool class_usage = true;         // -nA turns it off
  bool c_optimize = true;          // -nO turns it off
  bool trace = false;              // -t
};

struct proc_entry;

// Called by compile_program between its passes when set (tests look at the
// tables there).
struct pass_hooks {
  void (*after_binding)() = nullptr;    // once the procedures are bound, also after errors
  void (*after_preinfer)() = nullptr;   // after pre-inference
  void (*after_inference)() = nullptr;  // after type inference
};

// A library of the link.
struct lib_entry {
  char *name;
  lib_entry *next;
};

// What the driver keeps for the C step: the libraries of the link, and the
// names of the C file and header this run writes (removed when it fails).
struct link_state {
  lib_entry *libs = nullptr;  // in the order given
  lib_entry **libs_tail = &libs;
  std::string c_name, h_name;
};

// The program-wide C output's own state.
struct program_output {
  // Whether the translation writes the program-wide C (emit_globals,
  // emit_constants, emit_records). Off unless code generation writes the
  // procedures' functions, which that C names.
  bool program_c_on = false;
  int n_dispglobals_written = 0;  // the slots the first pass gave (what n_dispglobals was written as)
};

struct context {
  options opt;
  pass_hooks hooks;
  link_state link;
  program_output out;
  context() = default;
  context(const context &) = delete;
  context &operator=(const context &) = delete;
  // Everything back to the state of a new run.
  void reset();
};

}  // namespace tarkc
