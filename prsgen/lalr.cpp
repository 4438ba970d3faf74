// LALR(1) look-aheads by the method of DeRemer and Pennello.
//
// A goto is a transition (p, A) on a nonterminal. Its follow set holds the
// tokens that can come after A is reduced in p: those read directly by the
// target state, those read through nullable nonterminals (the reads
// relation), and the follow sets of every goto (p', B) that it "includes",
// where B -> beta A gamma with gamma nullable and p' reaches p on beta. Each
// relation is closed by one digraph traversal, which gives all nodes of a
// strongly connected component the same set. The look-ahead set of a
// reduction by A -> omega in state q is the union of the follow sets of the
// gotos (p, A) from which q is reached on omega (lookback).
#include "prsgen/lalr.h"

#include <algorithm>
#include <cassert>

#include "prsgen/closure.h"
#include "prsgen/diag.h"

namespace prsgen {

namespace {

using relation = std::vector<std::vector<int>>;

// The successor of state on symbol (shifts are in ascending symbol order), or -1.
int shift_target(const context &ctx, int state, int sym) {
  const auto &sh = ctx.lr0.shifts[static_cast<size_t>(state)];
  auto it = std::lower_bound(sh.begin(), sh.end(), sym, [&](int t, int s) {
    return ctx.lr0.states[static_cast<size_t>(t)].accessing_symbol < s;
  });
  if (it == sh.end() || ctx.lr0.states[static_cast<size_t>(*it)].accessing_symbol != sym) return -1;
  return *it;
}

void build_goto_index(context &ctx) {
  const grammar &g = ctx.gram;
  const automaton &a = ctx.lr0;
  lookaheads &la = ctx.la;
  std::vector<int> count(static_cast<size_t>(g.nvars) + 1, 0);
  long ngotos = 0;
  for (int s = 0; s < a.nstates(); s++) {
    const auto &sh = a.shifts[static_cast<size_t>(s)];
    for (size_t i = sh.size(); i-- > 0;) {
      int sym = a.states[static_cast<size_t>(sh[i])].accessing_symbol;
      if (sym < g.ntokens) break;
      if (++ngotos > max_16bit) fail_fatal(ctx, "too many gotos");
      count[static_cast<size_t>(sym - g.ntokens)]++;
    }
  }
  la.goto_first.assign(static_cast<size_t>(g.nvars) + 1, 0);
  int k = 0;
  for (int v = 0; v < g.nvars; v++) {
    la.goto_first[static_cast<size_t>(v)] = k;
    k += count[static_cast<size_t>(v)];
  }
  la.goto_first[static_cast<size_t>(g.nvars)] = k;
  la.from_state.assign(static_cast<size_t>(k), 0);
  la.to_state.assign(static_cast<size_t>(k), 0);
  std::vector<int> next(la.goto_first.begin(), la.goto_first.end() - 1);
  for (int s = 0; s < a.nstates(); s++) {
    const auto &sh = a.shifts[static_cast<size_t>(s)];
    for (size_t i = sh.size(); i-- > 0;) {
      int sym = a.states[static_cast<size_t>(sh[i])].accessing_symbol;
      if (sym < g.ntokens) break;
      int n = next[static_cast<size_t>(sym - g.ntokens)]++;
      la.from_state[static_cast<size_t>(n)] = s;
      la.to_state[static_cast<size_t>(n)] = sh[i];
    }
  }
}

}  // namespace

int find_goto(const lookaheads &la, const grammar &g, int state, int sym) {
  int low = la.goto_first[static_cast<size_t>(sym - g.ntokens)];
  int high = la.goto_first[static_cast<size_t>(sym - g.ntokens) + 1] - 1;
  for (;;) {
    assert(low <= high);
    int mid = (low + high) / 2;
    int s = la.from_state[static_cast<size_t>(mid)];
    if (s == state) return mid;
    if (s < state)
      low = mid + 1;
    else
      high = mid - 1;
  }
}

void scc_closure(const relation &rel, std::vector<uint32_t> &sets, int words) {
  int n = static_cast<int>(rel.size());
  const int finished = n + 2;
  std::vector<int> mark(static_cast<size_t>(n), 0);
  std::vector<int> stack;
  struct frame {
    int node;
    size_t edge;
    int height;
  };
  std::vector<frame> calls;
  auto row = [&](int x) { return &sets[static_cast<size_t>(x) * words]; };
  auto enter = [&](int x) {
    stack.push_back(x);
    mark[static_cast<size_t>(x)] = static_cast<int>(stack.size());
    calls.push_back({x, 0, static_cast<int>(stack.size())});
  };
  for (int start = 0; start < n; start++) {
    if (mark[static_cast<size_t>(start)] != 0 || rel[static_cast<size_t>(start)].empty()) continue;
    enter(start);
    while (!calls.empty()) {
      frame &f = calls.back();
      int x = f.node;
      const auto &edges = rel[static_cast<size_t>(x)];
      if (f.edge < edges.size()) {
        int y = edges[f.edge];
        if (mark[static_cast<size_t>(y)] == 0) {
          enter(y);  // its result is taken when it returns
          continue;
        }
        f.edge++;
        mark[static_cast<size_t>(x)] =
            std::min(mark[static_cast<size_t>(x)], mark[static_cast<size_t>(y)]);
        uint32_t *rx = row(x);
        const uint32_t *ry = row(y);
        for (int w = 0; w < words; w++) rx[w] |= ry[w];
        continue;
      }
      // All successors done.
      if (mark[static_cast<size_t>(x)] == f.height) {
        for (;;) {
          int t = stack.back();
          stack.pop_back();
          mark[static_cast<size_t>(t)] = finished;
          if (t == x) break;
          std::copy(row(x), row(x) + words, row(t));
        }
      }
      calls.pop_back();
    }
  }
}

void compute_lalr(context &ctx) {
  const grammar &g = ctx.gram;
  const automaton &a = ctx.lr0;
  lookaheads &la = ctx.la;
  int ns = a.nstates();
  la.words = row_words(g.ntokens);
  const int words = la.words;

  // 1. Slots.
  la.first_slot.assign(static_cast<size_t>(ns) + 1, 0);
  la.slot_rule.clear();
  size_t maxrhs = 0;
  for (int s = 0; s < ns; s++) {
    la.first_slot[static_cast<size_t>(s)] = static_cast<int>(la.slot_rule.size());
    for (int r : a.reduces[static_cast<size_t>(s)]) la.slot_rule.push_back(r);
  }
  la.first_slot[static_cast<size_t>(ns)] = static_cast<int>(la.slot_rule.size());
  for (int r = 2; r < g.nrules; r++)
    maxrhs = std::max(maxrhs, static_cast<size_t>(g.rule_length(r)));
  la.sets.assign(la.slot_rule.size() * static_cast<size_t>(words), 0);

  // 2. Gotos.
  build_goto_index(ctx);
  int ngotos = static_cast<int>(la.from_state.size());
  std::vector<uint32_t> follow(static_cast<size_t>(ngotos) * words, 0);

  // 3. Direct reads and the reads relation.
  relation reads(static_cast<size_t>(ngotos));
  for (int gi = 0; gi < ngotos; gi++) {
    int to = la.to_state[static_cast<size_t>(gi)];
    uint32_t *row = &follow[static_cast<size_t>(gi) * words];
    for (int t : a.shifts[static_cast<size_t>(to)]) {
      int sym = a.states[static_cast<size_t>(t)].accessing_symbol;
      if (sym < g.ntokens)
        set_bit(row, sym);
      else if (a.nullable[static_cast<size_t>(sym)])
        reads[static_cast<size_t>(gi)].push_back(find_goto(la, g, to, sym));
    }
  }
  if (ngotos > 0) set_bit(&follow[0], 0);
  scc_closure(reads, follow, words);
  relation().swap(reads);

  // 4. Includes and lookback.
  std::vector<std::vector<int>> lookback(la.slot_rule.size());
  relation includes(static_cast<size_t>(ngotos));
  std::vector<int> path(maxrhs + 1);
  for (int gi = 0; gi < ngotos; gi++) {
    int p = la.from_state[static_cast<size_t>(gi)];
    int A = a.states[static_cast<size_t>(la.to_state[static_cast<size_t>(gi)])].accessing_symbol;
    for (int r : a.derives[static_cast<size_t>(A - g.ntokens)]) {
      if (r < 0) break;
      int q = p;
      size_t len = 0;
      path[0] = p;
      for (int k = g.rrhs[r]; g.ritem[static_cast<size_t>(k)] >= 0; k++) {
        q = shift_target(ctx, q, g.ritem[static_cast<size_t>(k)]);
        path[++len] = q;
      }
      // Lookback of q's slot for rule r.
      bool found = false;
      for (int sl = la.first_slot[static_cast<size_t>(q)];
           sl < la.first_slot[static_cast<size_t>(q) + 1]; sl++)
        if (la.slot_rule[static_cast<size_t>(sl)] == r) {
          lookback[static_cast<size_t>(sl)].push_back(gi);
          found = true;
          break;
        }
      assert(found);
      (void)found;
      for (size_t i = len; i-- > 0;) {
        int X = g.ritem[static_cast<size_t>(g.rrhs[r]) + i];
        if (X < g.ntokens) break;
        includes[static_cast<size_t>(find_goto(la, g, path[i], X))].push_back(gi);
        if (!a.nullable[static_cast<size_t>(X)]) break;
      }
    }
  }
  // 5. Follow sets through includes.
  scc_closure(includes, follow, words);
  relation().swap(includes);

  // 6. Look-aheads.
  for (size_t sl = 0; sl < lookback.size(); sl++) {
    uint32_t *row = &la.sets[sl * static_cast<size_t>(words)];
    for (int gi : lookback[sl]) {
      const uint32_t *f = &follow[static_cast<size_t>(gi) * words];
      for (int w = 0; w < words; w++) row[w] |= f[w];
    }
  }
}

}  // namespace prsgen
