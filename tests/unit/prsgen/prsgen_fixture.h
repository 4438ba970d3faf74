// Runs prsgen's phases on a grammar held in a string, with the messages and
// every written file captured, for the unit tests.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prsgen/context.h"
#include "prsgen/diag.h"
#include "prsgen/driver.h"
#include "prsgen/lalr.h"
#include "prsgen/lr0.h"
#include "prsgen/output.h"
#include "prsgen/paction.h"
#include "prsgen/reader.h"
#include "prsgen/report.h"

namespace prsgen_test {

// Reads back everything written to a stream and leaves it ready for more. The length comes from
// ftell, so the position must be at the end on entry. The final seek puts it there again, which
// also allows writing to follow reading on the same stream. A null stream gives an empty string.
inline std::string file_text(FILE *f) {
  if (f == nullptr) return "";
  fflush(f);
  long end = ftell(f);
  std::string s(static_cast<size_t>(end), '\0');
  rewind(f);
  size_t n = fread(s.data(), 1, s.size(), f);
  s.resize(n);
  fseek(f, 0, SEEK_END);
  return s;
}

class gen {
 public:
  // Listed in the order in which run reaches them.
  enum phase { read, automaton, actions_built, report_written, parser };

  // The error stream is opened here and not in run, so a test may change ctx.set between
  // construction and run.
  explicit gen(std::string grammar) : grammar_(std::move(grammar)) {
    ctx.set.program = "prsgen";
    ctx.set.input_name = "g.y";
    err_ = tmpfile();
    ctx.err = err_;
  }
  // ctx.err only borrows err_, so the run's files are removed while that stream is still open.
  ~gen() {
    prsgen::remove_run_files(ctx);
    fclose(err_);
  }

  // Runs the phases up to and including last; answers the status (0 when
  // nothing stopped the run).
  int run(phase last) {
    using namespace prsgen;
    try {
      // The stream reads straight from grammar_'s buffer, so the string must stay unchanged while
      // the input is open. A zero-length buffer isn't portable for fmemopen, hence the empty
      // temporary file for an empty grammar.
      ctx.files.input = fmemopen(grammar_.data(), grammar_.size(), "r");
      if (grammar_.empty()) ctx.files.input = tmpfile();
      open_temp_file(ctx, ctx.files.action, "action_file");
      open_temp_file(ctx, ctx.files.text, "text_file");
      attach(ctx.files.output, "g.trk");
      // Verbose has to be set before run, or no report file is attached here.
      if (ctx.set.verbose) attach(ctx.files.report, "y.output");
      // Parser code goes into the output file, even when the settings ask for a separate code
      // file.
      ctx.files.code = &ctx.files.output;
      load_grammar(ctx);
      if (last == read) return 0;
      compute_lr0(ctx);
      compute_lalr(ctx);
      if (last == automaton) return 0;
      build_action_table(ctx);
      if (last == actions_built) return 0;
      write_verbose_report(ctx);
      if (last == report_written) return 0;
      write_parser(ctx);
      return 0;
    } catch (const run_stopped &s) {
      return s.status;
    }
  }

  std::string err() { return file_text(err_); }
  std::string actions() { return file_text(ctx.files.action.fp); }
  std::string text() { return file_text(ctx.files.text.fp); }
  std::string output() { return file_text(ctx.files.output.fp); }
  std::string report() { return file_text(ctx.files.report.fp); }

  prsgen::context ctx;

 private:
  // The name is only a label, since the data goes to an anonymous temporary file. The file keeps a
  // pointer to ctx, so a gen must not be copied or moved.
  void attach(prsgen::out_file &f, const char *name) {
    f.fp = tmpfile();
    f.name = name;
    f.path = name;
    f.ctx = &ctx;
  }
  std::string grammar_;
  FILE *err_;
};

}  // namespace prsgen_test
