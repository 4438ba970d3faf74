// The run-time database as the driver sees it: loaded before the first
// source, written back after the last, and the object list of the archive;
// the records that operation definitions replace or add, and which C files
// each source produced.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "rtgen/db/dbformat.h"

namespace rtgen {

struct pp_token;

// Empties the tables; unless -x is in force, loads the database named name
// when it exists (the large-integer setting comes from it); a run that
// reads none creates a new one. Each section's next prefix follows the
// greatest prefix it holds.
void read_rtdb(const char *name);
// The reading part of read_rtdb over a stream (none: nothing to read),
// which it closes; the tables are not emptied first.
void read_rtdb_stream(FILE *f, const char *name);
// Writes the database anew under a temporary name beside it, renamed over
// it after a checked close; every failure is fatal and leaves the old file.
void write_rtdb(const char *name);
// The objects of the archive: for every dependency entry, by source name,
// and every file of its list, newest first, the file's name with ".o".
std::vector<std::string> collect_objects();
// The source's dependencies: emptied before it is translated; a C file that
// holds definitions is recorded under it. Sources are keyed by their bare
// name.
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
// The description string of the definition being parsed (the database
// frees it when the record is begun); none gives the empty text.
void set_impl_description(pp_token *description);

// The record of the operation being translated; the analysis and the C
// output fill its flags, storage, declarations and in-line tree.
extern rtdb::impl_record *cur_impl;

// The tables, for the tools and tests: 'F', 'O' or 'K'.
rtdb::impl_record **impl_table(int kind);
// A dependency entry: the interned bare source name and its files, newest
// first.
struct dep_entry_rec {
  char *source;
  std::vector<char *> files;  // oldest first; the newest is at the back
  dep_entry_rec *next;
};
dep_entry_rec *dep_entry(const char *source);
// Every entry, sorted by source name.
std::vector<dep_entry_rec *> dep_entries();
// The next prefix of a section.
const char *next_free_prefix(int kind);

// The whole database as write_rtdb writes it (the large-integer word must
// be known).
void put_rtdb(FILE *f);
// The record printer and its parts (the checking tool prints with them).
void put_impl_record(FILE *f, const rtdb::impl_record *r);
void put_il_tree(FILE *f, const rtdb::il_node *t);
void put_il_code(FILE *f, const rtdb::il_code *c);
void put_dep_list(FILE *f, const dep_entry_rec *e);

}  // namespace rtgen
