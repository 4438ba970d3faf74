// prsgen's messages, one routine per message, all on the context's error
// stream: "PROGRAM: f - ..." fatal (status 2), "PROGRAM: e - ..." an error in
// the grammar (status 1; the first one ends the run), "PROGRAM: w - ..." a
// warning (the run goes on).
#pragma once
#include <string>

#include "prsgen/context.h"

namespace prsgen {

// A place in a line for the messages that show it: a copy of the line (with
// its newline) and a position in it. An empty line means there is none.
struct line_place {
  std::string line;
  int place = 0;
  int lineno = 0;
};

[[noreturn]] void fail_fatal(context &ctx, const char *text);
[[noreturn]] void fail_nomem(context &ctx);
[[noreturn]] void fail_open(context &ctx, const std::string &name);
// A write, close or rename of a file failed (errno tells why).
[[noreturn]] void fail_write(context &ctx, const std::string &name);
void show_error_line(context &ctx, const std::string &line, int place);

[[noreturn]] void err_eof(context &ctx, int lineno);
[[noreturn]] void err_syntax(context &ctx, const line_place &at);
[[noreturn]] void err_open_comment(context &ctx, const line_place &at);
[[noreturn]] void err_open_string(context &ctx, const line_place &at);
[[noreturn]] void err_open_text(context &ctx, const line_place &at);
[[noreturn]] void err_open_union(context &ctx, const line_place &at);
[[noreturn]] void err_union_twice(context &ctx, const line_place &at);
[[noreturn]] void err_bad_tag(context &ctx, const line_place &at);
[[noreturn]] void err_bad_char(context &ctx, const line_place &at);
[[noreturn]] void err_reserved_name(context &ctx, int lineno, const std::string &name);
[[noreturn]] void err_start_as_token(context &ctx, int lineno, const std::string &name);
void warn_type_again(context &ctx, int lineno, const std::string &name);
void warn_prec_again(context &ctx, int lineno, const std::string &name);
void warn_value_again(context &ctx, int lineno, const std::string &name);
[[noreturn]] void err_start_is_token(context &ctx, int lineno, const std::string &name);
void warn_start_again(context &ctx, int lineno);
[[noreturn]] void err_no_rules(context &ctx, int lineno);
[[noreturn]] void err_token_lhs(context &ctx, int lineno);
void warn_prec_clash(context &ctx, int lineno);
[[noreturn]] void err_open_action(context &ctx, const line_place &at);
void warn_dollar_range(context &ctx, int lineno, int n);
[[noreturn]] void err_bad_dollar(context &ctx, const line_place &at);
[[noreturn]] void err_untyped_result(context &ctx, int lineno);
[[noreturn]] void err_untyped_named(context &ctx, int lineno, int n, const std::string &name);
[[noreturn]] void err_untyped_value(context &ctx, int lineno, int n);
void warn_default_action(context &ctx, int lineno);
[[noreturn]] void err_start_undefined(context &ctx, const std::string &name);
void warn_undefined(context &ctx, const std::string &name);
// A token whose plain name is a reserved word of the target gets no definition.
void warn_reserved_token(context &ctx, const std::string &name);

}  // namespace prsgen
