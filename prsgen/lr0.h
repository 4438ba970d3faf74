// The LR(0) automaton: states with their kernels, shifts and reductions, the
// rules of each nonterminal and the nullable nonterminals.
#pragma once
#include "prsgen/context.h"

namespace prsgen {

// Fills ctx.lr0: index_rules_by_lhs, find_empty_nts, build_lr0_states.
void compute_lr0(context &ctx);
void index_rules_by_lhs(context &ctx);
void find_empty_nts(context &ctx);
void build_lr0_states(context &ctx);

}  // namespace prsgen
