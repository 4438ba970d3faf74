// The front end's reporter (tfront.h), shared by tarkt and tarkc: errors and
// warnings at a place, syntax-error messages chosen by the parser state in
// which the error was found (what was read, what was expected) from the
// table that the build derives from the grammar's parse situations, and
// internal errors. Also the translator's own reports, with its counts.
#include <cstdio>
#include <cstdlib>

#include "support/fatal.h"
#include "support/ipp.h"
#include "translator/tfront.h"
#include "translator/tgram_tab.h"
#include "translator/tlex.h"
#include "translator/tparse.h"

namespace translator {

const diag_counts tarkt_counts = {true, nullptr};

namespace {

void write_report(const diag_at *at, const char *msg, const char *text) {
  if (at) {
    if (at->file) std::fprintf(stderr, "File %s; ", at->file);
    std::fprintf(stderr, "Line %d # ", at->line);
  }
  if (text) std::fprintf(stderr, "\"%s\": ", text);
  std::fprintf(stderr, "%s\n", msg);
}

// The message of a syntax error in the state with the look-ahead token.
const char *syntax_message(const char *msg, int state, int lookahead, char (&buf)[96]) {
  const yyerrentry *e = state >= 0 && state < yy_nstates ? &yy_errtab[state] : nullptr;
  if (e && e->count >= 1) {
    const char *text = e->msg;
    for (int i = 0; e->count > 1 && i < e->count; ++i)
      if (e->pairs[i].token == lookahead) text = e->pairs[i].msg;
    return text;
  }
  std::snprintf(buf, sizeof buf, "%s (%d;%d)", msg, state, lookahead);
  return buf;
}

}  // namespace

diag_at token_at() { return {tok_loc.file, tok_loc.line}; }

void report_error(const diag_counts &c, const diag_at *at, const char *msg, const char *text) {
  write_report(at, msg, text);
  ++support::__merr_errors;
  if (c.stop_code) ++support::nocode;
}

void report_warning(const diag_counts &c, const diag_at *at, const char *msg, const char *text) {
  write_report(at, msg, text);
  if (c.warnings) ++*c.warnings;
}

void report_syntax_error(const diag_counts &c, const char *msg, int state, int lookahead) {
  if (support::__merr_errors++ > 10) {
    std::fprintf(stderr, "too many errors, aborting");
    std::fflush(stderr);
    support::remove_partial_files();
    // an exit status holds 8 bits: a count of 256 must not read as success
    std::exit(support::__merr_errors > 255 ? 255 : support::__merr_errors);
  }
  if (c.stop_code) ++support::nocode;
  if (yyfilename) std::fprintf(stderr, "%s:", yyfilename);
  char buf[96];
  const char *text = syntax_message(msg, state, lookahead, buf);
  std::fprintf(stderr, "%d: # \"%s\": %s\n", yylineno, yytext ? yytext : "", text);
}

void internal_error(const char *msg) {
  if (tok_loc.file) std::fprintf(stderr, "File %s; ", tok_loc.file);
  std::fprintf(stderr, "Line %d # %s\n", in_line, msg);
  std::fflush(stderr);
  support::remove_partial_files();
  std::exit(1);
}

int error_count() { return support::__merr_errors; }

void reset_error_count() { support::__merr_errors = 0; }

// The translator's own reports.

int yyerror_isinitialized = 0;

int yyerror(const char *msg, int state) {
  ++yyerror_isinitialized;
  report_syntax_error(tarkt_counts, msg, state, yychar);
  return 0;
}

void tfatal(const char *msg, const char *text) {
  diag_at at = token_at();
  report_error(tarkt_counts, &at, msg, text);
}

void nfatal(node *n, const char *msg, const char *text) {
  diag_at at{n ? n->file : nullptr, n ? n->line : 0};
  report_error(tarkt_counts, n ? &at : nullptr, msg, text);
}

void twarn(const char *msg, const char *text) {
  diag_at at = token_at();
  report_warning(tarkt_counts, &at, msg, text);
}

void tsyserr(const char *msg) { internal_error(msg); }

}  // namespace translator
