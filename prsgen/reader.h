// The grammar reader: lines, names, literals and type tags; the declarations
// up to the first "%%"; the rules with their actions; and, at the end, the
// numbered symbols and the flat grammar arrays that every later phase uses.
#pragma once
#include <string>

#include "prsgen/context.h"

namespace prsgen {

// Reads the whole grammar from ctx.files.input: writes the banner, the saved
// texts (prologue, union, actions) into their scratch files, fills ctx.gram,
// and with -v writes the grammar listing into the report.
void load_grammar(context &ctx);

// The canonical name of a literal token with these bytes: one byte in single
// quotes, any other length in double quotes, with escapes for the quote, the
// backslash and unprintable bytes.
std::string literal_name(const std::string &bytes);

// The grammar listing of the report (rules numbered from 0).
void list_grammar(context &ctx);

}  // namespace prsgen
