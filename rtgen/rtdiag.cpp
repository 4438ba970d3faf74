// rtgen's fatal reporters.
#include "rtgen/rtdiag.h"

#include <cstdio>
#include <cstdlib>

#include "rtgen/pptok.h"
#include "support/fatal.h"

namespace rtgen {

namespace {

[[noreturn]] void finish() {
  fflush(stderr);
  drop_outputs();
  exit(1);
}

void start() { fflush(stdout); }

const char *nz(const char *s) { return s ? s : ""; }

}  // namespace

void drop_outputs() { support::remove_partial_files(); }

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
