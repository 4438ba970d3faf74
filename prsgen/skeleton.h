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

// The Java parser: header, body, and the trailer with and without run() and
// the constructors. A line beginning "@JAVA@" is a format whose %s is the
// class name; "@JAVAX@" takes the class name and the base class.
extern const char *const java_header[];
extern const char *const java_body[];
extern const char *const java_trailer[];
extern const char *const java_trailer_plain[];
// Writes a Java skeleton table (the trailer without run() when the base class
// is not Thread).
void emit_java_skeleton(context &ctx, out_file &out, const char *const *table);

// Java keywords and literals: a token of that name gets no definition.
bool is_java_reserved(const std::string &name);

// Reserved words of the Tark language: a token of that name gets no definition.
bool is_tark_reserved(const std::string &name);

}  // namespace prsgen
