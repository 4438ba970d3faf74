// tarkc's diagnostics: errors and warnings at the current source position or
// at a tree node, counted for the summary that decides the exit status; the
// parser's syntax-error report; internal faults. All but the last go through
// the translator's reporter (translator/tfront.h), in its message form, with
// tarkc's counts: warnings are counted, errors stop no code.
#pragma once

namespace tarkc {

struct context;

struct ast_node;

// The error count (shared with the preprocessor and the lexer).
int error_count();

// "File %s; Line %d # " ["\"%s\": "] message; one error.
void tfatal(const char *msg, const char *text);
// The same at a node's position (none without a node); one error.
void nfatal(ast_node *n, const char *msg, const char *text);
// The same at the current position; one warning.
void twarn(context &ctx, const char *msg, const char *text);
// "File %s; Line %d # %s" at the lexer's line; the run ends, status 1.
[[noreturn]] void tsyserr(const char *msg);
// The syntax-error report of the parse loop in the given state with the
// look-ahead token; the twelfth error ends the run with the error count as
// its status. A message about the parse stack is not reported.
void yyerror(const char *msg, int state, int lookahead);
// "compiler error: " and the message on standard error; status 1.
[[noreturn]] void compiler_error(const char *msg);

}  // namespace tarkc
