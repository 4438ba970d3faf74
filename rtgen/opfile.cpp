// The compiler build's operation files and body functions: the suffixes
// that name an operation's body functions.
#include "rtgen/opfile.h"

#include "rtgen/rtdiag.h"

namespace rtgen {

// Thirty-six suffixes: 0 to 9, then a to z. The thirty-seventh body
// statement of an operation is refused.
int next_body_suffix(int suffix, const pp_token *at, const char *op_name) {
  if (suffix == ' ') return '0';
  if (suffix == '9') return 'a';
  if (suffix >= 'z' || suffix < '0') fatal_tok2(at, "more than 36 body statements in ", op_name);
  return suffix + 1;
}

}  // namespace rtgen
