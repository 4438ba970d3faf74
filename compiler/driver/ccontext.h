// The state of one tarkc run, grouped by the pass that owns it: tarkc_main
// makes one context, resets it in one place (context::reset), fills its
// options from the command line and hands it to compile_program, which
// hands it to each pass in turn. No pass keeps state of its own between
// calls; every function that reads or changes the run's state takes the
// context as its first parameter. The groups, each defined beside the pass
// that owns it:
//   opt, sw      the options the driver reads, and the switches that the
//                passes read deep in their helpers (cswitch.h);
//   drv, link    the source list, include path and warning count; the
//                libraries and names of the C step;
//   sym          the symbol tables, procedure and record lists and the
//                operator table's columns (csym.h);
//   front, cls   the parser's stacks and counts (cparse.h); the class
//                usage analysis (cclass.h);
//   inf, tv, tq, lay
//                inference (cinfer.h), the type-vector store (typevec.h),
//                the type questions (tvquery.h) and the bit layout
//                (clayout.h);
//   code, gen    the code lists, labels and work areas (ccode.h); the
//                generators' scan levels, loops and in-line expansion
//                (cgen.h);
//   out          the C file and header and the C writers' counters;
//   hooks, limits
//                what a tool that runs tarkc sets: the seams between the
//                passes, the C writers, and when inference gives up.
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
#include "compiler/gen/ccode.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/clayout.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"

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

// Called by compile_program between its passes when set (tests look at the
// tables there).
struct pass_hooks {
  void (*after_binding)(context &) = nullptr;    // once the procedures are bound, also after errors
  void (*after_preinfer)(context &) = nullptr;   // after pre-inference
  void (*after_inference)(context &) = nullptr;  // after type inference
  // Called by gen_proc once a procedure's chain is complete (reachable 1:
  // first_block is the chain, to be optimised and written with its
  // continuations), or for an unreachable procedure that still needs its
  // stub function (reachable 0). Null: nothing is written. Not called once
  // an error has been reported. tarkc_main puts the C writer in unless the
  // tool gives its own.
  void (*proc_code_writer)(context &ctx, proc_entry *proc, int reachable) = nullptr;
  // Called by gen_create for the frame structure of a co-expression body:
  // its prefix and the sizes of its five work areas. Null: nothing written.
  void (*coexpr_frame_writer)(context &ctx, const char *prefix, int ntend, int nitmp, int ndtmp,
                              int nsbuf, int ncbuf) = nullptr;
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
  // In the order of the passes that own them.
  options opt;
  switches sw;
  driver_state drv;
  symbol_tables sym;
  front_state front;
  class_usage cls;
  inference_run inf;
  typevec_state tv;
  tvquery_state tq;
  layout_state lay;
  code_state code;
  gen_state gen;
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
