// The verbose report.
#include "prsgen/report.h"

#include <algorithm>

namespace prsgen {

namespace {

// The pointer belongs to the string in symbol_name, so it holds only while that table is
// unchanged.
const char *name_of(const context &ctx, int sym) {
  return ctx.gram.symbol_name[static_cast<size_t>(sym)].c_str();
}

// The first entry of each symbol that is not suppressed at level 2 is taken as the winner, and
// later entries of the same symbol at level 1 are reported as having lost to it. This relies on
// the entries of a symbol standing together with the winner first. A shift to state 7 followed by
// a level 1 reduce by rule 5 gives "shift 7, reduce 3".
void verbose_state_conflicts(context &ctx, int s) {
  out_file &out = ctx.files.report;
  const auto &list = ctx.act.lists[static_cast<size_t>(s)];
  int symbol = -1;
  bool winner_shift = false;
  int winner = 0;
  for (const table_action &p : list) {
    if (p.suppressed == 2) continue;
    if (p.symbol != symbol) {
      symbol = p.symbol;
      winner_shift = p.kind == action_shift;
      winner = p.number;
      continue;
    }
    if (p.suppressed != 1) continue;
    // Tested before winner_shift so that the line names the accept instead of the winner's number.
    if (s == ctx.act.final_state && symbol == 0) {
      out.print("%d: shift/reduce conflict (accept, reduce %d) on $end\n", s, p.number - 2);
    } else if (winner_shift) {
      out.print("%d: shift/reduce conflict (shift %d, reduce %d) on %s\n", s, winner, p.number - 2,
                name_of(ctx, symbol));
    } else {
      out.print("%d: reduce/reduce conflict (reduce %d, reduce %d) on %s\n", s, winner - 2,
                p.number - 2, name_of(ctx, symbol));
    }
  }
}

// An item is an index into ritem, where each right side ends with its rule number negated. If rule
// 5 starts at 10 and ritem[12] is -5, item 11 scans on to 12, finds rule 5, and prints the symbol
// at 10, the dot, the symbol at 11 and "(3)".
void verbose_kernel_items(context &ctx, int s) {
  const grammar &g = ctx.gram;
  out_file &out = ctx.files.report;
  for (int item : ctx.lr0.states[static_cast<size_t>(s)].items) {
    int k = item;
    while (g.ritem[static_cast<size_t>(k)] >= 0) k++;
    int rule = -g.ritem[static_cast<size_t>(k)];
    out.print("\t%s : ", name_of(ctx, g.rlhs[static_cast<size_t>(rule)]));
    for (int i = g.rrhs[static_cast<size_t>(rule)]; i < item; i++)
      out.print("%s ", name_of(ctx, g.ritem[static_cast<size_t>(i)]));
    out.put('.');
    for (int i = item; g.ritem[static_cast<size_t>(i)] >= 0; i++)
      out.print(" %s", name_of(ctx, g.ritem[static_cast<size_t>(i)]));
    // Printed rule numbers are the internal ones less 2, here and throughout the report; state
    // numbers are printed unchanged.
    out.print("  (%d)\n", rule - 2);
  }
}

void verbose_empty_reductions(context &ctx, int s) {
  const grammar &g = ctx.gram;
  out_file &out = ctx.files.report;
  std::vector<int> rules;
  for (const table_action &p : ctx.act.lists[static_cast<size_t>(s)]) {
    // A reduction that lost a conflict (level 1) still counts here, though verbose_reductions does
    // not list it.
    if (p.kind != action_reduce || p.suppressed > 1) continue;
    // One rule can be reduced on several symbols, so it is kept once.
    if (g.rule_length(p.number) == 0 &&
        std::find(rules.begin(), rules.end(), p.number) == rules.end())
      rules.push_back(p.number);
  }
  std::sort(rules.begin(), rules.end());
  for (int r : rules)
    out.print("\t%s : .  (%d)\n", name_of(ctx, g.rlhs[static_cast<size_t>(r)]), r - 2);
  out.put('\n');
}

void verbose_shifts(context &ctx, const std::vector<table_action> &list) {
  out_file &out = ctx.files.report;
  bool any = false;
  for (const table_action &p : list)
    if (p.kind == action_shift && p.suppressed <= 1) any = true;
  if (!any) return;
  for (const table_action &p : list)
    if (p.kind == action_shift && p.suppressed == 0)
      out.print("\t%s  shift %d\n", name_of(ctx, p.symbol), p.number);
}

void verbose_reductions(context &ctx, const std::vector<table_action> &list, int defrule) {
  out_file &out = ctx.files.report;
  bool any = false;
  for (const table_action &p : list)
    if (p.kind == action_reduce && p.suppressed <= 1) any = true;
  if (!any) {
    out.put("\t.  error\n");
    return;
  }
  // Reductions by the default rule are left out because the "." line below stands for them. With
  // defrule 5, only reductions by other rules are listed by symbol, then ".  reduce 3".
  for (const table_action &p : list)
    if (p.kind == action_reduce && p.suppressed == 0 && p.number != defrule)
      out.print("\t%s  reduce %d\n", name_of(ctx, p.symbol), p.number - 2);
  if (defrule > 0) out.print("\t.  reduce %d\n", defrule - 2);
}

void verbose_gotos(context &ctx, int s) {
  const automaton &a = ctx.lr0;
  out_file &out = ctx.files.report;
  const auto &sh = a.shifts[static_cast<size_t>(s)];
  // Looking at the last shift alone is enough only if the shifts are ordered by symbol number,
  // which puts nonterminals (numbers from ntokens up) after the tokens. The empty test must come
  // first, since back() needs an element.
  if (sh.empty() || a.states[static_cast<size_t>(sh.back())].accessing_symbol < ctx.gram.ntokens)
    return;
  out.put('\n');
  for (int t : sh) {
    int sym = a.states[static_cast<size_t>(t)].accessing_symbol;
    if (sym >= ctx.gram.ntokens) out.print("\t%s  goto %d\n", name_of(ctx, sym), t);
  }
}

void verbose_state_actions(context &ctx, int s) {
  const auto &list = ctx.act.lists[static_cast<size_t>(s)];
  if (s == ctx.act.final_state) ctx.files.report.put("\t$end  accept\n");
  verbose_shifts(ctx, list);
  verbose_reductions(ctx, list, ctx.act.default_rule[static_cast<size_t>(s)]);
  verbose_gotos(ctx, s);
}

void verbose_state(context &ctx, int s) {
  out_file &out = ctx.files.report;
  if (s > 0) out.put("\n\n");
  // Conflicts are written above the "state" heading of the state they belong to.
  if (ctx.act.sr_conflicts[static_cast<size_t>(s)] || ctx.act.rr_conflicts[static_cast<size_t>(s)])
    verbose_state_conflicts(ctx, s);
  out.print("state %d\n", s);
  verbose_kernel_items(ctx, s);
  verbose_empty_reductions(ctx, s);
  verbose_state_actions(ctx, s);
}

void verbose_unused_rules(context &ctx) {
  const grammar &g = ctx.gram;
  out_file &out = ctx.files.report;
  out.put("\n\nRules never reduced:\n");
  // Internal rule 3 is the one printed as 1; the rules before it are not reported.
  for (int r = 3; r < g.nrules; r++) {
    if (ctx.act.rule_used[static_cast<size_t>(r)]) continue;
    out.print("\t%s :", name_of(ctx, g.rlhs[static_cast<size_t>(r)]));
    for (int i = g.rrhs[static_cast<size_t>(r)]; g.ritem[static_cast<size_t>(i)] >= 0; i++)
      out.print(" %s", name_of(ctx, g.ritem[static_cast<size_t>(i)]));
    out.print("  (%d)\n", r - 2);
  }
}

void verbose_conflict_summary(context &ctx) {
  out_file &out = ctx.files.report;
  out.put("\n\n");
  for (int s = 0; s < ctx.lr0.nstates(); s++) {
    int sr = ctx.act.sr_conflicts[static_cast<size_t>(s)];
    int rr = ctx.act.rr_conflicts[static_cast<size_t>(s)];
    if (!sr && !rr) continue;
    out.print("State %d contains ", s);
    if (sr == 1)
      out.put("1 shift/reduce conflict");
    else if (sr > 1)
      out.print("%d shift/reduce conflicts", sr);
    // The comma is needed only when both kinds occur, as in "1 shift/reduce conflict, 2
    // reduce/reduce conflicts."
    if (sr && rr) out.put(", ");
    if (rr == 1)
      out.put("1 reduce/reduce conflict");
    else if (rr > 1)
      out.print("%d reduce/reduce conflicts", rr);
    out.put(".\n");
  }
}

}  // namespace

void write_verbose_report(context &ctx) {
  if (!ctx.set.verbose) return;
  out_file &out = ctx.files.report;
  out.put("\f\n");
  for (int s = 0; s < ctx.lr0.nstates(); s++) verbose_state(ctx, s);
  if (ctx.act.unused_rules) verbose_unused_rules(ctx);
  if (ctx.act.sr_total || ctx.act.rr_total) verbose_conflict_summary(ctx);
  out.print("\n\n%d terminals, %d nonterminals\n", ctx.gram.ntokens, ctx.gram.nvars);
  // The total includes the rule printed as 0: with nrules 10, internal rules 2 to 9 make 8.
  out.print("%d grammar rules, %d states\n", ctx.gram.nrules - 2, ctx.lr0.nstates());
}

}  // namespace prsgen
