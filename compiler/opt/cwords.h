// Word-valued locals in C variables. After control-flow optimisation, a
// procedure's own function (its first block) is rewritten so that each
// local or parameter whose word the in-line code reads or writes (integers,
// which type inference let the in-line arithmetic take as C words) lives in
// a C variable, which the C compiler can keep in a register. The frame's
// slot stays the variable's home wherever anything but this function may
// look: every element that can reach a safe point (a call of a kit entry,
// of the machine or of a procedure or continuation, an allocation, a
// suspension, a co-expression's creation, an error) or touches the slot
// other than through its word has the variables stored before it (those
// written since) and loaded after it and on each jump out of it, and the
// safe-point test of each line stores and loads only on its slow path. The
// type word stays in the slot throughout. So the collector, suspensions,
// string invocation, variable(), the error traceback and tracing see the
// slots as today; with -fd nothing is rewritten. C written in pieces
// between which no statement may go (a field reference's switch) is
// bracketed as one block, with loads on every jump in it; a procedure with
// an element that cannot be bracketed so (a jump from outside into such a
// block, a piece of C that leaves it by a jump of its own) is left as it is.
#pragma once

namespace tarkc {

struct code_block;
struct context;
struct proc_entry;

void keep_word_locals(context &ctx, proc_entry *proc, code_block *first);

}  // namespace tarkc
