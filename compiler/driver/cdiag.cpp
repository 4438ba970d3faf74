// tarkc's diagnostics in the translator's message form, counted for the
// summary.
#include "compiler/driver/cdiag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/front/ctree.h"
#include "support/fatal.h"
#include "support/ipp.h"
#include "translator/tgram_tab.h"
#include "translator/tlex.h"
#include "translator/tparse.h"

namespace tarkc {

int warning_count = 0;

int error_count() { return support::__merr_errors; }

void reset_counts() {
  support::__merr_errors = 0;
  warning_count = 0;
}

namespace {

void at_token(const char *msg, const char *text) {
  if (translator::tok_loc.file) std::fprintf(stderr, "File %s; ", translator::tok_loc.file);
  std::fprintf(stderr, "Line %d # ", translator::tok_loc.line);
  if (text) std::fprintf(stderr, "\"%s\": ", text);
  std::fprintf(stderr, "%s\n", msg);
}

}  // namespace

void tfatal(const char *msg, const char *text) {
  at_token(msg, text);
  support::__merr_errors++;
}

void nfatal(ast_node *n, const char *msg, const char *text) {
  if (n) {
    if (n->file) std::fprintf(stderr, "File %s; ", n->file);
    std::fprintf(stderr, "Line %d # ", n->line);
  }
  if (text) std::fprintf(stderr, "\"%s\": ", text);
  std::fprintf(stderr, "%s\n", msg);
  support::__merr_errors++;
}

void twarn(const char *msg, const char *text) {
  at_token(msg, text);
  warning_count++;
}

void tsyserr(const char *msg) { translator::tsyserr(msg); }

void yyerror(const char *msg, int state) {
  if (msg && std::strstr(msg, "stack")) return;
  if (support::__merr_errors++ > 10) {
    std::fprintf(stderr, "too many errors, aborting");
    std::fflush(stderr);
    support::remove_partial_files();
    std::exit(support::__merr_errors > 255 ? 255 : support::__merr_errors);
  }
  if (translator::yyfilename) std::fprintf(stderr, "%s:", translator::yyfilename);
  using translator::yy_errtab;
  const char *text = nullptr;
  char buf[96];
  const translator::yyerrentry *e =
      state >= 0 && state < translator::yy_nstates ? &yy_errtab[state] : nullptr;
  if (e && e->count == 1) {
    text = e->msg;
  } else if (e && e->count > 1) {
    text = e->msg;
    for (int i = 0; i < e->count; ++i)
      if (e->pairs[i].token == translator::yychar) text = e->pairs[i].msg;
  } else {
    std::snprintf(buf, sizeof buf, "%s (%d;%d)", msg, state, translator::yychar);
    text = buf;
  }
  std::fprintf(stderr, "%d: # \"%s\": %s\n", translator::yylineno,
               translator::yytext ? translator::yytext : "", text);
}

void compiler_error(const char *msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: %s\n", msg);
  std::fflush(stderr);
  support::remove_partial_files();
  std::exit(1);
}

}  // namespace tarkc
