// The compiler's columns of the lexer's operator table: each row's arity
// (from the token list) and its unary and binary run-time operations (from
// the databases), and an index of the rows in ascending order of text, by
// which database operators find their rows.
#pragma once

#include "rtgen/db/dbformat.h"

namespace tarkc {

enum : int { Unary = 1, Binary = 2 };

// Rows of translator::optab, the end row not counted.
extern const int optab_rows;
extern const int op_arity[];  // per row: Unary | Binary, 0 neither
extern rtdb::impl_record *op_unary[];
extern rtdb::impl_record *op_binary[];

// The text of a row.
const char *op_text(int row);
// The first row of the given text whose arity is not 0, or -1.
int op_row_of(const char *text);
// Empties both operation columns.
void clear_op_columns();

}  // namespace tarkc
