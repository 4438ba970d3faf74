// Fatal ends of a tool run: the message with the program name, removal of the
// output file and of every file still being written, status 1.
#include "support/fatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/tempfiles.h"

namespace support {

const char *progname = "tarkt";
const char *ofile = nullptr;

namespace {

// Names of the files being written, each a malloc'd copy.
std::mutex partial_lock;
char **partial = nullptr;
size_t npartial = 0, partial_cap = 0;

}  // namespace

void add_partial_file(const char *path) {
  if (path == nullptr) return;
  std::lock_guard<std::mutex> hold(partial_lock);
  for (size_t i = 0; i < npartial; i++)
    if (strcmp(partial[i], path) == 0) return;
  if (npartial == partial_cap) {
    size_t cap = partial_cap ? partial_cap * 2 : 8;
    char **grown = static_cast<char **>(realloc(partial, cap * sizeof(char *)));
    if (grown == nullptr) return;
    partial = grown;
    partial_cap = cap;
  }
  char *copy = strdup(path);
  if (copy == nullptr) return;
  partial[npartial++] = copy;
}

void drop_partial_file(const char *path) {
  if (path == nullptr) return;
  std::lock_guard<std::mutex> hold(partial_lock);
  for (size_t i = 0; i < npartial; i++) {
    if (strcmp(partial[i], path) == 0) {
      free(partial[i]);
      partial[i] = partial[--npartial];
      return;
    }
  }
}

void remove_partial_files() {
  std::lock_guard<std::mutex> hold(partial_lock);
  for (size_t i = 0; i < npartial; i++) {
    unlink(partial[i]);
    free(partial[i]);
  }
  npartial = 0;
}

namespace {

[[noreturn]] void finish() {
  fflush(stderr);
  if (ofile != nullptr && platform::replaceable(ofile)) unlink(ofile);
  remove_partial_files();
  exit(1);
}

}  // namespace

void quitf(const char *fmt, ...) {
  fflush(stdout);
  fprintf(stderr, "%s: ", progname ? progname : "");
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt ? fmt : "", ap);
  va_end(ap);
  fputc('\n', stderr);
  finish();
}

// The message is the format of a one-argument message whose argument is
// empty: "%s" vanishes, "%%" is a percent sign, all else is written as is.
void quit(const char *msg) {
  fflush(stdout);
  fprintf(stderr, "%s: ", progname ? progname : "");
  for (const char *p = msg ? msg : ""; *p; p++) {
    if (p[0] == '%' && p[1] == 's') {
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      fputc('%', stderr);
      p++;
    } else {
      fputc(*p, stderr);
    }
  }
  fputc('\n', stderr);
  finish();
}

void quit_on_failed_new() {
  std::set_new_handler([] { quit("out of memory"); });
}

}  // namespace support
