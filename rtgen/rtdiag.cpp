// rtgen's fatal reporters.
#include "rtgen/rtdiag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "rtgen/pptok.h"
#include "support/fatal.h"

namespace rtgen {

namespace {

// Ends the run once a reporter has written its message: the text is flushed out before any file is
// removed, and exit makes the [[noreturn]] promise hold.
[[noreturn]] void finish() {
  fflush(stderr);
  drop_outputs();
  exit(1);
}

// Flushing standard output first keeps earlier progress lines ahead of the message when both
// streams share one destination.
void start() { fflush(stdout); }

// A null pointer for %s is undefined behaviour, so a missing text prints as nothing.
const char *nz(const char *s) { return s ? s : ""; }

}  // namespace

namespace {

struct output_entry {
  char *path;
  FILE *stream;
  output_entry *next;
};
output_entry *outputs = nullptr;

}  // namespace

// Takes over the stream. If memory runs out, this file is not yet in the registry, so it is closed
// and removed here; finish then removes the older ones.
void track_output(const char *path, FILE *stream) {
  output_entry *e = static_cast<output_entry *>(malloc(sizeof(output_entry)));
  char *copy = e ? strdup(path) : nullptr;
  if (copy == nullptr) {
    free(e);
    if (stream) fclose(stream);
    unlink(path);
    fflush(stdout);
    fprintf(stderr, "rtgen: out of memory\n");
    finish();
  }
  e->path = copy;
  e->stream = stream;
  e->next = outputs;
  outputs = e;
  support::add_partial_file(copy);
}

void output_closed(FILE *stream) {
  for (output_entry *e = outputs; e; e = e->next)
    if (e->stream == stream) e->stream = nullptr;
}

void close_output(FILE *stream, const char *path) {
  // Cleared before the close, so that the drop_outputs behind fatal_msg2 doesn't close the same
  // stream twice.
  output_closed(stream);
  // The error flag must be read while the stream still exists; fclose below runs whether or not it
  // was set.
  bool failed = ferror(stream) != 0;
  if (fclose(stream) != 0 || failed) fatal_msg2("cannot close ", path);
}

bool no_outputs() { return outputs == nullptr; }

void drop_outputs() {
  while (output_entry *e = outputs) {
    outputs = e->next;
    if (e->stream) fclose(e->stream);
    unlink(e->path);
    // Support's list was given this same pointer, so it must let go before the path is freed.
    support::drop_partial_file(e->path);
    free(e->path);
    free(e);
  }
  support::remove_partial_files();
}

void fatal_at(const char *file, int line, const char *msg) {
  start();
  fprintf(stderr, "rtgen: File %s; Line %d: %s\n", nz(file), line, nz(msg));
  finish();
}

void fatal_at2(const char *file, int line, const char *s1, const char *s2) {
  start();
  fprintf(stderr, "rtgen: File %s; Line %d: %s%s\n", nz(file), line, nz(s1), nz(s2));
  finish();
}

void fatal_at3(const char *file, int line, const char *s1, const char *s2, const char *s3) {
  start();
  fprintf(stderr, "rtgen: File %s; Line %d: %s%s%s\n", nz(file), line, nz(s1), nz(s2), nz(s3));
  finish();
}

void fatal_tok(const pp_token *t, const char *msg) {
  fatal_at(t ? t->fname : nullptr, t ? t->line : 0, msg);
}

void fatal_tok2(const pp_token *t, const char *s1, const char *s2) {
  fatal_at2(t ? t->fname : nullptr, t ? t->line : 0, s1, s2);
}

void fatal_tok3(const pp_token *t, const char *s1, const char *s2, const char *s3) {
  fatal_at3(t ? t->fname : nullptr, t ? t->line : 0, s1, s2, s3);
}

void fatal_msg(const char *msg) {
  start();
  fprintf(stderr, "rtgen: %s\n", nz(msg));
  finish();
}

void fatal_msg2(const char *s1, const char *s2) {
  start();
  fprintf(stderr, "rtgen: %s%s\n", nz(s1), nz(s2));
  finish();
}

}  // namespace rtgen
