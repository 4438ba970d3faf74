// The pass between binding and type inference: globals that are only ever
// called bind their calls directly, assignments to identifiers get node
// kinds of their own, and each procedure learns whether it can return, fail
// or suspend (its ret_flags).
#pragma once

namespace tarkc {

struct context;

struct ast_node;

// What an expression can do: succeed, fail; none means it never completes
// normally (return, break, next).
enum : int { Out_Succ = 1, Out_Fail = 2 };

// Takes F_SmplInv away from each global the tree uses other than as a
// callee (callee_pos: the node is the callee of an invocation).
void find_assigned(ast_node *node, int callee_pos);
// Rewrites bound calls and simple assignments under the node and answers its
// outcome; user is the N_SmplAsgn node whose use flag the walk sets, or null.
int bind_invocations(context &ctx, ast_node *node, ast_node *user);

}  // namespace tarkc
