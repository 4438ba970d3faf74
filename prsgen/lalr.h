// LALR(1) look-aheads of every reduction of the LR(0) automaton.
#pragma once
#include <cstdint>
#include <vector>

#include "prsgen/context.h"

namespace prsgen {

// Fills ctx.la: the look-ahead slots (one per reduction of every state) and
// the gotos grouped by nonterminal.
void compute_lalr(context &ctx);

// The goto number of the transition from state on nonterminal sym.
int find_goto(const lookaheads &la, const grammar &g, int state, int sym);

// The digraph traversal: every node's set (rows of words 32-bit words) takes
// the union of the sets of the nodes it reaches through relation; nodes of
// one strongly connected component end with equal sets.
void scc_closure(const std::vector<std::vector<int>> &relation, std::vector<uint32_t> &sets,
                 int words);

}  // namespace prsgen
