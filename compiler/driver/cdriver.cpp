// tarkc's driver. Every message goes to standard error except the help
// listing, the version line and the -nO trace; the program name in messages
// is always "tarkc".
#include "compiler/driver/cdriver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdiag.h"
#include "compiler/driver/clink.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/driver/ctrans.h"
#include "compiler/emit/cemit.h"
#include "compiler/emit/cemitprog.h"
#include "compiler/front/cclass.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "platform/process.h"
#include "support/alloc.h"
#include "support/clit.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/getopt.h"
#include "support/pathfind.h"

namespace tarkc {

namespace {

constexpr const char OPTIONS[] = "A:C:EL:S:KTU:ce:f:gmn:o:p:r:stuv:w:x";
constexpr const char PROG[] = "tarkc";

const char *const help_lines[] = {
    "       [-e efile] [-f[adelns]] [-n[acest]] [-o ofile]",
    "       [-p opt] [-r path] [-v i] [-w[bf]] file ... [-x args]",
    "options may be one of:",
    "   -c          : produce C file(s) only; do not compile",
    "   -C comp     : the C compiler is called comp",
    "   -e efile    : redirect standard error output to efile",
    "   -E          : preprocess only; do not compile",
    "   -fa         : enable all features (-fd -fe -fl -fn -fs)",
    "     -fd       :   enable debugging",
    "     -fe       :   enable error conversion",
    "     -fl       :   enable support for large integers",
    "     -fn       :   enable line numbering",
    "     -fs       :   enable full string invocation",
    "   -g          : emit debugging symbols",
    "   -help       : produce this information",
    "   -m          : preprocess using m4",
    "   -na         : disable all optimizations (-nc -ne -ns -nt)",
    "     -nc       :   disable control flow optimizations",
    "     -ne       :   disable in-line expansion",
    "     -ns       :   disable switch optimizations",
    "     -nt       :   disable type inference",
    "   -p opt      : pass opt through to C compiler (or linker)",
    "   -r path     : path is the location of the runtime system",
    "   -K          : keep temporary files",
    "   -s          : work silently",
    "   -t          : turn on tracing",
    "   -T          : type trace only",
    "   -u          : warn of undeclared variables",
    "   -U          : indicate the source file(s) were produced by Velmar",
    "   -v i        : set diagnostic verbosity level to i",
    "   -version    : report the build version",
    "   -wb         : optimize argument dereferences",
    "   -wf         : optimize field dereferences",
    "   -x args     : execute immediately",
};

void pre_scan(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') return;
    if (std::strncmp(a, "-x", 2) == 0) return;
    if (std::strncmp(a, "--", 2) == 0 && std::strncmp(a, "--help", 6) != 0) return;
    if (std::strncmp(a, "-help", 5) == 0 || std::strncmp(a, "--help", 6) == 0) {
      print_help();
      std::exit(0);
    }
    if (std::strncmp(a, "-version", 8) == 0) {
      std::printf("%s\n", version_text(PROG));
      std::exit(0);
    }
  }
}

void f_option(context &ctx, const char *arg) {
  for (const char *p = arg; *p; p++) {
    switch (*p) {
      case 'a':
        ctx.sw.opt_debug = ctx.sw.opt_line_nums = ctx.sw.opt_err_conv = ctx.sw.opt_large_ints =
            ctx.sw.opt_str_invoke = 1;
        break;
      case 'd': ctx.sw.opt_debug = ctx.sw.opt_line_nums = 1; break;
      case 'e': ctx.sw.opt_err_conv = 1; break;
      case 'l': ctx.sw.opt_large_ints = 1; break;
      case 'n': ctx.sw.opt_line_nums = 1; break;
      case 's': ctx.sw.opt_str_invoke = 1; break;
      default: support::quitf("-f option must be a, d, e, l, n, or s. found: %s", arg);
    }
  }
}

void n_option(context &ctx, options &opt, const char *arg) {
  for (const char *p = arg; *p; p++) {
    switch (*p) {
      case 'A': opt.class_usage = false; break;
      case 'O':
        opt.c_optimize = false;
        std::printf("opt-hc-opts: 0\n");
        break;
      case 'a':
        ctx.sw.opt_control_flow = ctx.sw.opt_inline = ctx.sw.opt_switch = ctx.sw.opt_type_infer = 0;
        break;
      case 'c': ctx.sw.opt_control_flow = 0; break;
      case 'e': ctx.sw.opt_inline = 0; break;
      case 's': ctx.sw.opt_switch = 0; break;
      case 't': ctx.sw.opt_type_infer = 0; break;
      default: usage();
    }
  }
}

void v_option(context &ctx, const char *arg) {
  int n;
  char extra;
  if (std::sscanf(arg, "%d%c", &n, &extra) != 1)
    support::quitf("bad operand to -v option: %s", arg);
  ctx.sw.verbosity = n;
}

void p_option(options &opt, const char *arg) {
  if (arg[0] == '\0') {
    opt.c_opts = support::salloc("");
    return;
  }
  std::string joined = std::string(opt.c_opts) + " " + arg;
  opt.c_opts = support::salloc(joined.c_str());
}

struct run_flags {
  bool c_only = false;
  bool keep = false;
  const char *efile = nullptr;
  const char *oname = nullptr;
};

// The command-line comment, wrapping past column 60; "*/" in an argument
// would end the comment and is written "*\/".
void put_command_line(context &ctx, int argc, char **argv) {
  std::fputs("/*\n * command-line:\n *\n * ", ctx.out.codefile);
  int col = 4;
  for (int i = 0; i < argc; i++) {
    int len = static_cast<int>(std::strlen(argv[i]));
    col += len;
    if (col > 60) {
      std::fputs("\n *   ", ctx.out.codefile);
      col = len + 6;
    }
    for (const char *p = argv[i]; *p; p++) {
      std::fputc(*p, ctx.out.codefile);
      if (p[0] == '*' && p[1] == '/') std::fputc('\\', ctx.out.codefile);
    }
    std::fputc(' ', ctx.out.codefile);
  }
  std::fputs("\n */\n", ctx.out.codefile);
}

// Whether a file exists, and which one it is.
struct file_mark {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  off_t size = 0;
  bool operator==(const file_mark &o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
  }
};

file_mark mark_of(const char *path) {
  file_mark m;
  struct stat st;
  if (stat(path, &st) != 0) return m;
  m.exists = true;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.mtime = st.st_mtim;
  m.size = st.st_size;
  return m;
}

// A run that would write one of its outputs over a source file stops
// before it writes anything.
void refuse_overwrite(context &ctx, const std::string &out, const char *what) {
  file_mark m = mark_of(out.c_str());
  for (srcfile *f = ctx.drv.srclst; f; f = f->next) {
    if (std::strcmp(f->name, "-") == 0) continue;
    file_mark s = mark_of(f->name);
    bool same = out == f->name || (m.exists && s.exists && m.dev == s.dev && m.ino == s.ino);
    if (same)
      support::quitf("%s %s would overwrite the source file %s", what, out.c_str(), f->name);
  }
}

// The #include line of a generated file. gcc reads no escapes in a quoted
// header name, so a name holding a double quote is given by its absolute
// path between angle brackets, where the quote has no meaning; a name that
// no form can carry ends the run.
std::string include_line(const std::string &path) {
  if (path.find_first_of("\"\n") == std::string::npos) return "#include \"" + path + "\"\n";
  std::string full = path;
  if (full[0] != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (cwd) full = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  if (full[0] != '/' || full.find_first_of(">\n") != std::string::npos)
    support::quitf("cannot name %s in the #include line of the C", path.c_str());
  return "#include <" + full + ">\n";
}

// A relative name that begins with "-" would be read as an option by the
// C compiler and strip.
std::string command_path(const std::string &name) { return name[0] == '-' ? "./" + name : name; }

void remove_c_files(context &ctx, const link_state &link) {
  const std::string &c_name = link.c_name, &h_name = link.h_name;
  if (ctx.out.codefile) std::fclose(ctx.out.codefile);
  if (ctx.out.inclfile) std::fclose(ctx.out.inclfile);
  ctx.out.codefile = ctx.out.inclfile = nullptr;
  if (!c_name.empty()) std::remove(c_name.c_str());
  if (!h_name.empty()) std::remove(h_name.c_str());
  support::drop_partial_file(c_name.c_str());
  support::drop_partial_file(h_name.c_str());
}

}  // namespace

void print_help() {
  std::printf("Usage: %s [-cEgmstTuU] [-help] [-version] [-C comp]\n", PROG);
  for (const char *line : help_lines) std::printf("%s\n", line);
  std::printf("\n");
  std::fflush(stdout);
}

void usage() {
  std::fflush(stdout);
  std::fprintf(stderr, "usage: %s %s file ... [-x args]\n", PROG,
               "[-C C-comp] [-E] [-T] [-c] [-f{adelns}] [-n{acest}]\n [-o ofile] [-p C-opts] "
               "[-r runtime] [-s] [-t] [-u] [-v i]");
  std::fprintf(stderr, "%s -help       for full listing of options\n", PROG);
  std::exit(1);
}

void report(const char *text) { std::fprintf(stderr, "%s:\n", text); }

const char *version_text(const char *name) {
  static char buf[128];
  std::snprintf(buf, sizeof buf, "%s Version %s   %s (%s)", name, "13.3", "December 09, 2026",
                "a66c0d2");
  return buf;
}

int set_wopt(context &ctx, int n) {
  if (n < 1 || n > 2) return -1;
  ctx.sw.wopt_bits |= 1 << n;
  return 0;
}

int redirect_stderr(const char *path) {
  if (path[0] == '-') return dup2(STDOUT_FILENO, STDERR_FILENO) < 0 ? 0 : 1;
  return std::freopen(path, "w", stderr) ? 1 : 0;
}

FILE *create_output(const char *path) {
  if (FILE *old = std::fopen(path, "r")) {
    static const char magic[] = "/*TARKC*/";
    for (int i = 0; i < 9; i++) {
      int c = std::fgetc(old);
      if (c == EOF) break;
      if (c != magic[i]) {
        std::fclose(old);
        support::quitf("%s not in tarkc format; rename or delete, and rerun", path);
      }
    }
    std::fclose(old);
  }
  FILE *f = std::fopen(path, "w");
  if (f == nullptr) support::quitf("cannot create %s", path);
  support::add_partial_file(path);
  std::fputs("/*TARKC*/\n", f);
  support::put_gen_header(f);
  std::fflush(f);
  return f;
}

namespace {

// The state of an earlier run (a test's) goes; the C writers go in unless
// a caller has put its own in.
void reset_run(context &ctx) {
  support::progname = PROG;
  support::quit_on_failed_new();
  ctx.reset();
  if (proc_code_writer == nullptr) proc_code_writer = write_proc_code;
  ctx.out.program_c_on = proc_code_writer == write_proc_code;
  if (coexpr_frame_writer == nullptr) coexpr_frame_writer = emit_frame_struct;
}

// The options into the switches and the run's flags.
run_flags read_options(context &ctx, options &opt, int argc, char **argv) {
  run_flags rf;
  support::getopt_reset();
  int c;
  while ((c = support::getopt(argc, argv, OPTIONS)) != -1) {
    const char *arg = support::optarg;
    switch (c) {
      case 'A':
        read_bndl_class(ctx, arg, argc, argv);
        if (ctx.sw.verbosity >= 4 && first_peripheral_file(ctx))
          std::printf("kzr: ca-first-perifile: \"%s\"\n", first_peripheral_file(ctx));
        break;
      case 'C':
        opt.c_compiler = arg;
        opt.c_compiler_given = true;
        break;
      case 'c': rf.c_only = true; break;
      case 'E':
        ctx.sw.opt_preproc_only = 1;
        rf.c_only = true;
        break;
      case 'e': rf.efile = arg; break;
      case 'f': f_option(ctx, arg); break;
      case 'g': opt.debug_syms = true; break;
      case 'K': rf.keep = true; break;
      case 'L': usage();
      case 'm': ctx.sw.opt_m4 = 1; break;
      case 'n': n_option(ctx, opt, arg); break;
      case 'o': rf.oname = arg; break;
      case 'p': p_option(opt, arg); break;
      case 'r': opt.rt_root = arg; break;
      case 'S': break;
      case 's': ctx.sw.verbosity = 0; break;
      case 'T': opt.type_trace = true; break;
      case 't':
        opt.trace = true;
        ctx.sw.opt_debug = ctx.sw.opt_line_nums = 1;
        break;
      case 'U': ctx.sw.lang_mode = arg[0] == 'a' ? LM_Ambig : 1; break;
      case 'u': ctx.sw.opt_warn_undecl = 1; break;
      case 'v': v_option(ctx, arg); break;
      case 'w':
        for (const char *p = arg; *p; p++) {
          if (*p == 'b')
            set_wopt(ctx, 1);
          else if (*p == 'f')
            set_wopt(ctx, 2);
          else
            usage();
        }
        break;
      case 'x': usage();
      default: usage();
    }
  }
  return rf;
}

// The databases of DBLIST, then the run-time system's, each with its
// library for the link; answers the run-time root.
std::string load_databases(context &ctx) {
  if (const char *dblist = std::getenv("DBLIST")) {
    std::string words(dblist);
    size_t i = 0;
    while (i < words.size()) {
      while (i < words.size() && std::isspace(static_cast<unsigned char>(words[i]))) i++;
      size_t j = i;
      while (j < words.size() && !std::isspace(static_cast<unsigned char>(words[j]))) j++;
      if (j > i) {
        std::string w = words.substr(i, j - i);
        load_database(ctx, w.c_str());
        char buf[1024];
        support::makename(buf, nullptr, w.c_str(), ".a");
        add_linklib(ctx, support::salloc(buf));
      }
      i = j;
    }
  }
  std::string root(ctx.opt.rt_root);
  load_database(ctx, (root + "/rt/lib/rt.db").c_str());
  add_linklib(ctx, support::salloc((root + "/rt/lib/rt.a").c_str()));
  return root;
}

// The source files after the options, up to -x; answers the index of -x,
// or -1.
int add_source_files(context &ctx, int argc, char **argv) {
  for (int i = support::optind; i < argc; i++) {
    const char *a = argv[i];
    if (std::strcmp(a, "-x") == 0) return i;
    if (std::strcmp(a, "-") == 0) {
      add_srcfile("-", &ctx.drv.srclst);
      continue;
    }
    support::fileparts *fp = support::fparse(a);
    if (fp->ext[0] != '\0' && !support::smatch(fp->ext, ".trk"))
      support::quitf("bad argument %s", a);
    // File names are case-sensitive here: x.TRK is read as it is named.
    char buf[1024];
    const char *ext = ctx.sw.lang_mode != 0 ? "" : (fp->ext[0] != '\0' ? nullptr : ".trk");
    support::makename(buf, nullptr, a, ext);
    add_srcfile(buf, &ctx.drv.srclst);
  }
  return -1;
}

// The base of the C names and the executable's name.
struct output_names {
  std::string cbase;
  std::string exe;
};

// The names of the C file, the header (c_name, h_name) and the executable:
// from -o, else from the first source file; none may be a source file.
output_names name_outputs(context &ctx, link_state &link, const run_flags &rf) {
  std::string &c_name = link.c_name, &h_name = link.h_name;
  output_names n;
  std::string &cbase = n.cbase;
  std::string &exe = n.exe;
  if (rf.oname) {
    exe = rf.oname;
    cbase = rf.oname;
  } else {
    const char *first = ctx.drv.srclst->name;
    if (std::strcmp(first, "-") == 0) {
      cbase = "stdin";
    } else {
      support::fileparts *fp = support::fparse(first);
      cbase = fp->name;
    }
    exe = cbase;
  }
  {
    support::fileparts *fp = support::fparse(cbase.c_str());
    std::string bare = fp->name;
    c_name = bare + ".c";
    h_name = bare + ".h";
  }
  refuse_overwrite(ctx, c_name, "C file");
  refuse_overwrite(ctx, h_name, "C header");
  if (!rf.c_only) refuse_overwrite(ctx, exe, "executable");
  return n;
}

// The C file with the command line and the header's #include line, and the
// header with the kit's.
void open_c_files(context &ctx, const link_state &link, int argc, char **argv,
                  const std::string &c_include, const std::string &h_include) {
  const std::string &c_name = link.c_name, &h_name = link.h_name;
  ctx.out.codefile = create_output(c_name.c_str());
  ctx.out.codefile_name = c_name.c_str();
  put_command_line(ctx, argc, argv);
  std::fflush(ctx.out.codefile);
  std::fputs(c_include.c_str(), ctx.out.codefile);
  ctx.out.inclfile = create_output(h_name.c_str());
  ctx.out.inclfile_name = h_name.c_str();
  std::fputs("#define COMPILER 1\n", ctx.out.inclfile);
  std::fputs(h_include.c_str(), ctx.out.inclfile);
}

// The header's end, then both files closed; false (the files removed) when
// a write failed.
bool close_c_files(context &ctx, const link_state &link) {
  const std::string &c_name = link.c_name, &h_name = link.h_name;
  int nrecords = 0;
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) nrecords++;
  int dynrec = nrecords - ctx.front.n_constructors;
  std::fputs("/* kzr: sync recnum between tarkc and rtl */\n", ctx.out.inclfile);
  std::fprintf(ctx.out.inclfile, "#define DYNREC_START %d\n", dynrec < 0 ? 0 : dynrec);
  bool c_failed = std::ferror(ctx.out.codefile) != 0;
  bool h_failed = std::ferror(ctx.out.inclfile) != 0;
  c_failed = (std::fclose(ctx.out.codefile) != 0) || c_failed;
  h_failed = (std::fclose(ctx.out.inclfile) != 0) || h_failed;
  ctx.out.codefile = ctx.out.inclfile = nullptr;
  ctx.out.codefile_name = ctx.out.inclfile_name = nullptr;
  if (c_failed || h_failed) {
    std::fprintf(stderr, "%s: cannot write %s\n", PROG, c_failed ? c_name.c_str() : h_name.c_str());
    std::remove(c_name.c_str());
    std::remove(h_name.c_str());
    support::drop_partial_file(c_name.c_str());
    support::drop_partial_file(h_name.c_str());
    return false;
  }
  support::drop_partial_file(c_name.c_str());
  support::drop_partial_file(h_name.c_str());
  return true;
}

// The C compile and link; the C files removed unless -K. False when it
// failed (an executable that this run wrote removed).
bool compile_and_link(context &ctx, const std::string &exe, const run_flags &rf) {
  const std::string &c_name = ctx.link.c_name, &h_name = ctx.link.h_name;
  if (ctx.sw.verbosity > 0) report("Compiling and linking C code");
  file_mark before = mark_of(exe.c_str());
  if (cc_link(ctx, command_path(c_name).c_str(), command_path(exe).c_str()) != 0) {
    std::fputs("*** C compile and link failed ***\n", stderr);
    // Only an executable that this run wrote goes; a user's older one stays.
    file_mark after = mark_of(exe.c_str());
    if (after.exists && !(before == after)) std::remove(exe.c_str());
    return false;
  }
  if (ctx.sw.verbosity > 0) std::fputs("Succeeded\n", stderr);
  if (!rf.keep) {
    std::remove(c_name.c_str());
    std::remove(h_name.c_str());
  }
  return true;
}

// -x: the program in place of this process, with the arguments after -x.
[[noreturn]] void run_program(context &ctx, const std::string &exe, int argc, char **argv, int xarg,
                              const run_flags &rf) {
  if (ctx.sw.verbosity > 0) report("Executing");
  std::string path = exe.find('/') == std::string::npos ? "./" + exe : exe;
  int nargs = argc - xarg - 1;
  char **xv =
      static_cast<char **>(support::alloc(static_cast<unsigned>((nargs + 2) * sizeof(char *))));
  xv[0] = support::salloc(exe.c_str());
  for (int i = 0; i < nargs; i++) xv[i + 1] = argv[xarg + 1 + i];
  xv[nargs + 1] = nullptr;
  if (rf.efile && !redirect_stderr(rf.efile)) std::fputs("Unable to redirect &errout\n", stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  platform::exec_replace(path.c_str(), xv);
  support::quitf("could not run %s", exe.c_str());
}

}  // namespace

int tarkc_main(int argc, char **argv) { return tarkc_main(argc, argv, tool_settings{}); }

int tarkc_main(int argc, char **argv, const tool_settings &tool) {
  // The run's state: made and reset here, handed to the passes.
  context ctx;
  reset_run(ctx);
  ctx.hooks = tool.hooks;
  ctx.limits = tool.limits;
  pre_scan(argc, argv);  // help and version
  ctx.opt.rt_root =
      support::velrootfile(argv[0], "/../..");            // the run-time root (-r may change it)
  run_flags rf = read_options(ctx, ctx.opt, argc, argv);  // options
  init_tables(ctx);                                       // tables
  use_tarkc_leaves();
  std::string root = load_databases(ctx);        // databases
  int xarg = add_source_files(ctx, argc, argv);  // source files
  if (ctx.drv.srclst == nullptr) usage();
  if (ctx.sw.opt_preproc_only) return compile_program(ctx, argv[0]) > 0 ? 1 : 0;  // -E
  // What the steps make lives to the end of the run, as the order of some
  // tables follows the addresses of their entries.
  output_names names = name_outputs(ctx, ctx.link, rf);  // output names
  const std::string &exe = names.exe;
  std::string c_include = include_line(ctx.link.h_name),
              h_include = include_line(root + "/rt/include/rt.h");
  open_c_files(ctx, ctx.link, argc, argv, c_include, h_include);  // the C file and header
  if (ctx.sw.verbosity > 0 && !ctx.opt.type_trace) report("Translating to C");
  int errors = compile_program(ctx, argv[0]);  // translation
  if (errors > 0 || ctx.opt.type_trace) {
    remove_c_files(ctx, ctx.link);
    return errors > 0 ? 1 : 0;
  }
  if (!close_c_files(ctx, ctx.link)) return 1;  // the header's end
  if (rf.c_only) return 0;
  if (!compile_and_link(ctx, exe, rf)) return 1;  // C step
  if (xarg < 0) return 0;
  run_program(ctx, exe, argc, argv, xarg, rf);  // -x
}

}  // namespace tarkc
