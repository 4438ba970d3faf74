// The parser's error report.
#include "rtgen/rperr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtgen/rlex.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"

namespace rtgen {

// Prints each parser error to stderr, replacing a generic text with one found by parse state and
// look-ahead in a table the parser sets. Until that table is set the search finds nothing.
const parse_msg *parse_msgs = nullptr;
int parse_msg_count = 0;

namespace {

constexpr int MaxErrors = 12;

bool unspecific(const char *m) {
  return strcmp(m, "syntax error") == 0 || strcmp(m, "parse error") == 0;
}

}  // namespace

void rparse_error(const char *message, int context, int lookahead) {
  fflush(stdout);
  // The twelfth error prints only the abort text, not its own message, and removes the outputs
  // before exiting with the count.
  if (++rt.errors >= MaxErrors) {
    fputs("too many errors, aborting", stderr);
    fflush(stderr);
    drop_outputs();
    exit(rt.errors);
  }
  if (lex_file) fprintf(stderr, "%s:", lex_file);
  std::string msg = message;
  if (unspecific(message)) {
    for (int i = 0; i < parse_msg_count; i++) {
      const parse_msg &p = parse_msgs[i];
      if (p.context != context) continue;
      // A null msg1 or msg2 turns its slot off, whatever its token number.
      if (p.msg1 && lookahead == p.tok1)
        msg = p.msg1;
      else if (p.msg2 && lookahead == p.tok2)
        msg = p.msg2;
      else
        msg = p.msg;
      break;
    }
    // When the text is still generic the numbers are shown: state 57 with look-ahead 260 gives
    // "syntax error (57;260)".
    if (unspecific(msg.c_str()))
      msg += " (" + std::to_string(context) + ";" + std::to_string(lookahead) + ")";
  }
  fprintf(stderr, "%d: # \"%s\": %s\n", lex_line, lex_text ? lex_text : "", msg.c_str());
  fflush(stderr);
}

}  // namespace rtgen
