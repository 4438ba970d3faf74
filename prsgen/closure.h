// Closure of LR(0) kernels, and the bit-matrix closures it is built on.
#pragma once
#include <cstdint>
#include <vector>

#include "prsgen/context.h"

namespace prsgen {

// Rows of ceil(n / 32) 32-bit words; bit j of a row is bit j % 32 of word j / 32.
inline int row_words(int n) { return (n + 31) / 32; }
inline bool bit_is_set(const uint32_t *row, int j) { return (row[j / 32] >> (j % 32)) & 1u; }
inline void set_bit(uint32_t *row, int j) { row[j / 32] |= 1u << (j % 32); }

// Transitive closure of an n x n bit matrix (Warshall).
void bitmatrix_closure(uint32_t *matrix, int n);
// Reflexive transitive closure.
void bitmatrix_refl_closure(uint32_t *matrix, int n);

// The closure of kernels over one grammar: first rules of every nonterminal
// and the working sets.
class closure_builder {
 public:
  closure_builder(const grammar &g, const automaton &a);
  // The closure of the kernel items: ascending, without repeats.
  const std::vector<int> &close_kernel(const int *items, int count);

 private:
  const grammar &g_;
  int rule_words_;
  std::vector<uint32_t> first_rules_;  // per nonterminal, rows over the rules
  std::vector<uint32_t> ruleset_;
  std::vector<int> out_;
};

}  // namespace prsgen
