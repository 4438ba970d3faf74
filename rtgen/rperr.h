// The parser's error report: counted, in the form file:line: # "token":
// message, with messages chosen by the parse situation; the twelfth error
// ends the run.
#pragma once

namespace rtgen {

// A parse situation's message: one for any look-ahead, or a default and
// two look-ahead tokens with messages of their own.
struct parse_msg {
  int context;
  const char *msg;
  int tok1;
  const char *msg1;
  int tok2;
  const char *msg2;
};

// The situations' messages, from the grammar's tables (set by the parser;
// none until then).
extern const parse_msg *parse_msgs;
extern int parse_msg_count;

// Reports one error at the current token; the run's count rises (rt.errors).
// At the twelfth: "too many errors, aborting", outputs removed, status 12.
void rparse_error(const char *message, int context, int lookahead);

}  // namespace rtgen
