// The run-time database as the driver sees it: loaded before the first
// source, written back after the last, and the object list of the archive.
#pragma once
#include <string>
#include <vector>

namespace rtgen {

struct pp_token;

// Loads the database named name when it exists (the large-integer setting
// comes from it).
void read_rtdb(const char *name);
// Writes the database back.
void write_rtdb(const char *name);
// The objects of the archive.
std::vector<std::string> collect_objects();
// The source's dependencies: emptied before it is translated; a C file that
// holds definitions is recorded under it.
void dep_reset(const char *source);
void dep_add(const char *source, const char *cfile);

// The parser's calls at the head of an operation definition: the pending
// result sequence (no clause gives -1, -1, 0), then the record of the
// function, keyword or operator the definition replaces or adds. The tokens
// pass to the database, which frees them.
void set_result_seq(long min, long max, int resumable);
void begin_function_impl(pp_token *name);
void begin_keyword_impl(pp_token *name);
void begin_operator_impl(pp_token *symbol, pp_token *name);

}  // namespace rtgen
