// The run-time database reader: one file at a time, front to back, into
// records of the tables the caller gives. Every text it makes is interned in
// support's string table; its messages name the program by support's
// progname. A damaged file ends the run with the database's message:
// "error, data base "%s", line %d - ..." and status 1.
#pragma once
#include <cstdio>

#include "rtgen/db/dbformat.h"

namespace rtdb {

// 0 when the file cannot be opened (nothing reported, *word none); else 1
// after the version line and the types and components sections were read,
// *word being the second word of the file (the large-integer setting).
int rdb_open(const char *name, char **word);
// The same over a stream that is already open (the reader closes it).
int rdb_open_stream(FILE *f, const char *name, char **word);
// The section word, then its records up to "$endsect": a record whose name
// the table holds already is skipped (the first one wins). Answers the
// number of records entered.
int rdb_section(const char *word, impl_record **table);
// A record's head line; none at the "$" that ends a section.
impl_record *rdb_impl_head(int kind);
// Description, tended storage, declarations and in-line tree, then the "$"
// (the caller expects "end").
void rdb_impl_body(impl_record *r);
// Reads and drops the rest of a record whose head was read, "$end" included.
void rdb_skip_impl(impl_record *r);
// Closes the file; a failure is a warning.
void rdb_close();
// The element readers: a C code ("$c" ... "$e", or "nil" for none), an
// in-line tree, a type expression ("nil" for none).
il_code *rdb_c_code();
il_node *rdb_il_tree();
il_node *rdb_type_expr();
// The next word, interned; none at a "$" (only the "$" is consumed).
char *rdb_word();
// Requires rest as the next word; consumed only names it in the message.
void rdb_expect(const char *consumed, const char *rest);

// "error, " (fatal: status 1) or "warning, ", then
// "data base "%s", line %d - %s" and for rdb_report2 a blank and the word.
void rdb_report(int fatal, const char *msg);
void rdb_report2(int fatal, const char *msg, const char *word);
[[noreturn]] void rdb_fatal(const char *msg);
[[noreturn]] void rdb_fatal2(const char *msg, const char *word);

// The end of every fatal message of the reader: support's partial files are
// removed, then the hook is called, then the process exits with status 1. A
// test may set a hook that leaves by throwing; the reader then holds no open
// file or state that the next rdb_open does not reset.
extern void (*rdb_fatal_hook)();
[[noreturn]] void rdb_fatal_end();
// Where the messages go; null is standard error.
extern FILE *rdb_errout;

// Nesting of in-line trees, type expressions and C codes beyond this is
// refused: "in-line description nested too deeply".
constexpr int RdbMaxNesting = 10000;

}  // namespace rtdb
