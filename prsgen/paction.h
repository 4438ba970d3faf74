// Parse actions of every state, conflict resolution by precedence and
// associativity, the conflict totals, rules never reduced and the default
// reductions.
#pragma once
#include "prsgen/context.h"

namespace prsgen {

// Fills ctx.act and reports unused rules and conflict totals on the error stream.
void build_action_table(context &ctx);
// The default reduction of a state (a rule number), or 0.
int single_reduction(const context &ctx, int state);

}  // namespace prsgen
