// The compiler build's operation files and body functions.
#pragma once

namespace rtgen {

struct pp_token;
struct tree_node;

// The suffix after suffix (a blank before the first body statement of an
// operation); after the thirty-sixth, fatal at the body's token.
int next_body_suffix(int suffix, const pp_token *at, const char *op_name);
// The declared result sequence (min -1 and max -1: none; max -2:
// unbounded) against the return flags the operation's C showed; each
// mismatch is fatal with the operation's name.
void check_result_seq(const char *name, long min, long max, int resumable, int flags);
// The C writer's return flags (RetFlag*) as the record's (rtdb::Ret*).
int record_flags(int writer_flags);
// A function's or operator's own C function in the file named by its kind
// letter and database prefix ("f_ab.c": "Fab_name"), written with err_op.
void op_file_def(tree_node *actions, const char *prefix);
// The database prefix of the operation being translated, or none while no
// record is kept (then no operation file is written).
extern const char *(*op_prefix)();

}  // namespace rtgen
