// Checked output files, scratch files and prepared outputs.
//
// Every file that a run creates is entered in a small registry of prepared
// names before anything is written to it: scratch files in the temporary
// directory and outputs under a temporary name beside their final name. The
// signal handler unlinks exactly those names, so it needs nothing but the
// registry and unlink(2). An output leaves the registry when it has been
// renamed into place at the end of a successful run.
#include "prsgen/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/tempfiles.h"
#include "prsgen/context.h"
#include "prsgen/diag.h"

namespace prsgen {

namespace {

constexpr int registry_size = 8;
// Names to unlink on failure or signal; a slot is filled only with a complete
// string, and emptied before the string is freed.
char *volatile prepared[registry_size];

int register_name(const std::string &path) {
  char *copy = strdup(path.c_str());
  if (copy == nullptr) return -1;
  for (int i = 0; i < registry_size; i++) {
    if (prepared[i] == nullptr) {
      prepared[i] = copy;
      return i;
    }
  }
  free(copy);
  return -1;
}

void forget_name(int slot) {
  if (slot < 0) return;
  char *p = prepared[slot];
  prepared[slot] = nullptr;
  free(p);
}

// Closes f without checking (the run is failing) and removes what it wrote.
void discard(out_file &f) {
  if (f.fp != nullptr) fclose(f.fp);
  f.fp = nullptr;
  if (f.registry_slot >= 0) {
    unlink(f.path.c_str());
    forget_name(f.registry_slot);
    f.registry_slot = -1;
  }
}

void checked_close(out_file &f) {
  if (f.fp == nullptr) return;
  FILE *fp = f.fp;
  f.fp = nullptr;
  if (ferror(fp)) {
    fclose(fp);
    errno = EIO;
    f.fail();
  }
  if (fclose(fp) != 0) f.fail();
}

}  // namespace

void out_file::fail() const { fail_write(*ctx, name); }

void out_file::put(char c) {
  if (putc(c, fp) == EOF) fail();
  bytes++;
  if (c == '\n') lines++;
  last_char = static_cast<unsigned char>(c);
}

void out_file::put(const char *s) { write(s, strlen(s)); }

void out_file::write(const char *s, size_t n) {
  if (n == 0) return;
  if (fwrite(s, 1, n, fp) != n) fail();
  bytes += n;
  for (size_t i = 0; i < n; i++)
    if (s[i] == '\n') lines++;
  last_char = static_cast<unsigned char>(s[n - 1]);
}

void out_file::print(const char *fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) fail();
  if (static_cast<size_t>(n) < sizeof small) {
    write(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  write(big.data(), static_cast<size_t>(n));
}

void out_file::copy_from(out_file &src) {
  if (fflush(src.fp) != 0) src.fail();
  rewind(src.fp);
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, src.fp)) > 0) write(buf, n);
  if (ferror(src.fp)) src.fail();
}

namespace {
// SIGINT and SIGTERM wait while a file is made and its name registered: a
// signal in between would leave a file the handler does not know of.
struct termination_held {
  sigset_t old;
  termination_held() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigprocmask(SIG_BLOCK, &s, &old);
  }
  ~termination_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};
}  // namespace

bool open_temp_file(context &ctx, out_file &f, const char *shown) {
  f.ctx = &ctx;
  f.name = shown;
  std::string path;
  termination_held held;
  FILE *fp = platform::create_scratch("vel", path);
  if (fp == nullptr) {
    // mkstemp finds the name and opens the file in one step: its failure is
    // reported as the open's.
    int e = errno;
    fprintf(ctx.err, "fopen(%s) w+b failed: %s\n", path.c_str(), strerror(e));
    errno = e;
    return false;
  }
  f.fp = fp;
  f.path = path;
  f.registry_slot = register_name(path);
  if (f.registry_slot < 0) {
    discard(f);
    fail_nomem(ctx);
  }
  return true;
}

void open_output(context &ctx, out_file &f, const std::string &final) {
  f.ctx = &ctx;
  f.name = final;
  if (!platform::replaceable(final.c_str())) fail_open(ctx, final);
  // An output name that reaches the grammar itself (prsgen gram.trk) would
  // put the parser in place of its own source.
  struct stat in, out;
  FILE *input = ctx.files.input;
  if (input != nullptr && input != stdin && fstat(fileno(input), &in) == 0 &&
      stat(final.c_str(), &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    std::string text = "output file \"" + final + "\" is the grammar itself";
    fail_fatal(ctx, text.c_str());
  }
  std::string temp;
  termination_held held;
  FILE *fp = platform::create_beside(final, temp);
  if (fp == nullptr) fail_open(ctx, final);
  f.fp = fp;
  f.path = temp;
  f.registry_slot = register_name(temp);
  if (f.registry_slot < 0) {
    discard(f);
    fail_nomem(ctx);
  }
}

void commit_outputs(context &ctx) {
  run_files &rf = ctx.files;
  out_file *outs[] = {&rf.report, &rf.include, &rf.output, &rf.code_own, &rf.value_class};
  for (out_file *f : outs) checked_close(*f);
  for (out_file *f : outs) {
    if (f->registry_slot < 0) continue;
    if (platform::replace_file(f->path.c_str(), f->name.c_str()) != 0) fail_write(ctx, f->name);
    forget_name(f->registry_slot);
    f->registry_slot = -1;
  }
}

void remove_run_files(context &ctx) {
  run_files &rf = ctx.files;
  if (rf.input != nullptr && rf.input != stdin) fclose(rf.input);
  rf.input = nullptr;
  for (out_file *f : {&rf.action, &rf.text, &rf.union_text, &rf.report, &rf.include, &rf.output,
                      &rf.code_own, &rf.value_class})
    discard(*f);
}

void unlink_prepared_names() {
  for (int i = 0; i < registry_size; i++) {
    char *p = prepared[i];
    if (p != nullptr) unlink(p);
  }
}

}  // namespace prsgen
