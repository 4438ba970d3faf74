// rtgen's driver: options, the run-time root, the source patterns and the
// translation of one source. The passes read as lists, one line each.
#include "rtgen/rtgen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "rtgen/ccjobs.h"
#include "rtgen/cfile.h"
#include "rtgen/pp.h"
#include "rtgen/rlex.h"
#include "rtgen/rparse.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtdb.h"
#include "rtgen/symtab.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/getopt.h"
#include "support/markers.h"
#include "support/pathfind.h"
#include "support/strtbl.h"

namespace rtgen {

rt_settings rt;

namespace {

constexpr const char OPTIONS[] = "AKECPD:H:I:U:O:d:cir:st:xj:";
constexpr const char INIT_SOURCE[] = "<rtgen initialization>";
constexpr const char LARGE_INT_PROBE[] = "#ifdef LargeInts\nyes\n#endif\n";

char *interned_copy(const char *s) { return support::spec_str(support::salloc(s)); }

// -j: a decimal number from 1 to 1024; what follows the digits is ignored.
int job_count(const char *text) {
  errno = 0;
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text || errno != 0 || n < 1 || n > 1024) usage();
  return static_cast<int>(n);
}

void read_options(int argc, char **argv) {
  support::getopt_reset();
  int c;
  while ((c = support::getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
      case 'A': rt.archive = true; break;
      case 'K': rt.keep = true; break;
      case 'E':
        rt.preprocess = true;
        if (pp_mode != 2) pp_mode = 1;
        break;
      case 'C': pp_mode = 2; break;
      case 'P': pp_line_directives = false; break;
      case 'D':
      case 'I':
      case 'U':
        rt.letters += static_cast<char>(c);
        rt.args.push_back(support::optarg);
        break;
      case 'H': rt.ccomp = support::optarg; break;
      case 'O': rt.copts = support::optarg; break;
      case 'd': rt.dbname = support::optarg; break;
      case 'c': rt.compile = true; break;
      case 'r': rt.root = support::optarg; break;
      case 's': rt.silent = true; break;
      case 't': rt.typedefs.insert(rt.typedefs.begin(), interned_copy(support::optarg)); break;
      case 'x': rt.interp = true; break;
      case 'j': rt.jobs = job_count(support::optarg); break;
      default: usage();  // '?' after getopt's message, and -i
    }
  }
}

// "LargeInts" when the header defines LargeInts, else "NoLargeInts".
const char *large_int_setting() {
  push_text_src(INIT_SOURCE, LARGE_INT_PROBE, strlen(LARGE_INT_PROBE));
  bool yes = false;
  char *word = support::spec_str(support::salloc("yes"));
  while (pp_token *t = next_pp_token()) {
    if (t->text == word) yes = true;
    tok_free(t);
  }
  return yes ? "LargeInts" : "NoLargeInts";
}

// A name that the dependency lines could not hold.
bool unusable_name(const char *name) {
  if (name[0] == '$') return true;
  for (const char *p = name; *p; p++)
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
      return true;
  return false;
}

// Every match of a file argument, in sorted order; "-" is standard input.
void do_pattern(const char *pattern) {
  if (strcmp(pattern, "-") == 0) {
    show_src_tag(pattern);
    do_rfile(pattern);
    return;
  }
  std::vector<std::string> matches = platform::glob_sorted(pattern);
  if (matches.empty()) {
    fflush(stdout);
    fprintf(stderr, "File %s: no match\n", pattern);
    fflush(stderr);
    exit(1);
  }
  for (const std::string &m : matches) {
    char *name = support::salloc(m.c_str());
    support::fileparts *fp = support::fparse(name);
    std::string bare = std::string(fp->name) + fp->ext;
    if (unusable_name(bare.c_str())) fatal_msg2("unusable file name ", name);
    show_src_tag(name);
    do_rfile(name);
  }
}

}  // namespace

void usage() {
  fflush(stdout);
  fprintf(stderr, "usage: %s %s\n", "rtgen",
          "[-A] [-E] [-C] [-P] [-K] [-c] [-H ccomp] [-O copts] [-s] [-j n] "
          "[-Dname[=[text]]] [-Uname] [-Ipath] [-dfile]\n    [-rpath] [-tname] [-x] [files]");
  exit(1);
}

void show_src_tag(const char *text) {
  printf(rt.interp ? "   [TARKX VRTGEN] %s\n" : "   [TARKC VRTGEN] %s\n", text);
  fflush(stdout);
}

void note_cfile(const char *file, bool holds_definitions) {
  rt.cfiles.push_back(file);
  if (holds_definitions && !rt.interp) dep_add(rt.cur_source, file);
}

void do_rfile(const char *name) {
  // The current source; the header's declarations produce no C.
  file_output = false;
  rt.cur_source = name;
  // The preprocessor on the header, the build line pushed before it.
  init_pp(rt.header.c_str(), rt.letters.c_str(), rt.args.data());
  push_text_src(INIT_SOURCE, rt.build_line, strlen(rt.build_line));
  // The symbol table: the typedef names known before any parse, then the
  // reserved words.
  symtab_reset();
  for (char *tname : rt.typedefs) sym_enter(TkTypedefName, tname, DeclOrdinary, 1);
  add_reserved();
  lex_mode = 0;
  // The header's declarations: parsed, with no output.
  rparse();
  // The large-integer setting, from the first source of the run.
  if (rt.sources++ == 0) {
    const char *setting = large_int_setting();
    if (rt.large_ints == nullptr)
      rt.large_ints = setting;
    else if (strcmp(rt.large_ints, setting) != 0)
      fatal_msg2("header file definition of LargeInts/NoLargeInts does not match ", rt.dbname);
  }
  // The source becomes the main source. The C file is named after its bare
  // name, in the current directory; the path is what is opened and what
  // messages and line directives name.
  file_output = true;
  std::string out;
  if (strcmp(name, "-") == 0) {
    push_main_src("-");
    out = "stdin.c";
  } else {
    const char *path = name;
    support::fileparts *fp = support::fparse(name);
    if (*fp->ext == '\0') {
      char buf[1024];
      path = support::salloc(support::makename(buf, nullptr, name, ".r"));
    } else if (!support::smatch(fp->ext, ".r")) {
      fatal_msg2("unknown file suffix ", name);
    }
    rt.cur_source = interned_copy(path);
    fp = support::fparse(rt.cur_source);
    out = std::string(rt.interp ? "x" : "") + fp->name + ".c";
    if (!rt.interp) {
      std::string key = std::string(fp->name) + fp->ext;
      dep_reset(key.c_str());
    }
    push_main_src(rt.cur_source);
  }
  // -E: the preprocessed source on standard output, and no C.
  if (rt.preprocess) {
    print_tokens(stdout);
    // Text that could not be written (a full disk, the file-size limit)
    // fails the run.
    if (fflush(stdout) != 0 || ferror(stdout)) fatal_msg("cannot write standard output");
    return;
  }
  // The C file: registered at once, so a fatal end removes it.
  holds_defs = false;
  char *out_name = interned_copy(out.c_str());
  FILE *f = fopen(out_name, "w");
  if (f == nullptr) fatal_msg2("cannot open output file ", out_name);
  track_output(out_name, f);
  c_out = f;
  put_file_head();
  // The source: parsed; the actions write its C. A syntax error ends the
  // parse of this file, which is still closed.
  rparse();
  fputc('\n', f);
  c_out = nullptr;
  close_output(f, out_name);
  note_cfile(out_name, holds_defs);
}

int rtgen_main(int argc, char **argv) {
  support::progname = "rtgen";
  support::quit_on_failed_new();
  support::init_str();
  // The root: the stamped path, else the directory that holds rtgen.
  if (const char *stamp = support::stamped_value(support::patchpath))
    rt.root = stamp;
  else
    rt.root = support::relfile(argv[0], "/../");
  // Run-wide defaults.
  rt.typedefs.assign(1, interned_copy("FILE"));
  pp_mode = 0;
  pp_line_directives = true;
  // The options (-r overrides the root).
  read_options(argc, argv);
  // The header paths and the build line.
  rt.header = std::string(rt.root) + "../src/h/grtgenin.h";
  rt.rt_header = std::string(rt.root) + "../src/h/rt.h";
  rt.build_line = rt.interp ? "#define COMPILER 0\n" : "#define COMPILER 1\n";
  rt.args.push_back(nullptr);
  // Without a file, only -A has something to do.
  if (support::optind >= argc && !rt.archive) usage();
  // The database: its name, then what it holds (also with -x).
  if (!rt.preprocess) {
    support::fileparts *fp = support::fparse(rt.dbname);
    if (*fp->ext == '\0') {
      char buf[1024];
      rt.dbname = support::salloc(support::makename(buf, nullptr, rt.dbname, ".db"));
    } else if (!support::smatch(fp->ext, ".db")) {
      fatal_msg2("bad data base name:", rt.dbname);
    }
    read_rtdb(rt.dbname);
  }
  // Each file argument in order: its matches, each translated.
  for (int i = support::optind; i < argc; i++) do_pattern(argv[i]);
  if (rt.preprocess) return 0;
  // After counted errors the database and the archive stay as they are.
  if (rt.errors > 0) return 1;
  std::vector<std::string> objects;
  if (!rt.interp) {
    write_rtdb(rt.dbname);
    objects = collect_objects();
  }
  // The compile, then the archive from the objects it made.
  int status = 0;
  if (rt.compile) status = compile_files(rt.cfiles);
  if (status == 0 && rt.archive && !rt.interp && build_archive(objects) != 0) status = 1;
  return status;
}

}  // namespace rtgen
