// The tables through which the interpreter reaches the built-in routines:
// the built-in function table (by name), the operator blocks and routines
// (by opcode), the keyword routines (by keyword number), and the lookups of
// string invocation.
#pragma once
#include "support/keytab.h"
#include "support/operators.h"
#include "vm/services/opprocs.h"
#include "vm/services/upcalls.h"
#include "vm/values/blocks.h"

extern "C" {

typedef int (*op_routine)(dptr r_args);
typedef int (*var_routine)(int r_nargs, dptr r_args);

struct builtin_row {
  const char *name;
  b_proc *block;
};
extern builtin_row builtin_table[];
extern const int builtin_count;

constexpr int op_tbl_sz = support::NOPERATORS;
extern b_proc *op_tbl;                                  // the operator blocks in opcode order
extern op_routine op_routines[op_tbl_sz + 1];           // by opcode (slot 0: err)
extern op_routine kw_routines[support::NKEYWORDS + 1];  // by keyword number (slot 0: err)
extern b_proc mkrec_blk, field_blk, bscan_blk, escan_blk, limit_blk, llist_blk;

// Sorts builtin_table by name (once, at start-up).
void sort_builtins();
// The block of a built-in function (a name beginning with a letter) or of an
// operator of that arity; null when there is none.
b_proc *find_builtin(const char *name, word len, int arity);
// 1 for the block of a built-in function of this table, 2 for an operator
// block of op_blocks, else 0 (a block of some other table or program).
int vm_block_kind(const b_proc *bp);
// A procedure global of the running program of that name, else find_builtin.
b_proc *find_proc(dptr name, int arity);

// The routine of a built-in function that this build lacks: error 121.
int builtin_unsupported(int r_nargs, dptr r_args);

// Routines the interpreter calls directly.
int llist(int nargs, dptr argp);  // "[...]"

}  // extern "C"
