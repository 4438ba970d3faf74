// The source preprocessor: $define, $undef, $ifdef, $ifndef, $else, $endif,
// $include, $line, $error, predefined feature symbols and line markers.
#pragma once

namespace support {

// Error counts of the file being translated: every preprocessor, lexical,
// declaration or syntax error adds one to both (nocode is cleared by the
// parser after it skips the declaration in which the error happened).
extern int __merr_errors;
extern int nocode;

struct pp_def;

// Starts preprocessing fname ("-" is standard input) with the $include search
// list inclpath; answers 1 when the file is open, else 0.
int ppinit(const char *fname, const char *inclpath, int m4flag);
// Next character of preprocessed text (0-255), or -1 at the end of the main file.
int ppch();
// Copies the whole preprocessed text to standard output (-E).
void ppecho();
// Removes name's definition, then defines it with value when value is not null.
pp_def *ppdef(const char *name, const char *value);

}  // namespace support
