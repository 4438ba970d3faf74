// Syntax-error messages: chosen by the parser state in which the error was
// found (what was read, what was expected), from the table that the build
// derives from the grammar's parse situations.
#include <cstdio>
#include <cstdlib>

#include "support/fatal.h"
#include "support/ipp.h"
#include "translator/tgram_tab.h"
#include "translator/tlex.h"
#include "translator/tparse.h"

namespace translator {

int yyerror_isinitialized = 0;

namespace {
const yyerrentry *errtab = nullptr;
}

void yyerror_init() { errtab = yy_errtab; }

int yyerror(const char *msg, int state) {
  if (yyerror_isinitialized++ == 0) yyerror_init();
  if (support::__merr_errors++ > 10) {
    std::fprintf(stderr, "too many errors, aborting");
    std::fflush(stderr);
    support::remove_partial_files();
    // an exit status holds 8 bits: a count of 256 must not read as success
    std::exit(support::__merr_errors > 255 ? 255 : support::__merr_errors);
  }
  ++support::nocode;
  if (yyfilename) std::fprintf(stderr, "%s:", yyfilename);
  const char *text = nullptr;
  char buf[96];
  const yyerrentry *e = state >= 0 && state < yy_nstates ? &errtab[state] : nullptr;
  if (e && e->count == 1) {
    text = e->msg;
  } else if (e && e->count > 1) {
    text = e->msg;
    for (int i = 0; i < e->count; ++i)
      if (e->pairs[i].token == yychar) text = e->pairs[i].msg;
  } else {
    std::snprintf(buf, sizeof buf, "%s (%d;%d)", msg, state, yychar);
    text = buf;
  }
  std::fprintf(stderr, "%d: # \"%s\": %s\n", yylineno, yytext ? yytext : "", text);
  return 0;
}

}  // namespace translator
