// tarkcdump: runs tarkc on its command line (as "tarkc -c ...") and, once
// the procedures are bound, writes their trees and the symbol tables to
// standard output: node kinds, positions, slots and the operations bound to
// them; globals, records, fields, implicit operations, counters; with -D
// first, also the operations read from the databases; with -P first, the
// same once the pre-inference pass has run (with each procedure's ret_flags);
// with -L, only the layout of the type bits of inference at that point; with
// -I, each node's result type (as sorted names), may-fail mark and
// resumption store once type inference has run, with the legend of the
// creation sites (-G n: give up above n changes; -N n: stop after n
// passes; -V: -I with each procedure's slot table); -I runs as tarkc -T
// does, stopping after inference; with -C, each procedure's code list
// as code generation leaves it (before any optimisation): its blocks, their
// elements with every field, labels by creation order, locations as the C
// text writes them, signal cases in order and each frame's five high-water
// marks; with -O, the same lists once opt_code has run on them (the form
// the C writers receive).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdriver.h"
#include "compiler/driver/cswitch.h"
#include "compiler/driver/ctrans.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/ccode.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/typevec.h"
#include "compiler/opt/copt.h"
#include "translator/tlex.h"

using namespace tarkc;

namespace {

// Builds the printed name from kind, prefix, an underscore and the name, then the operator symbol
// in quotes if there is one. A null record gives "(none)", so callers can pass an unbound
// operation slot directly.
std::string op_name(const rtdb::impl_record *r) {
  if (r == nullptr) return "(none)";
  std::string s;
  s += r->impl_kind;
  s += r->impl_prefix;
  s += "_";
  s += r->impl_name;
  if (r->op_symbol) s += std::string(" \"") + r->op_symbol + "\"";
  if (r->inline_tree == nullptr) s += " (no in-line tree)";
  return s;
}

// Linear search of the translator's token table, which ends at the entry whose t_word is null. A
// token type not in the table gives "?".
const char *res_word(long tok) {
  for (translator::toktab_entry *e = translator::toktab; e->t_word; e++)
    if (e->t_type == tok) return e->t_word;
  return "?";
}

// flag_names does not supply F_ClassState, so it is added here by hand with the same trailing
// space. The pop_back then drops one separator from the end, which works only while the last name
// is followed by a space. No flags at all prints as "0", so the brackets around it are not left
// empty.
std::string flags_text(int flags) {
  char buf[256];
  flag_names(flags, buf, sizeof buf);
  std::string s = buf;
  if (flags & F_ClassState) s += "F_ClassState ";
  if (!s.empty()) s.pop_back();
  return s.empty() ? "0" : s;
}

// The image is printed as stored, without escaping. The numeric value follows for integers only,
// and the length for strings and csets only; a real shows just its image.
std::string lit_text(const lit_entry *l) {
  if (l == nullptr) return "(no literal)";
  std::string s;
  switch (l->kind) {
    case F_IntLit: s = "int "; break;
    case F_RealLit: s = "real "; break;
    case F_StrLit: s = "str "; break;
    case F_CsetLit: s = "cset "; break;
  }
  s += std::string("\"") + l->image + "\"";
  if (l->kind == F_IntLit) s += " = " + std::to_string(l->intval);
  if (l->kind == F_StrLit || l->kind == F_CsetLit) s += " length " + std::to_string(l->length);
  return s;
}

// Declared ahead because dump_children and dump call each other.
void dump(ast_node *t, int depth);

// The "%*s" with an empty string prints depth * 2 blanks, so depth 3 indents by 6 columns.
void line(int depth, const std::string &text) {
  std::printf("%*s%s\n", depth * 2, "", text.c_str());
}

// A node without a file has no source position, so "-" stands in place of line:column.
std::string head(ast_node *t) {
  std::string s = node_kind_name(t->kind);
  if (t->file)
    s += " " + std::to_string(t->line) + ":" + std::to_string(t->column);
  else
    s += " -";
  return s;
}

// The from argument skips leading slots that hold a count, an operation or a procedure instead of
// a subtree. Passing too low a value would make child() read such a slot as a node pointer.
void dump_children(ast_node *t, int from, int depth) {
  for (int i = from; i < t->nslots; i++) dump(child(t, i), depth);
}

// Prints one line for the node and then its subtrees one level deeper. The kind decides which
// member of each u[] slot is valid, so a new node kind with non-tree slots needs its own case
// here; the default treats all slots as children.
void dump(ast_node *t, int depth) {
  if (t == nullptr) {
    line(depth, "(null)");
    return;
  }
  std::string h = head(t);
  switch (t->kind) {
    // Before binding an identifier slot holds its spelling, afterwards its symbol entry. The bound
    // mark decides which one may be read, here and for the literals below.
    case N_Id:
      if (t->bound && t->u[0].lsym)
        line(depth, h + " " + t->u[0].lsym->name + " [" + flags_text(t->u[0].lsym->flags) + "]");
      else
        line(depth, h + " " + (t->u[0].str ? t->u[0].str : "?"));
      return;
    case N_Int:
    case N_Real:
    case N_Str:
    case N_Cset:
      line(depth,
           h + " " + (t->bound ? lit_text(t->u[0].lit) : std::string("\"") + t->u[0].str + "\""));
      return;
    case N_Op: line(depth, h + " \"" + op_text(static_cast<int>(t->u[0].ival)) + "\""); return;
    case N_Res: line(depth, h + " " + res_word(t->u[0].ival)); return;
    // Slot 0 is the argument count and slot 1 the operation, so the subtrees start at slot 2.
    // N_InvProc and N_InvRec have the same shape, with a procedure or a record in slot 1.
    case N_InvOp:
      line(depth, h + " n=" + std::to_string(t->u[0].ival) + " " + op_name(t->u[1].op));
      dump_children(t, 2, depth + 1);
      return;
    // Two operations fill slots 0 and 1, and just slots 2 and 3 are printed as operands. The walks
    // in dump_types_of and collect_sites stop at slot 4 for the same reason.
    case N_Augop:
      line(depth, h + " " + op_name(t->u[0].op) + ", " + op_name(t->u[1].op));
      dump(child(t, 2), depth + 1);
      dump(child(t, 3), depth + 1);
      return;
    case N_Sect:
      line(depth, h + " " + op_name(t->u[0].op) + ", " + op_name(t->u[1].op));
      dump_children(t, 2, depth + 1);
      return;
    case N_Invok:
      line(depth, h + " n=" + std::to_string(t->u[0].ival));
      dump_children(t, 1, depth + 1);
      return;
    case N_InvProc:
      line(depth, h + " n=" + std::to_string(t->u[0].ival) + " " + t->u[1].proc->name);
      dump_children(t, 2, depth + 1);
      return;
    case N_InvRec:
      line(depth, h + " n=" + std::to_string(t->u[0].ival) + " " + t->u[1].rec->name);
      dump_children(t, 2, depth + 1);
      return;
    case N_SmplAsgn:
      line(depth, h + " use=" + std::to_string(t->u[0].ival) + " " + op_name(t->u[1].op));
      dump_children(t, 2, depth + 1);
      return;
    case N_SmplAug:
      line(depth, h + " result_used=" + std::to_string(t->u[0].ival) + " " + op_name(t->u[1].op));
      dump(child(t, 2), depth + 1);
      dump(child(t, 3), depth + 1);
      return;
    // The second child is the field name, not an expression, so its text is printed directly and
    // no recursion is made into it.
    case N_Field:
      line(depth, h);
      dump(child(t, 0), depth + 1);
      line(depth + 1, std::string("field ") + (child(t, 1) ? child(t, 1)->u[0].str : "?"));
      return;
    default: line(depth, h); dump_children(t, 0, depth + 1);
  }
}

template <class T>
std::vector<T *> reversed(T *head) {
  // The symbol lists are linked with the latest entry first, so walking and then reversing gives
  // declaration order. The vector holds the same entries, not copies, and a null head gives an
  // empty vector.
  std::vector<T *> v;
  for (T *e = head; e; e = e->next) v.push_back(e);
  std::reverse(v.begin(), v.end());
  return v;
}

// Puts a space before every name, so an empty list adds nothing after the "parameters:" or
// "locals:" label.
std::string lsym_list(lsym_entry *l) {
  std::vector<std::string> names;
  for (; l; l = l->next) names.push_back(l->name);
  std::reverse(names.begin(), names.end());
  std::string s;
  for (auto &n : names) s += " " + n;
  return s;
}

// Options are kept in file-level flags because the dump functions are called back by the compiler
// with fixed parameters and have no other way to receive them. main sets them before tarkc_main
// starts.
bool show_tables = false;
bool after_preinfer = false;
bool show_layout = false;

// The type-bit layout: each group, then the slot and proc bit of each
// global and the slot of each parameter, local and static.
void dump_layout(tarkc::context &ctx) {
  // The layout is requested here because this dump runs from the pre-inference hook, before
  // inference itself has run; dump_types, which runs later, uses type_bits() instead.
  const type_layout &l = layout_type_bits(ctx);
  // Ranges are written as first bit plus count: "10+3" means bits 10, 11 and 12.
  std::printf("bits value %d full %d total %d fields %d+%d globals %d+%d locals %d+%d\n",
              l.value_bits, l.full_bits, l.nbits, l.field_start, l.nfields, l.global_start,
              l.nglobals, l.local_start, l.nlocals);
  for (int t = 0; t < support::NumTypes; t++)
    if (l.types[t].count > 0)
      std::printf("group %s %d+%d\n", support::type_spec[t].name, l.types[t].first,
                  l.types[t].count);
  for (int c = 0; c < support::NumComps; c++)
    if (l.comps[c].count > 0)
      std::printf("group %s %d+%d\n", support::comp_spec[c].name, l.comps[c].first,
                  l.comps[c].count);
  std::vector<gsym_entry *> globals;
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink) globals.push_back(g);
  // Sorting by name keeps the output independent of the hash order in which the chains were
  // walked.
  std::sort(globals.begin(), globals.end(),
            [](gsym_entry *a, gsym_entry *b) { return std::strcmp(a->name, b->name) < 0; });
  for (gsym_entry *g : globals)
    std::printf("slot %s %d proc bit %d\n", g->name, global_slot(g), proc_bit(g));
  for (proc_entry *p : reversed(ctx.sym.proc_lst)) {
    std::string s;
    // Parameters and locals appear here in link order, not declaration order. The slot number is
    // printed with each name, so the order carries no meaning.
    for (lsym_entry *a = p->args; a; a = a->next)
      s += std::string(" ") + a->name + "=" + std::to_string(local_slot(a));
    for (lsym_entry *d = p->dynams; d; d = d->next)
      s += std::string(" ") + d->name + "=" + std::to_string(local_slot(d));
    for (lsym_entry *st = p->statics; st; st = st->next)
      s += std::string(" static ") + st->name + "=" + std::to_string(static_slot(st));
    std::printf("slots %s%s list site %d\n", p->name, s.c_str(), varargs_site(p));
  }
  std::fflush(stdout);
}

// The database's operations in one table, sorted: name, prefix, result sequence.
void dump_table(const char *what, rtdb::impl_record **table) {
  std::vector<rtdb::impl_record *> v;
  for (int b = 0; b < rtdb::ImplBuckets; b++)
    for (rtdb::impl_record *r = table[b]; r; r = r->next) v.push_back(r);
  // Orders by symbol where there is one, otherwise by name. Forms that share a symbol are then
  // separated by parameter count, so a one-parameter operator comes before the two-parameter one
  // with the same symbol.
  std::sort(v.begin(), v.end(), [](rtdb::impl_record *a, rtdb::impl_record *b) {
    int c = std::strcmp(a->op_symbol ? a->op_symbol : a->impl_name,
                        b->op_symbol ? b->op_symbol : b->impl_name);
    return c != 0 ? c < 0 : a->nparams < b->nparams;
  });
  for (rtdb::impl_record *r : v)
    std::printf("%s %s params %d results {%ld,%ld}\n", what, op_name(r).c_str(), r->nparams,
                r->min_result, r->max_result);
}

// The names of a type's bits below full_bits, sorted.
std::string type_names(tarkc::context &ctx, const type_layout &l, proc_entry *p, type_handle *h) {
  // A missing type prints "(none)", which differs from "{}", the text of a type with no bits.
  // Callers compare against "{}" to leave out empty stores, so that spelling must not change
  // alone.
  if (h == nullptr) return "(none)";
  std::vector<std::string> names;
  int count = 0;
  const int *bits = tv_rng_get(h, 0, l.full_bits - 1, &count);
  // Takes a copy of the bits, so the loop does not depend on how long the array returned by
  // tv_rng_get stays valid.
  std::vector<int> v(bits, bits + count);
  for (int b : v) {
    std::string n;
    // The blocks from here on try one bit range after another, and each runs only while n is
    // empty, so the first range that yields a name wins.
    for (int t = 0; t < support::NumTypes && n.empty(); t++) {
      const bit_group &g = l.types[t];
      if (b < g.first || b >= g.first + g.count) continue;
      // k is the position inside the group: with a group starting at bit 20, bit 23 gives k = 3
      // and, for a per-site type, a name ending in "@3".
      int k = b - g.first;
      n = support::type_spec[t].name;
      if (t == support::TypeRecord) {
        for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next)
          if (r->rec_num == k) n += std::string(":") + r->name;
      } else if (t == support::TypeProc) {
        // Position 0 of the procedure group has no entry to name, so it is written "#0"; proc_bits
        // is read from position 1 on.
        n += k == 0 ? std::string(":#0") : std::string(":") + l.proc_bits[k]->name;
      } else if (t == support::TypeCoexpr || support::type_spec[t].per_site) {
        n += "@" + std::to_string(k);
      }
    }
    for (int c = 0; c < support::NumComps && n.empty(); c++) {
      const bit_group &g = l.comps[c];
      if (b >= g.first && b < g.first + g.count)
        n = std::string(support::comp_spec[c].name) + "@" + std::to_string(b - g.first);
    }
    // Field bits run record after record in rec_lst order. k drops by nfields for each record
    // passed: with a first record of 2 fields, offset 3 becomes field 1 of the second record. Each
    // field list is linked last field first, hence the index f.size() - 1 - k; for 3 fields and k
    // = 1 that is f[1]. It relies on nfields matching the length of the list.
    if (n.empty() && b >= l.field_start && b < l.global_start) {
      int k = b - l.field_start;
      for (rec_entry *r = ctx.sym.rec_lst; r && n.empty(); r = r->next) {
        if (k < r->nfields) {
          std::vector<fldname *> f;
          for (fldname *x = r->fields; x; x = x->next) f.push_back(x);
          n = std::string("field:") + r->name + "." + f[f.size() - 1 - k]->name;
        }
        k -= r->nfields;
      }
    }
    // Statics share this range with globals, so they also print as "global:". They are found
    // through the global entry of the procedure that owns them, and val.proc is read only when
    // F_Proc is set.
    if (n.empty() && b >= l.global_start && b < l.local_start) {
      int k = b - l.global_start;
      for (gsym_entry *chain : ctx.sym.ghash)
        for (gsym_entry *g = chain; g; g = g->blink) {
          if (global_slot(g) == k) n = std::string("global:") + g->name;
          if ((g->flags & F_Proc) && g->val.proc)
            for (lsym_entry *st = g->val.proc->statics; st; st = st->next)
              if (static_slot(st) == k) n = std::string("global:") + st->name;
        }
    }
    // Local slots mean something only within one procedure. Without a procedure, as in the legend
    // and the root call, only the slot number can be given.
    if (n.empty() && b >= l.local_start && b < l.full_bits && !p)
      n = "local#" + std::to_string(b - l.local_start);
    if (n.empty() && b >= l.local_start && p) {
      for (lsym_entry *a = p->args; a; a = a->next)
        if (l.local_start + local_slot(a) == b) n = std::string("local:") + a->name;
      for (lsym_entry *d = p->dynams; d; d = d->next)
        if (l.local_start + local_slot(d) == b) n = std::string("local:") + d->name;
    }
    // A bit that no range could name still appears by number, so nothing in the type is silently
    // dropped.
    names.push_back(n.empty() ? "bit" + std::to_string(b) : n);
  }
  // This is a plain string sort, so site 10 of a type comes before site 2.
  std::sort(names.begin(), names.end());
  std::string s;
  for (auto &n : names) s += (s.empty() ? "" : " ") + n;
  return "{" + s + "}";
}

// Pre-order: line:column, kind, result type, may-fail mark, and "S" where a
// resumption store was made.
void dump_types_of(tarkc::context &ctx, const type_layout &l, proc_entry *p, ast_node *t,
                   int depth) {
  if (t == nullptr) return;
  std::string pos = t->file ? std::to_string(t->line) + ":" + std::to_string(t->column) : "-";
  std::string sites;
  // N_Create is left out because its sites[0] is a co-expression site and is not indexed by
  // site_serial; collect_sites makes the same distinction.
  if (t->sites && t->kind != N_Create)
    for (int row = 0; row < support::NumTypes; row++) {
      int serial = site_serial(row);
      // A negative serial means the type row has no entry in the sites array, and a negative site
      // means that this node creates no value of that type.
      if (serial >= 0 && t->sites[serial] >= 0)
        sites += std::string(" site ") + support::type_spec[row].name + "@" +
                 std::to_string(t->sites[serial]);
    }
  // Nodes without a type print no line, but their children are still visited below, so a gap in
  // the indentation can appear.
  if (t->kind != N_Res && t->kind != N_Op && t->type)
    line(depth, pos + " " + node_kind_name(t->kind) + " " + type_names(ctx, l, p, t->type) +
                    " m=" + std::to_string(t->may_fail) + (t->rstore ? " S" : "") + sites);
  // The slots to skip must agree with those in dump and collect_sites, since all three walk the
  // same tree shapes; a change to one belongs in the others.
  int first = 0;
  switch (t->kind) {
    case N_Id:
    case N_Int:
    case N_Real:
    case N_Str:
    case N_Cset:
    case N_Op:
    case N_Res: return;
    case N_InvOp:
    case N_InvProc:
    case N_InvRec:
    case N_Invok:
    case N_SmplAsgn:
    case N_Sect: first = t->kind == N_Invok ? 1 : 2; break;
    case N_Augop:
    case N_SmplAug: first = 2; break;
    // Only the object expression is followed, because slot 1 is the field name.
    case N_Field: dump_types_of(ctx, l, p, child(t, 0), depth + 1); return;
    default: break;
  }
  int last = t->nslots;
  if (t->kind == N_Augop || t->kind == N_SmplAug) last = 4;
  for (int i = first; i < last; i++) dump_types_of(ctx, l, p, child(t, i), depth + 1);
}

bool show_types = false;
bool show_slot_tables = false;

// Where each node that is a creation site stands: by type row and site.
void collect_sites(proc_entry *p, ast_node *t, std::vector<std::vector<std::string>> &where) {
  if (t == nullptr) return;
  std::string at =
      (t->file ? std::to_string(t->line) + ":" + std::to_string(t->column) : std::string("-")) +
      " " + node_kind_name(t->kind) + " in " + p->name;
  if (t->sites && t->kind == N_Create) {
    auto &v = where[support::TypeCoexpr];
    // The table was sized from the type layout, so a site outside it is ignored instead of written
    // past the end. If several nodes carry the same site, the last one visited is the one named.
    if (t->sites[0] >= 0 && t->sites[0] < static_cast<int>(v.size())) v[t->sites[0]] = at;
  } else if (t->sites) {
    // One node can be a site for several types at once, so all rows are tried, not just the first
    // that matches.
    for (int row = 0; row < support::NumTypes; row++) {
      int serial = site_serial(row);
      if (serial < 0 || t->sites[serial] < 0) continue;
      auto &v = where[row];
      if (t->sites[serial] < static_cast<int>(v.size())) v[t->sites[serial]] = at;
    }
  }
  int first = 0, last = t->nslots;
  switch (t->kind) {
    case N_Id:
    case N_Int:
    case N_Real:
    case N_Str:
    case N_Cset:
    case N_Op:
    case N_Res: return;
    case N_InvOp:
    case N_InvProc:
    case N_InvRec:
    case N_SmplAsgn:
    case N_Sect:
    case N_Augop:
    case N_SmplAug: first = 2; break;
    case N_Invok: first = 1; break;
    // Stops before slot 1, the field name.
    case N_Field: last = 1; break;
    default: break;
  }
  if (t->kind == N_Augop || t->kind == N_SmplAug) last = 4;
  for (int i = first; i < last; i++) collect_sites(p, child(t, i), where);
}

// The legend of the creation sites that are not fixed: for every per-site
// type and for co-expressions, the node that each site stands for (or the
// procedure whose extra arguments it holds); then what the component
// stores of the sites (the elements of lists made there, ...) and the
// field stores hold, where they hold anything (main's argument list
// always holds strings).
void dump_legend(tarkc::context &ctx, const type_layout &l) {
  std::vector<std::vector<std::string>> where(support::NumTypes);
  for (int row = 0; row < support::NumTypes; row++) {
    // Rows of other types stay empty, so the size checks in collect_sites drop whatever is offered
    // for them.
    if (row != support::TypeCoexpr && !support::type_spec[row].per_site) continue;
    where[row].assign(static_cast<size_t>(l.types[row].count > 0 ? l.types[row].count : 0), "");
    if (!where[row].empty())
      where[row][0] = row == support::TypeCoexpr ? "main co-expression" : "anywhere";
  }
  // List sites 0, 1 and 2 have fixed meanings. The size checks are needed because the layout may
  // give the list group fewer sites.
  auto &lists = where[support::TypeList];
  if (lists.size() > 1) lists[1] = "main's arguments";
  if (lists.size() > 2) lists[2] = "transmitted values";
  for (proc_entry *p : reversed(ctx.sym.proc_lst)) {
    // A negative site means the procedure collects no extra arguments. Those lists are created by
    // the call itself, so there is no tree node for collect_sites to find.
    int s = varargs_site(p);
    if (s >= 0 && s < static_cast<int>(lists.size()))
      lists[s] = std::string("extra arguments of ") + p->name;
    collect_sites(p, child(p->tree, 1), where);
    collect_sites(p, child(p->tree, 2), where);
  }
  // The fixed sites (0 of every type, list sites 1 and 2) are left out.
  for (int row = 0; row < support::NumTypes; row++)
    for (size_t k = row == support::TypeList ? 3 : 1; k < where[row].size(); k++) {
      std::printf("site %s@%zu %s\n", support::type_spec[row].name, k,
                  where[row][k].empty() ? "(none)" : where[row][k].c_str());
      // Co-expression sites also have stores for the values passed in and produced. No procedure
      // is given to type_names, so local slots among them appear by number.
      if (row != support::TypeCoexpr) continue;
      if (const create_infer *c = create_info(static_cast<int>(k)))
        std::printf("  transmitted %s result %s\n",
                    type_names(ctx, l, nullptr, c->transmitted).c_str(),
                    type_names(ctx, l, nullptr, c->result).c_str());
    }
  // With inference off the component and field stores are not read, and the output ends with the
  // site names.
  if (!inference_state().on) return;
  // What the components of the values made at each site and the fields of
  // the records hold, where they hold anything.
  for (int c = 0; c < support::NumComps; c++)
    for (int k = 0; k < l.comps[c].count; k++) {
      if (c == support::CompLstElem && k == 1) continue;  // main's arguments: strings
      std::string n = type_names(ctx, l, nullptr, comp_store(c, k));
      if (n != "{}") std::printf("store %s@%d %s\n", support::comp_spec[c].name, k, n.c_str());
    }
  for (rec_entry *r : reversed(ctx.sym.rec_lst)) {
    // first is the number of fields in the records that precede r in rec_lst, the same numbering
    // type_names decodes. If a 2-field record is linked ahead of r, r's fields use stores 2, 3 and
    // so on. The outer loop prints in reverse link order, so first cannot simply be accumulated
    // across it.
    int first = 0;
    for (rec_entry *o = ctx.sym.rec_lst; o && o != r; o = o->next) first += o->nfields;
    std::vector<std::string> f;
    for (fldname *x = r->fields; x; x = x->next) f.push_back(x->name);
    std::reverse(f.begin(), f.end());
    for (size_t i = 0; i < f.size(); i++) {
      std::string n = type_names(ctx, l, nullptr, field_store(first + static_cast<int>(i)));
      if (n != "{}") std::printf("store field:%s.%s %s\n", r->name, f[i].c_str(), n.c_str());
    }
  }
}
bool show_code = false;
bool show_optimised = false;  // -O: the lists after opt_code

// ---- -C: code lists ----

// What C output will fix before the procedures are generated, given here in
// an order of the dump's own: globals numbered by name (those bound directly,
// F_SmplInv, take no slot), parameters and locals from 0 in declaration
// order, statics from 0 over the whole program; a procedure's first
// temporary follows its locals.
void number_variables(tarkc::context &ctx) {
  std::vector<gsym_entry *> globals;
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink) globals.push_back(g);
  std::sort(globals.begin(), globals.end(),
            [](gsym_entry *a, gsym_entry *b) { return std::strcmp(a->name, b->name) < 0; });
  int i = 0;
  // The index of -1 marks a global bound directly. It does not advance i, so the remaining globals
  // are numbered without gaps.
  for (gsym_entry *g : globals) g->index = (g->flags & F_SmplInv) ? -1 : i++;
  long statics = 0;
  for (proc_entry *p : reversed(ctx.sym.proc_lst)) {
    long k = 0;
    for (lsym_entry *a : reversed(p->args)) a->val.index = k++;
    // Parameters and locals are numbered separately because they live in different arrays,
    // glbl_argp and the frame's t.d. The statics counter is declared outside the loop and never
    // restarts.
    k = 0;
    for (lsym_entry *d : reversed(p->dynams)) d->val.index = k++;
    // With 3 locals, t.d[0] to t.d[2] are taken, so loc_text prints temporary 0 as t.d[3].
    p->tnd_loc = p->ndynam;
    for (lsym_entry *st : reversed(p->statics)) st->val.index = statics++;
  }
}

// Set by dump_proc_code for the procedure being printed and read by tnd_loc and frame_name. The
// text functions give wrong offsets or frame names if called before both are set.
proc_entry *dump_proc = nullptr;
code_block *own_block = nullptr;  // the procedure's own function
// Holds the lines frame_line makes for co-expression bodies until dump_proc_code prints them after
// the blocks of the procedure, then clears them.
std::vector<std::string> body_frames;

std::string num(long v) { return std::to_string(v); }

// The procedure's own function names its frame directly as r_f; code in other blocks reaches that
// frame through the pointer r_pfp.
const char *frame_name(const code_block *b) { return b == own_block ? "r_f" : "(*r_pfp)"; }

// A block is named by its present position in the first_block list, so B0 is the first. The number
// is counted anew on each call and can differ between -C and -O if optimisation changes the list.
// "B?" means the block is not in the list.
std::string block_name(const code_block *b) {
  int n = 0;
  for (code_block *x = first_block; x; x = x->next, n++)
    if (x == b) return "B" + num(n);
  return b ? "B?" : "(none)";
}

std::string label_name(const code_elem *l) { return "L" + num(l->label_serial); }

// A signal or jump target: a label, or one of the shared elements.
std::string target_name(const code_elem *t) {
  if (t == nullptr) return "(none)";
  // The kinds other than a label are shared signal elements that carry no serial number, so their
  // kind alone identifies them.
  switch (t->kind) {
    case cd_label: return label_name(t);
    case cd_resume: return "resume";
    case cd_continue: return "continue";
    case cd_fall_thru: return "fallthru";
    default: return "(kind " + num(t->kind) + ")";
  }
}

// The storage flag selects the array, and a variable with none of the three flags is a local in
// the frame. The name follows as a C comment because the index alone says little. An unresolved
// global prints index -1, the same as one bound directly.
std::string named_var(const lsym_entry *v, const code_block *b) {
  std::string s;
  if (v->flags & F_Global)
    s = "globals[" + num(v->val.global ? v->val.global->index : -1) + "]";
  else if (v->flags & F_Static)
    s = "statics[" + num(v->val.index) + "]";
  else if (v->flags & F_Argument)
    s = "glbl_argp[" + num(v->val.index) + "]";
  else
    s = std::string(frame_name(b)) + ".t.d[" + num(v->val.index) + "]";
  return s + " /* " + v->name + " */";
}

// Offset of the first temporary in t.d, zero while no procedure is being printed.
int tnd_loc() { return dump_proc ? dump_proc->tnd_loc : 0; }

std::string loc_text(const value_loc *l, const code_block *b) {
  if (l == nullptr) return "(none)";
  std::string s;
  // The text opened here must be closed by the matching access test after the switch. For acc_bptr
  // with a bstruct named X, the result is "(*(struct X **)&" + location + ".vword.bptr)"; without
  // a bstruct there is no parenthesis on either side.
  if (l->access == acc_bptr && l->bstruct) s += std::string("(*(struct ") + l->bstruct + " **)&";
  if (l->access == acc_addr) s += "(&";
  switch (l->kind) {
    case vl_named_var: s += named_var(l->u.var, b); break;
    case vl_tmp:
      s += std::string(frame_name(b)) + ".t.d[" + num(l->u.ival + tnd_loc()) + "]";
      break;
    case vl_itmp: s += std::string(frame_name(b)) + ".i" + num(l->u.ival); break;
    case vl_dtmp: s += std::string(frame_name(b)) + ".d" + num(l->u.ival); break;
    case vl_proc_result: s += b == own_block ? "(*r_rslt)" : "(*r_pfp->rslt)"; break;
    case vl_int_const: s += num(l->u.ival); break;
    case vl_c_var: s += l->u.cname; break;
    case vl_ignore: s += "trashcan"; break;
    default: s += "(location kind " + num(l->kind) + ")";
  }
  if (l->access == acc_sptr) s += ".vword.sptr";
  if (l->access == acc_bptr) s += l->bstruct ? ".vword.bptr)" : ".vword.bptr";
  if (l->access == acc_integr) s += ".vword.integr";
  if (l->access == acc_addr) s += ")";
  return s;
}

std::string text_of(const code_elem *t, const code_block *b) {
  if (t == nullptr) return "(none)";
  std::string s;
  // Operands end at ta_end or after nops, whichever comes first. A ta_text operand is expanded in
  // place by recursion.
  for (int i = 0; i < t->nops && t->ops[i].kind != ta_end; i++) {
    const text_operand &o = t->ops[i];
    switch (o.kind) {
      case ta_str: s += o.u.str ? o.u.str : ""; break;
      case ta_loc: s += loc_text(o.u.loc, b); break;
      case ta_int: s += num(o.u.ival); break;
      case ta_succ_cont: s += b == own_block ? "r_s_cont" : "r_pfp->succ_cont"; break;
      case ta_sbuf: s += std::string(frame_name(b)) + ".sbuf[" + num(o.u.ival) + "]"; break;
      case ta_cbuf: s += std::string("&(") + frame_name(b) + ".cbuf[" + num(o.u.ival) + "])"; break;
      case ta_text: s += text_of(o.u.text, b); break;
      default: s += "(operand kind " + num(o.kind) + ")";
    }
  }
  return s;
}

std::string lit_value(const lit_entry *l) {
  if (l == nullptr) return "(no literal)";
  switch (l->kind) {
    // An intval of -1 is the mark printed as "large"; the digits themselves come from the image in
    // either case.
    case F_IntLit: return "int " + std::string(l->image) + (l->intval == -1 ? " large" : "");
    case F_RealLit: return "real " + std::string(l->image);
    case F_StrLit: return "str \"" + std::string(l->image) + "\" length " + num(l->length);
    case F_CsetLit: return "cset '" + std::string(l->image) + "' length " + num(l->length);
  }
  return "(literal kind " + num(l->kind) + ")";
}

std::string elem_text(const code_elem *e, const code_block *b);

// An action or branch outside any list, on one line.
std::string action_text(const code_elem *e, const code_block *b) {
  // elem_text reads e->kind at once, so null actions have to be caught here.
  if (e == nullptr) return "(none)";
  return elem_text(e, b);
}

// Gives one line of text for an element. b is the block being printed, not necessarily the one
// that owns a label, and it decides how frame references are spelled.
std::string elem_text(const code_elem *e, const code_block *b) {
  switch (e->kind) {
    case cd_head: return "head";
    case cd_named_var:
      return "named_var " + loc_text(e->dest, b) + " = " +
             (e->var ? named_var(e->var, b) : "(none)");
    // A call without fname goes to a continuation, and its fail target is shown only in that form.
    // Signal cases are not part of this line; dump_block prints them beneath it.
    case cd_call: {
      std::string s = "call ";
      s += e->fname ? e->fname : "(continuation)";
      s += " cont " + (e->cont ? block_name(e->cont) : std::string("(none)"));
      s += " flags " + num(e->call_flags);
      if (e->args) s += " args " + text_of(e->args, b);
      if (!e->fname) s += " fail " + target_name(e->fail);
      return s;
    }
    case cd_ret_signal:
      return "ret_signal " + (e->sig ? target_name(e->sig->target) : std::string("(none)"));
    case cd_goto: return "goto " + target_name(e->target);
    case cd_label:
      // The owner is printed only when it is not the block being listed, which makes labels that
      // belong to another block stand out.
      return "label " + label_name(e) + " \"" + (e->comment ? e->comment : "") + "\" flags " +
             num(e->label_flags) + " refs " + num(e->refs) +
             (e->owner != b ? " owner " + block_name(e->owner) : std::string());
    case cd_literal: return "literal " + loc_text(e->dest, b) + " = " + lit_value(e->lit);
    case cd_resume: return "resume";
    case cd_continue: return "continue";
    case cd_fall_thru: return "fallthru";
    case cd_proc_fail: return "proc_fail";
    case cd_proc_return: return "proc_return";
    case cd_proc_suspend: return "proc_suspend";
    case cd_break: return "break";
    case cd_open_brace: return "{";
    case cd_close_brace: return "}";
    case cd_create:
      return "create " + loc_text(e->dest, b) + " body " +
             (e->body ? block_name(e->body) : std::string("(none)")) + " tend " +
             num(e->body_ntend) + " itmp " + num(e->body_nitmp);
    // The branch action goes back through elem_text, so an if whose action is another if still
    // comes out on one line.
    case cd_if: return "if (" + text_of(e->cond, b) + ") " + action_text(e->then, b);
    case cd_src_loc:
      return std::string("src_loc file ") + (e->file ? std::string("\"") + e->file + "\"" : "-") +
             " line " + (e->line ? num(e->line) : "-");
    case cd_text: return "text " + text_of(e, b);
  }
  // An element kind without a case shows its number, so a newly added kind is visible in the dump.
  return "(element kind " + num(e->kind) + ")";
}

void dump_block(const code_block *b) {
  std::printf("block %s frame %s flags %u calls %d\n", block_name(b).c_str(), b->frame_prefix,
              b->flags, b->call_count);
  for (const sig_use *u = b->sig_uses; u; u = u->next)
    std::printf("  uses %s %d\n", target_name(u->target).c_str(), u->count);
  // Starts after the embedded head element, which is a list anchor and not code.
  for (const code_elem *e = b->head.next; e; e = e->next) {
    std::printf("  %s\n", elem_text(e, b).c_str());
    if (e->kind == cd_call)
      for (const sig_case *c = e->cases; c; c = c->next)
        std::printf("    case %s: %s\n", target_name(c->signal).c_str(),
                    action_text(c->action, b).c_str());
  }
}

// Installed as the co-expression frame writer. The line is only stored here, since the blocks it
// belongs with have not been printed yet.
void frame_line(tarkc::context &, const char *prefix, int d, int i, int dbl, int sbuf, int cbuf) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "frame %s tend %d itmp %d dtmp %d sbuf %d cbuf %d", prefix, d, i,
                dbl, sbuf, cbuf);
  body_frames.push_back(buf);
}

void dump_proc_code(tarkc::context &ctx, proc_entry *p, int reachable) {
  dump_proc = p;
  // Must be set before any block is printed, because frame_name and loc_text compare blocks with
  // it to choose between r_f and r_pfp.
  own_block = first_block;
  if (!reachable) {
    std::printf("procedure %s prefix %s unreachable\n", p->name, p->prefix);
    std::fflush(stdout);
    return;
  }
  // Runs ahead of all printing for this procedure, so block numbers, label references and use
  // counts all describe the optimised lists.
  if (show_optimised) opt_code(ctx, first_block);
  std::printf("procedure %s prefix %s\n", p->name, p->prefix);
  for (code_block *b = first_block; b; b = b->next) dump_block(b);
  for (const std::string &f : body_frames) std::printf("%s\n", f.c_str());
  body_frames.clear();
  // The marks are read from the shared work areas, so this writer has to run while they still
  // describe the procedure just generated.
  std::printf("frame %s tend %d itmp %d dtmp %d sbuf %d cbuf %d\n", p->prefix,
              work_areas[WA_Tend].hwm, work_areas[WA_Itmp].hwm, work_areas[WA_Dtmp].hwm,
              work_areas[WA_Sbuf].hwm, work_areas[WA_Cbuf].hwm);
  std::fflush(stdout);
}

void dump_types(tarkc::context &ctx) {
  const type_layout &l = type_bits();
  for (proc_entry *p : reversed(ctx.sym.proc_lst)) {
    std::printf("procedure %s ret_flags %d reachable %d\n", p->name, p->ret_flags, p->reachable);
    // Inference details may be absent for a procedure; its tree is then still listed below.
    if (const proc_infer *pi = proc_info(p)) {
      std::printf("  result %s\n", type_names(ctx, l, p, pi->result).c_str());
      std::string e;
      // The store covers globals and statics first, then locals. Slots with no type bits are left
      // out, and the index printed is the position in the whole store.
      for (int i = 0; i < l.nglobals + l.nlocals; i++) {
        std::string n = type_names(ctx, l, p, pi->entry->slots[i]);
        if (n != "{}") e += " " + std::to_string(i) + "=" + n;
      }
      std::printf("  entry%s%s\n", e.c_str(), pi->resume_globals ? " (resumable)" : "");
      if (show_slot_tables) {
        std::string t;
        // Unused slots are null and skipped, so the numbers printed may have gaps.
        for (size_t i = 0; i < pi->slot_table.size(); i++)
          if (pi->slot_table[i])
            t += " " + std::to_string(i) + "=" + static_cast<lsym_entry *>(pi->slot_table[i])->name;
        std::printf("  slot table%s\n", t.c_str());
      }
    }
    dump_types_of(ctx, l, p, child(p->tree, 1), 1);
    dump_types_of(ctx, l, p, child(p->tree, 2), 1);
  }
  if (ast_node *root = root_call())
    std::printf("root call %s argument %s%s\n", type_names(ctx, l, nullptr, root->type).c_str(),
                type_names(ctx, l, nullptr, child(root, 2)->type).c_str(),
                root->rstore ? " S" : "");
  dump_legend(ctx, l);
  std::fflush(stdout);
}

void dump_all(tarkc::context &ctx) {
  // With -L nothing else is printed: the tables, trees and symbols below are all skipped.
  if (show_layout) {
    dump_layout(ctx);
    return;
  }
  if (show_tables) {
    dump_table("function", ctx.sym.bhash);
    dump_table("operator", ctx.sym.ohash);
    dump_table("keyword", ctx.sym.khash);
  }
  for (proc_entry *p : reversed(ctx.sym.proc_lst)) {
    std::printf("procedure %s prefix %s args %d locals %d statics %d create %d\n", p->name,
                p->prefix, p->nargs, p->ndynam, p->nstatics, p->has_create);
    if (after_preinfer) std::printf("  ret_flags %d\n", p->ret_flags);
    std::printf("  parameters:%s\n  locals:%s\n  statics:%s\n", lsym_list(p->args).c_str(),
                lsym_list(p->dynams).c_str(), lsym_list(p->statics).c_str());
    std::vector<lsym_entry *> ids;
    // Collects all identifiers the procedure mentions from its hash chains, which also reach names
    // not in the three lists above, and sorts them for stable output.
    for (lsym_entry *chain : p->lhash)
      for (lsym_entry *l = chain; l; l = l->blink) ids.push_back(l);
    std::sort(ids.begin(), ids.end(),
              [](lsym_entry *a, lsym_entry *b) { return std::strcmp(a->name, b->name) < 0; });
    for (lsym_entry *l : ids)
      std::printf("  identifier %s [%s]\n", l->name, flags_text(l->flags).c_str());
    dump(p->tree, 1);
  }
  std::vector<gsym_entry *> globals;
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink) globals.push_back(g);
  std::sort(globals.begin(), globals.end(),
            [](gsym_entry *a, gsym_entry *b) { return std::strcmp(a->name, b->name) < 0; });
  for (gsym_entry *g : globals) {
    std::string v;
    // val.builtin is read only under F_Builtin, because val holds something else for other kinds
    // of global.
    if (g->flags & F_Builtin) v = " " + op_name(g->val.builtin);
    std::printf("global %s [%s]%s\n", g->name, flags_text(g->flags).c_str(), v.c_str());
  }
  for (rec_entry *r : reversed(ctx.sym.rec_lst)) {
    std::vector<std::string> f;
    for (fldname *n = r->fields; n; n = n->next) f.push_back(n->name);
    std::reverse(f.begin(), f.end());
    std::string fs;
    for (auto &n : f) fs += " " + n;
    std::printf("record %s prefix %s number %d fields %d:%s\n", r->name, r->prefix, r->rec_num,
                r->nfields, fs.c_str());
  }
  std::vector<fld_entry *> fields;
  for (fld_entry *chain : ctx.sym.fhash)
    for (fld_entry *f = chain; f; f = f->blink) fields.push_back(f);
  std::sort(fields.begin(), fields.end(),
            [](fld_entry *a, fld_entry *b) { return std::strcmp(a->name, b->name) < 0; });
  for (fld_entry *f : fields) {
    // Lists the records that have a field of this name, with its index in each, as " rec:index".
    std::string s;
    for (fld_rec_pos *p = f->rlist; p; p = p->next)
      s += " " + std::string(p->rec->name) + ":" + std::to_string(p->index);
    std::printf("field %s%s\n", f->name, s.c_str());
  }
  // The names are matched to implicit_ops purely by position. If NumImplicit grows or its order
  // changes, this list must follow; a missing name would be a null pointer passed to printf.
  static const char *const slot_names[NumImplicit] = {"to", "to-by", "section", "subscript",
                                                      "list"};
  for (int i = 0; i < NumImplicit; i++)
    std::printf("implicit %s: %s\n", slot_names[i], op_name(ctx.sym.implicit_ops[i]).c_str());
  std::printf("max_args %d n_constructors %d large_ints %d type_infer %d\n", ctx.sym.max_args,
              ctx.front.n_constructors, ctx.sw.opt_large_ints, ctx.sw.opt_type_infer);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  args.push_back(argv[0]);
  // A writable array is used because the argument vector holds char pointers, and a string literal
  // cannot be converted to one.
  static char c_flag[] = "-c";
  args.push_back(c_flag);
  tool_settings tool;
  int first = 1;
  // Only leading options belong to this tool; the first one not recognised ends the loop and it
  // and the rest go to tarkc. So "-I -N 3 x" sets pass_limit to 3 and passes on "-c -T x". A -G or
  // -N with no value after it is also handed to tarkc.
  for (; first < argc; first++) {
    if (std::strcmp(argv[first], "-D") == 0)  // the database tables too
      show_tables = true;
    else if (std::strcmp(argv[first], "-P") == 0)  // after the pre-inference pass
      after_preinfer = true;
    else if (std::strcmp(argv[first], "-L") == 0)  // only the type-bit layout, after it
      after_preinfer = show_layout = true;
    else if (std::strcmp(argv[first], "-I") == 0)  // the node types, after inference
      show_types = true;
    else if (std::strcmp(argv[first], "-V") == 0)  // -I with each procedure's slot table
      show_types = show_slot_tables = true;
    else if (std::strcmp(argv[first], "-C") == 0)  // the code lists
      show_code = true;
    else if (std::strcmp(argv[first], "-O") == 0)  // the code lists after opt_code
      show_code = show_optimised = true;
    else if (std::strcmp(argv[first], "-G") == 0 && first + 1 < argc)  // the give-up limit
      tool.limits.change_limit = std::atol(argv[++first]);
    else if (std::strcmp(argv[first], "-N") == 0 && first + 1 < argc)  // at most this many passes
      tool.limits.pass_limit = std::atoi(argv[++first]);
    else
      break;
  }
  static char t_flag[] = "-T";  // -I: stop after inference, as tarkc -T does
  if (show_types) args.push_back(t_flag);
  for (int i = first; i < argc; i++) args.push_back(argv[i]);
  // Ends the vector with a null as argv does; the count given to tarkc_main is size() - 1 so that
  // it is not taken as an argument.
  args.push_back(nullptr);
  pass_hooks &hooks = tool.hooks;
  // One dump is chosen even if several options are given: code lists come before node types, and
  // those before the pre-inference dump.
  if (show_code) {
    // The numbering has to be done before procedures are generated and printed, because named_var
    // and loc_text read the indexes and tnd_loc it assigns.
    hooks.after_inference = number_variables;
    proc_code_writer = dump_proc_code;
    coexpr_frame_writer = frame_line;
  } else if (show_types)
    hooks.after_inference = dump_types;
  else if (after_preinfer)
    hooks.after_preinfer = dump_all;
  else
    hooks.after_binding = dump_all;
  return tarkc_main(static_cast<int>(args.size() - 1), args.data(), tool);
}
