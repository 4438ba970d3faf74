// prsgen's messages.
#include "prsgen/diag.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace prsgen {

namespace {

// The messages that end the run finish here. Throwing instead of calling exit unwinds the stack to
// run(), which cleans up and returns the status.
[[noreturn]] void stop(int status) { throw run_stopped{status}; }

// The attribute makes the compiler check the arguments from the third on against the format, which
// is the second.
void say(context &ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(context &ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(ctx.err, fmt, ap);
  va_end(ap);
}

// "PROGRAM: C - line N of "FILE", " followed by the message's own text.
void grammar_message(context &ctx, char cls, int lineno, const char *text) {
  // The text goes in as an argument, never as the format, so a percent sign in it, as in
  // "unmatched %{", is printed as it stands.
  say(ctx, "%s: %c - line %d of \"%s\", %s\n", ctx.set.program.c_str(), cls, lineno,
      ctx.set.input_name.c_str(), text);
}

[[noreturn]] void grammar_error(context &ctx, int lineno, const char *text) {
  grammar_message(ctx, 'e', lineno, text);
  stop(1);
}

// The message comes first, then the source line with its caret. An empty line leaves the message
// alone, which is how a caller without a line uses it.
[[noreturn]] void shown_error(context &ctx, const line_place &at, const char *text) {
  grammar_message(ctx, 'e', at.lineno, text);
  if (!at.line.empty()) show_error_line(ctx, at.line, at.place);
  stop(1);
}

// Puts name in place of the first "%s" only: "the type of %s has been redeclared" with expr gives
// "the type of expr has been redeclared". The name itself is not searched, so a percent sign in it
// does no harm.
std::string with(const char *fmt, const std::string &name) {
  std::string s(fmt);
  // fmt must contain "%s". Otherwise p is npos and replace throws std::out_of_range, which run()
  // does not catch.
  size_t p = s.find("%s");
  return s.replace(p, 2, name);
}

}  // namespace

// Fatal messages name no grammar line and end with status 2, while errors in the grammar end with
// 1.
void fail_fatal(context &ctx, const char *text) {
  say(ctx, "%s: f - %s\n", ctx.set.program.c_str(), text);
  stop(2);
}

// Same wording and status as run() gives when a std::bad_alloc reaches it.
void fail_nomem(context &ctx) { fail_fatal(ctx, "out of space"); }

void fail_open(context &ctx, const std::string &name) {
  // Copied before any other call can change it. The caller must come here straight after the
  // failure, with errno still set.
  int e = errno;
  say(ctx, "%s: f - cannot open \"%s\" -Error: %s\n", ctx.set.program.c_str(), name.c_str(),
      strerror(e));
  stop(2);
}

void fail_write(context &ctx, const std::string &name) {
  // Saved at once for the same reason as in fail_open.
  int e = errno;
  say(ctx, "%s: f - cannot write \"%s\" -Error: %s\n", ctx.set.program.c_str(), name.c_str(),
      strerror(e));
  stop(2);
}

// Prints the line and, below it, a caret under the byte at place. Both strings get one character
// per byte, so they stay aligned. For a tab followed by "ab$" and place 3, the second line is a
// tab, two blanks and the caret, which stands under the "$".
void show_error_line(context &ctx, const std::string &line, int place) {
  std::string shown, caret;
  for (size_t i = 0; i < line.size() && line[i] != '\n'; i++) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    shown += (c == '\t' || (c >= 0x20 && c < 0x7f)) ? static_cast<char>(c) : '?';
  }
  // Tabs are copied so that both lines jump to the same column. A place past the end stops at the
  // line's size, and a place of zero or less puts the caret in the first column.
  for (int i = 0; i < place && i < static_cast<int>(line.size()); i++)
    caret += line[i] == '\t' ? '\t' : ' ';
  say(ctx, "%s\n%s^\n", shown.c_str(), caret.c_str());
}

void err_eof(context &ctx, int lineno) { grammar_error(ctx, lineno, "unexpected end-of-file"); }
void err_syntax(context &ctx, const line_place &at) { shown_error(ctx, at, "syntax error"); }
void err_open_comment(context &ctx, const line_place &at) { shown_error(ctx, at, "unmatched /*"); }
void err_open_string(context &ctx, const line_place &at) {
  shown_error(ctx, at, "unterminated string");
}
void err_open_text(context &ctx, const line_place &at) { shown_error(ctx, at, "unmatched %{"); }
void err_open_union(context &ctx, const line_place &at) {
  shown_error(ctx, at, "unterminated %union declaration");
}
void err_union_twice(context &ctx, const line_place &at) {
  shown_error(ctx, at, "too many %union declarations");
}
void err_bad_tag(context &ctx, const line_place &at) { shown_error(ctx, at, "illegal tag"); }
void err_bad_char(context &ctx, const line_place &at) { shown_error(ctx, at, "illegal character"); }

void err_reserved_name(context &ctx, int lineno, const std::string &name) {
  // The string that with returns lives until the whole call is over, so its c_str() stays valid
  // while the message is printed.
  grammar_error(ctx, lineno, with("illegal use of reserved symbol %s", name).c_str());
}
void err_start_as_token(context &ctx, int lineno, const std::string &name) {
  grammar_error(ctx, lineno,
                with("the start symbol %s cannot be declared to be a token", name).c_str());
}
void warn_type_again(context &ctx, int lineno, const std::string &name) {
  // Class w only prints and returns, so the caller must itself decide which of the two
  // declarations holds.
  grammar_message(ctx, 'w', lineno, with("the type of %s has been redeclared", name).c_str());
}
void warn_prec_again(context &ctx, int lineno, const std::string &name) {
  grammar_message(ctx, 'w', lineno, with("the precedence of %s has been redeclared", name).c_str());
}
void warn_value_again(context &ctx, int lineno, const std::string &name) {
  grammar_message(ctx, 'w', lineno, with("the value of %s has been redeclared", name).c_str());
}
void err_start_is_token(context &ctx, int lineno, const std::string &name) {
  grammar_error(ctx, lineno, with("the start symbol %s is a token", name).c_str());
}
void warn_start_again(context &ctx, int lineno) {
  grammar_message(ctx, 'w', lineno, "the start symbol has been redeclared");
}
void err_no_rules(context &ctx, int lineno) {
  grammar_error(ctx, lineno, "no grammar has been specified");
}
void err_token_lhs(context &ctx, int lineno) {
  grammar_error(ctx, lineno, "a token appears on the lhs of a production");
}
void warn_prec_clash(context &ctx, int lineno) {
  // Written with its own format because the text differs from grammar_message by a second blank
  // before the file name. The doubled percent sign prints as one, since this text is part of the
  // format.
  say(ctx, "%s: w - line %d of  \"%s\", conflicting %%prec specifiers\n", ctx.set.program.c_str(),
      lineno, ctx.set.input_name.c_str());
}
void err_open_action(context &ctx, const line_place &at) {
  shown_error(ctx, at, "unterminated action");
}
void warn_dollar_range(context &ctx, int lineno, int n) {
  // For n = 5 the text starts "$5 references beyond"; a negative n keeps its sign, as in "$-1".
  std::string text = "$" + std::to_string(n) + " references beyond the end of the current rule";
  grammar_message(ctx, 'w', lineno, text.c_str());
}
void err_bad_dollar(context &ctx, const line_place &at) { shown_error(ctx, at, "illegal $-name"); }
void err_untyped_result(context &ctx, int lineno) { grammar_error(ctx, lineno, "$$ is untyped"); }
void err_untyped_named(context &ctx, int lineno, int n, const std::string &name) {
  // For n = 2 and name expr this reads "$2 (expr) is untyped".
  std::string text = "$" + std::to_string(n) + " (" + name + ") is untyped";
  grammar_error(ctx, lineno, text.c_str());
}
void err_untyped_value(context &ctx, int lineno, int n) {
  std::string text = "$" + std::to_string(n) + " is untyped";
  grammar_error(ctx, lineno, text.c_str());
}
void warn_default_action(context &ctx, int lineno) {
  grammar_message(ctx, 'w', lineno, "the default action assigns an undefined value to $$");
}
void err_start_undefined(context &ctx, const std::string &name) {
  // There is no line to point at, so grammar_message is not used, but the status is 1 as for the
  // other grammar errors.
  say(ctx, "%s: e - the start symbol %s is undefined\n", ctx.set.program.c_str(), name.c_str());
  stop(1);
}
void warn_undefined(context &ctx, const std::string &name) {
  say(ctx, "%s: w - the symbol %s is undefined\n", ctx.set.program.c_str(), name.c_str());
}
void warn_reserved_token(context &ctx, const std::string &name) {
  say(ctx, "%s: w - the token %s is a reserved word and gets no definition\n",
      ctx.set.program.c_str(), name.c_str());
}

}  // namespace prsgen
