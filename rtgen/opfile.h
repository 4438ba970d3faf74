// The compiler build's operation files and body functions.
#pragma once

namespace rtgen {

struct pp_token;

// The suffix after suffix (a blank before the first body statement of an
// operation); after the thirty-sixth, fatal at the body's token.
int next_body_suffix(int suffix, const pp_token *at, const char *op_name);

}  // namespace rtgen
