// Control-flow optimisation of a procedure's code lists, between code
// generation and C output. Always: every continuation call gets the signal
// cases its continuation can return, and the mark that a block may change
// the procedure frame travels up to the calls and blocks above it. With
// control-flow optimisation on (no -nc, -na): trivial continuations are
// bypassed, jump chains shortened, unreachable code unlinked, jumps to the
// next label dropped, and blocks that only return a signal marked as shared
// signal functions.
#pragma once

namespace tarkc {

struct context;

struct code_block;
struct code_elem;

// Optimises the block, first every unvisited block it calls and afterwards
// the body of every co-expression it creates; each block once. The walk
// keeps its own stack, so a chain of any depth is safe.
void opt_code(context &ctx, code_block *block);
// Retargets or rewrites a goto (in a list or a case action) by what follows
// its label; a cycle of gotos stops.
void shorten_jump(code_elem *jump);
// Unlinks the unreachable elements after one that never falls through.
void remove_dead_code(code_elem *elem);
// Takes back the references an unlinked element held.
void drop_refs(code_elem *elem);
// Unlinks a goto or if whose target label directly follows it.
void drop_jump_to_next(code_elem *elem, code_elem *label);

}  // namespace tarkc
