// The layout of the type bits (see cinfer.h).
#include "compiler/cinfer.h"

#include <cstdlib>
#include <unordered_map>

#include "compiler/csym.h"
#include "compiler/cswitch.h"

namespace tarkc {

namespace {

type_layout L;
std::unordered_map<const gsym_entry *, int> gslots, pbits;
std::unordered_map<const lsym_entry *, int> sslots, lslots;
std::unordered_map<const proc_entry *, int> vsites;

int add_group(bit_group &g, int at, int count) {
  g.first = at;
  g.count = count;
  return at + count;
}

}  // namespace

const type_layout &layout_type_bits() {
  using namespace support;
  L = type_layout();
  gslots.clear();
  pbits.clear();
  sslots.clear();
  lslots.clear();
  vsites.clear();

  // The sites: site 0 of every per-site type and of co-expressions; list
  // site 1 (main's argument list); with inference on list site 2 (the
  // values transmitted to co-expressions) and the extra-argument lists.
  for (int t = 0; t < NumTypes; t++) L.sites[t] = type_spec[t].per_site ? 1 : 0;
  L.sites[TypeCoexpr] = 1;
  L.sites[TypeList] = 2;
  if (opt_type_infer) {
    L.sites[TypeList] = 3;
    for (proc_entry *p = proc_lst; p; p = p->next)
      if (p->nargs < 0) vsites[p] = L.sites[TypeList]++;
  }

  // Global slots and proc bits, in table order; a procedure's statics follow
  // its own slot.
  L.proc_bits.push_back(nullptr);
  for (gsym_entry *chain : ghash)
    for (gsym_entry *g = chain; g; g = g->blink) {
      if (!(g->flags & F_SmplInv)) {
        gslots[g] = L.nglobals++;
        if (g->flags & (F_Proc | F_Record | F_Builtin)) {
          pbits[g] = static_cast<int>(L.proc_bits.size());
          L.proc_bits.push_back(g);
        }
      }
      if ((g->flags & F_Proc) && g->val.proc)
        for (lsym_entry *s = g->val.proc->statics; s; s = s->next) sslots[s] = L.nglobals++;
    }

  // Local slots: parameters in declaration order, then the locals in the
  // order of the local list.
  for (proc_entry *p = proc_lst; p; p = p->next) {
    int nparams = std::abs(p->nargs), n = 0;
    for (lsym_entry *a = p->args; a; a = a->next) lslots[a] = nparams - 1 - n++;
    for (lsym_entry *d = p->dynams; d; d = d->next) lslots[d] = n++;
    if (n > L.nlocals) L.nlocals = n;
  }

  int nrecords = 0;
  for (rec_entry *r = rec_lst; r; r = r->next) {
    nrecords++;
    L.nfields += r->nfields;
  }

  // Value bits, variable-type bits, element bits, fields, globals, locals,
  // then the components that are no variables.
  int at = 0;
  for (int t = 0; t < NumTypes; t++) {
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
  L.field_start = at;
  at += L.nfields;
  L.global_start = at;
  at += L.nglobals;
  L.local_start = at;
  at += L.nlocals;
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

}  // namespace tarkc
