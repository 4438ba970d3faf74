// The source preprocessor: $define, $undef, $ifdef, $ifndef, $else, $endif,
// $include, $line, $error, predefined feature symbols and line markers.
#pragma once
#include <cstddef>
#include <cstdio>

namespace support {

// Error counts of the file being translated: every preprocessor, lexical,
// declaration or syntax error adds one to both (nocode is cleared by the
// parser after it skips the declaration in which the error happened).
extern int __merr_errors;
extern int nocode;

// Conditionals ($ifdef, $ifndef) open over all files being read.
extern int ifdepth;

struct pp_def;

// Starts preprocessing fname ("-" is standard input) with the $include search
// list inclpath; answers 1 when the file is open, else 0. With m4flag the
// file is first run through m4 (found on PATH), whose output is what the
// directives see; a failure of m4 counts as an error.
int ppinit(const char *fname, const char *inclpath, int m4flag);
// Next character of preprocessed text (0-255), or -1 at the end of the main file.
int ppch();
// Copies the whole preprocessed text to standard output (-E).
void ppecho();
// Removes name's definition, then defines it with value when value is not null.
// Answers the new definition, or null (also when name or value is too long).
pp_def *ppdef(const char *name, const char *value);

// Pushes path on the input stack. Answers 1 when it is open, and also when it
// was refused with a message of its own (circular or too deep include); 0 when
// it cannot be opened or flag is non-zero.
int ppopen(const char *path, int flag);

// Reports a preprocessor error at the current file and line:
// "File %s; Line %ld # " ["\"%s\": "] "%s\n"; counts it as an error of the file.
void pfatal(const char *message, const char *text);

// The next line of fp with its newline and a NUL (CR LF read as LF, a missing
// final newline supplied); null at end of file. *len, when given, receives the
// length without the NUL. The text stays valid until the next call. With
// too_long given, reading stops once the line holds PP_MAXEXPAND bytes: the
// text read so far is answered, with a newline, and *too_long is set.
char *rline(FILE *fp, size_t *len = nullptr, bool *too_long = nullptr);

// The one routine on the definition table. length < 0: name is NUL-terminated.
// value null: remove; value == name: query; else define (a different stored
// value is "value redefined"). Answers the record, or null.
pp_def *dlookup(const char *name, long length, const char *value);

// The value of a definition (NUL-terminated) and its length.
const char *pp_value(const pp_def *d);
int pp_value_len(const pp_def *d);

// The longest name or value a definition may have.
constexpr long PP_MAXLEN = 32767;
// The deepest nesting of files being read ($include).
constexpr int PP_MAXDEPTH = 200;
// The largest line number $line accepts.
constexpr long PP_MAXLINE = 2147483647L;
// The longest line read from a file, and the most text that substitution
// may add to one line; definitions whose values name further definitions can
// otherwise grow a line without end.
constexpr size_t PP_MAXEXPAND = 16777216;

}  // namespace support
