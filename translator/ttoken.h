// Token numbers shared by the lexer, the parser tables and the ucode
// generator (257-371; 256 is the parser's error token, 0 the end of input).
#pragma once

namespace translator {

enum token : int {
  END_OF_INPUT = 0,
  ERROR_TOKEN = 256,
#define TOKCLASS(name, number, text, flags) name = number,
#define OPERATOR(name, number, text, flags, arity) name = number,
#include "translator/ttoken.def"
#undef TOKCLASS
#undef OPERATOR
};

// Token flags of toktab and optab.
enum : int { Beginner = 1, Ender = 2 };

}  // namespace translator
