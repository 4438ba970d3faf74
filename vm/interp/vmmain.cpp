// Start-up: the command line (wildcards, MTENV, options), the environment,
// the program state, the main co-expression, loading, and the call of main.
#include "vm/interp/vmmain.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/log.h"
#include "vm/builtins/bitable.h"
#include "vm/interp/interp.h"
#include "vm/interp/qload.h"
#include "vm/io/signals.h"
#include "vm/patterns/pattern.h"
#include "vm/services/coexpr.h"
#include "vm/services/frames.h"
#include "vm/services/queues.h"
#include "vm/services/threads.h"
#include "vm/services/trace.h"
#include "vm/values/errors.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

char *qcode_file_name = nullptr;
int64_t mstksize = 0, coexpsize = 0, strsize = 0, blksize = 0;
int noerrbuf = 0;
int ncpus = 0;
}

namespace {

int64_t qlsize_env = 5000, ixcushion_env = 20, ixgrowth_env = 200;

// The smallest co-expression block that holds its header and a usable
// stack, in words.
constexpr int64_t MinStackWords = static_cast<int64_t>(sizeof(b_coexpr) / 8) + 1024;

[[noreturn]] void env_error(const char *msg, const char *name, const char *value) {
  std::string t = std::string(msg) + ": " + name + "=" + value;
  if (t.size() > 99) t.resize(99);
  startup_error(nullptr, t.c_str());
}

std::vector<char *> expand_wildargs(int argc, char **argv) {
  std::vector<char *> out;
  for (int i = 0; i < argc; i++) {
    const char *a = argv[i];
    if (i == 0 || (!strchr(a, '*') && !strchr(a, '?'))) {
      out.push_back(argv[i]);
      continue;
    }
    std::vector<std::string> m = platform::glob_sorted(a);
    if (m.empty()) {
      out.push_back(argv[i]);
      continue;
    }
    for (const std::string &s : m) out.push_back(strdup(s.c_str()));
  }
  return out;
}

// Inserts the blank-separated words of MTENV after the program name.
void insert_mtenv(std::vector<char *> &args) {
  std::optional<std::string> v = platform::env_get("MTENV");
  if (!v || v->empty()) return;
  std::vector<char *> words;
  const std::string &s = *v;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == ' ') {
      if (i == s.size() && start == i) break;  // nothing after a final blank
      words.push_back(strdup(s.substr(start, i - start).c_str()));
      start = i + 1;
    }
  }
  args.insert(args.begin() + 1, words.begin(), words.end());
}

void redirect_stderr(const char *name) {
  if (name[0] == '-') {
    if (dup2(1, 2) < 0) syserr("Unable to redirect &errout\n");
    return;
  }
  // Opened first, so that a failure still has standard error to report on.
  FILE *f = fopen(name, "w");
  if (f == nullptr) syserr("Unable to redirect &errout\n");
  fflush(stderr);
  if (dup2(fileno(f), 2) < 0) syserr("Unable to redirect &errout\n");
  fclose(f);
}

// Reads the options of the interpreter proper; answers the index of the
// qcode file name in args.
size_t vm_options(std::vector<char *> &args) {
  size_t i = 1;
  while (i < args.size() && args[i][0] == '-') {
    char opt = args[i][1];
    const char *val = args[i][1] ? args[i] + 2 : args[i] + 1;
    bool takes = opt == 'L' || opt == 'e' || opt == 'l';
    if (takes && *val == 0) {
      if (i + 1 < args.size()) {
        val = args[++i];
      } else {
        val = nullptr;
      }
    }
    switch (opt) {
      case 'L':
        if (!val) startup_error(nullptr, "no file name given for logfile");
        errlog_name = strdup(val);
        break;
      case 'V': version_check_only = 1; break;
      case 'e':
        if (!val) startup_error(nullptr, "no file name given for redirection of &errout");
        redirect_stderr(val);
        break;
      case 'l':
        if (!val) startup_error(nullptr, "no file name given for logfile");
        support::openlog(val);
        if (support::flog == nullptr) syserr("Unable to open logfile\n");
        break;
      default: break;
    }
    i++;
  }
  return i;
}

void read_env_vars() {
  std::optional<std::string> v = platform::env_get("NOERRBUF");
  noerrbuf = v.has_value();
  int64_t trace = root_program->kywd_trc.vword.integr;
  env_number("TRACE", &trace, 0, 0);
  root_program->kywd_trc = mk_int(trace);
  env_number("COEXPSIZE", &coexpsize, 1, 4294967295LL);
  env_number("STRSIZE", &strsize, 1, 4294967295LL);
  env_number("HEAPSIZE", &blksize, 1, 4294967295LL);
  env_number("BLOCKSIZE", &blksize, 1, 4294967295LL);
  env_number("BLKSIZE", &blksize, 1, 4294967295LL);
  env_number("MSTKSIZE", &mstksize, 1, 4294967295LL);
  env_number("QLSIZE", &qlsize_env, 1, 4294967295LL);
  env_number("IXCUSHION", &ixcushion_env, 1, 100);
  env_number("IXGROWTH", &ixgrowth_env, 1, 10000);
  init_error_switches();
  // A block smaller than its header cannot hold a stack.
  if (coexpsize < MinStackWords) coexpsize = MinStackWords;
  if (mstksize < MinStackWords) mstksize = MinStackWords;
  qlsize = static_cast<uword>(qlsize_env);
  ixcushion = ixcushion_env;
  ixgrowth = ixgrowth_env;
}

// r(x): the two decimal digits of x swapped.
int swap_digits(int x) { return x % 10 * 10 + x / 10; }

std::atomic<int64_t> seeds_from_time{0};

heap_region *new_region_header(int64_t capacity) {
  heap_region *r = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
  if (r == nullptr) startup_error(nullptr, "insufficient memory");
  r->capacity = static_cast<uword>(capacity);
  return r;
}

void vm_init(const char *name) {
  qcode_file_name = strdup(name);
  std::optional<std::string> np = platform::env_get("NUMBER_OF_PROCESSORS");
  ncpus = np ? atoi(np->c_str()) : 0;

  // The seed maker first: the root thread's state takes its &random from it.
  vm_seams.make_seed = make_seed;
  root_program_start(interp);
  program_state *p = root_program;

  uint64_t mem = platform::available_memory();
  coexpsize = std::max<int64_t>(2000, static_cast<int64_t>(mem / 40000));
  strsize = std::max<int64_t>(500000, static_cast<int64_t>(mem / 50));
  blksize = std::max<int64_t>(500000, static_cast<int64_t>(mem / 50));
  mstksize = std::max<int64_t>(50000, static_cast<int64_t>(mem / 1600));

  init_std_files(qcode_file_name);
  sort_builtins();
  install_interp_seams();
  install_frame_seams();

  qcode_file qf{};
  if (!open_qcode(name, &qf)) startup_error(name, "cannot open interpreter file");
  p->kywd_trc = mk_int(qf.h.initial_trace);

  int64_t str_default = strsize, blk_default = blksize;
  read_env_vars();
  // A first region sized by the environment sizes the threads' regions
  // too; the memory-derived default does not (it would give every thread
  // a share of the whole machine).
  if (strsize != str_default) thread_region_cap_str = 0;
  if (blksize != blk_default) thread_region_cap_blk = 0;
  mstksize *= 8;
  coexpsize *= 8;
  vm_seams.load_program = load_program;
  vm_seams.loaded_main_prepare = loaded_main_prepare;
  vm_seams.loaded_stack_default = mstksize;

  p->stringregion = new_region_header(strsize);
  p->blockregion = new_region_header(blksize);
  region_init(static_cast<uword>(qf.h.image_size), p);
  roottstate.str_region = p->stringregion;
  roottstate.blk_region = p->blockregion;
  set_sections(p, qf.h);

  install_load_seams();
  // The main co-expression, with its interpreter stack after the header; the
  // native stack's floor is the one vmentry set.
  main_coexpr_plan plan{p, &roottstate, coexpsize, mstksize, nullptr};
  if (main_coexpr_set_up(&plan) == nullptr)
    startup_error(nullptr, "insufficient memory for main co-expression");

  read_code(name, &qf, p);
  relocate_program(p, name);

  if (noerrbuf) setvbuf(stderr, nullptr, _IONBF, 0);
  vm_signals_start();  // SIGPIPE ignored, the start dispositions kept
  cpu_millis();
}

[[noreturn]] void call_main(int nargs, char **args) {
  errno = 0;
  program_state *p = root_program;
  b_coexpr *c = roottstate.c;
  c->ipc = reinterpret_cast<word *>(bootstrap_code);
  c->gfp = c->pfp = nullptr;
  c->ilevel = 0;
  // The bottom expression frame: main's failure ends the program.
  expr_frame *f = eframe(c->stack_base);
  f->on_fail = reinterpret_cast<char *>(bootstrap_fail);
  f->efp = nullptr;
  f->gfp = nullptr;
  f->ilevel = 1;
  c->efp = frame_words(f);
  c->sp = frame_end(f) - 1;
  if (p->n_globals < 1 || p->globals[0].dword != D_Proc) fatalerr(117, nullptr);
  auto push = [c](descrip d) {
    if (c->sp + 2 >= c->boundary) stack_overflow();
    c->sp[1] = static_cast<word>(d.dword);
    c->sp[2] = d.vword.integr;
    c->sp += 2;
  };
  push(p->globals[0]);
  push(nulldesc);
  dptr slot = reinterpret_cast<dptr>(c->sp - 1);
  roottstate.glbl_argp = slot;
  if (p->globals[0].vword.bptr->proc.param_count > 0) {
    // The strings and the list are built in a tend record, not on the stack:
    // before main's frame exists the collector does not walk the stack.
    {
      tended_n area(nargs + 1);  // slot 0: the list; 1..n: the strings
      if (!area.ok()) fatalerr(305, nullptr);
      for (int i = 0; i < nargs; i++) {
        word n = static_cast<word>(strlen(args[i]));
        char *s = p->routines.new_string(args[i], n);
        if (s == nullptr) fatalerr(0, nullptr);
        area.rec->d[i + 1] = mk_str(s, n);
      }
      if (llist(nargs, area.rec->d) != A_Continue) fatalerr(0, nullptr);
      *slot = area.rec->d[0];
    }
    c->sp = reinterpret_cast<word *>(slot) + 1;
    roottstate.glbl_argp = nullptr;
  }
  program_started = 1;
  p->routines.interp(0, nullptr);
  c_exit(0);
}

}  // namespace

extern "C" {

word make_seed() {
  uint64_t r = 0;
  if (os_random_bytes(&r, sizeof r) == 0) return static_cast<word>(r & 0x7fffffff);
  time_t now = time(nullptr);
  struct tm tmv;
  if (localtime_r(&now, &tmv) == nullptr) return 0;
  int64_t n = ++seeds_from_time;
  return static_cast<word>((tmv.tm_year + 1900) * 10000 + tmv.tm_mon * 100 + tmv.tm_mday +
                           swap_digits(tmv.tm_hour) +
                           10 * (swap_digits(tmv.tm_min) + swap_digits(tmv.tm_sec)) + getpid() +
                           1009 * n + cpu_millis());
}

int is_interpreter_name(const char *argv0) {
  std::string n(argv0 ? argv0 : "");
  for (char &ch : n) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
  return n.size() > 4 && n.compare(n.size() - 4, 4, "arkx") == 0;
}

void env_number(const char *name, int64_t *dest, int nonneg, int64_t maximum) {
  std::optional<std::string> v = platform::env_get(name);
  if (!v || v->empty()) return;
  const char *s = v->c_str();
  bool neg = false;
  if (*s == '-') {
    if (nonneg) env_error("environment variable out of range", name, v->c_str());
    neg = true;
    s++;
  } else if (*s == '+') {
    s++;
  }
  if (*s == 0 && s != v->c_str()) {
    *dest = 0;
    return;
  }
  if (!isdigit(static_cast<unsigned char>(*s)))
    env_error("environment variable not numeric", name, v->c_str());
  uint64_t value = 0;
  bool over = false;
  uint64_t cap = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; isdigit(static_cast<unsigned char>(*s)); s++) {
    unsigned d = static_cast<unsigned>(*s - '0');
    if (value > (cap - d) / 10)
      over = true;
    else
      value = value * 10 + d;
  }
  if (*s) env_error("environment variable not numeric", name, v->c_str());
  if (over || (maximum && !neg && value > static_cast<uint64_t>(maximum)))
    env_error("environment variable out of range", name, v->c_str());
  *dest = neg ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

void vm_main(int argc, char **argv) {
  err_occurred = 0;
  global_curtstate = &roottstate;
  std::vector<char *> args = expand_wildargs(argc, argv);
  insert_mtenv(args);
  size_t first;
  std::string self;
  if (is_interpreter_name(args[0])) {
    first = vm_options(args);
  } else {
    // A program with its image appended: the executable itself is the
    // qcode file, and every argument belongs to the program.
    self = platform::self_exe_path();
    if (self.empty()) self = args[0];
    args.insert(args.begin() + 1, strdup(self.c_str()));
    first = 1;
  }
  if (first >= args.size()) startup_error(nullptr, "no qcode file specified");
  vm_init(args[first]);
  call_main(static_cast<int>(args.size() - first - 1), args.data() + first + 1);
}

}  // extern "C"
