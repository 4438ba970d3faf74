// The compiler's columns of the lexer's operator table: each row's arity
// (from the token list) and its unary and binary run-time operations (from
// the databases), and an index of the rows in ascending order of text, by
// which database operators find their rows.
#pragma once

#include "rtgen/db/dbformat.h"

namespace tarkc {

struct context;

enum : int { Unary = 1, Binary = 2 };

// Rows of translator::optab, the end row not counted.
constexpr int optab_rows = 0
#define TOKCLASS(name, number, text, flags)
#define OPERATOR(name, number, text, flags, arity) +1
#define SPELLING(text, name, flags) +1
#include "translator/ttoken.def"
#undef TOKCLASS
#undef OPERATOR
    ;
extern const int op_arity[optab_rows];  // per row: Unary | Binary, 0 neither

// The text of a row.
const char *op_text(int row);
// The first row of the given text whose arity is not 0, or -1.
int op_row_of(const char *text);

}  // namespace tarkc
