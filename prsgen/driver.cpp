// prsgen's driver.
#include "prsgen/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/signals.h"
#include "platform/tempfiles.h"
#include "prsgen/diag.h"
#include "prsgen/lalr.h"
#include "prsgen/lr0.h"
#include "prsgen/output.h"
#include "prsgen/paction.h"
#include "prsgen/reader.h"
#include "prsgen/report.h"

namespace prsgen {

namespace {

[[noreturn]] void usage(context &ctx) {
  // Only the short form goes out here; the throw then takes the same clean-up path through run()
  // as an error does.
  fprintf(ctx.err, "usage: %s [--help] [-d[d]] [-ilrtv] [-p symbol_prefix] filename\n",
          ctx.set.program.c_str());
  throw run_stopped{1};
}

// Help goes to the error stream and ends with status 1, just like usage, so a calling script sees
// a non-zero status.
[[noreturn]] void show_help(context &ctx) {
  const char *p = ctx.set.program.c_str();
  FILE *e = ctx.err;
  fprintf(e, "%s: the Velmar parser generator, 1.0. Usage:\n", p);
  fprintf(e, "\n   %s [-d[d]] [-ilrtv] [-p symbol_prefix] filename\n", p);
  fprintf(e, "\ntakes in a filename.y grammar and writes a filename.trk parser\n");
  fprintf(e, "\nOptions:\n\n");
  fprintf(e, "   -d                write a filename_tab.trk include file w/ token $define's\n");
  fprintf(e, "   -dd               produce java compatible object definitions\n");
  fprintf(e, "   -i                generate Tark/Velmar (default)\n");
  fprintf(e, "   -l                suppress line directives\n");
  fprintf(e, "   -p symbol_prefix  use symbol_prefix instead of yy\n");
  fprintf(e, "   -r                write separate files for code and tables\n");
  fprintf(e, "   -t                enable debugging\n");
  fprintf(e, "   -v                write verbose output to y.output\n");
  throw run_stopped{1};
}

// Flag letters after the first letter of an option argument.
void flag_letters(context &ctx, const char *s) {
  settings &st = ctx.set;
  for (; *s; s++) {
    switch (*s) {
      case 'd':
        // The target set so far decides. "-dd" reaches level 2 and more letters keep it there,
        // while "-jdd" stays at 1 because j has already chosen Java.
        if (st.target == target_kind::tark)
          st.include_level = std::min(st.include_level + 1, 2);
        else
          st.include_level = 1;
        break;
      // Unlike a leading i, this one leaves line_base alone: "-i" sets it to -1, "-li" does not.
      case 'i': st.target = target_kind::tark; break;
      case 'j': st.target = target_kind::java; break;
      case 'l': st.no_lines = true; break;
      case 'r': st.code_file = true; break;
      case 't': st.debug = 1; break;
      case 'v': st.verbose = true; break;
      // Letters that take a value are not accepted inside a group, so "-vb" ends in the usage
      // message.
      default: usage(ctx);
    }
  }
}

// The name up to its last '.', searched in the last path component from its
// second character on.
std::string stem_of(const std::string &name) {
  size_t slash = name.rfind('/');
  size_t from = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // The dot must lie after the first character of the last component. "src/calc.y" gives
  // "src/calc", but "dir.d/gram" and ".y" come back whole.
  if (dot == std::string::npos || dot <= from) return name;
  return name.substr(0, dot);
}

void on_interrupt(int) {
  unlink_prepared_names();
  // _exit skips exit handlers, destructors and the flushing of stdio, none of which may run safely
  // inside a signal handler.
  _exit(1);
}

}  // namespace

// Options come first, then exactly one grammar name. The loop stops at the first argument without
// a leading dash, so an option after the name leaves too many arguments and ends in usage.
void parse_options(context &ctx, int argc, char **argv) {
  settings &st = ctx.set;
  st.program = argc > 0 && argv[0] ? argv[0] : "yacc";
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char *s = argv[i];
    if (s[1] == '\0') {
      // A lone "-" means standard input and must be the last argument.
      if (i + 1 != argc) usage(ctx);
      st.read_stdin = true;
      return;
    }
    // Tested before the next branch, which takes any argument that begins with two dashes.
    if (strcmp(s, "--help") == 0) show_help(ctx);
    if (s[1] == '-') {
      fprintf(ctx.err, "user says no more options\n");
      // Exactly one argument must follow. It is taken as the file name even if it begins with a
      // dash.
      if (i + 2 != argc) usage(ctx);
      st.input_name = argv[i + 1];
      return;
    }
    char letter = s[1];
    // strchr would also match the terminating zero, but an empty letter was dealt with above.
    if (strchr("bfpsx", letter)) {
      // "-pfoo" and "-p foo" both give "foo". The second form advances i, so the loop does not
      // read the value as an option; a missing value leaves null.
      const char *value = s[2] ? s + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (value == nullptr) usage(ctx);
      switch (letter) {
        case 'b': st.file_prefix = value; break;
        case 'f': st.java_class = value; break;
        case 'p': st.symbol_prefix = value; break;
        case 's': st.java_type = value; break;
        case 'x': st.java_base = value; break;
      }
      continue;
    }
    switch (letter) {
      // Sets the level instead of raising it, so "-d -d" gives 1 and only a grouped "-dd" gives 2.
      case 'd': st.include_level = 1; break;
      case 'i':
        st.target = target_kind::tark;
        st.line_base = -1;
        break;
      case 'j': st.target = target_kind::java; break;
      case 'l': st.no_lines = true; break;
      case 'r': st.code_file = true; break;
      case 't': st.debug = 1; break;
      case 'v': st.verbose = true; break;
      default: usage(ctx);
    }
    // Takes the rest of a group: for "-dlv" the switch handled d, and l and v are read here.
    flag_letters(ctx, s + 2);
  }
  if (i != argc - 1) usage(ctx);
  st.input_name = argv[i];
}

void make_file_names(context &ctx) {
  const settings &st = ctx.set;
  file_names &n = ctx.names;
  std::string stem = st.read_stdin ? std::string() : stem_of(st.input_name);
  // For calc.y the Tark names are calc.trk and calc_tab.trk, beside the grammar. The Java names
  // come from the class and the file prefix instead; the defaults give parser.java, ytab.java and
  // parserval.java.
  if (st.target == target_kind::tark) {
    n.output = stem + ".trk";
    n.include = stem + "_tab.trk";
  } else {
    n.output = st.java_class + ".java";
    n.include = st.file_prefix + "tab.java";
    if (st.java_type.empty()) n.value_class = st.java_class + "val.java";
  }
  n.report = st.file_prefix + ".output";
  n.code = st.file_prefix + ".code.c";
}

void open_all_files(context &ctx) {
  settings &st = ctx.set;
  run_files &f = ctx.files;
  // Must come first, since the open_output calls below take their names from ctx.names.
  make_file_names(ctx);
  if (st.read_stdin) {
    f.input = stdin;
  } else {
    // The grammar is opened before any scratch or output file, so a misspelt name ends the run
    // with nothing created. The "e" asks for close-on-exec.
    f.input = fopen(st.input_name.c_str(), "re");
    if (f.input == nullptr) fail_open(ctx, st.input_name);
  }
  if (!open_temp_file(ctx, f.action, "action_file")) fail_open(ctx, "action_file");
  if (!open_temp_file(ctx, f.text, "text_file")) fail_open(ctx, "text_file");
  if (st.verbose) open_output(ctx, f.report, ctx.names.report);
  // The union scratch file is opened only together with the include file.
  if (st.include_level > 0) {
    open_output(ctx, f.include, ctx.names.include);
    if (!open_temp_file(ctx, f.union_text, "union_file")) fail_open(ctx, "union_file");
  }
  open_output(ctx, f.output, ctx.names.output);
  if (st.code_file) {
    open_output(ctx, f.code_own, ctx.names.code);
    // Points into the same context, which cannot be copied, so the pointer holds as long as the
    // context does.
    f.code = &f.code_own;
  } else {
    f.code = &f.output;
  }
}

// Passes the status through so that run() can clean up and return in one statement, on success as
// well as after a failure.
int cleanup_exit(context &ctx, int status) {
  remove_run_files(ctx);
  return status;
}

void *checked_calloc(context &ctx, size_t size) {
  // Null here stands for an empty request, not for a failure; running out of memory never returns.
  // Other blocks are zero-filled and belong to the caller, to be released with free.
  if (size == 0) return nullptr;
  void *p = calloc(1, size);
  if (p == nullptr) fail_nomem(ctx);
  return p;
}

// SIGINT and SIGTERM remove what the run made; a write past the file-size
// limit fails as any failed write does.
void catch_signals() {
  platform::on_termination_signals(on_interrupt);
  platform::ignore_file_size_signal();
}

int run(int argc, char **argv, FILE *err) {
  // Declared outside the try block so that the catch clauses can still reach the files and names
  // for the clean-up.
  context ctx;
  ctx.err = err;
  try {
    // Installed before the first file is created, so no file exists that an interrupt would not
    // find the handler ready for.
    catch_signals();                 // 1. SIGINT and SIGTERM remove what the run made
    parse_options(ctx, argc, argv);  // 2. the settings
    // A Java parser is one class: its tables cannot go to a file of their own.
    if (ctx.set.target == target_kind::java && ctx.set.code_file) usage(ctx);
    open_all_files(ctx);        // 3. grammar, scratch files, outputs
    load_grammar(ctx);          // 4. declarations, rules, grammar arrays
    compute_lr0(ctx);           // 5. the LR(0) automaton
    compute_lalr(ctx);          // 6. look-aheads
    build_action_table(ctx);    // 7. parse actions, conflicts, unused rules
    write_verbose_report(ctx);  // 8. the report (-v)
    write_parser(ctx);          // 9. the parser
    // Runs only when all earlier phases have returned, because a failure in any of them throws
    // past it. It must also precede the clean-up.
    commit_outputs(ctx);        // 10. outputs renamed into place
    return cleanup_exit(ctx, 0);
  } catch (const run_stopped &s) {
    return cleanup_exit(ctx, s.status);
  } catch (const std::bad_alloc &) {
    // Printed directly, because fail_nomem would throw again from inside this handler and leave
    // run() without the clean-up.
    fprintf(ctx.err, "%s: f - out of space\n", ctx.set.program.c_str());
    return cleanup_exit(ctx, 2);
  }
}

}  // namespace prsgen
