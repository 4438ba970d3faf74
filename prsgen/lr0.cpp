// The LR(0) automaton.
//
// States are made in creation order and processed in that order: state 0
// holds the start item of the accepting rule; each state's closure gives its
// reductions (completed items) and, grouped by the symbol after the dot, the
// kernels of its successors, which are looked up (by their first kernel
// item, then all items) or created, in ascending order of that symbol. So
// the numbering is breadth-first, by symbol number within a state.
#include "prsgen/lr0.h"

#include <cassert>

#include "prsgen/closure.h"
#include "prsgen/diag.h"

namespace prsgen {

void index_rules_by_lhs(context &ctx) {
  const grammar &g = ctx.gram;
  automaton &a = ctx.lr0;
  a.derives.assign(static_cast<size_t>(g.nvars), {});
  for (int r = 2; r < g.nrules; r++)
    a.derives[static_cast<size_t>(g.rlhs[r] - g.ntokens)].push_back(r);
  for (auto &d : a.derives) d.push_back(-1);
}

void find_empty_nts(context &ctx) {
  const grammar &g = ctx.gram;
  automaton &a = ctx.lr0;
  a.nullable.assign(static_cast<size_t>(g.nsyms), 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 2; r < g.nrules; r++) {
      if (a.nullable[static_cast<size_t>(g.rlhs[r])]) continue;
      bool all = true;
      for (int k = g.rrhs[r]; g.ritem[static_cast<size_t>(k)] >= 0; k++)
        if (!a.nullable[static_cast<size_t>(g.ritem[static_cast<size_t>(k)])]) {
          all = false;
          break;
        }
      if (all) {
        a.nullable[static_cast<size_t>(g.rlhs[r])] = 1;
        changed = true;
      }
    }
  }
}

void build_lr0_states(context &ctx) {
  const grammar &g = ctx.gram;
  automaton &a = ctx.lr0;
  closure_builder cb(g, a);
  a.states.clear();
  a.shifts.clear();
  a.reduces.clear();
  // States by their first kernel item, chained through next_same.
  std::vector<int> first_with(static_cast<size_t>(g.nitems), -1);
  std::vector<int> next_same;

  auto find_or_make = [&](int symbol, const std::vector<int> &kernel) -> int {
    int key = kernel[0];
    assert(0 <= key && key < g.nitems);
    int prev = -1;
    for (int i = first_with[static_cast<size_t>(key)]; i >= 0;
         i = next_same[static_cast<size_t>(i)]) {
      if (a.states[static_cast<size_t>(i)].items == kernel) return i;
      prev = i;
    }
    if (a.nstates() >= max_16bit) fail_fatal(ctx, "too many states");
    int n = a.nstates();
    lr_state s;
    s.number = n;
    s.accessing_symbol = symbol;
    s.items = kernel;
    a.states.push_back(std::move(s));
    next_same.push_back(-1);
    if (prev < 0)
      first_with[static_cast<size_t>(key)] = n;
    else
      next_same[static_cast<size_t>(prev)] = n;
    return n;
  };

  std::vector<int> start;
  for (int r : a.derives[static_cast<size_t>(g.ntokens - g.ntokens)]) {
    if (r < 0) break;
    start.push_back(g.rrhs[r]);
  }
  find_or_make(0, start);

  std::vector<std::vector<int>> kernels(static_cast<size_t>(g.nsyms));
  std::vector<int> order;
  for (int n = 0; n < a.nstates(); n++) {
    std::vector<int> kernel = a.states[static_cast<size_t>(n)].items;
    const std::vector<int> &items = cb.close_kernel(kernel.data(), static_cast<int>(kernel.size()));
    std::vector<int> reds;
    order.clear();
    for (int item : items) {
      int s = g.ritem[static_cast<size_t>(item)];
      if (s < 0) {
        reds.push_back(-s);
        continue;
      }
      if (s == 0) continue;
      auto &k = kernels[static_cast<size_t>(s)];
      if (k.empty()) order.push_back(s);
      k.push_back(item + 1);
    }
    // Successors in ascending order of their symbols (insertion sort).
    for (size_t i = 1; i < order.size(); i++) {
      int v = order[i];
      size_t j = i;
      for (; j > 0 && order[j - 1] > v; j--) order[j] = order[j - 1];
      order[j] = v;
    }
    std::vector<int> targets;
    for (int s : order) {
      targets.push_back(find_or_make(s, kernels[static_cast<size_t>(s)]));
      kernels[static_cast<size_t>(s)].clear();
    }
    a.shifts.push_back(std::move(targets));
    a.reduces.push_back(std::move(reds));
  }
}

void compute_lr0(context &ctx) {
  index_rules_by_lhs(ctx);
  find_empty_nts(ctx);
  build_lr0_states(ctx);
}

}  // namespace prsgen
