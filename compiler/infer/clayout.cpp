// The layout of the type bits (see clayout.h).
#include "compiler/infer/clayout.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "support/alloc.h"
#include "translator/ttoken.h"

namespace tarkc {

namespace {

// Numbers the creation sites, variable slots and type bits of a program and answers lookups in
// that numbering. layout_type_bits resets L and the maps below, has count_sites walk the procedure
// trees when inference is on, then places the groups of bits one after another from the counts.
// The slot, bit and site lookups further down read those maps, so they answer for the layout made
// last and need it made first. The state is shared by the whole process: a new layout replaces the
// old one behind references already handed out.
type_layout L;
std::unordered_map<const gsym_entry *, int> gslots, pbits;
// Statics are numbered among the globals (sslots counts with L.nglobals), while lslots starts
// again from 0 in each procedure.
std::unordered_map<const lsym_entry *, int> sslots, lslots;
std::unordered_map<const proc_entry *, int> vsites;
std::unordered_map<const rec_entry *, int> rfirst;  // a record's first field

// count_tree appends a node at the moment it takes a co-expression site, so a node's index here
// equals its sites[0]. The null put in first keeps the two in step, as the site counter starts at
// 1.
std::vector<ast_node *> creates;

// Answers the next free bit so that calls chain: at 10 with count 3 the group is [10, 13) and the
// answer 13. A count of 0 still sets first, unlike a group never placed, whose first stays -1.
int add_group(bit_group &g, int at, int count) {
  g.first = at;
  g.count = count;
  return at + count;
}

}  // namespace

const type_layout &layout_type_bits(context &ctx) {
  using namespace support;
  L = type_layout();
  gslots.clear();
  pbits.clear();
  sslots.clear();
  lslots.clear();
  vsites.clear();
  rfirst.clear();

  // The sites: site 0 of every per-site type and of co-expressions; list
  // site 1 (main's argument list); with inference on list site 2 (the
  // values transmitted to co-expressions) and the extra-argument lists.
  for (int t = 0; t < NumTypes; t++) L.sites[t] = type_spec[t].per_site ? 1 : 0;
  L.sites[TypeCoexpr] = 1;
  L.sites[TypeList] = 2;
  if (ctx.sw.opt_type_infer) {
    L.sites[TypeList] = 3;
    // Sites 0 to 2 are taken, so the first procedure with a negative nargs gets list site 3.
    for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next)
      if (p->nargs < 0) vsites[p] = L.sites[TypeList]++;
    // Goes on from the counts reached so far, so list sites of the trees follow the extra-argument
    // ones. It must come before the groups are placed, since their sizes are read from L.sites.
    count_sites(ctx, L.sites);
  }

  // Global slots and proc bits, in table order; a procedure's statics follow
  // its own slot.
  L.proc_bits.push_back(nullptr);
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink) {
      // pre_infer leaves F_SmplInv on globals used only as callees; they need no variable and no
      // proc bit. The flag has to be settled before this point, or slots and uses would disagree.
      if (!(g->flags & F_SmplInv)) {
        gslots[g] = L.nglobals++;
        if (g->flags & (F_Proc | F_Record | F_Builtin)) {
          pbits[g] = static_cast<int>(L.proc_bits.size());
          L.proc_bits.push_back(g);
        }
      }
      // Outside the test above: a procedure that has no slot itself still needs slots for its
      // statics.
      if ((g->flags & F_Proc) && g->val.proc)
        for (lsym_entry *s = g->val.proc->statics; s; s = s->next) sslots[s] = L.nglobals++;
    }

  // Local slots: parameters in declaration order, then the locals in the
  // order of the local list.
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    int nparams = std::abs(p->nargs), n = 0;
    // The list holds the last parameter first, so numbers count down: with 3 parameters the
    // entries get 2, 1, 0. n ends as the number of parameters, where the locals go on.
    for (lsym_entry *a = p->args; a; a = a->next) lslots[a] = nparams - 1 - n++;
    for (lsym_entry *d = p->dynams; d; d = d->next) lslots[d] = n++;
    // Procedures share one range of local bits, so the largest need counts, not the sum: needs of
    // 3 and 5 give 5.
    if (n > L.nlocals) L.nlocals = n;
  }

  int nrecords = 0;
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) {
    nrecords++;
    rfirst[r] = L.nfields;
    L.nfields += r->nfields;
  }

  // Value bits, variable-type bits, element bits, fields, globals, locals,
  // then the components that are no variables.
  int at = 0;
  for (int t = 0; t < NumTypes; t++) {
    // Variable types wait for the loop after value_bits, so that a single comparison with
    // value_bits tells values from variables.
    if (type_spec[t].var_kind != 0) continue;
    int count = 1;
    if (t == TypeRecord)
      count = nrecords;
    else if (t == TypeProc)
      count = static_cast<int>(L.proc_bits.size());
    else if (t == TypeCoexpr || type_spec[t].per_site)
      count = L.sites[t];
    at = add_group(L.types[t], at, count);
  }
  L.value_bits = at;
  for (int t = 0; t < NumTypes; t++)
    if (type_spec[t].var_kind == 2 || type_spec[t].var_kind == 3)
      at = add_group(L.types[t], at, type_spec[t].per_site ? L.sites[t] : 1);
  for (int c = 0; c < NumComps; c++)
    if (comp_spec[c].is_var) at = add_group(L.comps[c], at, L.sites[comp_spec[c].aggr_type]);
  // With no fields, globals or locals the three starts coincide and the ranges are empty; the
  // offsets stay valid.
  L.field_start = at;
  at += L.nfields;
  L.global_start = at;
  at += L.nglobals;
  L.local_start = at;
  at += L.nlocals;
  // Components that are no variables go past this limit, so code that stops at full_bits does not
  // take them for possible types of an expression.
  L.full_bits = at;
  for (int c = 0; c < NumComps; c++)
    if (!comp_spec[c].is_var) at = add_group(L.comps[c], at, L.sites[comp_spec[c].aggr_type]);
  L.nbits = at;

  L.string_bit = L.types[TypeString].first;
  L.integer_bit = L.types[TypeInteger].first;
  L.real_bit = L.types[TypeReal].first;
  L.cset_bit = L.types[TypeCset].first;
  L.null_bit = L.types[TypeNull].first;
  return L;
}

// The binary ":=" of the augmented forms of activation and scanning.
rtdb::impl_record *assign_op(context &ctx) {
  // Symbols are compared as pointers, which works because both sides are interned strings. The
  // parameter count tells the binary operator from another of the same symbol.
  for (rtdb::impl_record *o = ctx.sym.ohash[rtdb::impl_bucket(intern(":="))]; o; o = o->next)
    if (o->op_symbol == intern(":=") && o->nparams == 2) return o;
  return nullptr;
}

// Accepts exactly one character before ":=": "?:=" passes, ":=" fails because "=" is left after
// the first character. The test of text[0] keeps text + 1 inside the string.
bool augmented(const ast_node *tok) {
  if (tok == nullptr || tok->kind != N_Op) return false;
  const char *text = op_text(static_cast<int>(tok->u[0].ival));
  return text && text[0] && std::strcmp(text + 1, ":=") == 0;
}

const type_layout &current_type_layout() { return L; }

void layout_query_bits(context &ctx, const type_layout &lay, bool infer_on, tq_bits *b) {
  b->string_bit = lay.string_bit;
  b->integer_bit = lay.integer_bit;
  b->real_bit = lay.real_bit;
  b->cset_bit = lay.cset_bit;
  b->null_bit = lay.null_bit;
  b->value_bits = lay.value_bits;
  const bit_group &le = lay.comps[support::CompLstElem], &tv = lay.comps[support::CompTblVal];
  // Without a group for list elements (first is -1) both bounds fall back to field_start, which
  // makes the element range empty.
  b->elem_start = le.first >= 0 ? le.first : lay.field_start;
  b->tbl_val_start = le.first >= 0 ? le.first + le.count : b->elem_start;
  // Keeps table values out of the element range when their group starts earlier than the bound
  // worked out so far.
  if (tv.first >= 0 && tv.first < b->tbl_val_start) b->tbl_val_start = tv.first;
  b->field_start = lay.field_start;
  b->full_bits = lay.full_bits;
  b->infer_on = infer_on;
  b->large_ints = ctx.sw.opt_large_ints != 0;
}

// The serial is both the bit number in the made masks and the index into a node's sites array, so
// il_sites and give_sites must count rows the same way.
int site_serial(int type_row) {
  int serial = 0;
  for (int t = 0; t < support::NumTypes; t++) {
    if (!support::type_spec[t].per_site) continue;
    if (t == type_row) return serial;
    serial++;
  }
  return -1;
}

namespace {

[[noreturn]] void unknown_info() { compiler_error("unknown info in data base"); }

// The per-site types that a description makes with new, as bits by serial.
void il_sites(context &ctx, const rtdb::il_node *n, unsigned *made) {
  using namespace rtdb;
  // Follows the last subtree by looping and recurses for the others, so a long statement chain
  // does not deepen the stack.
  while (n) {
    const il_operand *u = n->u;
    switch (n->kind) {
      case IlIf1: n = u[1].node; continue;
      case IlIf2:
        il_sites(ctx, u[1].node, made);
        n = u[2].node;
        continue;
      case IlTcase1:
      case IlTcase2: {
        // Arms take three slots from slot 2 on (code count, codes, tree), so the tree of arm 1 is
        // in slot 7. IlTcase2 adds a default in the last slot.
        int arms = u[1].n;
        for (int i = 0; i < arms; i++) il_sites(ctx, u[4 + 3 * i].node, made);
        if (n->kind == IlTcase2) il_sites(ctx, u[n->nslots - 1].node, made);
        return;
      }
      case IlLcase: {
        int arms = u[0].n;
        for (int i = 0; i < arms; i++) il_sites(ctx, u[2 + 2 * i].node, made);
        il_sites(ctx, u[n->nslots - 1].node, made);
        return;
      }
      case IlLst:
      case IlAbstr:
      case IlTpAsgn:
      case IlUnion:
      case IlInter:
      case IlGuard:
        il_sites(ctx, u[0].node, made);
        n = u[1].node;
        continue;
      case IlVartyp:
      case IlStore:
      case IlCompnt: n = u[0].node; continue;
      case IlNew: {
        int serial = site_serial(u[0].n);
        // Setting a bit twice changes nothing, which is why a description with two new lists still
        // takes one list site for the node.
        if (serial >= 0) *made |= 1u << serial;
        for (int i = 0; i < u[1].n; i++) il_sites(ctx, u[2 + i].node, made);
        return;
      }
      case IlAcase:
        il_sites(ctx, u[2].node, made);
        // The large-integer arm counts only when that option is on; otherwise its sites would be
        // numbered for code that is not chosen.
        if (ctx.sw.opt_large_ints) il_sites(ctx, u[3].node, made);
        n = u[4].node;
        continue;
      case IlErr1:
      case IlErr2:
      case IlConst:
      case IlVar:
      case IlSubscr:
      case IlBlock:
      case IlCall:
      case IlIcnTyp: return;
      default: unknown_info();  // a condition, or no kind of a description
    }
  }
}

void op_sites(context &ctx, const rtdb::impl_record *op, unsigned *made) {
  if (op) il_sites(ctx, op->inline_tree, made);
}

// With made 5 (serials 0 and 2) and counters at 4 and 1 for those rows, sites becomes 4, -1, 1, -1
// and so on, and both counters advance. With made 0 the node's sites pointer is left as it was.
void give_sites(ast_node *t, unsigned made, int *sites) {
  if (made == 0) return;
  t->sites = static_cast<int *>(support::alloc(sizeof(int) * NumSiteTypes));
  int serial = 0;
  for (int row = 0; row < support::NumTypes; row++) {
    if (!support::type_spec[row].per_site) continue;
    t->sites[serial] = (made & (1u << serial)) ? sites[row]++ : -1;
    serial++;
  }
}

[[noreturn]] void bad_kind(const ast_node *t) {
  std::fflush(stdout);
  std::fprintf(stderr, "compiler error: node type %d unknown\n", t->kind);
  std::exit(1);
}

// Pre-order: the node, then its children in slot order.
void count_tree(context &ctx, ast_node *root, int *sites) {
  std::vector<ast_node *> work{root};
  while (!work.empty()) {
    ast_node *t = work.back();
    work.pop_back();
    if (t == nullptr) continue;
    int first = 0, last = t->nslots;
    unsigned made = 0;
    switch (t->kind) {
      case N_Cset:
      case N_Empty:
      case N_Id:
      case N_Int:
      case N_Real:
      case N_Str:
      case N_Next:
      case N_Op:
      case N_Res: continue;
      case N_Create:
        t->sites = static_cast<int *>(support::alloc(sizeof(int)));
        // Taken before the body is walked, so an outer create has a lower site than one nested in
        // it.
        t->sites[0] = sites[support::TypeCoexpr]++;
        creates.push_back(t);
        break;
      case N_InvOp:
        op_sites(ctx, t->u[1].op, &made);
        first = 2;
        break;
      case N_Augop:
      case N_Sect:
        // Both operations add to one mask, so a type made by the operator and by the assignment
        // shares a single site.
        op_sites(ctx, t->u[0].op, &made);
        op_sites(ctx, t->u[1].op, &made);
        first = 2;
        break;
      case N_SmplAug:
        // Slot 0 is not read as an operation here: bind_augop has overwritten it with the use
        // flag.
        op_sites(ctx, t->u[1].op, &made);
        first = 2;
        break;
      case N_Scan:
        if (augmented(child(t, 0))) op_sites(ctx, assign_op(ctx), &made);
        break;
      case N_InvProc:
      case N_InvRec:
      case N_SmplAsgn: first = 2; break;
      case N_Invok: first = 1; break;
      case N_Field: last = 1; break;
      case N_Activat:
      case N_Alt:
      case N_Apply:
      case N_Bar:
      case N_Break:
      case N_Case:
      case N_Ccls:
      case N_Clist:
      case N_If:
      case N_Limit:
      case N_Loop:
      case N_Not:
      case N_Ret:
      case N_Slist: break;
      default: bad_kind(t);
    }
    if (t->kind != N_Create) give_sites(t, made, sites);
    if (t->kind == N_Augop || t->kind == N_SmplAug) last = 4;
    // Pushed in reverse so that the first child is popped first; the order decides the site
    // numbers.
    for (int i = last; i-- > first;) work.push_back(child(t, i));
  }
}

}  // namespace

void count_sites(context &ctx, int *sites) {
  creates.clear();
  creates.push_back(nullptr);
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    count_tree(ctx, child(p->tree, 1), sites);
    count_tree(ctx, child(p->tree, 2), sites);
  }
}

const std::vector<ast_node *> &create_sites() { return creates; }

int global_slot(const gsym_entry *g) {
  auto it = gslots.find(g);
  return it == gslots.end() ? -1 : it->second;
}

int static_slot(const lsym_entry *l) {
  auto it = sslots.find(l);
  return it == sslots.end() ? -1 : it->second;
}

int local_slot(const lsym_entry *l) {
  auto it = lslots.find(l);
  return it == lslots.end() ? -1 : it->second;
}

int proc_bit(const gsym_entry *g) {
  auto it = pbits.find(g);
  return it == pbits.end() ? -1 : it->second;
}

int varargs_site(const proc_entry *p) {
  auto it = vsites.find(p);
  return it == vsites.end() ? -1 : it->second;
}

// Indexing adds a 0 entry for a record that is not in the map, so this lookup can change rfirst.
int record_first_field(const rec_entry *r) { return rfirst[r]; }

const std::unordered_map<const gsym_entry *, int> &global_slots() { return gslots; }

}  // namespace tarkc
