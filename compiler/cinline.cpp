// The in-line decision. An invocation of a run-time operation is expanded in
// line when its in-line description, specialised to the argument types that
// inference found for the invocation, needs at most one decision at run
// time. The walk here follows only the parts of the description that can
// run with those types, adds up that complexity, counts how the code uses
// each symbol (which decides how gen_invoke passes the arguments) and
// counts the returns and suspensions (which decide how the expansion
// delivers its results).
#include "compiler/cinline.h"

#include "compiler/cdiag.h"
#include "compiler/cinfer.h"
#include "compiler/cswitch.h"
#include "compiler/ctree.h"
#include "compiler/tvquery.h"
#include "rtgen/db/dbformat.h"

namespace tarkc {

namespace {

using rtdb::il_code;
using rtdb::il_elem;
using rtdb::il_node;

// Outcomes of a condition or conversion.
constexpr int CanSucceed = 1, CanFail = 2;

// The state of one decision.
struct decision {
  int complexity = 0;
  int nret = 0;
  int nsusp = 0;
  bool abstr_effect = false;
  int ntyped = 0;  // the typed entries: the invocation's argument-type slots
  param_entry *entries = nullptr;
  int nvar = 0;
};
decision D;

[[noreturn]] void unknown_info() { compiler_error("unknown info in data base"); }

// The symbol a variable operand (a variable or an element of the variadic
// parameter) names.
int var_symbol(const il_node *v) { return v->u[0].n; }
// Whether the variable has an argument-type slot.
bool typed(const il_node *v) { return v->kind == rtdb::IlVar && var_symbol(v) >= 0 && var_symbol(v) < D.ntyped; }
void add_ref(const il_node *v) {
  if (typed(v)) D.entries[var_symbol(v)].refs++;
}
void add_asgn(const il_node *v) {
  if (typed(v)) D.entries[var_symbol(v)].asgns++;
}

void scan_code_uses(const il_code *code);

// A return or suspension: a descriptor that is exactly one symbol counts as
// a reference that only delivers the result; anything else is scanned.
void scan_ret_value(const il_elem *e) {
  const il_code *c = e->code[0];
  if (e->n == rtdb::TypDesc && c && c->nelems == 1 && c->elems[0].kind == rtdb::IcVarRef &&
      c->elems[0].n >= 0) {
    param_entry &p = D.entries[c->elems[0].n];
    p.refs++;
    p.rslt_refs++;
    return;
  }
  for (const il_code *k : e->code) scan_code_uses(k);
}

void scan_code_uses(const il_code *code) {
  if (code == nullptr) return;
  for (int i = 0; i < code->nelems; i++) {
    const il_elem &e = code->elems[i];
    switch (e.kind) {
      case rtdb::IcVarRef:
        if (e.n != rtdb::ResultLoc) D.entries[e.n].refs++;
        break;
      case rtdb::IcVarMod:
        if (e.n != rtdb::ResultLoc) D.entries[e.n].asgns++;
        break;
      case rtdb::IcRet:
        D.nret++;
        scan_ret_value(&e);
        break;
      case rtdb::IcSusp:
        D.nsusp++;
        scan_ret_value(&e);
        break;
      case rtdb::IcCGoto: scan_code_uses(e.code[0]); break;
      default: break;
    }
  }
}

// One use of v by a conversion without destination: C types whose value is
// taken (C_integer, C_double, exact C_integer) read v; the others convert v
// in place.
void conv_use(int type, const il_node *v) {
  if (type == rtdb::TypCInt || type == rtdb::TypCDbl || type == rtdb::TypECInt)
    add_ref(v);
  else
    add_asgn(v);
}

// The outcome of converting v to the type code a, with a default code and a
// destination code (either may be none), counting v's uses.
int il_conv(int a, const il_node *v, const il_code *deflt, const il_code *dest) {
  scan_code_uses(deflt);
  scan_code_uses(dest);
  int k = 0;
  int f = arg_cnv_check(a, typed(v) ? var_symbol(v) : D.ntyped, deflt != nullptr, &k);
  bool hasdest = dest != nullptr;
  if ((k & CnvDefault) && (f & CanSucceed)) {
    if (k != CnvDefault) {
      if (hasdest)
        add_ref(v);
      else
        conv_use(a, v);
    } else if (!hasdest) {
      add_asgn(v);  // certainly null: the default is assigned
    }
  } else if ((f & CanSucceed) && k == CnvAlready) {
    if (!hasdest && !(f & CanFail)) {
      // nothing to test or convert
    } else {
      add_ref(v);
    }
  } else if (f & CanSucceed) {
    if (hasdest)
      add_ref(v);
    else
      conv_use(a, v);
  }
  return f;
}

int il_cond(const il_node *n) {
  switch (n->kind) {
    case rtdb::IlAnd: {
      int a = il_cond(n->u[0].node);
      if (!(a & CanSucceed)) return a;
      return il_cond(n->u[1].node) | (a & CanFail);
    }
    case rtdb::IlCnv1: return il_conv(n->u[0].n, n->u[1].node, nullptr, nullptr);
    case rtdb::IlCnv2: return il_conv(n->u[0].n, n->u[1].node, nullptr, n->u[2].code);
    case rtdb::IlDef1: return il_conv(n->u[0].n, n->u[1].node, n->u[2].code, nullptr);
    case rtdb::IlDef2: return il_conv(n->u[0].n, n->u[1].node, n->u[2].code, n->u[3].code);
    case rtdb::IlIs: {
      const il_node *v = n->u[1].node;
      int o = arg_is_type(n->u[0].n, typed(v) ? var_symbol(v) : D.ntyped);
      if (o == (CanSucceed | CanFail)) add_ref(v);
      return o;
    }
    default: unknown_info();
  }
}

int cond_outcome(const il_node *n) {
  if (n->kind == rtdb::IlBang) {
    int c = il_cond(n->u[0].node);
    if (!(c & CanSucceed)) return (c & CanFail) ? CanSucceed : 0;
    if (!(c & CanFail)) return CanFail;
    D.complexity++;
    return CanSucceed | CanFail;
  }
  int o = il_cond(n);
  if (o == (CanSucceed | CanFail)) D.complexity++;
  return o;
}

// Which arms of an arith_case may run: the integer arm, the real arm; the
// operands are converted in place to the one form left, and each conversion
// that can fail is one more decision.
void acase_choose(const il_node *x, const il_node *y, bool *int_arm, bool *real_arm) {
  bool i = false, r = false;
  arith_case_check(typed(x) ? var_symbol(x) : D.ntyped, typed(y) ? var_symbol(y) : D.ntyped, &i, &r);
  *int_arm = i;
  *real_arm = r;
  if (i && (r || opt_large_ints)) {
    D.complexity += 2;
    return;
  }
  int target = i ? rtdb::TypCInt : rtdb::TypCDbl;
  for (const il_node *v : {x, y})
    if (il_conv(target, v, nullptr, nullptr) & CanFail) {
      D.complexity++;
      add_ref(v);
    }
}

void il_arm_noop(const il_node *, void *) {}

// The one arm (or the one test between two arms) a type case reduces to.
tcase_choice il_typecase_single(const il_node *n, bool has_default) {
  tcase_choice c;
  int deflt = il_typecase_select(n, il_arm_noop, nullptr, &c);
  if (deflt >= 0) {
    if (c.plain_arm) {
      c.count = 3;
      D.complexity = 2;
    } else if (has_default) {
      c.plain_arm = n->u[n->nslots - 1].node;
    }
  } else if (c.plain_arm == nullptr && c.test_arm) {
    c.plain_arm = c.test_arm;
    c.test_arm = nullptr;
  }
  if (c.count > 2)
    D.complexity = 2;
  else if (c.test_arm)
    D.complexity++;
  return c;
}

int scan_inline_body(const il_node *t);

int scan_tcase(const il_node *n, bool has_default) {
  tcase_choice c = il_typecase_single(n, has_default);
  int res = c.plain_arm == nullptr ? 1 : 0;
  if (c.test_arm) {
    res |= scan_inline_body(c.test_arm);
    add_ref(n->u[0].node);
  }
  if (c.plain_arm) res |= scan_inline_body(c.plain_arm);
  return res;
}

int scan_inline_body(const il_node *t) {
  if (t == nullptr) return 1;
  switch (t->kind) {
    case rtdb::IlIf1: {
      int o = cond_outcome(t->u[0].node);
      if (o & CanSucceed) {
        int then = scan_inline_body(t->u[1].node);
        return (o & CanFail) ? 1 : then;
      }
      return (o & CanFail) ? 1 : 0;
    }
    case rtdb::IlIf2: {
      int o = cond_outcome(t->u[0].node);
      int res = 0;
      if (o & CanSucceed) res |= scan_inline_body(t->u[1].node);
      if (o & CanFail) res |= scan_inline_body(t->u[2].node);
      return res;
    }
    case rtdb::IlTcase1: return scan_tcase(t, false);
    case rtdb::IlTcase2: return scan_tcase(t, true);
    case rtdb::IlLcase: {
      int narms = t->u[0].n;
      const il_node *arm = t->u[t->nslots - 1].node;  // the default
      for (int i = 0; i < narms; i++)
        if (t->u[1 + 2 * i].n == D.nvar) {
          arm = t->u[2 + 2 * i].node;
          break;
        }
      return scan_inline_body(arm);
    }
    case rtdb::IlErr1: return 0;
    case rtdb::IlErr2: add_ref(t->u[1].node); return 0;
    case rtdb::IlLst:
      if (!scan_inline_body(t->u[0].node)) return 0;
      return scan_inline_body(t->u[1].node);
    case rtdb::IlConst: return 1;
    case rtdb::IlAbstr:
      if (t->u[0].node) D.abstr_effect = true;
      return 1;
    case rtdb::IlBlock:
      scan_code_uses(t->u[3].code);
      return t->u[0].n;
    case rtdb::IlCall: {
      if (t->u[2].n & rtdb::RetSuspend) D.nsusp = 2;
      int n = t->u[6].n;
      for (int i = 0; i < 2 * n; i++) scan_code_uses(t->u[7 + i].code);
      return (t->u[2].n & rtdb::RetFallThru) ? 1 : 0;
    }
    case rtdb::IlAcase: {
      bool i = false, r = false;
      acase_choose(t->u[0].node, t->u[1].node, &i, &r);
      int res = 0;
      if (i) res |= scan_inline_body(t->u[2].node);
      if (r) res |= scan_inline_body(t->u[4].node);
      return res;
    }
    default: unknown_info();
  }
}

// The number of arguments of an invocation node.
int nargs_of(const ast_node *n) { return n->kind == N_InvOp ? static_cast<int>(n->u[0].ival) : 2; }

}  // namespace

int can_inline(rtdb::impl_record *op, ast_node *parent, ast_node *node, param_entry *entries, int nvar,
               int *delivery) {
  D = decision{};
  D.entries = entries;
  D.nvar = nvar;
  if (node->args) {
    D.ntyped = node->args->n;
    tq_set_args(node->args->slots, node->args->n);
  } else {
    tq_set_args(nullptr, 0);
  }
  scan_inline_body(op->inline_tree);
  if (op->impl_kind != 'K') {
    if (n_constructors > 0 || !args_typed(node) || op->nparams < nargs_of(node)) return 0;
    if (parent && parent->kind == N_InvOp) {
      if (!args_typed(parent) || parent->u[1].op->nparams < nargs_of(parent)) return 0;
    } else if (op->result_used && parent && (parent->kind == N_Loop || parent->kind == N_SmplAug)) {
      return 0;
    }
  }
  if (D.complexity > 1) return 0;
  *delivery = D.nsusp == 0 ? 3 : (D.nsusp == 1 && D.nret == 0) ? 2 : 1;
  for (int i = 0; i < D.ntyped; i++)
    if (entries[i].asgns == 0 && node->inner_life == node && !D.abstr_effect) entries[i].in_place = 1;
  return 1;
}

}  // namespace tarkc
