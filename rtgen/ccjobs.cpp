// The archive and the compile of the generated C files.
#include "rtgen/ccjobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/machine.h"
#include "platform/process.h"
#include "rtgen/rtgen.h"
#include "support/filepart.h"

namespace rtgen {

namespace {

// Compiles the generated C files and packs the objects into rt.a. For a long list compile_files
// first has make_pch build a precompiled header and compile the first file with it; compile_rest
// then takes the other files, one by one through the shell or as spawned processes up to the job
// count. build_archive runs ar on an argument vector made with the arglist functions. The steps
// share rt's settings and fixed file names in the current directory, so the header must stay until
// the last compiler has ended.
constexpr const char PchHeader[] = "rtgen_pch.h";
constexpr const char PchFile[] = "rtgen_pch.h.gch";
constexpr const char PchLog[] = "rtgen_pch.log";
constexpr const char Archive[] = "rt.a";
constexpr const char ArchiveTemp[] = "rt.a.new";

[[noreturn]] void out_of_memory() {
  fflush(stdout);
  fprintf(stderr, "%s: out of memory\n", "rtgen");
  exit(1);
}

const char *options() { return rt.copts ? rt.copts : ""; }

// A decimal number from 1 to 1024 and nothing else, or 0.
int job_value(const char *s, size_t n) {
  // Four digits at most keep v far from overflow. "1024" gives 1024; "0", "1025" and "12x" give 0,
  // which callers read as no number.
  if (n == 0 || n > 4) return 0;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return v >= 1 && v <= 1024 ? v : 0;
}

// A file name as one shell word.
std::string shell_quoted(const char *s) {
  // Inside single quotes the shell takes all but the quote itself literally, so a quote closes the
  // word, adds an escaped quote and opens it again.
  std::string q = "'";
  for (; *s; s++) {
    if (*s == '\'')
      q += "'\\''";
    else
      q += *s;
  }
  return q + "'";
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Runs one compile of file with the options text through the shell.
bool compile_one(const std::string &opts, const std::string &file) {
  show_cc_tag(file.c_str());
  if (!rt.silent) {
    printf("%s -c %s %s\n", rt.ccomp, opts.c_str(), file.c_str());
    fflush(stdout);
  }
  // The options stay unquoted so that the shell splits them; only the file name must remain one
  // word.
  std::string cmd = std::string(rt.ccomp) + " -c " + opts + " " + shell_quoted(file.c_str());
  return system(cmd.c_str()) == 0;
}

// Compiles files[from..] with the options text; answers success.
bool compile_rest(const std::vector<std::string> &files, size_t from, const std::string &opts) {
  int jobs = compile_job_count();
  if (jobs <= 1) {
    for (size_t i = from; i < files.size(); i++)
      if (!compile_one(opts, files[i])) return false;
    return true;
  }
  std::deque<int> running;  // oldest first
  bool ok = true;
  size_t next = from;
  for (;;) {
    // A failure stops new starts, but the loop goes on until the compilers already running have
    // been waited for.
    while (ok && next < files.size() && static_cast<int>(running.size()) < jobs) {
      const std::string &file = files[next++];
      show_cc_tag(file.c_str());
      if (!rt.silent) {
        printf("%s -c %s %s\n", rt.ccomp, opts.c_str(), file.c_str());
        fflush(stdout);
      }
      arg_vec a;
      // No shell splits the words here, so a compiler text such as "gcc -m64" must become two
      // arguments. The file name is pushed whole and keeps its blanks.
      arglist_split(a, rt.ccomp);
      arglist_push(a, "-c");
      arglist_split(a, opts.c_str());
      arglist_push(a, file.c_str());
      int pid = a.n > 0 ? platform::spawn_start(a.v) : -1;
      arglist_free(a);
      if (pid < 0) {
        fflush(stdout);
        fprintf(stderr, "%s: spawn failed\n", "rtgen");
        ok = false;
        break;
      }
      running.push_back(pid);
    }
    if (running.empty()) break;
    int status = 0;
    // The oldest process is waited for first, even if a later one ends sooner; its slot is
    // refilled only then.
    int pid = running.front();
    running.pop_front();
    if (platform::wait_process(pid, status) < 0) {
      fflush(stdout);
      fprintf(stderr, "%s: cwait failed\n", "rtgen");
      ok = false;
    } else if (status != 0) {
      ok = false;
    }
  }
  return ok;
}

// Makes the precompiled header and compiles the first file with it;
// answers whether the header is in use.
bool make_pch(const std::string &first, std::string &ext_opts) {
  // Files left by an earlier run go first, so the exists test below can only find a header built
  // now.
  drop_pch();
  FILE *f = fopen(PchHeader, "w");
  if (f == nullptr) return false;
  fprintf(f, "%s#include \"%s\"\n", rt.build_line, rt.rt_header.c_str());
  // Buffered write errors may show only at the close, so a failed close also gives up the header.
  if (fclose(f) != 0) {
    drop_pch();
    return false;
  }
  ext_opts = std::string(options()) + " -include " + PchHeader;
  std::string first_args = "-c " + ext_opts + " " + shell_quoted(first.c_str());
  // The order matters: build the header, see that it exists, then compile the first file with it.
  // If a step fails, compile_files starts again at file 0 without the header, and errors in that
  // file are then shown.
  bool ok = run_quiet(rt.ccomp, std::string(options()) + " -x c-header " + PchHeader + " -o " +
                                    PchFile) == 0 &&
            exists(PchFile) && run_quiet(rt.ccomp, first_args) == 0;
  if (!ok) {
    drop_pch();
    return false;
  }
  // The tag and command are shown only after success, since a failed try leads to a second compile
  // that prints its own.
  show_cc_tag(first.c_str());
  if (!rt.silent) {
    printf("%s -c %s %s\n", rt.ccomp, ext_opts.c_str(), first.c_str());
    fflush(stdout);
  }
  return true;
}

}  // namespace

void arglist_push(arg_vec &a, const char *text) {
  // Room is needed for the new entry and the closing null: with cap 8, the eighth string (n = 7)
  // needs 9 places and grows the vector to 16.
  if (a.n + 2 > a.cap) {
    int cap = a.cap ? a.cap * 2 : 8;
    char **grown = static_cast<char **>(realloc(a.v, cap * sizeof(char *)));
    if (grown == nullptr) out_of_memory();
    a.v = grown;
    a.cap = cap;
  }
  char *copy = strdup(text);
  if (copy == nullptr) out_of_memory();
  a.v[a.n++] = copy;
  a.v[a.n] = nullptr;
}

void arglist_split(arg_vec &a, const char *text) {
  std::string word;
  bool quoted = false;
  for (const char *p = text;; p++) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // The end of the text closes the last word even inside an open quote. The text -DX="a b" -O2
    // gives two words, -DX=a b and -O2.
    if (c == '\0' ||
        (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'))) {
      if (!word.empty()) arglist_push(a, word.c_str());
      word.clear();
      if (c == '\0') break;
      continue;
    }
    word += c;
  }
}

void arglist_free(arg_vec &a) {
  for (int i = 0; i < a.n; i++) free(a.v[i]);
  free(a.v);
  // The reset to an empty vector lets the caller fill it again.
  a = arg_vec();
}

int run_quiet(const char *compiler, const std::string &args) {
  std::string cmd = std::string(compiler) + " " + args + " >" + PchLog + " 2>&1";
  // On failure the log is removed unread, so the caller must report the error or run the compile
  // again.
  int rc = system(cmd.c_str());
  if (rc == 0) {
    if (FILE *log = fopen(PchLog, "r")) {
      fflush(stdout);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, log)) > 0) fwrite(buf, 1, n, stderr);
      fclose(log);
      fflush(stderr);
    }
  }
  unlink(PchLog);
  return rc == 0 ? 0 : 1;
}

void drop_pch() {
  unlink(PchFile);
  unlink(PchHeader);
}

void show_cc_tag(const char *file) {
  support::fileparts *fp = support::fparse(file);
  const char *base = fp->name;
  size_t n = strlen(base);
  // The name needs a letter, an underscore and at least one more character to count as an
  // operation file.
  bool op_file = n >= 3 && (base[0] == 'f' || base[0] == 'o' || base[0] == 'k') && base[1] == '_' &&
                 support::smatch(fp->ext, ".c");
  if (op_file) return;
  printf("   [CC] %s\n", file);
  fflush(stdout);
}

int compile_job_count() {
  int jobs = rt.jobs;
  if (jobs == 0) {
    // A malformed value gives 0, so the search goes on to MAKEFLAGS.
    if (const char *e = getenv("RTGEN_JOBS")) jobs = job_value(e, strlen(e));
  }
  if (jobs == 0) {
    if (const char *mf = getenv("MAKEFLAGS")) {
      bool bare = false;
      const char *p = mf;
      while (*p) {
        while (*p == ' ' || *p == '\t') p++;
        const char *w = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        size_t len = static_cast<size_t>(p - w);
        // Only words that start with "-j" count; "--jobserver-auth=3,4" and "-kj4" are passed
        // over. A later number replaces an earlier one, so "-j4 -j8" gives 8.
        if (len < 2 || w[0] != '-' || w[1] == '-') continue;
        if (w[1] != 'j') continue;
        if (len == 2)
          bare = true;
        else if (int v = job_value(w + 2, len - 2))
          jobs = v;
      }
      // A bare "-j" asks for the processor count, but only when no word gave a number.
      if (jobs == 0 && bare) jobs = platform::cpu_count();
    }
  }
  if (jobs < 1) jobs = 1;
  return jobs > MaxCompilers ? MaxCompilers : jobs;
}

int build_archive(const std::vector<std::string> &objects) {
  // The words of the -O text follow the objects: those that name files are
  // members too (objects made outside rtgen); the compiler options among
  // them (words that begin with "-") are not ar's and stay out.
  std::vector<std::string> members = objects;
  arg_vec words;
  arglist_split(words, options());
  // arglist_split makes no empty words, so the first character can be tested directly.
  for (int i = 0; i < words.n; i++)
    if (words.v[i][0] != '-') members.push_back(words.v[i]);
  arglist_free(words);
  show_src_tag("ar rt.a");
  if (!rt.silent) {
    std::string line = "ar qc rt.a";
    for (const std::string &o : members) line += " " + o;
    printf("%s\n", line.c_str());
    fflush(stdout);
  }
  arg_vec a;
  arglist_push(a, "ar");
  arglist_push(a, "qc");
  arglist_push(a, ArchiveTemp);
  for (const std::string &o : members) arglist_push(a, o.c_str());
  // "ar qc" adds to an archive that exists: start from none.
  unlink(ArchiveTemp);
  int rc = platform::spawn_wait(a.v);
  arglist_free(a);
  // The rename comes only after ar succeeds, so an existing rt.a is replaced by a complete archive
  // or not at all.
  if (rc != 0 || rename(ArchiveTemp, Archive) != 0) {
    unlink(ArchiveTemp);
    return 1;
  }
  return 0;
}

int compile_files(const std::vector<std::string> &files) {
  std::string opts = options();
  size_t from = 0;
  bool pch = false;
  const char *pch_env = getenv("RTGEN_PCH");
  // Twelve files are the fewest that get the header; RTGEN_PCH set to exactly "0" turns it off.
  if (files.size() > 11 && !(pch_env && strcmp(pch_env, "0") == 0)) {
    std::string ext;
    if (make_pch(files[0], ext)) {
      pch = true;
      // The other files need the options that include the header, and file 0 is already compiled.
      opts = ext;
      from = 1;
    }
  }
  bool ok = compile_rest(files, from, opts);
  if (pch && !rt.keep) drop_pch();
  if (!ok) return 1;
  if (!rt.keep)
    for (const std::string &f : files) unlink(f.c_str());
  return 0;
}

}  // namespace rtgen
