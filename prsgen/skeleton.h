// The fixed text of the generated parsers, by target.
#pragma once
#include "prsgen/context.h"

namespace prsgen {

// A skeleton table: lines written each followed by a newline, closed by null.
using skeleton_table = const char *const[];

// Writes each line of a table followed by a newline.
void emit_skeleton(out_file &out, const char *const *table);

// The banner, written to the code file before the grammar is read.
void write_banner(context &ctx);
// The declarations, parser body and trailer of the Tark parser.
extern const char *const tark_declarations[];
extern const char *const tark_body[];
extern const char *const tark_trailer[];

// Reserved words of the Tark language: a token of that name gets no definition.
bool is_tark_reserved(const std::string &name);

}  // namespace prsgen
