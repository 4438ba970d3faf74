// Parse actions and conflict resolution.
#include "prsgen/paction.h"

#include <algorithm>

#include "prsgen/closure.h"

namespace prsgen {

namespace {

// The order of a state's actions: by symbol; for one symbol the shift, then
// the reductions by ascending rule.
bool action_before(const table_action &a, const table_action &b) {
  if (a.symbol != b.symbol) return a.symbol < b.symbol;
  if (a.kind != b.kind) return a.kind == action_shift;
  return a.number < b.number;
}

// Shifts come from the accessing symbols of the successor states, reductions from the lookahead
// set of each slot, one entry per token in the set. Every entry carries its own precedence: the
// token's for a shift, the rule's for a reduction.
std::vector<table_action> state_actions(const context &ctx, int s) {
  const grammar &g = ctx.gram;
  const automaton &a = ctx.lr0;
  const lookaheads &la = ctx.la;
  std::vector<table_action> list;
  for (int t : a.shifts[static_cast<size_t>(s)]) {
    int sym = a.states[static_cast<size_t>(t)].accessing_symbol;
    // Numbers from ntokens up are nonterminals, whose transitions are gotos. Stopping here instead
    // of skipping relies on the list holding its token transitions first.
    if (sym >= g.ntokens) break;
    table_action act;
    act.symbol = sym;
    act.number = t;
    act.prec = g.symbol_prec[static_cast<size_t>(sym)];
    act.assoc = g.symbol_assoc[static_cast<size_t>(sym)];
    act.kind = action_shift;
    list.push_back(act);
  }
  // The slots of state s form the half-open range first_slot[s] .. first_slot[s + 1]; a state
  // without reductions has equal bounds.
  for (int sl = la.first_slot[static_cast<size_t>(s)];
       sl < la.first_slot[static_cast<size_t>(s) + 1]; sl++) {
    int r = la.slot_rule[static_cast<size_t>(sl)];
    const uint32_t *set = la.set(sl);
    for (int t = 0; t < g.ntokens; t++) {
      if (!bit_is_set(set, t)) continue;
      table_action act;
      act.symbol = t;
      act.number = r;
      act.prec = g.rprec[static_cast<size_t>(r)];
      act.assoc = g.rassoc[static_cast<size_t>(r)];
      act.kind = action_reduce;
      list.push_back(act);
    }
  }
  // Sorting puts all actions on one token side by side, which resolve_conflicts and
  // single_reduction both depend on.
  std::stable_sort(list.begin(), list.end(), action_before);
  return list;
}

// The accept state is the one entered from state 0 over the start symbol. If no transition
// matches, final_state keeps its earlier value.
void locate_accept_state(context &ctx) {
  const auto &sh = ctx.lr0.shifts[0];
  for (size_t i = sh.size(); i-- > 0;) {
    if (ctx.lr0.states[static_cast<size_t>(sh[i])].accessing_symbol == ctx.gram.start_symbol) {
      ctx.act.final_state = sh[i];
      return;
    }
  }
}

// One pass over each sorted list, with pref as the winner so far for the current token. A loser
// gets suppressed 1 when it counts as a conflict and 2 when precedence settled the matter
// silently.
void resolve_conflicts(context &ctx) {
  parse_actions &pa = ctx.act;
  int ns = ctx.lr0.nstates();
  pa.sr_conflicts.assign(static_cast<size_t>(ns), 0);
  pa.rr_conflicts.assign(static_cast<size_t>(ns), 0);
  pa.sr_total = pa.rr_total = 0;
  for (int s = 0; s < ns; s++) {
    auto &list = pa.lists[static_cast<size_t>(s)];
    int sr = 0, rr = 0;
    table_action *pref = nullptr;
    int symbol = -1;
    for (table_action &p : list) {
      if (p.symbol != symbol) {
        pref = &p;
        symbol = p.symbol;
      } else if (s == pa.final_state && symbol == 0) {
        sr++;
        p.suppressed = 1;
      } else if (pref->kind == action_shift) {
        // Level 0 means no declared precedence, so both sides need a level before they can be
        // compared.
        if (pref->prec > 0 && p.prec > 0) {
          // With '+' at level 1 and '*' at level 2, after "a * b" the shift of '+' (1) loses to
          // the reduction (2); after "a + b" the shift of '*' (2) beats the reduction (1).
          if (pref->prec < p.prec) {
            pref->suppressed = 2;
            pref = &p;
          } else if (pref->prec > p.prec) {
            p.suppressed = 2;
          } else if (pref->assoc == assoc_left) {
            pref->suppressed = 2;
            pref = &p;
          } else if (pref->assoc == assoc_right) {
            p.suppressed = 2;
          } else {
            pref->suppressed = 2;
            p.suppressed = 2;
          }
        } else {
          sr++;
          p.suppressed = 1;
        }
      } else {
        // The list is sorted by rule number, so the reduction that stays is the one of the earlier
        // rule.
        rr++;
        p.suppressed = 1;
      }
    }
    pa.sr_conflicts[static_cast<size_t>(s)] = sr;
    pa.rr_conflicts[static_cast<size_t>(s)] = rr;
    pa.sr_total += sr;
    pa.rr_total += rr;
  }
}

void report_unused_rules(context &ctx) {
  parse_actions &pa = ctx.act;
  pa.rule_used.assign(static_cast<size_t>(ctx.gram.nrules), 0);
  for (const auto &list : pa.lists)
    for (const table_action &p : list)
      if (p.kind == action_reduce && p.suppressed == 0)
        pa.rule_used[static_cast<size_t>(p.number)] = 1;
  pa.unused_rules = 0;
  // Numbers below 3 are reserved by the reader; the grammar's own rules start at 3.
  for (int r = 3; r < ctx.gram.nrules; r++)
    if (!pa.rule_used[static_cast<size_t>(r)]) pa.unused_rules++;
  if (pa.unused_rules == 1)
    fprintf(ctx.err, "%s: 1 rule never reduced\n", ctx.set.program.c_str());
  else if (pa.unused_rules > 1)
    fprintf(ctx.err, "%s: %d rules never reduced\n", ctx.set.program.c_str(), pa.unused_rules);
}

void report_conflict_totals(context &ctx) {
  const parse_actions &pa = ctx.act;
  FILE *e = ctx.err;
  fprintf(e, "%s: ", ctx.set.program.c_str());
  if (pa.sr_total == 1)
    fprintf(e, "1 shift/reduce conflict");
  else if (pa.sr_total > 1)
    fprintf(e, "%d shift/reduce conflicts", pa.sr_total);
  if (pa.sr_total && pa.rr_total) fprintf(e, ", ");
  if (pa.rr_total == 1)
    fprintf(e, "1 reduce/reduce conflict");
  else if (pa.rr_total > 1)
    fprintf(e, "%d reduce/reduce conflicts", pa.rr_total);
  fprintf(e, ".\n");
}

}  // namespace

// A state reduces by default when it has no active shift, its active
// reductions all name one rule, at least one of them is on a token other
// than "error", and no token lost all its actions to %nonassoc (such a
// token must stay an error, which a default reduction would hide).
int single_reduction(const context &ctx, int state) {
  const auto &list = ctx.act.lists[static_cast<size_t>(state)];
  int rule = 0;
  bool on_token = false;
  for (size_t i = 0; i < list.size(); i++) {
    const table_action &p = list[i];
    if (p.suppressed == 0) {
      if (p.kind == action_shift) return 0;
      // Rule number 0 is never a real reduction, so it can mean "none seen yet".
      if (rule != 0 && p.number != rule) return 0;
      rule = p.number;
      if (p.symbol != 1) on_token = true;
    }
    // Runs once per token, at its first entry. If precedence picked a winner, that entry is not
    // marked 2 and the token still has an action.
    if (i == 0 || list[i - 1].symbol != p.symbol) {
      bool removed = true;
      for (size_t j = i; j < list.size() && list[j].symbol == p.symbol; j++)
        if (list[j].suppressed != 2) removed = false;
      if (removed) return 0;
    }
  }
  return on_token ? rule : 0;
}

// The order matters: resolve_conflicts needs the sorted lists and the accept state, and the
// default reductions need the final suppressed marks.
void build_action_table(context &ctx) {
  parse_actions &pa = ctx.act;
  int ns = ctx.lr0.nstates();
  pa.lists.assign(static_cast<size_t>(ns), {});
  for (int s = 0; s < ns; s++) pa.lists[static_cast<size_t>(s)] = state_actions(ctx, s);
  locate_accept_state(ctx);
  resolve_conflicts(ctx);
  report_unused_rules(ctx);
  if (pa.sr_total || pa.rr_total) report_conflict_totals(ctx);
  pa.default_rule.assign(static_cast<size_t>(ns), 0);
  for (int s = 0; s < ns; s++) pa.default_rule[static_cast<size_t>(s)] = single_reduction(ctx, s);
}

}  // namespace prsgen
