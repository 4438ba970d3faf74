// C output of the program as a whole (cemitprog.cpp): the parts that tests
// and the other writers call besides emit_globals, emit_constants and
// emit_records (cpasses.h).
#pragma once

namespace rtdb {
struct impl_record;
}

namespace tarkc {

struct context;

struct lsym_entry;
struct fldname;
struct rec_entry;

// Numbers a parameter or local list (newest first) in declaration order
// from 0, writing each name into the header when asked; answers the count.
int number_vars(context &ctx, lsym_entry *list, bool write);
// The same for statics, from the run-wide static counter.
void number_statics(context &ctx, lsym_entry *list, bool write);
// A record's field names (newest first) into the header, oldest first.
void write_field_names(context &ctx, fldname *fields);
// A built-in function's block, after its prototype, into the header.
void emit_bproc(context &ctx, const char *name, rtdb::impl_record *impl);
// The record constructors of the list (newest first), oldest first, and
// at the first call of a run the object helpers of the ambiguous mode.
void emit_records_of(context &ctx, rec_entry *records);

}  // namespace tarkc
