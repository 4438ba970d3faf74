// The state of one tarkc run, grouped by the pass that owns it: tarkc_main
// makes one context, resets it in one place (context::reset), fills its
// options from the command line and hands it to compile_program, which
// hands each pass what it owns.
//
// Not all of the run's state lives here yet. Still globals of their files,
// reset by their files' own reset functions:
//   options      the switches that the passes read deep in their helpers
//                (cswitch.h: verbosity, lang_mode, opt_*, wopt_bits) and
//                the open C file and header (codefile, inclfile and names);
//   driver       the source list and include path (ctrans.h), which the
//                parser's link declarations extend; the counts (cdiag.h);
//   symbols      the symbol tables, the procedure and record lists and the
//                operator table (csym.h, coptab.h, ctree.h's n_constructors);
//   inference    the current, failure and dummy stores, the procedure and
//                create being evaluated (cinfer.h) and cinfer.cpp's pass state;
//   code         the code lists, labels, work areas, scan levels, loops and
//                the writers (ccode.h, cgen.h);
//   C output     the bound label of the procedure being written (cemit.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "compiler/driver/cswitch.h"
#include "compiler/front/cclass.h"
#include "compiler/front/cparse.h"
#include "compiler/front/csym.h"

namespace tarkc {

struct context;

// The options that only the driver, the link step and the program-wide C
// read; set once by the command line before any pass runs. The texts are
// the tool's allocations (support/alloc.h) as the symbol tables' are: the
// order of some tables follows the addresses of their entries, so the run
// allocates what it did before in the same order.
struct options {
  const char *c_compiler = "gcc";  // -C
  bool c_compiler_given = false;
  char *c_opts = nullptr;         // -p texts, each after a blank ("" after reset)
  const char *rt_root = nullptr;  // -r, or the installation root
  bool type_trace = false;        // -T
  bool debug_syms = false;        // -g
  bool class_usage = true;        // -nA turns it off
  bool c_optimize = true;         // -nO turns it off
  bool trace = false;             // -t
};

// When inference gives up: after more type changes than change_limit over
// all passes, or (tests) after pass_limit passes (-1: until nothing
// changes). Read by infer_types at its start.
struct inference_limits {
  long change_limit = 12000000;
  int pass_limit = -1;
};

// Called by compile_program between its passes when set (tests look at the
// tables there).
struct pass_hooks {
  void (*after_binding)(context &) = nullptr;    // once the procedures are bound, also after errors
  void (*after_preinfer)(context &) = nullptr;   // after pre-inference
  void (*after_inference)(context &) = nullptr;  // after type inference
};

struct code_elem;
struct lit_entry;
struct proc_entry;
struct srcfile;

// The driver's own state: the source files, the include search list and
// the warning count.
struct driver_state {
  srcfile *srclst = nullptr;  // command-line files, then linked files
  char *incl_path = nullptr;  // the include search list (LPATH and the installation's)
  int warning_count = 0;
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

// The C output's state: the open C file and header, the label numbers and
// literal prefixes of the procedures' C, and the program-wide C's own.
struct program_output {
  FILE *codefile = nullptr;             // the C file
  FILE *inclfile = nullptr;             // the header
  const char *codefile_name = nullptr;  // their names, for messages
  const char *inclfile_name = nullptr;
  // The shared "bound" label of the procedure being written: every label
  // with the bounded-end mark is written as this one. Set before emit_proc.
  code_elem *out_bound_label = nullptr;
  uint32_t label_counter = 0;                                        // the run-wide label numbers
  std::unordered_map<const lit_entry *, const char *> lit_prefixes;  // real and cset literals
  int static_counter = -1;
  bool records_begun = false;
  std::unordered_set<const proc_entry *> numbered;
  // Whether the translation writes the program-wide C (emit_globals,
  // emit_constants, emit_records). Off unless code generation writes the
  // procedures' functions, which that C names.
  bool program_c_on = false;
  int n_dispglobals_written =
      0;  // the slots the first pass gave (what n_dispglobals was written as)
};

// What a tool that runs tarkc (tarkcdump) sets besides the command line.
struct tool_settings {
  pass_hooks hooks;
  inference_limits limits;
};

struct context {
  options opt;
  switches sw;
  driver_state drv;
  symbol_tables sym;
  front_state front;
  class_usage cls;
  inference_limits limits;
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
