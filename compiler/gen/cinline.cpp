// The in-line decision. An invocation of a run-time operation is expanded in
// line when its in-line description, specialised to the argument types that
// inference found for the invocation, needs at most one decision at run
// time. The walk here follows only the parts of the description that can
// run with those types, adds up that complexity, counts how the code uses
// each symbol (which decides how gen_invoke passes the arguments) and
// counts the returns and suspensions (which decide how the expansion
// delivers its results).
#include "compiler/gen/cinline.h"
#include "compiler/driver/ccontext.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/ccode.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "rtgen/db/dbformat.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

using rtdb::il_code;
using rtdb::il_elem;
using rtdb::il_node;

// Outcomes of a condition or conversion.
constexpr int CanSucceed = 1, CanFail = 2;

[[noreturn]] void unknown_info() { compiler_error("unknown info in data base"); }

// The symbol a variable operand (a variable or an element of the variadic
// parameter) names.
int var_symbol(const il_node *v) { return v->u[0].n; }
// Whether the variable has an argument-type slot.
bool typed(context &ctx, const il_node *v) {
  return v->kind == rtdb::IlVar && var_symbol(v) >= 0 && var_symbol(v) < ctx.gen.D.ntyped;
}
void add_ref(context &ctx, const il_node *v) {
  if (typed(ctx, v)) ctx.gen.D.entries[var_symbol(v)].refs++;
}
void add_asgn(context &ctx, const il_node *v) {
  if (typed(ctx, v)) ctx.gen.D.entries[var_symbol(v)].asgns++;
}

void scan_code_uses(context &ctx, const il_code *code);

// A return or suspension: a descriptor that is exactly one symbol counts as
// a reference that only delivers the result; anything else is scanned.
void scan_ret_value(context &ctx, const il_elem *e) {
  const il_code *c = e->code[0];
  if (e->n == rtdb::TypDesc && c && c->nelems == 1 && c->elems[0].kind == rtdb::IcVarRef &&
      c->elems[0].n >= 0) {
    param_entry &p = ctx.gen.D.entries[c->elems[0].n];
    p.refs++;
    p.rslt_refs++;
    return;
  }
  for (const il_code *k : e->code) scan_code_uses(ctx, k);
}

void scan_code_uses(context &ctx, const il_code *code) {
  if (code == nullptr) return;
  for (int i = 0; i < code->nelems; i++) {
    const il_elem &e = code->elems[i];
    switch (e.kind) {
      case rtdb::IcVarRef:
        if (e.n != rtdb::ResultLoc) ctx.gen.D.entries[e.n].refs++;
        break;
      case rtdb::IcVarMod:
        if (e.n != rtdb::ResultLoc) ctx.gen.D.entries[e.n].asgns++;
        break;
      case rtdb::IcRet:
        ctx.gen.D.nret++;
        scan_ret_value(ctx, &e);
        break;
      case rtdb::IcSusp:
        ctx.gen.D.nsusp++;
        scan_ret_value(ctx, &e);
        break;
      case rtdb::IcCGoto: scan_code_uses(ctx, e.code[0]); break;
      default: break;
    }
  }
}

// ---- The C text of conditions and conversions (for the expansion) ----

using ops_t = std::vector<text_operand>;

value_loc *loc_with_access(const value_loc *loc, int access) {
  value_loc *l = static_cast<value_loc *>(support::tcalloc(1, sizeof(value_loc)));
  *l = *loc;
  l->access = access;
  return l;
}

// The current location of a symbol (the result location for -1).
value_loc *sym_loc(context &ctx, int sym) {
  if (sym == rtdb::ResultLoc) return ctx.gen.X.rslt;
  if (sym < 0 || sym >= ctx.gen.X.nentries || ctx.gen.D.entries[sym].loc == nullptr)
    compiler_error("in-line code names a symbol that has no location");
  return ctx.gen.D.entries[sym].loc;
}

// A variable operand: its location, or the location of the variadic
// parameter's first temporary subscripted by the element number.
text_operand var_operand(context &ctx, const il_node *v) {
  if (v->kind == rtdb::IlVar) return T_loc(sym_loc(ctx, var_symbol(v)));
  if (v->kind == rtdb::IlSubscr)
    return T_text(
        make_text({T_loc(sym_loc(ctx, v->u[0].n)), T_str("["), T_int(v->u[1].n), T_str("]")}));
  unknown_info();
}

// An element of C code in expression form; deref: whether a variable
// reference with the "d" flag takes the symbol's descriptor.
text_operand expr_operand(context &ctx, const il_elem &e, bool deref) {
  switch (e.kind) {
    case rtdb::IcVarRef:
    case rtdb::IcVarMod: {
      value_loc *l = sym_loc(ctx, e.n);
      return T_loc(deref && e.flag ? loc_with_access(l, acc_desc) : l);
    }
    case rtdb::IcTendRef: return T_loc(tmp_loc(ctx.gen.X.block_tend + e.n));
    case rtdb::IcStrBuf: return T_buf(ta_sbuf, alloc_sbuf(ctx, 1, ctx.gen.X.life));
    case rtdb::IcCsetBuf: return T_buf(ta_cbuf, alloc_cbuf(ctx, 1, ctx.gen.X.life));
    case rtdb::IcText: return T_str(e.text);
    default: unknown_info();
  }
}

// Expression code into one operand: nothing for empty code, the element
// itself for one, a text of its elements for several.
void il_expr_slots(context &ctx, const il_code *c, ops_t &ops) {
  if (c == nullptr || c->nelems == 0) return;
  if (c->nelems == 1) {
    ops.push_back(expr_operand(ctx, c->elems[0], true));
    return;
  }
  ops_t sub;
  for (int i = 0; i < c->nelems; i++) sub.push_back(expr_operand(ctx, c->elems[i], true));
  ops.push_back(T_text(make_text(sub)));
}
text_operand expr_of(context &ctx, const il_code *c) {
  ops_t o;
  il_expr_slots(ctx, c, o);
  return o.empty() ? T_str("") : o[0];
}

const char *cap_name(int row) {
  if (row < 0 || row >= support::NumTypes) unknown_info();
  return support::type_spec[row].cap_name;
}

// The type test of v for the type code t.
code_elem *gen_type_test(context &ctx, const il_node *v, int t) {
  text_operand V = var_operand(ctx, v);
  if (t == support::TypeInteger && ctx.sw.opt_large_ints)
    return make_text(
        {T_str("(("), V, T_str(").dword == D_Integer || ("), V, T_str(").dword == D_Lrgint)")});
  if (t == support::TypeInteger || t == rtdb::TypCInt)
    return make_text({T_str("(("), V, T_str(").dword == D_Integer)")});
  if (t == rtdb::TypVariable)
    return make_text({T_str("((("), V, T_str(").dword & D_Var) == D_Var)")});
  if (t == support::TypeString) return make_text({T_str("(!(("), V, T_str(").dword & F_Nqual))")});
  return make_text({T_str("(("), V, T_str(").dword == D_"), T_str(cap_name(t)), T_str(")")});
}

// The destination of a conversion: the destination code, or in place the
// variable's integer or double temporary (kept in its entry) or the
// variable itself. *after: the variable's location once converted in place.
text_operand conv_dest(context &ctx, int a, const il_node *v, const il_code *dest,
                       value_loc **after) {
  *after = nullptr;
  if (dest) {
    if (a == rtdb::TypCStr && dest->nelems == 1 && dest->elems[0].kind == rtdb::IcVarMod &&
        dest->elems[0].n >= 0) {
      value_loc *l = sym_loc(ctx, dest->elems[0].n);
      if (l->access != acc_desc) return T_loc(loc_with_access(l, acc_desc));
    }
    return expr_of(ctx, dest);
  }
  if (v->kind == rtdb::IlVar && (a == rtdb::TypCInt || a == rtdb::TypECInt || a == rtdb::TypCDbl)) {
    param_entry &p = ctx.gen.D.entries[var_symbol(v)];
    int &slot = p.cache[a == rtdb::TypCDbl ? 1 : 0];
    if (slot < 0)
      slot = a == rtdb::TypCDbl ? alloc_dtmp(ctx, ctx.gen.X.life) : alloc_itmp(ctx, ctx.gen.X.life);
    *after = a == rtdb::TypCDbl ? loc_dtmp(slot) : loc_itmp(slot);
    return T_loc(*after);
  }
  if (a == rtdb::TypCInt || a == rtdb::TypECInt)
    return T_loc(loc_itmp(alloc_itmp(ctx, ctx.gen.X.life)));
  if (a == rtdb::TypCDbl) return T_loc(loc_dtmp(alloc_dtmp(ctx, ctx.gen.X.life)));
  if (v->kind == rtdb::IlVar && a == rtdb::TypCStr)
    *after = loc_with_access(sym_loc(ctx, var_symbol(v)), acc_sptr);
  return var_operand(ctx, v);
}

// Converting the variable in place moves it to its destination.
void moved(context &ctx, const il_node *v, value_loc *after) {
  if (after && v->kind == rtdb::IlVar) ctx.gen.D.entries[var_symbol(v)].loc = after;
}

// A run-time conversion of v to the type code a, with or without default.
code_elem *gen_conv(context &ctx, int a, const il_node *v, const il_code *deflt,
                    const il_code *dest) {
  text_operand V = var_operand(ctx, v);
  value_loc *after;
  text_operand Dd = conv_dest(ctx, a, v, dest, &after);
  code_elem *t;
  if (a == rtdb::TypCDbl && deflt == nullptr && v->kind == rtdb::IlVar && typed(ctx, v) &&
      arg_is_type(ctx, support::TypeReal, var_symbol(v)) == CanSucceed) {
    t = make_text({T_str("(GetReal(&("), V, T_str("), "), Dd, T_str("), 1)")});
  } else if (a == rtdb::TypCDbl && deflt == nullptr && !ctx.sw.opt_large_ints &&
             v->kind == rtdb::IlVar && typed(ctx, v) &&
             arg_is_type(ctx, support::TypeInteger, var_symbol(v)) == CanSucceed) {
    t = make_text({T_str("("), Dd, T_str(" = IntVal( "), V, T_str("), 1)")});
  } else {
    // name, the buffer it takes, whether V and F go by address
    const char *cnv, *def;
    int buf = 0;
    bool v_paren_first = false, f_addr = false;
    switch (a) {
      case support::TypeString: cnv = "cnv_str(", def = "def_str(", f_addr = true; break;
      case support::TypeCset: cnv = "cnv_cset(", def = "def_cset(", f_addr = true; break;
      case support::TypeInteger: cnv = "cnv_int(", def = "def_int("; break;
      case support::TypeReal: cnv = "cnv_real(", def = "def_real("; break;
      case rtdb::TypCInt: cnv = "CnvCInt(", def = "DefCInt("; break;
      case rtdb::TypCDbl: cnv = "CnvCDbl(", def = "DefCDbl("; break;
      case rtdb::TypCStr: cnv = "cnv_c_str(", def = "def_c_str("; break;
      case rtdb::TypEInt: cnv = "CnvEInt(", def = "def_eint("; break;
      case rtdb::TypECInt: cnv = "CnvECInt(", def = "def_ec_int("; break;
      case rtdb::TypTmpStr:
        cnv = "cnv_tstr(", def = "def_tstr(", buf = ta_sbuf, v_paren_first = true, f_addr = true;
        break;
      case rtdb::TypTmpCset:
        cnv = "cnv_tcset(", def = "def_tcset(", buf = ta_cbuf, f_addr = true;
        break;
      default: unknown_info();
    }
    ops_t o = {T_str(deflt ? def : cnv)};
    if (buf) {
      o.push_back(T_buf(buf, buf == ta_sbuf ? alloc_sbuf(ctx, 1, ctx.gen.X.life)
                                            : alloc_cbuf(ctx, 1, ctx.gen.X.life)));
      o.push_back(T_str(", "));
    }
    o.insert(o.end(), {T_str(v_paren_first ? "(&" : "&("), V, T_str("), ")});
    if (deflt) {
      if (f_addr)
        o.insert(o.end(), {T_str("&("), expr_of(ctx, deflt), T_str("), ")});
      else
        o.insert(o.end(), {expr_of(ctx, deflt), T_str(", ")});
    }
    o.insert(o.end(), {T_str("&("), Dd, T_str("))")});
    t = make_text(o);
  }
  moved(ctx, v, after);
  return t;
}

// The default assigned to v, which is certainly null.
code_elem *gen_conv_value(context &ctx, int a, const il_node *v, const il_code *deflt,
                          const il_code *dest) {
  value_loc *after;
  text_operand Dd = conv_dest(ctx, a, v, dest, &after);
  text_operand F = expr_of(ctx, deflt);
  code_elem *t;
  switch (a) {
    case rtdb::TypCInt:
    case rtdb::TypECInt:
    case rtdb::TypCDbl:
    case support::TypeString:
    case rtdb::TypTmpStr: t = make_text({T_str("("), Dd, T_str(" = "), F, T_str(", 1)")}); break;
    case rtdb::TypCStr:
      t = make_text({T_str("(AsgnCStr("), Dd, T_str(", "), F, T_str("), 1)")});
      break;
    case support::TypeCset:
    case rtdb::TypTmpCset:
      t = make_text({T_str("(BlkLoc("), Dd, T_str(") = (union block *)&"), F, T_str(", "), Dd,
                     T_str(".dword = D_Cset, 1)")});
      break;
    case support::TypeInteger:
    case rtdb::TypEInt:
      t = make_text({T_str("(IntVal("), Dd, T_str(") = "), F, T_str(", "), Dd,
                     T_str(".dword = D_Integer, 1)")});
      break;
    case support::TypeReal:
      t = make_text({T_str("((("), Dd, T_str(").vword.realval = (double)("), F, T_str(")) , ("), Dd,
                     T_str(".dword = D_Real, 1))")});
      break;
    default: unknown_info();
  }
  moved(ctx, v, after);
  return t;
}

value_loc *int_const_loc(int v);

bool integer_word(int a) { return a == rtdb::TypCInt || a == rtdb::TypECInt; }

// The entries of the expansion being written whose argument is an integer
// literal (of C int range) that the code does not assign: their integer
// word is the literal itself, which lets the C compiler fold it (i % 7
// needs no division instruction). Zero stays in its descriptor: C compilers
// warn of a division by a constant zero even where it cannot run.

// From now on v is used through its integer word.
void use_integer_word(context &ctx, const il_node *v) {
  if (v->kind != rtdb::IlVar) return;
  param_entry &e = ctx.gen.D.entries[var_symbol(v)];
  for (const auto &[p, value] : ctx.gen.literal_args)
    if (p == &e) {
      e.loc = int_const_loc(value);
      return;
    }
  e.loc = loc_with_access(sym_loc(ctx, var_symbol(v)), acc_integr);
}

// One use of v by a conversion without destination: C types whose value is
// taken (C_integer, C_double, exact C_integer) read v; the others convert v
// in place.
void conv_use(context &ctx, int type, const il_node *v) {
  if (type == rtdb::TypCInt || type == rtdb::TypCDbl || type == rtdb::TypECInt)
    add_ref(ctx, v);
  else
    add_asgn(ctx, v);
}

// The outcome of converting v to the type code a, with a default code and a
// destination code (either may be none), counting v's uses; with out, the C
// of the conversion (none when nothing need be done).
int il_conv(context &ctx, int a, const il_node *v, const il_code *deflt, const il_code *dest,
            code_elem **out) {
  scan_code_uses(ctx, deflt);
  scan_code_uses(ctx, dest);
  if (out) *out = nullptr;
  int k = 0;
  int f =
      arg_cnv_check(ctx, a, typed(ctx, v) ? var_symbol(v) : ctx.gen.D.ntyped, deflt != nullptr, &k);
  bool hasdest = dest != nullptr;
  if ((k & CnvDefault) && (f & CanSucceed)) {
    if (k != CnvDefault) {
      if (hasdest)
        add_ref(ctx, v);
      else
        conv_use(ctx, a, v);
      if (out) *out = gen_conv(ctx, a, v, deflt, dest);
    } else {
      if (!hasdest) add_asgn(ctx, v);  // certainly null: the default is assigned
      if (out) *out = gen_conv_value(ctx, a, v, deflt, dest);
    }
  } else if ((f & CanSucceed) && k == CnvAlready) {
    // v is certainly of the target type already.
    if (!hasdest && (f & CanFail)) {
      add_ref(ctx, v);
      if (out) {
        int t = integer_word(a)                              ? rtdb::TypCInt
                : a == rtdb::TypTmpCset                      ? support::TypeCset
                : a == rtdb::TypTmpStr || a == rtdb::TypCStr ? support::TypeString
                : a == rtdb::TypEInt                         ? support::TypeInteger
                : a == rtdb::TypCDbl                         ? support::TypeReal
                                                             : a;
        *out = gen_type_test(ctx, v, t);
        if (integer_word(a)) use_integer_word(ctx, v);
      }
    } else if (!hasdest) {
      if (out && integer_word(a)) use_integer_word(ctx, v);
    } else if (!(f & CanFail)) {
      add_ref(ctx, v);
      if (out) {
        value_loc *l = v->kind == rtdb::IlVar ? sym_loc(ctx, var_symbol(v)) : nullptr;
        text_operand L =
            l && integer_word(a) ? T_loc(loc_with_access(l, acc_integr)) : var_operand(ctx, v);
        value_loc *after;
        text_operand Dd = conv_dest(ctx, a, v, dest, &after);
        *out = make_text({T_str("("), Dd, T_str(" = "), L, T_str(", 1)")});
      }
    } else {
      add_ref(ctx, v);
      if (out) *out = gen_conv(ctx, a, v, nullptr, dest);
    }
  } else if (f & CanSucceed) {
    if (hasdest)
      add_ref(ctx, v);
    else
      conv_use(ctx, a, v);
    if (out) *out = gen_conv(ctx, a, v, nullptr, dest);
  }
  return f;
}

// The outcome of a condition; with out, the C to test at run time (none
// when nothing need be tested).
int il_cond(context &ctx, const il_node *n, code_elem **out) {
  if (out) *out = nullptr;
  switch (n->kind) {
    case rtdb::IlAnd: {
      code_elem *ta = nullptr, *tb = nullptr;
      int a = il_cond(ctx, n->u[0].node, out ? &ta : nullptr);
      if (!(a & CanSucceed)) {
        if (out) *out = ta;
        return a;
      }
      int b = il_cond(ctx, n->u[1].node, out ? &tb : nullptr);
      if (out && (b & CanSucceed))
        *out = ta && tb ? make_text({T_text(ta), T_str(" && "), T_text(tb)}) : ta ? ta : tb;
      return b | (a & CanFail);
    }
    case rtdb::IlCnv1: return il_conv(ctx, n->u[0].n, n->u[1].node, nullptr, nullptr, out);
    case rtdb::IlCnv2: return il_conv(ctx, n->u[0].n, n->u[1].node, nullptr, n->u[2].code, out);
    case rtdb::IlDef1: return il_conv(ctx, n->u[0].n, n->u[1].node, n->u[2].code, nullptr, out);
    case rtdb::IlDef2:
      return il_conv(ctx, n->u[0].n, n->u[1].node, n->u[2].code, n->u[3].code, out);
    case rtdb::IlIs: {
      const il_node *v = n->u[1].node;
      int o = arg_is_type(ctx, n->u[0].n, typed(ctx, v) ? var_symbol(v) : ctx.gen.D.ntyped);
      if (o == (CanSucceed | CanFail)) {
        add_ref(ctx, v);
        if (out) *out = gen_type_test(ctx, v, n->u[0].n);
      }
      return o;
    }
    default: unknown_info();
  }
}

int cond_outcome(context &ctx, const il_node *n) {
  if (n->kind == rtdb::IlBang) {
    int c = il_cond(ctx, n->u[0].node, nullptr);
    if (!(c & CanSucceed)) return (c & CanFail) ? CanSucceed : 0;
    if (!(c & CanFail)) return CanFail;
    ctx.gen.D.complexity++;
    return CanSucceed | CanFail;
  }
  int o = il_cond(ctx, n, nullptr);
  if (o == (CanSucceed | CanFail)) ctx.gen.D.complexity++;
  return o;
}

// Which arms of an arith_case may run: the integer arm, the real arm; the
// operands are converted in place to the one form left, and each conversion
// that can fail is one more decision. With texts, the conversions' C and
// whether each needs a check.
void acase_choose(context &ctx, const il_node *x, const il_node *y, bool *int_arm, bool *real_arm,
                  code_elem **texts = nullptr, bool *checks = nullptr) {
  bool i = false, r = false;
  arith_case_check(ctx, typed(ctx, x) ? var_symbol(x) : ctx.gen.D.ntyped,
                   typed(ctx, y) ? var_symbol(y) : ctx.gen.D.ntyped, &i, &r);
  *int_arm = i;
  *real_arm = r;
  if (i && (r || ctx.sw.opt_large_ints)) {
    ctx.gen.D.complexity += 2;
    return;
  }
  int target = i ? rtdb::TypCInt : rtdb::TypCDbl;
  int k = 0;
  for (const il_node *v : {x, y}) {
    bool check =
        (il_conv(ctx, target, v, nullptr, nullptr, texts ? &texts[k] : nullptr) & CanFail) != 0;
    if (check) {
      ctx.gen.D.complexity++;
      add_ref(ctx, v);
    }
    if (checks) checks[k] = check;
    k++;
  }
}

void il_arm_noop(const il_node *, void *) {}

// The one arm (or the one test between two arms) a type case reduces to.
tcase_choice il_typecase_single(context &ctx, const il_node *n, bool has_default) {
  tcase_choice c;
  int deflt = il_typecase_select(ctx, n, il_arm_noop, nullptr, &c);
  if (deflt >= 0) {
    if (c.plain_arm) {
      c.count = 3;
      ctx.gen.D.complexity = 2;
    } else if (has_default) {
      c.plain_arm = n->u[n->nslots - 1].node;
    }
  } else if (c.plain_arm == nullptr && c.test_arm) {
    c.plain_arm = c.test_arm;
    c.test_arm = nullptr;
  }
  if (c.count > 2)
    ctx.gen.D.complexity = 2;
  else if (c.test_arm)
    ctx.gen.D.complexity++;
  return c;
}

int scan_inline_body(context &ctx, const il_node *t);

int scan_tcase(context &ctx, const il_node *n, bool has_default) {
  tcase_choice c = il_typecase_single(ctx, n, has_default);
  int res = c.plain_arm == nullptr ? 1 : 0;
  if (c.test_arm) {
    res |= scan_inline_body(ctx, c.test_arm);
    add_ref(ctx, n->u[0].node);
  }
  if (c.plain_arm) res |= scan_inline_body(ctx, c.plain_arm);
  return res;
}

int scan_inline_body(context &ctx, const il_node *t) {
  if (t == nullptr) return 1;
  switch (t->kind) {
    case rtdb::IlIf1: {
      int o = cond_outcome(ctx, t->u[0].node);
      if (o & CanSucceed) {
        int then = scan_inline_body(ctx, t->u[1].node);
        return (o & CanFail) ? 1 : then;
      }
      return (o & CanFail) ? 1 : 0;
    }
    case rtdb::IlIf2: {
      int o = cond_outcome(ctx, t->u[0].node);
      int res = 0;
      if (o & CanSucceed) res |= scan_inline_body(ctx, t->u[1].node);
      if (o & CanFail) res |= scan_inline_body(ctx, t->u[2].node);
      return res;
    }
    case rtdb::IlTcase1: return scan_tcase(ctx, t, false);
    case rtdb::IlTcase2: return scan_tcase(ctx, t, true);
    case rtdb::IlLcase: {
      int narms = t->u[0].n;
      const il_node *arm = t->u[t->nslots - 1].node;  // the default
      for (int i = 0; i < narms; i++)
        if (t->u[1 + 2 * i].n == ctx.gen.D.nvar) {
          arm = t->u[2 + 2 * i].node;
          break;
        }
      return scan_inline_body(ctx, arm);
    }
    case rtdb::IlErr1: return 0;
    case rtdb::IlErr2: add_ref(ctx, t->u[1].node); return 0;
    case rtdb::IlLst:
      if (!scan_inline_body(ctx, t->u[0].node)) return 0;
      return scan_inline_body(ctx, t->u[1].node);
    case rtdb::IlConst: return 1;
    case rtdb::IlAbstr:
      if (t->u[0].node) ctx.gen.D.abstr_effect = true;
      return 1;
    case rtdb::IlBlock: scan_code_uses(ctx, t->u[3].code); return t->u[0].n;
    case rtdb::IlCall: {
      if (t->u[2].n & rtdb::RetSuspend) ctx.gen.D.nsusp = 2;
      int n = t->u[6].n;
      for (int i = 0; i < 2 * n; i++) scan_code_uses(ctx, t->u[7 + i].code);
      return (t->u[2].n & rtdb::RetFallThru) ? 1 : 0;
    }
    case rtdb::IlAcase: {
      bool i = false, r = false;
      acase_choose(ctx, t->u[0].node, t->u[1].node, &i, &r);
      int res = 0;
      if (i) res |= scan_inline_body(ctx, t->u[2].node);
      if (r) res |= scan_inline_body(ctx, t->u[4].node);
      return res;
    }
    default: unknown_info();
  }
}

// ---- The expansion ----

int gen_inline(context &ctx, const il_node *t);

code_elem *il_label(context &ctx, const char *word) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s: %s", word, ctx.gen.X.op->impl_name);
  return new_label(ctx, intern(buf), 0);
}

// Locations of every entry: saved, restored, cleared after a path that
// cannot continue, and merged where two paths join (an entry without a
// location takes the other path's).
std::vector<value_loc *> save_var_locs(context &ctx) {
  std::vector<value_loc *> v(static_cast<size_t>(ctx.gen.X.nentries));
  for (int i = 0; i < ctx.gen.X.nentries; i++) v[static_cast<size_t>(i)] = ctx.gen.D.entries[i].loc;
  return v;
}
void restore_var_locs(context &ctx, const std::vector<value_loc *> &v) {
  for (int i = 0; i < ctx.gen.X.nentries; i++) ctx.gen.D.entries[i].loc = v[static_cast<size_t>(i)];
}
void clear_var_locs(context &ctx) {
  for (int i = 0; i < ctx.gen.X.nentries; i++) ctx.gen.D.entries[i].loc = nullptr;
}
void merge_var_locs(context &ctx, const std::vector<value_loc *> &other) {
  for (int i = 0; i < ctx.gen.X.nentries; i++)
    if (ctx.gen.D.entries[i].loc == nullptr)
      ctx.gen.D.entries[i].loc = other[static_cast<size_t>(i)];
}

void jump_to_failure(context &ctx) { add_jump(ctx, ctx.code.on_failure); }

// The assignment of a returned or suspended value to R.
void gen_inline_result(context &ctx, const il_elem &e) {
  value_loc *R = ctx.gen.X.rslt;
  if (R == &ctx.code.ignore_loc || R->kind == vl_ignore) return;
  text_operand c1 = expr_of(ctx, e.code[0]), c2 = expr_of(ctx, e.code[1]),
               c3 = expr_of(ctx, e.code[2]);
  text_operand r = T_loc(R);
  auto unknown_rlt = [] { compiler_error("unknown RLT return in data base"); };
  switch (e.n) {
    case rtdb::TypRsltLoc: return;
    case rtdb::TypStructVar:
      add_text(ctx, {r, T_str(".vword.descptr = (dptr)"), c2, T_str(";")});
      add_text(ctx, {r, T_str(".dword = D_Var + ((word *)"), c1, T_str(" - (word *)"), r,
                     T_str(".vword.descptr);")});
      return;
    case rtdb::TypNamedVar:
      add_text(ctx, {r, T_str(".vword.descptr = "), c1, T_str(";")});
      add_text(ctx, {r, T_str(".dword = D_Var;")});
      return;
    case rtdb::TypDesc: add_text(ctx, {r, T_str(" = "), c1, T_str(";")}); return;
    case rtdb::TypCStr:
      add_text(ctx, {T_str("AsgnCStr("), r, T_str(", "), c1, T_str(");")});
      return;
    case rtdb::TypCDbl:
      add_text(ctx, {r, T_str(".vword.realval = (double)("), c1, T_str(");")});
      add_text(ctx, {r, T_str(".dword = D_Real;")});
      return;
    case rtdb::TypCInt:
      add_text(ctx, {r, T_str(".vword.integr = "), c1, T_str(";")});
      add_text(ctx, {r, T_str(".dword = D_Integer;")});
      return;
    default: break;
  }
  if (e.n < 0 || e.n >= support::NumTypes) unknown_rlt();
  int form = support::type_spec[e.n].ret_form;
  static const char *const words[] = {nullptr, ".vword.bptr = (union block *)",
                                      ".vword.descptr = (dptr)", ".vword.sptr = (char *)",
                                      ".vword.integr = (word)"};
  if (form >= 1 && form <= 4) {
    add_text(ctx, {r, T_str(words[form]), c1, T_str(";")});
    add_text(ctx, {r, T_str(".dword = D_"), T_str(cap_name(e.n)), T_str(";")});
  } else if (form == 5 && e.n == support::TypeString) {
    add_text(ctx, {r, T_str(".vword.sptr = "), c2, T_str(";")});
    add_text(ctx, {r, T_str(".dword = "), c1, T_str(";")});
  } else if (form == 5 && e.n == support::TypeTvsubs) {
    add_text(ctx, {T_str("SubStr(&"), r, T_str(", "), c1, T_str(", "), c3, T_str(", "), c2,
                   T_str(");")});
    code_elem *got = new_label(ctx, "got allocation", 0);
    add_if_jump(ctx, make_text({T_str("("), r, T_str(").vword.bptr != NULL")}), got);
    add_text(ctx, {T_str("err_msg(307, NULL);")});
    if (ctx.sw.opt_err_conv) jump_to_failure(ctx);
    cd_add(ctx, got);
  } else {
    unknown_rlt();
  }
}

bool expression_kind(int k) {
  return k == rtdb::IcVarRef || k == rtdb::IcVarMod || k == rtdb::IcTendRef ||
         k == rtdb::IcStrBuf || k == rtdb::IcCsetBuf || k == rtdb::IcText;
}

// A block's or a declaration's C code in statement form.
void gen_il_code(context &ctx, const il_code *c) {
  if (c == nullptr) return;
  int top = -1;
  for (int i = 0; i < c->nelems; i++) {
    const il_elem &e = c->elems[i];
    if ((e.kind == rtdb::IcGoto || e.kind == rtdb::IcCGoto || e.kind == rtdb::IcLbl) && e.n > top)
      top = e.n;
  }
  std::vector<code_elem *> labels(static_cast<size_t>(top + 1), nullptr);
  auto label = [&labels, &ctx](int n) {
    if (n < 0) unknown_info();
    code_elem *&l = labels[static_cast<size_t>(n)];
    if (!l) l = il_label(ctx, "within");
    return l;
  };
  for (int i = 0; i < c->nelems;) {
    const il_elem &e = c->elems[i];
    if (expression_kind(e.kind)) {
      ops_t ops;
      for (; i < c->nelems && expression_kind(c->elems[i].kind); i++)
        ops.push_back(expr_operand(ctx, c->elems[i], false));
      add_text(ctx, ops);
      continue;
    }
    switch (e.kind) {
      case rtdb::IcRet:
        gen_inline_result(ctx, e);
        if (*ctx.gen.X.end_cell) cd_add(ctx, new_goto(*ctx.gen.X.end_cell));
        break;
      case rtdb::IcSusp: {
        gen_inline_result(ctx, e);
        if (!ctx.gen.X.succ) *ctx.gen.X.end_cell = ctx.code.cur_block->cursor;
        code_elem *l = il_label(ctx, "end suspend");
        cd_add(ctx, l);
        if (ctx.gen.X.succ) {
          ctx.code.cur_block->cursor = l->prev;
          code_elem *saved = ctx.code.on_failure;
          ctx.code.on_failure = l;
          call_cont(ctx, ctx.gen.X.succ);
          ctx.code.on_failure = saved;
          ctx.code.cur_block->cursor = l;
        } else {
          *ctx.gen.X.fail_cell = l;
        }
        break;
      }
      case rtdb::IcFail: jump_to_failure(ctx); break;
      case rtdb::IcEFail:
        if (ctx.sw.opt_err_conv) jump_to_failure(ctx);
        break;
      case rtdb::IcGoto: cd_add(ctx, new_goto(label(e.n))); break;
      case rtdb::IcCGoto:
        if (e.code[0])
          add_if_jump(ctx, make_text({expr_of(ctx, e.code[0])}), label(e.n));
        else
          cd_add(ctx, new_goto(label(e.n)));
        break;
      case rtdb::IcLbl: cd_add(ctx, label(e.n)); break;
      case rtdb::IcLBrace: cd_add(ctx, new_elem(cd_open_brace)); break;
      case rtdb::IcRBrace: cd_add(ctx, new_elem(cd_close_brace)); break;
      default: unknown_info();
    }
    i++;
  }
}

// if (c) goto then; E; goto end if; then: T; end if:
int gen_if_then_else(context &ctx, code_elem *c, const il_node *T, const il_node *E,
                     const std::vector<value_loc *> &saved) {
  code_elem *then = il_label(ctx, "then"), *endif = il_label(ctx, "end if");
  add_if_jump(ctx, c, then);
  code_elem *at = ctx.code.cur_block->cursor;
  cd_add(ctx, then);
  int rt = gen_inline(ctx, T);
  cd_add(ctx, endif);
  std::vector<value_loc *> after_t = save_var_locs(ctx);
  restore_var_locs(ctx, saved);
  ctx.code.cur_block->cursor = at;
  int re = gen_inline(ctx, E);
  add_jump(ctx, endif);
  ctx.code.cur_block->cursor = endif;
  merge_var_locs(ctx, after_t);
  return rt | re;
}

int gen_tcase(context &ctx, const il_node *n, bool has_default) {
  tcase_choice c = il_typecase_single(ctx, n, has_default);
  if (!c.test_arm) return c.plain_arm ? gen_inline(ctx, c.plain_arm) : 1;
  return gen_if_then_else(ctx, gen_type_test(ctx, n->u[0].node, c.test_type), c.test_arm,
                          c.plain_arm, save_var_locs(ctx));
}

// The text of a declaration, as written.
std::string plain_text(const il_code *c) {
  std::string s;
  if (c)
    for (int i = 0; i < c->nelems; i++)
      if (c->elems[i].kind == rtdb::IcText && c->elems[i].text) s += c->elems[i].text;
  return s;
}

// The symbol whose address a body argument passes ("&(x)" of a descriptor
// parameter), or -1.
int addressed_symbol(const il_code *decl, const il_code *val) {
  if (plain_text(decl).rfind("dptr ", 0) != 0 || val == nullptr || val->nelems != 3) return -1;
  const il_elem *e = val->elems;
  bool var = e[1].kind == rtdb::IcVarRef || e[1].kind == rtdb::IcVarMod;
  if (e[0].kind != rtdb::IcText || !e[0].text || std::strcmp(e[0].text, "&(") != 0 || !var ||
      e[1].flag || e[2].kind != rtdb::IcText || !e[2].text || std::strcmp(e[2].text, ")") != 0)
    return -1;
  return e[1].n;
}

// A kit operation without in-line code whose routine cannot suspend and
// takes its n <= 4 arguments dereferenced (rt/gen/rsources.py writes its
// description "NAME - the routine of the kit's direct entry RECORD"): its
// in-line description is its abstract clause and this call of its body,
// which only hands x1..xn to the kit's direct entry. *record: the routine
// record's C name; *syms: the symbol each body argument passes.
// A variadic one takes its arguments as a variable part only; its body
// passes the part's first descriptor and count, and *syms is empty.
bool direct_frame_call(const rtdb::impl_record *op, const il_node *t, std::string *record,
                       std::vector<int> *syms, bool *variadic) {
  int kind = t->u[1].n, flags = t->u[2].n, n = t->u[6].n;
  const il_node *tree = op->inline_tree;
  bool whole = tree && tree->kind == rtdb::IlLst && tree->u[0].node &&
               tree->u[0].node->kind == rtdb::IlAbstr && tree->u[1].node == t;
  *variadic = op->nparams == 1 && op->param_flags[0] == (rtdb::ParamDeref | rtdb::ParamVarArgs);
  if (!whole || kind != 's' || !t->u[3].n || t->u[4].n || t->u[5].n || n > 4 ||
      n != (*variadic ? 2 : op->nparams) || (flags & (rtdb::RetSuspend | rtdb::RetFallThru)) ||
      !op->description)
    return false;
  const char *group = op->impl_kind == 'F' ? "fn" : op->impl_kind == 'O' ? "op" : "kw";
  *record = std::string("kit_rt_") + group + "_" + op->impl_name;
  std::string mark =
      std::string(" - the routine of the kit's direct entry ") + (record->c_str() + 7);
  std::string desc = op->description;
  if (!desc.empty() && desc.back() == '"') desc.pop_back();
  if (desc.size() < mark.size() || desc.compare(desc.size() - mark.size(), mark.size(), mark) != 0)
    return false;
  syms->clear();
  if (*variadic) {
    // "dptr x1" the part's first descriptor (symbol 0), "int n" its count.
    bool first = false, count = false;
    for (int i = 0; i < 2; i++) {
      const il_code *val = t->u[8 + 2 * i].code;
      std::string decl = plain_text(t->u[7 + 2 * i].code);
      if (!val || val->nelems != 1 || val->elems[0].kind != rtdb::IcVarRef) return false;
      first = first || (decl.rfind("dptr ", 0) == 0 && val->elems[0].n == 0);
      count = count || (decl.rfind("int ", 0) == 0 && val->elems[0].n == 1);
    }
    return first && count;
  }
  for (int i = 0; i < op->nparams; i++)
    if (op->param_flags[i] != rtdb::ParamDeref) return false;
  std::vector<bool> seen(static_cast<size_t>(n), false);
  for (int i = 0; i < n; i++) {
    int s = addressed_symbol(t->u[7 + 2 * i].code, t->u[8 + 2 * i].code);
    if (s < 0 || s >= n || seen[static_cast<size_t>(s)]) return false;
    seen[static_cast<size_t>(s)] = true;
    syms->push_back(s);
  }
  return true;
}

// The mode of an entry that ready_entries made ready in a direct entry's
// frame (lay_direct_frame).
constexpr int InDirectFrame = 5;

// The call of a direct entry's operation: its result slot and arguments,
// in the routine's order, as fresh consecutive slots of the tended frame,
// on which kit_runN runs the routine; the result is copied out when the
// call succeeds. The arguments are there already when ready_entries put
// them there, else they are copied.
// A variadic one gets the variable part laid out after the result slot by
// pass_varargs, and its count.
void gen_frame_call(context &ctx, const il_node *t, const std::string &record,
                    const std::vector<int> &syms, bool variadic) {
  int n = variadic ? 0 : static_cast<int>(syms.size()), flags = t->u[2].n;
  bool laid = variadic ? ctx.gen.D.entries[0].mode == InDirectFrame : n > 0;
  for (int s : syms) laid = laid && ctx.gen.D.entries[s].mode == InDirectFrame;
  int frame;
  if (laid) {
    frame = sym_loc(ctx, 0)->u.ival - 1;
  } else {
    std::vector<tend_life> lives(static_cast<size_t>(n + 1), tend_life{1, ctx.gen.X.life});
    frame = alloc_tend(ctx, n + 1, lives.data());
    add_text(ctx, {T_loc(tmp_loc(frame)), T_str(" = nulldesc;")});
    for (int s : syms) add_copy(ctx, tmp_loc(frame + 1 + s), sym_loc(ctx, s));
  }
  std::string entry = variadic ? "kit_runv" : "kit_run" + std::to_string(n);
  ops_t args = {T_str("&"), T_loc(tmp_loc(frame)), T_str(", &"), T_str(intern(record.c_str()))};
  if (variadic) args.insert(args.begin(), {T_int(ctx.gen.D.nvar), T_str(", ")});
  code_elem *argt = make_text(args);
  // Success goes on at a label of its own: an empty action would leave the
  // dispatch's else to whatever follows.
  code_elem *got = il_label(ctx, "got");
  add_call(ctx, intern(entry.c_str()), flags, nullptr, false, argt, new_goto(got));
  cd_add(ctx, got);
  if (ctx.gen.X.rslt != &ctx.code.ignore_loc && ctx.gen.X.rslt->kind != vl_ignore) add_copy(ctx, ctx.gen.X.rslt, tmp_loc(frame));
  if (*ctx.gen.X.end_cell) cd_add(ctx, new_goto(*ctx.gen.X.end_cell));
  clear_var_locs(ctx);
}

// A call of one of the operation's body functions.
int gen_body_call(context &ctx, const il_node *t) {
  std::string record;
  std::vector<int> syms;
  bool variadic;
  if (direct_frame_call(ctx.gen.X.op, t, &record, &syms, &variadic)) {
    gen_frame_call(ctx, t, record, syms, variadic);
    return 0;
  }
  int suffix = t->u[0].n, kind = t->u[1].n, flags = t->u[2].n, pass_rslt = t->u[3].n;
  int nsbuf = t->u[4].n, ncbuf = t->u[5].n, n = t->u[6].n;
  char name[600];
  std::snprintf(name, sizeof name, "%c%c%c%c_%s", ctx.gen.X.op->impl_kind,
                ctx.gen.X.op->impl_prefix[0], ctx.gen.X.op->impl_prefix[1], suffix,
                ctx.gen.X.op->impl_name);
  const char *cname = intern(name);
  if (ctx.out.inclfile && ctx.gen.protos_written.insert(t).second) {
    const char *ret = kind == 'i'   ? "C_integer"
                      : kind == 'd' ? "double"
                      : kind == 'n' ? "void"
                                    : "int";
    std::string parts;
    auto part = [&parts](const std::string &p) {
      if (!parts.empty()) parts += ", ";
      parts += p;
    };
    for (int i = 0; i < n; i++) part(plain_text(t->u[7 + 2 * i].code));
    if (nsbuf > 0) part("char (*r_sbuf)[MaxCvtLen]");
    if (ncbuf > 0) part("struct b_cset *r_cbuf");
    if (pass_rslt) part("dptr rslt");
    if (flags & rtdb::RetSuspend) part("continuation succ_cont");
    if (parts.empty()) parts = "void";
    std::fprintf(ctx.out.inclfile, "%s %s (%s);\n", ret, cname, parts.c_str());
  }
  ops_t args;
  auto sep = [&args] {
    if (!args.empty()) args.push_back(T_str(", "));
  };
  for (int i = 0; i < n; i++) {
    sep();
    const il_code *decl = t->u[7 + 2 * i].code, *val = t->u[8 + 2 * i].code;
    if (val && val->nelems == 1 && val->elems[0].kind == rtdb::IcVarRef && val->elems[0].n >= 0 &&
        plain_text(decl).rfind("C_integer", 0) == 0) {
      value_loc *l = sym_loc(ctx, val->elems[0].n);
      if (l->kind == vl_named_var || (l->kind == vl_tmp && l->access == acc_desc)) {
        args.push_back(T_loc(loc_with_access(l, acc_integr)));
        continue;
      }
    }
    il_expr_slots(ctx, val, args);
  }
  if (nsbuf > 0) {
    sep();
    args.insert(args.end(), {T_str("(char (*)[MaxCvtLen])"),
                             T_buf(ta_sbuf, alloc_sbuf(ctx, nsbuf, ctx.gen.X.life))});
  }
  if (ncbuf > 0) {
    sep();
    args.push_back(T_buf(ta_cbuf, alloc_cbuf(ctx, ncbuf, ctx.gen.X.life)));
  }
  if (pass_rslt) {
    sep();
    args.insert(args.end(), {T_str("&"), T_loc(ctx.gen.X.rslt)});
  }
  code_elem *argt = make_text(args);
  text_operand r = T_loc(ctx.gen.X.rslt);
  auto goto_end = [&] {
    if (*ctx.gen.X.end_cell) cd_add(ctx, new_goto(*ctx.gen.X.end_cell));
  };
  switch (kind) {
    case 'i':
      add_text(ctx,
               {r, T_str(".vword.integr = "), T_str(cname), T_str("("), T_text(argt), T_str(");")});
      add_text(ctx, {r, T_str(".dword = D_Integer;")});
      goto_end();
      break;
    case 'd':
      add_text(ctx, {r, T_str(".vword.realval = (double)("), T_str(cname), T_str("("), T_text(argt),
                     T_str("));")});
      add_text(ctx, {r, T_str(".dword = D_Real;")});
      goto_end();
      break;
    case 'n':
      add_text(ctx, {T_str(cname), T_str("("), T_text(argt), T_str(");")});
      if ((flags & rtdb::RetFail) || ((flags & rtdb::RetError) && ctx.sw.opt_err_conv))
        jump_to_failure(ctx);
      else if (flags & rtdb::RetReturn)
        goto_end();
      break;
    default: {
      bool susp = (flags & rtdb::RetSuspend) != 0;
      // The success action exists only where a return can use it: a goto
      // made and dropped would leave its label counted as referenced.
      code_elem *succ_goto = (flags & rtdb::RetReturn) && *ctx.gen.X.end_cell
                                 ? new_goto(*ctx.gen.X.end_cell)
                                 : nullptr;
      add_call(ctx, cname, flags, susp ? ctx.gen.X.succ : nullptr, susp, argt, succ_goto);
      break;
    }
  }
  if (flags & rtdb::RetFallThru) return 1;
  clear_var_locs(ctx);
  return 0;
}

// A conversion of an arith_case operand, checked when it may fail; one
// that cannot succeed (an operand that is never a number: no conversion
// text) is error 102 without a test. Answers whether the code goes on.
bool gen_checked_conv(context &ctx, text_operand before, bool check, code_elem *conv) {
  if (check && conv == nullptr) {
    add_text(ctx, {T_str("err_msg(102, &("), before, T_str("));")});
    if (ctx.sw.opt_err_conv) jump_to_failure(ctx);
    clear_var_locs(ctx);
    return false;
  }
  if (check) {
    code_elem *done = il_label(ctx, "converted");
    add_if_jump(ctx, conv, done);
    add_text(ctx, {T_str("err_msg(102, &("), before, T_str("));")});
    if (ctx.sw.opt_err_conv) jump_to_failure(ctx);
    cd_add(ctx, done);
  } else if (conv) {
    add_text(ctx, {T_str("(void)"), T_text(conv), T_str(";")});
  }
  return true;
}

int gen_inline(context &ctx, const il_node *t) {
  if (t == nullptr) return 1;
  switch (t->kind) {
    case rtdb::IlIf1:
    case rtdb::IlIf2: {
      const il_node *cond = t->u[0].node, *T = t->u[1].node,
                    *E = t->kind == rtdb::IlIf2 ? t->u[2].node : nullptr;
      if (cond->kind == rtdb::IlBang) {
        cond = cond->u[0].node;
        std::swap(T, E);
      }
      std::vector<value_loc *> saved = save_var_locs(ctx);
      code_elem *c = nullptr;
      int o = il_cond(ctx, cond, &c);
      if (o == (CanSucceed | CanFail)) return gen_if_then_else(ctx, c, T, E, saved);
      if (c) add_text(ctx, {T_str("(void)"), T_text(c), T_str(";")});
      std::vector<value_loc *> joined = saved;
      int res = 0;
      if (o == CanSucceed) {
        res = gen_inline(ctx, T);
      } else if (o == CanFail) {
        joined = save_var_locs(ctx);
        restore_var_locs(ctx, saved);
        res = gen_inline(ctx, E);
      }
      merge_var_locs(ctx, joined);
      return res;
    }
    case rtdb::IlTcase1: return gen_tcase(ctx, t, false);
    case rtdb::IlTcase2: return gen_tcase(ctx, t, true);
    case rtdb::IlLcase: {
      int narms = t->u[0].n;
      const il_node *arm = t->u[t->nslots - 1].node;
      for (int i = 0; i < narms; i++)
        if (t->u[1 + 2 * i].n == ctx.gen.D.nvar) {
          arm = t->u[2 + 2 * i].node;
          break;
        }
      return gen_inline(ctx, arm);
    }
    case rtdb::IlErr1:
    case rtdb::IlErr2:
      if (t->kind == rtdb::IlErr1)
        add_text(ctx, {T_str("err_msg("), T_int(t->u[0].n), T_str(", NULL);")});
      else
        add_text(ctx, {T_str("err_msg("), T_int(t->u[0].n), T_str(", &("),
                       var_operand(ctx, t->u[1].node), T_str("));")});
      if (ctx.sw.opt_err_conv) jump_to_failure(ctx);
      clear_var_locs(ctx);
      return 0;
    case rtdb::IlLst:
      if (!gen_inline(ctx, t->u[0].node)) return 0;
      return gen_inline(ctx, t->u[1].node);
    case rtdb::IlConst:
    case rtdb::IlAbstr: return 1;
    case rtdb::IlBlock: {
      int n = t->u[1].n, outer = ctx.gen.X.block_tend;
      if (n > 0) {
        std::vector<tend_life> lives(static_cast<size_t>(n), tend_life{1, ctx.gen.X.life});
        ctx.gen.X.block_tend = alloc_tend(ctx, n, lives.data());
        for (int i = 0; i < n; i++) {
          int k = t->u[2].ints[i];
          if (k == rtdb::TendStr)
            add_text(ctx, {T_loc(tmp_loc(ctx.gen.X.block_tend + i)), T_str(" = emptystr;")});
          else if (k == rtdb::TendBlkPtr)
            add_text(ctx, {T_loc(loc_with_access(tmp_loc(ctx.gen.X.block_tend + i), acc_bptr)),
                           T_str(" = nullptr;")});
        }
      }
      gen_il_code(ctx, t->u[3].code);
      ctx.gen.X.block_tend = outer;
      if (t->u[0].n) return 1;
      clear_var_locs(ctx);
      return 0;
    }
    case rtdb::IlCall: return gen_body_call(ctx, t);
    case rtdb::IlAcase: {
      const il_node *x = t->u[0].node, *y = t->u[1].node;
      text_operand bx = var_operand(ctx, x), by = var_operand(ctx, y);
      bool i = false, r = false, checks[2] = {false, false};
      code_elem *convs[2] = {nullptr, nullptr};
      acase_choose(ctx, x, y, &i, &r, convs, checks);
      if (!gen_checked_conv(ctx, bx, checks[0], convs[0]) ||
          !gen_checked_conv(ctx, by, checks[1], convs[1]))
        return 0;
      if (i) return gen_inline(ctx, t->u[2].node);
      if (r) return gen_inline(ctx, t->u[4].node);
      return 0;
    }
    default: unknown_info();
  }
}

// The decision's state for an invocation: its argument types.
void set_invocation(context &ctx, ast_node *node, param_entry *entries, int nvar) {
  ctx.gen.D = inline_decision{};
  ctx.gen.D.entries = entries;
  ctx.gen.D.nvar = nvar;
  if (node->args) {
    ctx.gen.D.ntyped = node->args->n;
    tq_set_args(ctx, node->args->slots, node->args->n);
  } else {
    tq_set_args(ctx, nullptr, 0);
  }
}

// The number of arguments of an invocation node.
int nargs_of(const ast_node *n) { return n->kind == N_InvOp ? static_cast<int>(n->u[0].ival) : 2; }

}  // namespace

int can_inline(context &ctx, rtdb::impl_record *op, ast_node *parent, ast_node *node,
               param_entry *entries, int nvar, int *delivery) {
  set_invocation(ctx, node, entries, nvar);
  scan_inline_body(ctx, op->inline_tree);
  if (op->impl_kind != 'K') {
    if (ctx.front.n_constructors > 0 || !args_typed(node) || op->nparams < nargs_of(node)) return 0;
    if (parent && parent->kind == N_InvOp) {
      if (!args_typed(parent) || parent->u[1].op->nparams < nargs_of(parent)) return 0;
    } else if (op->result_used && parent && (parent->kind == N_Loop || parent->kind == N_SmplAug)) {
      return 0;
    }
  }
  if (ctx.gen.D.complexity > 1) return 0;
  *delivery = ctx.gen.D.nsusp == 0 ? 3 : (ctx.gen.D.nsusp == 1 && ctx.gen.D.nret == 0) ? 2 : 1;
  for (int i = 0; i < ctx.gen.D.ntyped; i++)
    if (entries[i].asgns == 0 && node->inner_life == node && !ctx.gen.D.abstr_effect)
      entries[i].in_place = 1;
  return 1;
}

void expand_inline(context &ctx, const il_node *tree, value_loc *rslt, code_elem **end_cell,
                   code_elem **fail_cell, code_block *succ, rtdb::impl_record *op, int nentries,
                   param_entry *entries, ast_node *node, int first_tended, int nvar) {
  set_invocation(ctx, node, entries, nvar);
  ctx.gen.X = inline_expansion{};
  ctx.gen.X.op = op;
  ctx.gen.X.rslt = rslt ? rslt : &ctx.code.ignore_loc;
  ctx.gen.X.end_cell = end_cell;
  ctx.gen.X.fail_cell = fail_cell;
  ctx.gen.X.succ = succ;
  ctx.gen.X.nentries = nentries;
  ctx.gen.X.life = node->inner_life;
  // The operation's tended storage, where the code uses it.
  for (int j = 0; j < op->ntended && first_tended + j < nentries; j++) {
    param_entry &p = entries[first_tended + j];
    if (p.refs + p.asgns == 0) continue;
    const rtdb::tended_buf &tb = op->tended_bufs[j];
    value_loc *T = target_loc(ctx, nullptr, ctx.gen.X.life);
    if (tb.kind == rtdb::TendStr) {
      p.loc = loc_with_access(T, acc_sptr);
      add_text(ctx, {T_loc(T), T_str(" = emptystr;")});
    } else if (tb.kind == rtdb::TendBlkPtr) {
      p.loc = loc_with_access(T, acc_bptr);
      p.loc->bstruct = tb.blk_name;
      add_text(ctx, {T_loc(p.loc), T_str(" = nullptr;")});
    } else {
      p.loc = T;
    }
    if (tb.init) add_text(ctx, {T_loc(p.loc), T_str(" = "), expr_of(ctx, tb.init), T_str(";")});
  }
  // Its declarations, in a C block of their own.
  int first_decl = first_tended + op->ntended;
  if (op->ndecls > 0) cd_add(ctx, new_elem(cd_open_brace));
  for (int j = 0; j < op->ndecls && first_decl + j < nentries; j++) {
    param_entry &p = entries[first_decl + j];
    if (p.refs + p.asgns == 0) continue;
    gen_il_code(ctx, op->declarations[j].code);
    p.loc = loc_c_var(op->declarations[j].name);
  }
  gen_inline(ctx, tree);
  if (op->ndecls > 0) cd_add(ctx, new_elem(cd_close_brace));
}

namespace {

int uses_of(const param_entry &e, bool rslt_ignored) {
  return e.refs - (rslt_ignored ? e.rslt_refs : 0) + e.asgns;
}

value_loc *int_const_loc(int v) {
  value_loc *l = static_cast<value_loc *>(support::tcalloc(1, sizeof(value_loc)));
  l->kind = vl_int_const;
  l->u.ival = v;
  return l;
}

// One argument of a fixed parameter, for its undereferenced (u) and its
// dereferenced (d) entry: left unevaluated where the expansion does not use
// it, taken from its named variable where that serves, else evaluated into
// a temporary (mode: how the entry is made ready, see ready_entries).
void pass_arg(context &ctx, ast_node *node, ast_node *a, param_entry *u, param_entry *d,
              bool ignored) {
  lsym_entry *V = one_named_var(ctx, a);
  bool holds_vars = may_hold_vars(ctx, a);
  auto take = [&](param_entry *e, bool is_d) {
    bool keep = a->later_gen && (is_d ? (e->asgns > 0 || holds_vars) : e->asgns > 0);
    value_loc *loc;
    if (!keep) {
      loc = target_loc(ctx, nullptr, later_ending(node->inner_life, a->result_life));
      e->mode = is_d ? (holds_vars ? 2 : 1) : 1;
    } else {
      loc = target_loc(ctx, nullptr, a->result_life);
      e->mode = is_d ? (holds_vars ? 3 : 4) : 4;
    }
    gen_expr(ctx, node, a, loc);
    e->loc = loc;
    e->deref_kind = deref_kind(ctx, a);
    if (a->kind == N_Int && e->asgns == 0) {
      const lit_entry *lit = a->u[0].lit;
      if (lit && lit->kind == F_IntLit && lit->intval != 0 && lit->intval >= INT_MIN &&
          lit->intval <= INT_MAX)
        ctx.gen.literal_args.emplace_back(e, static_cast<int>(lit->intval));
    }
  };
  auto d_only = [&](param_entry *e) {
    if (uses_of(*e, ignored) == 0) {
      e->mode = 1;
      gen_expr(ctx, node, a, &ctx.code.ignore_loc);
    } else if (V) {
      e->loc = named_var_loc(V);
      e->mode = e->in_place ? 1 : 4;
      gen_expr(ctx, node, a, &ctx.code.ignore_loc);
    } else {
      take(e, true);
    }
  };
  if (u && d) {
    int uu = uses_of(*u, ignored), du = uses_of(*d, ignored);
    if (uu == 0 && du == 0) {
      u->mode = d->mode = 1;
      gen_expr(ctx, node, a, &ctx.code.ignore_loc);
    } else if (uu == 0) {
      u->mode = 1;
      d_only(d);
    } else {
      take(u, false);
      d->loc = u->loc;
      d->deref_kind = u->deref_kind;
      if (du == 0) {
        d->mode = 1;
      } else if (V) {
        d->loc = named_var_loc(V);
        d->mode = d->in_place ? 1 : 4;
      } else {
        d->mode = holds_vars ? 3 : (u->asgns == 0 && d->asgns == 0) ? 1 : 4;
      }
    }
  } else if (d) {
    d_only(d);
  } else if (u) {
    if (uses_of(*u, ignored) == 0) {
      u->mode = 1;
      gen_expr(ctx, node, a, &ctx.code.ignore_loc);
    } else {
      take(u, false);
    }
  } else {
    gen_expr(ctx, node, a, &ctx.code.ignore_loc);
  }
}

// The variadic parameter: its nvar extra arguments in consecutive
// temporaries, then dereferenced or copied into a second run.
int take_direct_frame(context &ctx, ast_node *node, const rtdb::impl_record *op, int n, bool want_variadic);

void pass_varargs(context &ctx, ast_node *node, int nfixed, param_entry *first, param_entry *count,
                  int nvar) {
  auto arg = [node](int k) { return child(node, 2 + k); };
  value_loc *run;
  if (nvar > 0) {
    std::vector<ast_node *> kids(static_cast<size_t>(nvar));
    for (int j = 0; j < nvar; j++) kids[static_cast<size_t>(j)] = arg(nfixed + j);
    // A direct entry's frame (take_direct_frame) holds the variable part
    // after a fresh result slot (gen_frame_call).
    int frame = take_direct_frame(ctx, node, node->u[1].op, nvar, true);
    int t1 = alloc_tend(ctx, nvar, arg_lifetimes(nvar, kids.data()));
    for (int j = 0; j < nvar; j++)
      gen_expr(ctx, node, kids[static_cast<size_t>(j)], tmp_loc(t1 + j));
    int t2;
    if (frame >= 0) {
      add_text(ctx, {T_loc(tmp_loc(frame)), T_str(" = nulldesc;")});
      first->mode = InDirectFrame;
      t2 = frame + 1;
    } else {
      std::vector<tend_life> lives(static_cast<size_t>(nvar), tend_life{1, node->inner_life});
      t2 = alloc_tend(ctx, nvar, lives.data());
    }
    for (int j = 0; j < nvar; j++) {
      ast_node *a = kids[static_cast<size_t>(j)];
      if (may_hold_vars(ctx, a))
        gen_deref(ctx, tmp_loc(t1 + j), tmp_loc(t2 + j), deref_kind(ctx, a));
      else
        add_copy(ctx, tmp_loc(t2 + j), tmp_loc(t1 + j));
    }
    run = tmp_loc(t2);
  } else {
    run = target_loc(ctx, nullptr, node->inner_life);
  }
  first->loc = loc_with_access(run, acc_addr);
  if (first->mode != InDirectFrame) first->mode = 1;
  if (count) count->loc = int_const_loc(nvar);
}

// The in-place dereference of an entry evaluated where it stays.
void deref_in_place(context &ctx, const rtdb::impl_record *op, param_entry &e) {
  if (std::strcmp(op->impl_name, "lexge") == 0)
    gen_deref(ctx, e.loc, e.loc, ClsOtherVar);
  else if (wopt_on(ctx, 1) && plain_var_kind(e.deref_kind))
    gen_plain_deref(ctx, e.loc);
  else
    gen_deref(ctx, e.loc, e.loc, e.deref_kind);
}

// Whether op is a direct entry's operation (direct_frame_call); *variadic:
// of a variable part only.
bool direct_entry_op(const rtdb::impl_record *op, bool *variadic) {
  const il_node *tree = op->inline_tree;
  std::string record;
  std::vector<int> syms;
  return tree && tree->kind == rtdb::IlLst && tree->u[1].node &&
         tree->u[1].node->kind == rtdb::IlCall &&
         direct_frame_call(op, tree->u[1].node, &record, &syms, variadic);
}

// The frame of a direct entry's operation of n >= 1 fixed arguments (or a
// variable part of n values), or -1: n + 1 fresh consecutive slots of the
// node. It is taken before the arguments are evaluated, and held until the
// node ends: slots that code of the arguments frees may still hold what a
// suspended argument resumes with (the state a scan saved), and are not
// written here.
int take_direct_frame(context &ctx, ast_node *node, const rtdb::impl_record *op, int n, bool want_variadic) {
  bool variadic;
  if (!direct_entry_op(op, &variadic) || variadic != want_variadic ||
      (!variadic && (n < 1 || n != op->nparams)))
    return -1;
  std::vector<tend_life> lives(static_cast<size_t>(n + 1), tend_life{1, node->inner_life});
  return alloc_tend(ctx, n + 1, lives.data());
}

// The entries of a direct entry's operation made ready in its frame (taken
// by take_direct_frame): a null result slot and the arguments after it,
// each copied or dereferenced into its slot once. Answers whether there is
// the frame.
bool lay_direct_frame(context &ctx, const rtdb::impl_record *op, param_entry *entries, int s,
                      int frame) {
  if (frame < 0) return false;
  add_text(ctx, {T_loc(tmp_loc(frame)), T_str(" = nulldesc;")});
  for (int k = 0; k < s; k++) {
    param_entry &e = entries[k];
    value_loc *slot = tmp_loc(frame + 1 + k);
    if (e.loc == nullptr) {
      add_text(ctx, {T_loc(slot), T_str(" = nulldesc;")});
    } else if (e.mode == 3) {
      gen_deref(ctx, e.loc, slot, e.deref_kind);
    } else {
      if (e.mode == 2) deref_in_place(ctx, op, e);
      add_copy(ctx, slot, e.loc);
    }
    e.loc = slot;
    e.mode = InDirectFrame;
  }
  return true;
}

// The entries made ready for the expansion: those kept apart copied or
// dereferenced into temporaries of the node, those evaluated in place
// dereferenced there.
// frame: the direct entry's frame, or -1.
void ready_entries(context &ctx, ast_node *node, const rtdb::impl_record *op, param_entry *entries,
                   int s, int frame) {
  gen_line(ctx, node);
  if (lay_direct_frame(ctx, op, entries, s, frame)) return;
  for (int k = 0; k < s; k++) {
    param_entry &e = entries[k];
    if (e.mode == 3 || e.mode == 4) {
      value_loc *t = target_loc(ctx, nullptr, node->inner_life);
      if (e.mode == 3)
        gen_deref(ctx, e.loc, t, e.deref_kind);
      else
        add_copy(ctx, t, e.loc);
      e.loc = t;
    } else if (e.mode == 2) {
      deref_in_place(ctx, op, e);
    }
  }
}

// The expansion, by delivery (can_inline): 2, a single suspension, goes on
// at the place after its result; 1, any other suspension, runs what follows
// in a continuation; 3, never suspending, goes on at the end label.
void expand_by_delivery(context &ctx, ast_node *node, rtdb::impl_record *op, value_loc *R,
                        param_entry *entries, int nentries, int first_tended, int nvar,
                        int delivery) {
  code_elem *end_label = nullptr, *fail_target = nullptr;
  char comment[512];
  std::snprintf(comment, sizeof comment, "end %s", op->impl_name);
  if (delivery == 2) {
    expand_inline(ctx, op->inline_tree, R, &end_label, &fail_target, nullptr, op, nentries, entries,
                  node, first_tended, nvar);
    if (end_label) ctx.code.cur_block->cursor = end_label;
    if (fail_target) ctx.code.on_failure = fail_target;
  } else {
    code_block *cont = delivery == 1 ? new_code_block(ctx) : nullptr;
    end_label = new_label(ctx, intern(comment), 0);
    place_before(ctx, end_label);
    expand_inline(ctx, op->inline_tree, R, &end_label, &fail_target, cont, op, nentries, entries,
                  node, first_tended, nvar);
    cursor_after(ctx, end_label);
    if (cont) {
      call_cont(ctx, cont);
      ctx.code.cur_block = cont;
      ctx.code.on_failure = &ctx.code.resume_elem;
    }
  }
}

}  // namespace

value_loc *gen_invoke_inline(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt,
                             param_entry *entries, int nentries, int nvar, int delivery) {
  (void)parent;
  rtdb::impl_record *op = node->u[1].op;
  int n = static_cast<int>(node->u[0].ival);
  auto arg = [node](int k) { return child(node, 2 + k); };
  // The result location, as for a call.
  value_loc *want = rslt;
  ast_node *life = node->result_life;
  if (op->result_used) {
    if (want == &ctx.code.ignore_loc) want = nullptr;
    life = later_ending(node->result_life, node->inner_life);
  }
  value_loc *R = &ctx.code.ignore_loc;
  if (op->return_flags & (RF_Return | RF_Suspend)) R = target_loc(ctx, want, life);
  bool ignored = R == &ctx.code.ignore_loc;
  bool variadic = op->nparams > 0 && (op->param_flags[op->nparams - 1] & rtdb::ParamVarArgs);
  int nfixed = variadic ? op->nparams - 1 : op->nparams;
  // A direct entry's frame comes first (take_direct_frame).
  int frame = variadic ? -1 : take_direct_frame(ctx, node, op, op->nparams, false);
  // How each argument is passed.
  ctx.gen.literal_args.clear();
  int s = 0;
  for (int i = 0; i < nfixed; i++) {
    int f = op->param_flags[i];
    param_entry *u = (f & rtdb::ParamUnderef) ? &entries[s++] : nullptr;
    param_entry *d = (f & rtdb::ParamDeref) ? &entries[s++] : nullptr;
    if (i >= n) {
      for (param_entry *e : {u, d})
        if (e && uses_of(*e, ignored) > 0) {
          e->loc = target_loc(ctx, nullptr, node->inner_life);
          add_text(ctx, {T_loc(e->loc), T_str(" = nulldesc;")});
          e->mode = 1;
        }
      continue;
    }
    pass_arg(ctx, node, arg(i), u, d, ignored);
  }
  if (!variadic)
    for (int k = nfixed; k < n; k++) gen_expr(ctx, node, arg(k), &ctx.code.ignore_loc);
  else
    pass_varargs(ctx, node, nfixed, &entries[s], s + 1 < nentries ? &entries[s + 1] : nullptr,
                 nvar);
  ready_entries(ctx, node, op, entries, s, frame);
  expand_by_delivery(ctx, node, op, R, entries, nentries, s + (variadic ? 2 : 0), nvar, delivery);
  return R;
}
}  // namespace tarkc
