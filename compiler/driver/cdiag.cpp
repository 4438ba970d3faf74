// tarkc's diagnostics: the translator's reporter with tarkc's counts.
#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/front/ctree.h"
#include "support/fatal.h"
#include "translator/tfront.h"

namespace tarkc {

namespace {

// Errors stop no code; warnings are counted in the run's context (twarn).
const translator::diag_counts error_counts = {false, nullptr};

}  // namespace

// The count lives in the translator, not in the context; context::reset clears it through
// reset_error_count.
int error_count() { return translator::error_count(); }

void tfatal(const char *msg, const char *text) {
  translator::diag_at at = translator::token_at();
  translator::report_error(error_counts, &at, msg, text);
}

void nfatal(ast_node *n, const char *msg, const char *text) {
  // Without a node the position is only a placeholder, since the next line then passes null
  // instead of its address.
  translator::diag_at at{n ? n->file : nullptr, n ? n->line : 0};
  translator::report_error(error_counts, n ? &at : nullptr, msg, text);
}

void twarn(context &ctx, const char *msg, const char *text) {
  translator::diag_at at = translator::token_at();
  // error_counts has no warning counter, so each call builds counts that point into this run's
  // driver state.
  translator::report_warning(translator::diag_counts{false, &ctx.drv.warning_count}, &at, msg,
                             text);
}

void tsyserr(const char *msg) { translator::internal_error(msg); }

void yyerror(const char *msg, int state, int lookahead) {
  // The null test must come first, as strstr needs a string; a dropped message also adds no error.
  if (msg && std::strstr(msg, "stack")) return;
  translator::report_syntax_error(error_counts, msg, state, lookahead);
}

void compiler_error(const char *msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: %s\n", msg);
  std::fflush(stderr);
  // Files that create_output registered and nobody has dropped yet are still incomplete, so this
  // precedes the exit.
  support::remove_partial_files();
  std::exit(1);
}

}  // namespace tarkc
