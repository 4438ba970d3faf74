// Closure of LR(0) kernels.
//
// The closure of a kernel adds, for every nonterminal A after a dot, the
// start item of every rule that can begin a derivation from A: the rules of
// every nonterminal B in the left corner of A (A =>* B ... by first symbols,
// A itself included). Those "first rules" are one bit set per nonterminal,
// built once from the reflexive transitive closure of the left-corner relation.
#include "prsgen/closure.h"

#include <algorithm>

namespace prsgen {

void bitmatrix_closure(uint32_t *matrix, int n) {
  int words = row_words(n);
  for (int k = 0; k < n; k++) {
    const uint32_t *rowk = matrix + static_cast<size_t>(k) * words;
    for (int i = 0; i < n; i++) {
      uint32_t *rowi = matrix + static_cast<size_t>(i) * words;
      if (!bit_is_set(rowi, k)) continue;
      for (int w = 0; w < words; w++) rowi[w] |= rowk[w];
    }
  }
}

void bitmatrix_refl_closure(uint32_t *matrix, int n) {
  bitmatrix_closure(matrix, n);
  int words = row_words(n);
  for (int i = 0; i < n; i++) set_bit(matrix + static_cast<size_t>(i) * words, i);
}

closure_builder::closure_builder(const grammar &g, const automaton &a)
    : g_(g), rule_words_(row_words(g.nrules)) {
  int nv = g.nvars;
  int vw = row_words(nv);
  // Left corners: bit (A, B) when a rule of A begins with B.
  std::vector<uint32_t> corners(static_cast<size_t>(nv) * vw, 0);
  for (int A = 0; A < nv; A++) {
    for (int r : a.derives[static_cast<size_t>(A)]) {
      if (r < 0) break;
      int s = g.ritem[static_cast<size_t>(g.rrhs[r])];
      if (s >= g.ntokens) set_bit(&corners[static_cast<size_t>(A) * vw], s - g.ntokens);
    }
  }
  bitmatrix_refl_closure(corners.data(), nv);
  first_rules_.assign(static_cast<size_t>(nv) * rule_words_, 0);
  for (int A = 0; A < nv; A++) {
    uint32_t *row = &first_rules_[static_cast<size_t>(A) * rule_words_];
    for (int B = 0; B < nv; B++) {
      if (!bit_is_set(&corners[static_cast<size_t>(A) * vw], B)) continue;
      for (int r : a.derives[static_cast<size_t>(B)]) {
        if (r < 0) break;
        set_bit(row, r);
      }
    }
  }
  ruleset_.assign(static_cast<size_t>(rule_words_), 0);
}

const std::vector<int> &closure_builder::close_kernel(const int *items, int count) {
  std::fill(ruleset_.begin(), ruleset_.end(), 0u);
  for (int i = 0; i < count; i++) {
    int s = g_.ritem[static_cast<size_t>(items[i])];
    if (s >= g_.ntokens) {
      const uint32_t *row = &first_rules_[static_cast<size_t>(s - g_.ntokens) * rule_words_];
      for (int w = 0; w < rule_words_; w++) ruleset_[static_cast<size_t>(w)] |= row[w];
    }
  }
  out_.clear();
  int k = 0;
  for (int w = 0; w < rule_words_; w++) {
    uint32_t word = ruleset_[static_cast<size_t>(w)];
    while (word) {
      int b = __builtin_ctz(word);
      word &= word - 1;
      int item = g_.rrhs[w * 32 + b];
      while (k < count && items[k] < item) out_.push_back(items[k++]);
      if (k < count && items[k] == item) k++;
      out_.push_back(item);
    }
  }
  while (k < count) out_.push_back(items[k++]);
  return out_;
}

}  // namespace prsgen
