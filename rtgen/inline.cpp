// The compiler build's analysis of an operation and its database record:
// the statement analyser, tended slots, abstract type expressions and
// returns, the C code of trees, the body functions, and the in-line tree.
// Chains of statements, actions and store assignments are walked in loops;
// recursion follows only the nesting of expressions and blocks.
#include "rtgen/inline.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/cfile.h"
#include "rtgen/cout.h"
#include "rtgen/ilcode.h"
#include "rtgen/opfile.h"
#include "rtgen/pptok.h"
#include "rtgen/rlex.h"
#include "rtgen/rtdb.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/alloc.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace rtgen {

using rtdb::il_code;
using rtdb::il_node;

// Shared with new_code_label, which adds one before it answers. build_op_record sets it from
// labels_made() before the first in-line code is built, so the labels made for loops and ifs do
// not collide with the goto targets of the source.
extern int label_counter;

// The abstract return seen so far on the execution path being walked: AbsNone before one was met,
// a type code after it, AbsUnknown when its type is not a single code or paths disagree. The
// branching actions save it, give each arm the value at entry and combine the results.
int abs_ret = AbsUnknown;
// What body_anlz found out about the body statement in hand: variables used, return flags and
// types, conversion buffers, use of the result. write_body_func resets it before the analysis and
// reads it when it picks the convention and the parameters.
stmt_info stmt;

// Joins the abstract returns of two paths. A path without one gives way to the other, equal types
// stay, and two different types become AbsUnknown, which check_abs_ret accepts without a further
// check. So AbsNone with a string type gives the string type, and string with integer gives
// AbsUnknown.
int abs_combine(int a, int b) {
  if (b == AbsNone) return a;
  if (a == AbsNone) return b;
  return a == b ? a : AbsUnknown;
}

void stmt_reset() { stmt = stmt_info(); }

namespace {

// A missing token answers false, so callers may test nodes that carry none, such as the binary
// node that just joins two parts.
bool is(const pp_token *t, const char *s) { return t && strcmp(t->text, s) == 0; }
bool is_marker(const tree_node *e, const char *w) {
  return e && e->kind == NPrefix && is(e->tok, w);
}
// Strips the 0x100 bit, which body_parameter sets while a symbol is reached through a pointer, so
// comparisons with the Decl kinds hold inside and outside a body function.
int base_kind(const sym_entry *e) { return e->kind & ~0x100 & 0xff; }
// The variable-part bit is masked off as well, so a dereferenced variable part of the parameter
// list also answers true.
bool is_deref_param(const sym_entry *e) { return (base_kind(e) & ~DeclVarArgs) == DeclDeref; }

// The type of a cast: true when its innermost first specifier is const.
bool const_cast_type(const tree_node *type) {
  // body_anlz and build_binary hand the answer on to the operand of the cast, where it keeps an
  // "&" from counting as a change of the variable. Only the first leaf down the left side is
  // looked at, so const must be the leading word of the type.
  const tree_node *t = type;
  while (t && t->kind != NLeaf && t->kind != NSymbol) t = t->child[0];
  return t && is(t->tok, "const");
}

// Does nothing when no record is being built, so the code builders may call it unconditionally.
void record_flag(int f) {
  if (cur_impl) cur_impl->return_flags |= f;
}

// One bit for each class of return value, so that they can be gathered with "|". A statement whose
// returns are all C_integer ends with exactly 1; one that mixes C_integer with a descriptor ends
// with 1 | 4 = 5, which body_convention does not take for a C value.
int ret_type_bits(const tree_node *e) {
  if (is_marker(e, "C_integer")) return 1;
  if (is_marker(e, "C_double")) return 2;
  return 4;
}

// Room for at least one int is requested even for an empty list, so the allocation size is not
// zero.
int *int_array(const std::vector<int> &v) {
  int *p = static_cast<int *>(
      support::alloc(static_cast<unsigned>((v.empty() ? 1 : v.size()) * sizeof(int))));
  for (size_t i = 0; i < v.size(); i++) p[i] = v[i];
  return p;
}

il_node *node1(int kind, il_node *a) {
  il_node *n = rtdb::new_il_node(kind, 1);
  n->u[0].node = a;
  return n;
}

il_node *node2(int kind, il_node *a, il_node *b) {
  il_node *n = rtdb::new_il_node(kind, 2);
  n->u[0].node = a;
  n->u[1].node = b;
  return n;
}

// The nodes of a chain as a right-nested list, so that the writer and the
// reader walk it by iteration.
il_node *lst_chain(const std::vector<il_node *> &items) {
  il_node *acc = nullptr;
  // A separate flag is needed because the last item may itself be null: one_action answers null
  // for actions it has no node for. Items a, b, c become Lst(a, Lst(b, c)); a single item is
  // returned without a list node, and an empty chain gives null.
  bool have = false;
  for (size_t i = items.size(); i-- > 0;) {
    if (!have) {
      acc = items[i];
      have = true;
    } else {
      acc = node2(rtdb::IlLst, items[i], acc);
    }
  }
  return acc;
}

}  // namespace

// ---- statement analysis -------------------------------------------------

namespace {

// Notes the use of a symbol in stmt; m says that the use changes it. The answer is 1 throughout,
// since a name does not stop the flow of control.
int anlz_symbol(tree_node *n, bool m, bool rec) {
  sym_entry *e = n->sym;
  if (e == nullptr || !rec) return 1;
  int k = base_kind(e);
  if (k == DeclResult) {
    stmt.result_used = true;
    return 1;
  }
  // The operation's parameters and variables; names the declare clause
  // made in passing (enumeration constants, tags) are not variables.
  bool variable = k != DeclLabel && (k != DeclOrdinary || e->dcl_decl != nullptr);
  if (e->level == 2 && variable) {
    if (!e->listed) {
      // The first use in this statement clears mod_stmt, so a mark left from before does not
      // count. New entries go to the front: the list, and with it the parameter order of the body
      // function and the argument pairs in its call node, runs from the latest first use to the
      // earliest.
      e->listed = true;
      e->mod_stmt = false;
      stmt.used.insert(stmt.used.begin(), e);
    }
    // Once set, the mark stays for the rest of the statement; a later plain read does not clear
    // it.
    if (m) e->mod_stmt = true;
  }
  return 1;
}

// Counts the cnv and def conversions to temporary strings and csets, one buffer per conversion in
// the source. write_body_func turns the counts into the function's own buffers or, when the
// statement continues, into buffers the caller passes.
void count_buffers(tree_node *type, bool rec) {
  if (!rec) return;
  int code = type_designator_code(type);
  if (code == TcTmpStr)
    stmt.n_sbuf++;
  else if (code == TcTmpCset)
    stmt.n_cbuf++;
}

bool assignment_op(const pp_token *t) {
  static const char *const ops[] = {
      "=", "*=", "/=", "%=", "+=", "-=", "<<=", ">>=", "&=", "^=", "|="};
  for (const char *o : ops)
    if (is(t, o)) return true;
  return false;
}

}  // namespace

// Answers 1 when control can run on past n, else 0. *brk is set when n holds a break that leaves
// the construct around it; m says n's value is changed, k that n stands under a cast to a const
// type. Facts go into stmt only when rec is true: block_il passes false because it needs just the
// answer. A null tree counts as running on.
int body_anlz(tree_node *n, bool *brk, bool m, bool k, bool rec) {
  bool dummy = false;
  if (brk == nullptr) brk = &dummy;
  if (n == nullptr) return 1;
  pp_token *t = n->tok;
  tree_node **c = n->child;
  switch (n->kind) {
    case NLeaf:
      if (t->kind == PpIdent) {
        if (is(t, "fail")) {
          if (rec) stmt.ret_flags |= rtdb::RetFail;
          return 0;
        }
        if (is(t, "errorfail")) {
          if (rec) stmt.ret_flags |= rtdb::RetError;
          return 0;
        }
        if (is(t, "break")) {
          *brk = true;
          return 0;
        }
      }
      return 1;
    case NPrefix:
      // Taking an address counts as a change, since the variable may be written through the
      // pointer. Under a cast to a const type, which arrives here as k, it does not: "(const word
      // *)&x" leaves x unmarked.
      if (is(t, "&")) {
        if (k)
          body_anlz(c[0], brk, false, false, rec);
        else
          body_anlz(c[0], brk, true, false, rec);
        return 1;
      }
      if (is(t, "(")) return body_anlz(c[0], brk, m, k, rec);
      if (is(t, "++") || is(t, "--")) {
        body_anlz(c[0], brk, true, false, rec);
        return 1;
      }
      if (is(t, "default")) {
        int r = body_anlz(c[0], brk, false, false, rec);
        // Set after the labelled statement was walked, not before: a sequence inside it may clear
        // the flag, and the sequence around it must still learn that a label makes this statement
        // reachable.
        label_seen = true;
        return r;
      }
      if (is(t, "return") || is(t, "suspend")) {
        bool susp = is(t, "suspend");
        if (rec) {
          stmt.ret_flags |= susp ? rtdb::RetSuspend : rtdb::RetReturn;
          stmt.ret_types |= ret_type_bits(c[0]);
        }
        body_anlz(c[0], brk, false, false, rec);
        // After a suspend the operation can be resumed and go on with the next statement, so it
        // counts as running on, while a return does not.
        return susp ? 1 : 0;
      }
      if (is(t, "goto")) {
        body_anlz(c[0], brk, false, false, rec);
        return 0;
      }
      body_anlz(c[0], brk, false, false, rec);
      return 1;
    // The same node kind holds "x++" and the expression statement ended by ";". The operand is
    // changed in the first case but not in the second, and the operand's answer is passed up so
    // that "fail;" ends the path.
    case NPostfix: return body_anlz(c[0], brk, !is(t, ";"), false, rec);
    case NBinary: {
      if (t == nullptr) {
        body_anlz(c[0], brk, false, false, rec);
        body_anlz(c[1], brk, false, false, rec);
        return 1;
      }
      if (is(t, "(")) {  // a cast
        body_anlz(c[0], brk, false, false, rec);
        body_anlz(c[1], brk, false, const_cast_type(c[0]), rec);
        return 1;
      }
      if (is(t, ")")) {  // a call
        body_anlz(c[0], brk, false, false, rec);
        body_anlz(c[1], brk, false, false, rec);
        // A call of a function that does not return ends the path just as a return does.
        return no_return_call(c[0]) ? 0 : 1;
      }
      // Changing a member or an element changes the variable on the left, so m and k pass to it
      // but not to the index. "->" is not handled here: it falls to the general case below,
      // because the assignment changes what the pointer leads to, not the pointer.
      if (is(t, ".") || is(t, "[")) {
        body_anlz(c[0], brk, m, k, rec);
        body_anlz(c[1], brk, false, false, rec);
        return 1;
      }
      if (is(t, ":") || is(t, "case")) {
        body_anlz(c[0], brk, false, false, rec);
        int r = body_anlz(c[1], brk, false, false, rec);
        label_seen = true;
        return r;
      }
      if (assignment_op(t)) {
        body_anlz(c[0], brk, true, false, rec);
        body_anlz(c[1], brk, false, false, rec);
        return 1;
      }
      if (is(t, "switch")) {
        body_anlz(c[0], brk, false, false, rec);
        // A flag of its own catches the breaks of the switch body. Such a break leads past the
        // switch, so it makes the statement run on, and it must not reach the loop around the
        // switch.
        bool b = false;
        int r = body_anlz(c[1], &b, false, false, rec);
        return r || b ? 1 : 0;
      }
      if (is(t, "while")) {
        body_anlz(c[0], brk, false, false, rec);
        bool b = false;
        body_anlz(c[1], &b, false, false, rec);
        tree_node *l = c[0];
        // Only the literal number 1 makes an endless loop, and control gets past that one only by
        // a break. "while (1) fail;" answers 0; with any other condition the loop counts as
        // running on, whatever its body does.
        bool forever = l && l->kind == NLeaf && l->tok->kind == PpNumber && is(l->tok, "1");
        return forever ? (b ? 1 : 0) : 1;
      }
      if (is(t, "do")) {
        bool b = false;
        body_anlz(c[0], &b, false, false, rec);
        body_anlz(c[1], brk, false, false, rec);
        return 1;
      }
      if (is(t, "runerr")) {
        body_anlz(c[0], brk, false, false, rec);
        body_anlz(c[1], brk, false, false, rec);
        if (rec) stmt.ret_flags |= rtdb::RetError;
        return 0;
      }
      body_anlz(c[0], brk, false, false, rec);
      body_anlz(c[1], brk, false, false, rec);
      return 1;
    }
    case NTernary:
      if (is(t, "cnv")) {
        count_buffers(c[0], rec);
        // The type was looked at for buffers alone. The source is read, while the destination is
        // analysed with m set, as the conversion writes to it.
        body_anlz(c[1], brk, false, false, rec);
        body_anlz(c[2], brk, true, false, rec);
        return 1;
      }
      if (is(t, "type_case")) {
        body_anlz(c[0], brk, false, false, rec);
        int r = 0;
        for (tree_node *arm : seq_items(c[1], NSeq))
          r |= body_anlz(arm->child[1], brk, false, false, rec);
        // Without a default the tree is null and answers 1, so a type_case lacking one counts as
        // running on even when each of its arms returns.
        r |= body_anlz(c[2], brk, false, false, rec);
        return r;
      }
      if (is(t, "if")) {
        body_anlz(c[0], brk, false, false, rec);
        int r1 = body_anlz(c[1], brk, false, false, rec);
        // With no else part the condition may fail and skip the statement, so the answer is 1 even
        // if the then part returns.
        if (c[2] == nullptr) return 1;
        int r2 = body_anlz(c[2], brk, false, false, rec);
        return r1 || r2 ? 1 : 0;
      }
      for (int i = 0; i < 3; i++) body_anlz(c[i], brk, false, false, rec);
      return 1;
    case NQuaternary:
      if (is(t, "def")) {
        count_buffers(c[0], rec);
        body_anlz(c[1], brk, false, false, rec);
        body_anlz(c[2], brk, false, false, rec);
        body_anlz(c[3], brk, true, false, rec);
        return 1;
      }
      {
        // A for loop. Control gets past it when it has a condition that can fail or a break of its
        // own; "for (;;)" without a break answers 0.
        for (int i = 0; i < 3; i++) body_anlz(c[i], brk, false, false, rec);
        bool b = false;
        body_anlz(c[3], &b, false, false, rec);
        return c[1] != nullptr || b ? 1 : 0;
      }
    case NList:
    case NField:
      body_anlz(c[0], brk, false, false, rec);
      body_anlz(c[1], brk, false, false, rec);
      return 1;
    case NComma: {
      int a = body_anlz(c[0], brk, false, false, rec);
      int b = body_anlz(c[1], brk, false, false, rec);
      return a && b ? 1 : 0;
    }
    case NSpecifier: body_anlz(c[0], brk, false, false, rec); return 1;
    case NSeq: {
      int acc = 1;
      bool first = true;
      for (tree_node *s : seq_items(n, NSeq)) {
        if (first || acc) {
          acc = body_anlz(s, brk, false, false, rec);
        } else {
          // The statement before did not run on, so this one is reached only through a label. It
          // is still walked, for the facts it records. In "fail; x = 1;" no label is seen and the
          // answer stays 0; in "fail; L: x = 1;" the label sets the flag and the sequence runs on
          // again.
          label_seen = false;
          int r = body_anlz(s, brk, false, false, rec);
          acc = label_seen ? r : 0;
        }
        first = false;
      }
      return acc;
    }
    case NSymbol: return anlz_symbol(n, m, rec);
    case NCompound:
      body_anlz(c[0], brk, false, false, rec);
      for (sym_entry *e = n->tended; e; e = e->tended_next)
        body_anlz(e->init, brk, false, false, rec);
      return body_anlz(c[1], brk, false, false, rec);
    case NExact:
    case NAbstract:
    case NTypeName: return 1;
    default: fatal_tok(t, "rtgen internal error detected in function body_anlz()");
  }
}

// Gives the tended variables of nested blocks their slots, the outermost block at level 3 and one
// more for each block inside it. Leaving a block clears its level. The answer is the highest slot
// number plus one, not the number of variables: slots 0 and 1 in one block and 1 again in a later
// one give 2. It must run before code is built, because references are written from e->slot.
int assign_tend_slots(tree_node *root) {
  int depth = 0, count = 0;
  tree_walk(
      root,
      [&](tree_node *t) {
        if (t == nullptr || t->kind == NLeaf || t->kind == NSymbol || t->kind == NExact)
          return WalkOver;
        if (t->kind == NCompound) {
          depth++;
          for (sym_entry *e = t->tended; e; e = e->tended_next) {
            e->slot = tended_slot(base_kind(e), nullptr, 2 + depth);
            if (e->slot + 1 > count) count = e->slot + 1;
          }
        }
        return WalkInto;
      },
      [&](tree_node *t) {
        if (t->kind == NCompound) {
          tended_slots_clear(2 + depth);
          depth--;
        }
      });
  return count;
}

// Answers 1 for a type that body_parameter should hand over by address: a struct, union or enum
// specifier, or a typedef name. *reg is set when register occurs and is otherwise left alone, so
// the caller has to clear it first.
int check_declare_type(tree_node *specs, bool *reg) {
  int r = 0;
  for (tree_node *s : seq_items(specs, NList)) {
    if (s->kind != NLeaf && s->kind != NSymbol) {
      r = 1;  // struct, union or enum
      continue;
    }
    const pp_token *t = s->tok;
    if (is(t, "typedef") || is(t, "extern"))
      fatal_tok2(t, "declare {...} should not contain ", t->text);
    if (is(t, "register")) {
      *reg = true;
      continue;
    }
    sym_entry *e = sym_find(t->text);
    // A typedef name may stand for a type of any size, so it counts as one to pass by address.
    // word, uword and dptr are excepted and go by value.
    if (e && e->tok == TkTypedefName && !(is(t, "word") || is(t, "uword") || is(t, "dptr"))) r = 1;
  }
  return r;
}

// Checks nothing unless a variable type is wanted and the code has a row in the type table. Kind 0
// is not a variable type at all; kind 2 is one whose associated type is fixed, an error just where
// no_change is set, as on the left of an assignment.
void check_var_type(const pp_token *t, int code, bool wants_var, bool no_change) {
  if (code < 0 || code >= support::NumTypes || !wants_var) return;
  int vk = support::type_spec[code].var_kind;
  if (vk == 0) fatal_tok2(t, support::type_spec[code].name, " is not a variable type");
  if (no_change && vk == 2)
    fatal_tok2(t, support::type_spec[code].name, " has an associated type that may not be changed");
}

// ---- abstract types -----------------------------------------------------

il_node *abs_var_ref(tree_node *n) {
  // A plain name becomes its variable number and "name[2]" the number with the constant 2. The
  // numbers have to be given out before this runs; build_op_record does that for the operation's
  // variables.
  if (n && n->kind == NSymbol && n->sym) {
    il_node *v = rtdb::new_il_node(rtdb::IlVar, 1);
    v->u[0].n = n->sym->number;
    return v;
  }
  if (n && n->kind == NBinary && n->child[0] && n->child[0]->kind == NSymbol && n->child[0]->sym &&
      n->child[1]) {
    il_node *v = rtdb::new_il_node(rtdb::IlSubscr, 2);
    v->u[0].n = n->child[0]->sym->number;
    v->u[1].n = static_cast<int>(atol(n->child[1]->tok->text));
    return v;
  }
  // For a subscript the message should name the variable and not the bracket, so the token of the
  // left child is taken.
  const pp_token *t = n ? (n->kind == NBinary && n->child[0] ? n->child[0]->tok : n->tok) : nullptr;
  fatal_tok2(t, "undeclared identifier: ", t ? t->text : "");
}

// The three flags say what the surrounding expression demands: wv a variable type, nc one whose
// associated type may be changed, cv a component that is itself a variable. Union, intersection
// and parentheses pass them on unchanged; the other operators set them anew for their operands. A
// node with no abstract meaning gives null.
il_node *abs_type_expr(tree_node *n, bool wv, bool nc, bool cv) {
  if (n == nullptr) return nullptr;
  pp_token *t = n->tok;
  switch (n->kind) {
    case NPrefix:
      if (is(t, "store"))
        return node1(rtdb::IlStore, abs_type_expr(n->child[0], true, false, false));
      if (is(t, "type")) return node1(rtdb::IlVartyp, abs_var_ref(n->child[0]));
      if (is(t, "(")) return abs_type_expr(n->child[0], wv, nc, cv);
      return nullptr;
    case NPostfix: {
      il_node *x = abs_type_expr(n->child[0], false, false, false);
      il_node *c = rtdb::new_il_node(rtdb::IlCompnt, 2);
      c->u[0].node = x;
      if (is(t, "all_fields")) {
        // -1 stands for all the components in the slot that otherwise holds a row of comp_spec.
        c->u[1].n = -1;
        return c;
      }
      int row = -1;
      for (int i = 0; i < support::NumComps; i++)
        if (strcmp(support::comp_spec[i].name, t->text) == 0) row = i;
      if (row < 0) fatal_tok2(t, "unknown component: ", t->text);
      if (cv && !support::comp_spec[row].is_var)
        fatal_tok2(t, t->text,
                   " component is an internal reference type.\n"
                   "\t\tuse store[<type>.<component>] to \"dereference\" it");
      c->u[1].n = row;
      return c;
    }
    case NBinary:
      if (is(t, "=")) {
        // The left side must be a variable type whose associated type can change; the right side
        // supplies values, so an internal reference component is refused there unless it is
        // dereferenced by store[...].
        return node2(rtdb::IlTpAsgn, abs_type_expr(n->child[0], true, true, false),
                     abs_type_expr(n->child[1], false, false, true));
      }
      if (is(t, "++")) {
        return node2(rtdb::IlUnion, abs_type_expr(n->child[0], wv, nc, cv),
                     abs_type_expr(n->child[1], wv, nc, cv));
      }
      if (is(t, "then")) {
        // The guard is just tested, so what the context demands applies to the right operand
        // alone.
        return node2(rtdb::IlGuard, abs_type_expr(n->child[0], false, false, false),
                     abs_type_expr(n->child[1], wv, nc, cv));
      }
      if (is(t, "**")) {
        return node2(rtdb::IlInter, abs_type_expr(n->child[0], wv, nc, cv),
                     abs_type_expr(n->child[1], wv, nc, cv));
      }
      if (is(t, "new")) {
        tree_node *ty = n->child[0];
        int code = type_designator_code(ty);
        check_var_type(ty->tok, code, wv, nc);
        if (code < 0 || code >= support::NumTypes || support::type_spec[code].num_comps == 0)
          fatal_tok2(ty->tok, ty->tok->text, " is not an aggregate type.");
        int nc2 = support::type_spec[code].num_comps;
        std::vector<tree_node *> args = seq_items(n->child[1], NComma);
        if (static_cast<int>(args.size()) < nc2) fatal_tok(ty->tok, "too few arguments for new");
        if (static_cast<int>(args.size()) > nc2) fatal_tok(ty->tok, "too many arguments for new");
        // Slot 0 holds the type code, slot 1 the number of components and the arguments follow
        // from slot 2, so a type with 3 components takes 5 slots. The count was checked above,
        // which keeps the loop below inside args.
        il_node *nw = rtdb::new_il_node(rtdb::IlNew, 2 + nc2);
        nw->u[0].n = code;
        nw->u[1].n = nc2;
        for (int i = 0; i < nc2; i++)
          nw->u[2 + i].node = abs_type_expr(args[i], false, false, true);
        return nw;
      }
      return nullptr;
    case NSeq: {
      std::vector<il_node *> v;
      for (tree_node *s : seq_items(n, NSeq)) v.push_back(abs_type_expr(s, false, false, false));
      return lst_chain(v);
    }
    case NTypeName: {
      tree_node *d = n->child[0];
      int code = type_designator_code(d ? d : n);
      check_var_type(t, code, wv, nc);
      il_node *ty = rtdb::new_il_node(rtdb::IlIcnTyp, 1);
      ty->u[0].n = code;
      return ty;
    }
    default: return nullptr;
  }
}

// Compares a return of type code with the abstract return on this path. AbsUnknown on either side
// and an abstract any-value accept it, and an abstract variable accepts every type that has a
// variable kind. A path with no abstract return is refused first, even when code is AbsUnknown.
void check_abs_ret(const pp_token *t, int code) {
  int r = abs_ret;
  if (r == AbsNone) fatal_tok2(t, t->text, " with no preceding abstract return");
  if (r == AbsUnknown || r == TcAnyValue || code == AbsUnknown) return;
  if (r == TcVariable && code >= 0 && code < support::NumTypes &&
      support::type_spec[code].var_kind != 0)
    return;
  if (code == r) return;
  fatal_tok2(t, t->text, " is inconsistent with abstract return");
}

// ---- C code of trees ----------------------------------------------------

namespace {

// While set, build_inline writes a symbol by its name instead of as a numbered reference or a
// tended slot. It is switched on around declarators and off again before initialisers, whose
// variables must be references.
bool names_as_text = false;  // declarators: the declared names as written

void build_inline(tree_node *n, bool asg, bool uc);

void build_seq(tree_node *n) {
  for (tree_node *s : seq_items(n, NSeq)) {
    build_inline(s, false, false);
    code_newline();
  }
}

// Turns the expression of a return or suspend into one element: a type code and up to three codes.
// check is the type held against the abstract return; checked is cleared where the expression
// shows no type to compare.
void ret_code(pp_token *t, int kind, tree_node *e) {
  code_newline();
  code_flush();
  int type = rtdb::TypDesc;
  il_code *c[3] = {nullptr, nullptr, nullptr};
  int check = AbsUnknown;
  bool checked = true;
  if (e && e->kind == NSymbol && e->sym && base_kind(e->sym) == DeclResult) {
    type = rtdb::TypRsltLoc;
    checked = false;
  } else if (is_marker(e, "C_double")) {
    type = rtdb::TypCDbl, check = support::TypeReal, c[0] = detached_code(e->child[0]);
  } else if (is_marker(e, "C_string")) {
    type = rtdb::TypCStr, check = support::TypeString, c[0] = detached_code(e->child[0]);
  } else if (is_marker(e, "C_integer")) {
    type = rtdb::TypCInt, check = support::TypeInteger, c[0] = detached_code(e->child[0]);
  } else if (e && e->kind == NBinary && is(e->tok, ")") && e->child[0] && e->child[0]->tok &&
             (e->child[0]->kind == NLeaf || e->child[0]->kind == NSymbol)) {
    tree_node *f = e->child[0];
    std::vector<tree_node *> args = seq_items(e->child[1], NComma);
    // A constructor-like call such as "string(n, s)" is recognised by the name before the
    // parentheses. named_var and struct_var are tried first with their fixed argument counts; a
    // name with no row in the type table is treated as an ordinary C call whose value is a
    // descriptor.
    int row = type_designator_code(f);
    if (is(f->tok, "named_var") && args.size() == 1) {
      type = rtdb::TypNamedVar, check = TcVariable, c[0] = detached_code(args[0]);
    } else if (is(f->tok, "struct_var") && args.size() == 2) {
      type = rtdb::TypStructVar, check = TcVariable;
      c[0] = detached_code(args[0]);
      c[1] = detached_code(args[1]);
    } else if (row >= 0 && row < support::NumTypes && !is(f->tok, "named_var") &&
               !is(f->tok, "struct_var")) {
      type = check = row;
      // The table tells how many arguments the type takes: forms 1 to 4 one, form 5 two for string
      // and three for the other type. For "string(n, s)" the element gets the string type, c[0] =
      // n and c[1] = s. With other forms just the type code goes into the element.
      int form = support::type_spec[row].ret_form;
      if (form >= 1 && form <= 4) {
        if (args.size() != 1)
          fatal_tok3(t, "wrong no. of args for", support::type_spec[row].name, "()");
        c[0] = detached_code(args[0]);
      } else if (form == 5 && row == support::TypeString) {
        if (args.size() != 2) fatal_tok(t, "wrong no. of args for string(n, s)");
        c[0] = detached_code(args[0]);
        c[1] = detached_code(args[1]);
      } else if (form == 5) {
        if (args.size() != 3) fatal_tok(t, "wrong no. of args for tvsubs(dp, i, j)");
        for (int i = 0; i < 3; i++) c[i] = detached_code(args[i]);
      }
    } else {
      c[0] = detached_code(e);
      checked = false;
      if (abs_ret == AbsNone) fatal_tok2(t, t->text, " with no preceding abstract return");
    }
  } else {
    c[0] = detached_code(e);
    checked = false;
    if (abs_ret == AbsNone) fatal_tok2(t, t->text, " with no preceding abstract return");
  }
  if (checked) check_abs_ret(t, check);
  ret_elem(kind, type, c[0], c[1], c[2]);
}

// Writes the initialiser as an assignment to the variable's slot at the start of its block, since
// build_binary drops tended declarations. A string or block variable has only its pointer part
// assigned, a descriptor the whole value.
void tended_init_code(sym_entry *e) {
  if (e->init == nullptr) return;
  code_newline();
  new_code_elem(rtdb::IcTendRef).n = e->slot;
  int k = base_kind(e);
  code_text(k == DeclTendStr   ? ".vword.sptr = "
            : k == DeclTendBlk ? ".vword.bptr = (union block *)"
                               : " = ");
  build_inline(e->init, false, false);
  code_text(";");
  code_newline();
}

void build_binary(tree_node *n, bool asg) {
  pp_token *t = n->tok;
  tree_node *l = n->child[0], *r = n->child[1];
  if (t == nullptr) {
    build_inline(l, false, false);
    build_inline(r, false, false);
    return;
  }
  if (is(t, "(")) {  // a cast
    code_token(t);
    build_inline(l, false, false);
    code_text(")");
    build_inline(r, false, const_cast_type(l));
    return;
  }
  if (is(t, ")")) {  // a call
    build_inline(l, false, false);
    code_text("(");
    build_inline(r, false, false);
    code_token(t);
    return;
  }
  if (is(t, ":")) {
    // Source labels are shifted up by one, as loop_labels uses 0 for none. The goto in
    // build_inline adds the same one, and the two must stay in step: a label of value 0 is number
    // 1 in both.
    code_label(l && l->sym ? l->sym->value + 1 : 0);
    build_inline(r, false, false);
    return;
  }
  if (is(t, ";")) {
    tree_node *s = l;
    if (s && s->kind == NList && s->child[0] && s->child[0]->kind == NLeaf &&
        is(s->child[0]->tok, "tended"))
      return;  // tended variables live in the block's slots
    build_inline(l, false, false);
    if (r) {
      code_text(" ");
      build_inline(r, false, false);
    }
    code_token(t);
    code_newline();
    return;
  }
  if (assignment_op(t)) {
    build_inline(l, true, false);
    code_text(" ");
    code_token(t);
    code_text(" ");
    build_inline(r, false, false);
    return;
  }
  if (is(t, "[")) {
    // An assignment to an element or member modifies the variable on the left, so asg goes along
    // here and for ".". For "->" it does not, as the pointer itself keeps its value.
    build_inline(l, asg, false);
    code_text("[");
    build_inline(r, false, false);
    code_text("]");
    return;
  }
  if (is(t, "->")) {
    build_inline(l, false, false);
    code_token(t);
    build_inline(r, false, false);
    return;
  }
  if (is(t, ".")) {
    build_inline(l, asg, false);
    code_token(t);
    build_inline(r, false, false);
    return;
  }
  if (is(t, "struct") || is(t, "union") || is(t, "enum")) {
    code_token(t);
    if (l) {
      code_text(" ");
      build_inline(l, false, false);
    }
    if (r) {
      code_text(" {");
      build_inline(r, false, false);
      code_text("}");
    }
    return;
  }
  if (is(t, "switch")) fatal_tok(t, "switch statement not supported in in-line code");
  if (is(t, "while")) {
    // The loop becomes labels and gotos: label T, go to B when the condition fails, the body, go
    // to T, label B. A continue in the body goes to T, where the condition is tested again, and a
    // break goes to B.
    int T = new_code_label(), B = new_code_label();
    code_label(T);
    cond_goto_code(true, detached_code(l), B);
    loop_labels saved = enter_loop(T, B);
    build_inline(r, false, false);
    leave_loop(saved);
    code_goto(T);
    code_label(B);
    return;
  }
  if (is(t, "do")) {
    // continue needs a label of its own here: it goes to C, after the body but before the test, so
    // that the condition is still evaluated before control returns to T.
    int T = new_code_label(), C = new_code_label(), B = new_code_label();
    code_label(T);
    loop_labels saved = enter_loop(C, B);
    build_inline(l, false, false);
    leave_loop(saved);
    code_label(C);
    cond_goto_code(false, detached_code(r), T);
    code_label(B);
    return;
  }
  if (is(t, "runerr")) {
    code_line_check(t);
    code_text("err_msg(");
    build_inline(l, false, false);
    if (r) {
      code_text(", &(");
      build_inline(r, false, false);
      code_text("));");
    } else {
      code_text(", NULL);");
    }
    // The error is reported by the err_msg text just written; the control element after it ends
    // the operation. The flag goes into the record, if there is one.
    record_flag(rtdb::RetError);
    code_control(rtdb::IcEFail);
    return;
  }
  if (is(t, "is")) {
    is_code(type_designator_code(l), detached_code(r), l ? l->tok : t);
    return;
  }
  if (is(t, "__declspec") || is(t, "B_IProc")) {
    code_token(t);
    code_text("(");
    build_inline(l, false, false);
    code_text(")");
    return;
  }
  build_inline(l, false, false);
  code_text(" ");
  code_token(t);
  code_text(" ");
  build_inline(r, false, false);
}

// Writes n to the current element chain. asg says that n is the target of a change, which turns a
// variable reference into IcVarMod; uc says that n stands under a cast to a const type. Most
// operands get both flags cleared, since reading is the normal case.
void build_inline(tree_node *n, bool asg, bool uc) {
  if (n == nullptr) return;
  pp_token *t = n->tok;
  tree_node **c = n->child;
  switch (n->kind) {
    case NLeaf:
      if (t->kind == PpPassthru) {
        code_newline();
        code_text(passthru_text(t));
        code_newline();
        return;
      }
      if (t->kind == PpIdent) {
        if (is(t, "continue") || is(t, "break")) {
          code_line_check(t);
          // The labels are those the innermost loop installed by enter_loop; 0 means there is no
          // loop, and the jump is refused.
          int lbl = is(t, "continue") ? cur_loop().cont : cur_loop().brk;
          if (lbl == 0) fatal_tok2(t, t->text, " outside a loop in in-line code");
          code_goto(lbl);
          return;
        }
        if (is(t, "fail")) {
          record_flag(rtdb::RetFail);
          // A failure needs an abstract return before it on the path, as a return does. errorfail
          // below makes no such demand.
          if (abs_ret == AbsNone) fatal_tok2(t, t->text, " with no preceding abstract return");
          code_line_check(t);
          code_control(rtdb::IcFail);
          return;
        }
        if (is(t, "errorfail")) {
          record_flag(rtdb::RetError);
          code_line_check(t);
          code_control(rtdb::IcEFail);
          return;
        }
      }
      code_token(t);
      return;
    case NPrefix:
      if (is(t, "&")) {
        code_token(t);
        // The address of a variable counts as a modification, because it may be written through
        // the pointer, unless the cast around it was to a const type. This mirrors how body_anlz
        // treats "&".
        build_inline(c[0], !uc, false);
        return;
      }
      if (is(t, "(")) {
        code_token(t);
        build_inline(c[0], asg, uc);
        code_text(")");
        return;
      }
      if (is(t, "{")) {
        code_token(t);
        build_inline(c[0], false, false);
        code_text("}");
        return;
      }
      if (is(t, "++") || is(t, "--")) {
        code_token(t);
        build_inline(c[0], true, false);
        return;
      }
      if (is(t, "sizeof") || is(t, "offsetof")) {
        code_token(t);
        code_text("(");
        if (c[0] && c[0]->kind == NComma && is(t, "offsetof")) {
          build_inline(c[0]->child[0], false, false);
          code_text(", ");
          build_inline(c[0]->child[1], false, false);
        } else {
          build_inline(c[0], false, false);
        }
        code_text(")");
        return;
      }
      if (is(t, "goto")) {
        code_line_check(t);
        code_goto(c[0] && c[0]->sym ? c[0]->sym->value + 1 : 0);
        return;
      }
      if (is(t, "return")) {
        record_flag(rtdb::RetReturn);
        code_line_check(t);
        ret_code(t, rtdb::IcRet, c[0]);
        return;
      }
      if (is(t, "suspend")) {
        record_flag(rtdb::RetSuspend);
        code_line_check(t);
        ret_code(t, rtdb::IcSusp, c[0]);
        return;
      }
      code_token(t);
      build_inline(c[0], false, false);
      return;
    case NPostfix:
      build_inline(c[0], !is(t, ";"), false);
      code_token(t);
      if (is(t, ";")) code_newline();
      return;
    case NBinary: build_binary(n, asg); return;
    case NTernary:
      if (is(t, "if")) {
        if (c[2] == nullptr) {
          // Without an else part the negated condition jumps over the statement to L.
          int L = new_code_label();
          code_line_check(t);
          cond_goto_code(true, detached_code(c[0]), L);
          build_inline(c[1], false, false);
          code_label(L);
        } else {
          // With both parts the condition is not negated: it jumps to L, where the then part
          // stands. The else part is written first and goes to M past it, so the two appear in the
          // reverse of their source order.
          int L = new_code_label(), M = new_code_label();
          code_line_check(t);
          cond_goto_code(false, detached_code(c[0]), L);
          build_inline(c[2], false, false);
          code_goto(M);
          code_label(L);
          build_inline(c[1], false, false);
          code_label(M);
        }
        return;
      }
      if (is(t, "cnv")) {
        code_line_check(t);
        il_code *src = detached_code(c[1]);
        // Built as assigned, so that the variable the conversion writes to appears as a modified
        // reference.
        il_code *dst = detached_code(c[2], true);
        cnv_code(type_designator_code(c[0]), src, nullptr, dst);
        return;
      }
      if (is(t, "type_case")) fatal_tok(t, "type case statement not supported in in-line code");
      build_inline(c[0], false, false);
      code_text(" ");
      code_token(t);
      code_text(" ");
      build_inline(c[1], false, false);
      code_text(" : ");
      build_inline(c[2], false, false);
      return;
    case NQuaternary:
      if (is(t, "def")) {
        code_line_check(t);
        il_code *src = detached_code(c[1]);
        il_code *dflt = detached_code(c[2]);
        il_code *dst = detached_code(c[3], true);
        cnv_code(type_designator_code(c[0]), src, dflt, dst);
        return;
      }
      {
        // A for loop as gotos: the first expression, label T, go to B when the condition fails,
        // the body, label C, the step, go to T, label B. A continue goes to C so that the step is
        // not skipped. With no condition the jump to B is left out and the loop ends by a break or
        // a return.
        int T = new_code_label(), C = new_code_label(), B = new_code_label();
        code_line_check(t);
        build_inline(c[0], false, false);
        code_text(";");
        code_label(T);
        if (c[1]) cond_goto_code(true, detached_code(c[1]), B);
        loop_labels saved = enter_loop(C, B);
        build_inline(c[3], false, false);
        leave_loop(saved);
        code_label(C);
        build_inline(c[2], false, false);
        code_text(";");
        code_goto(T);
        code_label(B);
      }
      return;
    case NList:
      build_inline(c[0], false, false);
      code_text(" ");
      build_inline(c[1], false, false);
      return;
    case NComma:
      build_inline(c[0], false, false);
      code_token(t);
      code_text(" ");
      build_inline(c[1], false, false);
      return;
    case NField:
      build_inline(c[0], false, false);
      if (c[1]) {
        code_text(": ");
        build_inline(c[1], false, false);
      }
      return;
    case NSpecifier:
      code_token(t);
      build_inline(c[0], false, false);
      code_text(" ");
      return;
    case NSeq: build_seq(n); return;
    case NSymbol:
      if (names_as_text) {
        code_token(t);
        return;
      }
      code_line_check(t);
      code_var(n->sym, false, asg);
      return;
    case NCompound: {
      // Braces are needed just to hold the block's own declarations; a block without them is
      // written bare. They are control elements and not text, so they stand apart in the chain.
      bool braces = c[0] != nullptr;
      if (braces) code_control(rtdb::IcLBrace);
      build_inline(c[0], false, false);
      for (sym_entry *e = n->tended; e; e = e->tended_next) tended_init_code(e);
      build_inline(c[1], false, false);
      if (braces) code_control(rtdb::IcRBrace);
      return;
    }
    default: return;  // exact conversions, abstract clauses, type names
  }
}

}  // namespace

// A number of 0 or more means a variable of the operation, which is referred to by that number. A
// negative one means a name local to the in-line code: a tended slot, the result, or plain text. d
// is kept in the element's flag, and assigned picks the modified form of the reference.
void code_var(sym_entry *e, bool d, bool assigned) {
  if (e == nullptr) return;
  int k = base_kind(e);
  if (e->number < 0) {
    switch (k) {
      case DeclTendDesc: new_code_elem(rtdb::IcTendRef).n = e->slot; return;
      case DeclTendStr:
        new_code_elem(rtdb::IcTendRef).n = e->slot;
        code_text(".vword.sptr");
        return;
      case DeclTendBlk:
        if (e->struct_name) {
          // The slot's pointer has the general block type, so its address is cast and read back as
          // a pointer to the named struct. The expression stays an lvalue and can be assigned to.
          code_text("(*(struct ");
          code_text(e->struct_name);
          code_text("**)&");
        }
        new_code_elem(rtdb::IcTendRef).n = e->slot;
        code_text(".vword.bptr");
        if (e->struct_name) code_text(")");
        return;
      case DeclResult: {
        rtdb::il_elem &el = new_code_elem(assigned ? rtdb::IcVarMod : rtdb::IcVarRef);
        el.n = rtdb::ResultLoc;
        return;
      }
      default: code_text(e->name); return;
    }
  }
  rtdb::il_elem &el = new_code_elem(assigned ? rtdb::IcVarMod : rtdb::IcVarRef);
  el.n = e->number;
  el.flag = d ? 1 : 0;
  // Remembered for the rest of the operation, where cnv_il warns about converting a parameter that
  // was changed.
  if (assigned && is_deref_param(e)) set_param_mod(e, 1);
}

il_code *inline_code(tree_node *t, bool assigned) {
  code_push();
  // Forgets the line that code_push carried over, so the code starts as if nothing came before it.
  // detached_code leaves this call out and continues the line count of the chain it interrupts.
  code_begin();
  build_inline(t, assigned, false);
  return code_pop();
}

il_code *detached_code(tree_node *t, bool assigned) {
  code_push();
  build_inline(t, assigned, false);
  return code_pop();
}

namespace {

// The declaration specifiers without storage classes, qualifiers, inline,
// the thread keywords and __declspec; to the C file, and to the code when
// asked.
void put_decl_specs(tree_node *specs, int ind, bool code) {
  static const char *const skip[] = {"typedef",  "extern",        "static",      "auto",
                                     "register", "const",         "volatile",    "inline",
                                     "__thread", "_Thread_local", "thread_local"};
  // The first specifier kept must not be preceded by a blank. The flag and not the loop position
  // is tested, since leading words such as static may have been dropped.
  bool first = true;
  for (tree_node *s : seq_items(specs, NList)) {
    if (s->kind == NLeaf || s->kind == NSymbol) {
      bool drop = false;
      for (const char *k : skip) drop = drop || is(s->tok, k);
      if (drop) continue;
    }
    if (s->kind == NBinary && is(s->tok, "__declspec")) continue;
    if (!first) {
      put_text(" ", ind);
      if (code) code_text(" ");
    }
    put_stmt(s, ind, false);
    if (code) {
      names_as_text = true;
      build_inline(s, false, false);
      names_as_text = false;
    }
    first = false;
  }
}

// A declarator with its name written as "(*name)".
void put_addr_dcltor(tree_node *d, int ind) {
  // Each piece goes out twice, by put_text or put_stmt to the body function's file and by the code
  // builder to the record, and the two must agree. A "char *p" passed by address comes out as a
  // pointer followed by "(*p)", that is a pointer to the caller's p.
  if (d == nullptr) return;
  switch (d->kind) {
    case NLeaf:
    case NSymbol:
      put_text("(*", ind);
      put_text(d->tok->text, ind);
      put_text(")", ind);
      code_text("(*");
      code_text(d->tok->text);
      code_text(")");
      return;
    case NPrefix:
      if (is(d->tok, "(")) {
        put_text("(", ind);
        code_text("(");
        put_addr_dcltor(d->child[0], ind);
        put_text(")", ind);
        code_text(")");
        return;
      }
      break;
    case NBinary:
      if (is(d->tok, "[")) {
        put_addr_dcltor(d->child[0], ind);
        put_text("[", ind);
        code_text("[");
        put_stmt(d->child[1], ind, false);
        build_inline(d->child[1], false, false);
        put_text("]", ind);
        code_text("]");
        return;
      }
      if (is(d->tok, ")")) {
        put_addr_dcltor(d->child[0], ind);
        put_text("(", ind);
        code_text("(");
        put_stmt(d->child[1], ind, false);
        names_as_text = true;
        build_inline(d->child[1], false, false);
        names_as_text = false;
        put_text(")", ind);
        code_text(")");
        return;
      }
      break;
    case NSeq:  // a pointer, then the declarator
      put_stmt(d->child[0], ind, false);
      names_as_text = true;
      build_inline(d->child[0], false, false);
      names_as_text = false;
      put_addr_dcltor(d->child[1], ind);
      return;
    default: break;
  }
  put_stmt(d, ind, false);
  names_as_text = true;
  build_inline(d, false, false);
  names_as_text = false;
}

bool is_addr(const tree_node *d) {
  // A pointer or an array declarator.
  while (d && d->kind == NPrefix && is(d->tok, "(")) d = d->child[0];
  if (d == nullptr) return false;
  if (d->kind == NSeq) return true;
  return d->kind == NBinary && is(d->tok, "[");
}

bool declares_function(const tree_node *d) {
  while (d) {
    if (d->kind == NBinary && is(d->tok, ")")) return true;
    if (d->kind == NPrefix && is(d->tok, "(")) {
      d = d->child[0];
    } else if (d->kind == NSeq) {
      d = d->child[1];
    } else if (d->kind == NBinary && is(d->tok, "[")) {
      d = d->child[0];
    } else {
      return false;
    }
  }
  return false;
}

// Writes the declaration to the current C file and returns the same text as code for the record.
// The ";" is written to the file alone, and not while a parameter list is being written.
il_code *param_decl_code(const char *type, bool pointer, sym_entry *e) {
  code_push();
  code_begin();
  std::string s = std::string(type) + (pointer ? "*" : "") + e->name;
  put_text(s.c_str(), 0);
  code_text(s.c_str());
  if (!in_param_list()) put_text(";", 0);
  return code_pop();
}

il_code *var_decl_code(bool by_addr, sym_entry *e) {
  code_push();
  code_begin();
  put_decl_specs(e->dcl_spec, 0, true);
  put_text(" ", 0);
  code_text(" ");
  if (by_addr) {
    put_addr_dcltor(e->dcl_decl, 0);
  } else {
    put_stmt(e->dcl_decl, 0, false);
    names_as_text = true;
    build_inline(e->dcl_decl, false, false);
    names_as_text = false;
  }
  if (!in_param_list()) put_text(";", 0);
  return code_pop();
}

// The code of what the caller passes for one parameter: the variable, or "&(" and ")" around it
// when the body gets its address. The modified form of the reference is used when the statement
// changes the variable.
il_code *arg_code(bool addr, bool d, sym_entry *e, bool assigned) {
  code_push();
  code_begin();
  if (addr) code_text("&(");
  code_var(e, d, assigned);
  if (addr) code_text(")");
  return code_pop();
}

// The C code of a declare-clause variable's declaration for the record:
// specifiers, " ", declarator, " = " and the initialiser when given, ";".
il_code *decl_code(sym_entry *e) {
  code_push();
  code_begin();
  names_as_text = true;
  bool first = true;
  for (tree_node *s : seq_items(e->dcl_spec, NList)) {
    if (!first) code_text(" ");
    build_inline(s, false, false);
    first = false;
  }
  code_text(" ");
  build_inline(e->dcl_decl, false, false);
  // The declared name had to appear as written; in the initialiser the variables of the operation
  // must become references again.
  names_as_text = false;
  if (e->dcl_init) {
    code_text(" = ");
    build_inline(e->dcl_init, false, false);
  }
  code_text(";");
  return code_pop();
}

}  // namespace

// ---- body functions -----------------------------------------------------

namespace {

// Distinguishes the body functions of one operation in file names, function names and slot 0 of
// the call node. build_op_record sets it back to a blank for the next operation.
int body_suffix = ' ';

// How a body function hands its outcome back: a signal when it can both
// end in more than one way, else the C value of its one return, or
// nothing.
int body_convention(int fl, int cont) {
  // A C value can be returned only if the caller has nothing else to learn. One C_integer return
  // on a statement that does not continue gives RetCInt; let the same statement fail or run on as
  // well and it becomes RetSignal. A descriptor return alone gives RetVoid, the value going
  // through r_rslt.
  bool has_ret = fl & rtdb::RetReturn, has_susp = fl & rtdb::RetSuspend;
  bool has_fail = fl & (rtdb::RetFail | rtdb::RetError);
  if (has_susp) return RetSignal;
  if (has_fail && (cont || has_ret)) return RetSignal;
  if (!has_fail && cont && has_ret) return RetSignal;
  if (stmt.ret_types == 1) return RetCInt;
  if (stmt.ret_types == 2) return RetCDbl;
  return RetVoid;
}

// The output file of the body function, made the current output: its
// interned name.
char *open_body_file(const char *prefix) {
  char lower = static_cast<char>(cur_op.kind == 'F' ? 'f' : cur_op.kind == 'O' ? 'o' : 'k');
  std::string fname_s =
      std::string(1, lower) + "_" + prefix + static_cast<char>(body_suffix) + ".c";
  char *fname = intern(fname_s);
  FILE *f = fopen(fname, "w");
  if (f == nullptr) fatal_msg2("cannot open output file ", fname);
  track_output(fname, f);
  // The output routines write here from now on, so the caller must have saved the old c_out and
  // put it back before the file is closed.
  c_out = f;
  put_file_head();
  return fname;
}

// One parameter of the body function: written into its parameter list,
// with the code of its declaration (*dc) and of the caller's argument
// (*ac). The symbol's kind says from now on how the body reaches it.
void body_parameter(sym_entry *e, pp_token *at, int cont, il_code **dc, il_code **ac) {
  // restore_body_symbols puts this back once the function is written. Until then the changed kind
  // makes the C output routines reach the variable as a parameter of the body function.
  e->saved_kind = e->kind;
  int k = base_kind(e);
  bool mod = e->mod_stmt;
  switch (k) {
    case DeclTendDesc:
      *dc = param_decl_code("dptr ", false, e);
      *ac = arg_code(true, false, e, mod);
      e->kind |= 0x100;
      break;
    case DeclTendStr:
    case DeclTendBlk:
      *dc = param_decl_code("dptr ", false, e);
      *ac = arg_code(true, true, e, mod);
      e->kind |= 0x100;
      break;
    case DeclOrdinary: {
      if (declares_function(e->dcl_decl))
        fatal_tok(at, "declare {...} should not contain a prototype");
      bool reg = false;
      // The address is passed for a type that may be a struct, unless the declarator is already a
      // pointer or array, and for a variable the statement changes before it continues, since the
      // caller must see the new value. An int i set in such a statement is declared "int (*i)" and
      // passed as "&(...)".
      bool by_addr =
          (check_declare_type(e->dcl_spec, &reg) && !is_addr(e->dcl_decl)) || (mod && cont);
      if (by_addr && reg) fatal_tok2(at, e->name, " may not be declared 'register'");
      *dc = var_decl_code(by_addr, e);
      *ac = arg_code(by_addr, false, e, mod);
      if (by_addr) e->kind |= 0x100;
      break;
    }
    case DeclVarArgCnt:
      *dc = param_decl_code("int ", false, e);
      *ac = arg_code(false, false, e, mod);
      e->kind = DeclOrdinary;
      break;
    default: {
      if (e->kind & DeclVarArgs) {  // the variable part
        *dc = param_decl_code("dptr ", false, e);
        *ac = arg_code(false, false, e, mod);
        e->kind = DeclOrdinary;
        break;
      }
      // Where the parameter's value is at this point, with the numbers that cnv_il assigns: 4 a C
      // integer, 8 a C double, 3 a C string. 1 and 0 pass the descriptor itself. Another value
      // means that the paths leading here left it in different forms, and the body could not know
      // which to expect.
      int loc = is_deref_param(e) ? param_loc(e) : 1;
      if (loc == 4 || loc == 8) {
        bool by_addr = mod && cont;
        *dc = param_decl_code(loc == 4 ? "C_integer " : "double ", by_addr, e);
        *ac = arg_code(by_addr, false, e, mod);
        // Done after the argument's code was built: code_var looks at the kind to see whether a
        // dereferenced parameter is being changed, and DeclOrdinary would hide that.
        e->kind = DeclOrdinary | (by_addr ? 0x100 : 0);
      } else if (loc == 3) {
        *dc = param_decl_code("dptr ", false, e);
        *ac = arg_code(true, true, e, mod);
        e->kind |= 0x100;
      } else if (loc == 1 || loc == 0) {
        *dc = param_decl_code("dptr ", false, e);
        *ac = arg_code(true, false, e, mod);
        e->kind |= 0x100;
      } else {
        fatal_tok2(at, "Conflicting conversions for: ", e->name);
      }
      break;
    }
  }
}

// The parameters after the variables: the caller's conversion buffers
// when the statement continues (their counts go into the call, and the
// body keeps none of its own), the result and the continuation. The
// buffer counts left to the body come back in *nsb and *ncb.
void body_extra_params(il_node *call, int n, int cont, bool rslt, bool has_susp, int *nsb,
                       int *ncb) {
  // True once a parameter has been written, so that sep puts a comma before the next one but none
  // after the opening parenthesis.
  bool any = n > 0;
  auto sep = [&]() {
    if (any) put_text(", ", 0);
    any = true;
  };
  *nsb = stmt.n_sbuf;
  *ncb = stmt.n_cbuf;
  // When the statement runs on, a converted value may be used after the body function has
  // returned, and buffers in its own frame would be gone by then. So the caller supplies them, and
  // the counts in slots 4 and 5 tell it how many.
  if (cont) {
    if (*nsb) {
      sep();
      put_text("char (*r_sbuf)[MaxCvtLen]", 0);
    }
    if (*ncb) {
      sep();
      put_text("struct b_cset *r_cbuf", 0);
    }
    call->u[4].n = *nsb;
    call->u[5].n = *ncb;
    *nsb = *ncb = 0;
  }
  if (rslt) {
    sep();
    put_text("dptr r_rslt", 0);
  }
  if (has_susp) {
    sep();
    put_text("continuation r_s_cont", 0);
  }
  put_text(")", 0);
}

// The body function's block: its declarations, the initial values of its
// tended variables, the statement, and the ending of a statement that
// continues.
void body_block(tree_node *stmt_tree, int cont, int conv) {
  put_text(" {", 3);
  put_stmt(stmt_tree ? stmt_tree->child[0] : nullptr, 3, false);
  put_tend_decls(nullptr);
  if (stmt_tree) {
    for (sym_entry *e = stmt_tree->tended; e; e = e->tended_next) {
      if (e->init == nullptr) continue;
      int k = base_kind(e);
      put_linef(3, "%s.d[%d]", fs.frame, e->slot);
      put_text(k == DeclTendStr   ? ".vword.sptr = "
               : k == DeclTendBlk ? ".vword.bptr = (union block *)"
                                  : " = ",
               3);
      put_stmt(e->init, 6, false);
      put_text(";", 6);
    }
  }
  put_stmt(stmt_tree ? stmt_tree->child[1] : nullptr, 3, true);
  if (cont) {
    // The frame of tended variables is unlinked before the function's end, as its storage goes
    // away with the function. This has to come before the return of the signal below.
    if (fs.tend_slots > 0) put_line("tend = tend->previous;", 3);
    if (conv == RetSignal) put_line("return A_FallThru;", 3);
  }
  put_line("}\n", 0);
}

// The temporary kinds go back; a dereferenced parameter keeps what the
// statement changed.
void restore_body_symbols(const std::vector<sym_entry *> &used) {
  for (sym_entry *e : used) {
    // The old kind must be back before is_deref_param looks at it, because body_parameter may have
    // turned a dereferenced parameter into DeclOrdinary.
    e->kind = e->saved_kind;
    if (is_deref_param(e) && e->mod_stmt) set_param_mod(e, 1);
    e->mod_stmt = false;
    e->listed = false;
  }
}

}  // namespace

// A body statement becomes a C function of its own file: the statement is
// analysed, the function written (its convention, parameters and block),
// and the call that stands in the operation's code returned.
il_node *write_body_func(tree_node *body) {
  pp_token *at = body->tok;
  tree_node *stmt_tree = body->child[0];
  body_suffix = next_body_suffix(body_suffix, at, cur_op.name);
  // Per-statement state.
  for (sym_entry *e : stmt.used) e->listed = false;
  // The analysis must be finished before the function's head is written: the return type, the
  // parameters and the buffers all come from what it leaves in stmt. Slots are assigned here too,
  // since the block's code names them.
  stmt_reset();
  tended_slots_free();
  bool brk = false;
  label_seen = false;
  int cont = body_anlz(stmt_tree, &brk, false, false, true);
  assign_tend_slots(stmt_tree);
  // The file.
  FILE *saved_out = c_out;
  func_state saved_fs = fs;
  const char *prefix = op_prefix();
  if (prefix == nullptr) prefix = "00";
  char *fname = open_body_file(prefix);
  FILE *f = c_out;
  // The return convention.
  int fl = stmt.ret_flags;
  int conv = body_convention(fl, cont);
  bool has_ret = fl & rtdb::RetReturn, has_susp = fl & rtdb::RetSuspend;
  // The body needs a pointer to the result when the statement names it, suspends, or returns
  // something that does not travel as the function's C value.
  bool rslt = stmt.result_used || has_susp || (has_ret && conv != RetCInt && conv != RetCDbl);
  const char *rtype = conv == RetSignal ? "int "
                      : conv == RetVoid ? "void "
                      : conv == RetCInt ? "C_integer "
                                        : "double ";
  int n = static_cast<int>(stmt.used.size());
  // Slots 0 to 6 are fixed: suffix, convention letter, return flags, whether the result is passed,
  // two buffer counts, number of variables. After them comes a pair for each variable, its
  // declaration and the argument. With 2 variables there are 11 slots, and the second pair is in 9
  // and 10.
  il_node *call = rtdb::new_il_node(rtdb::IlCall, 7 + 2 * n);
  call->u[0].n = body_suffix;
  call->u[1].n = conv == RetSignal ? 's' : conv == RetVoid ? 'n' : conv == RetCInt ? 'i' : 'd';
  call->u[2].n = fl | (cont ? rtdb::RetFallThru : 0);
  call->u[3].n = rslt ? 1 : 0;
  call->u[6].n = n;
  fprintf(f, "%s%c%s%c_%s(", rtype, cur_op.kind, prefix, body_suffix, cur_op.name);
  // The head was written by fprintf, past the output routines, so their line, file and newline
  // state is set by hand before put_text continues the same line.
  out_line = 7;
  out_fname = fname;
  nl_pending = false;
  sync_off = false;
  bool was_list = param_list_mode(true);
  // The parameters.
  std::vector<sym_entry *> used = stmt.used;
  for (int i = 0; i < n; i++) {
    if (i > 0) put_text(", ", 0);
    body_parameter(used[i], at, cont, &call->u[7 + 2 * i].code, &call->u[8 + 2 * i].code);
  }
  int nsb, ncb;
  body_extra_params(call, n, cont, rslt, has_susp, &nsb, &ncb);
  param_list_mode(was_list);
  // The body.
  fs = func_state();
  // Buffers the caller provides were already taken out of these counts, so the body does not
  // declare them a second time.
  fs.n_sbuf = nsb;
  fs.n_cbuf = ncb;
  fs.result = "(*r_rslt)";
  fs.ret_conv = conv;
  body_block(stmt_tree, cont, conv);
  // What the statement's C does counts for the operation's record: a
  // keyword's returns are found only here, as it has no file of its own.
  record_flag(record_flags(fs.ret_flags));
  c_out = saved_out;
  close_output(f, fname);
  note_cfile(fname, true);
  fs = saved_fs;
  restore_body_symbols(used);
  stmt.used.clear();
  // No path runs on from this statement, so the parameter locations are cleared and a later merge
  // does not take them for those of a live path. block_il and runerr do the same.
  if (!cont) loc_clear();
  return call;
}

// ---- the in-line tree ---------------------------------------------------

namespace {

il_node *var_node(tree_node *x, const pp_token *t) {
  bool ok =
      x && ((x->kind == NSymbol && x->sym) || (x->kind == NBinary && x->child[0] &&
                                               x->child[0]->kind == NSymbol && x->child[0]->sym));
  if (!ok) {
    const pp_token *at = x ? (x->kind == NBinary && x->child[0] ? x->child[0]->tok : x->tok) : t;
    fatal_tok2(at, "undeclared identifier: ", at ? at->text : "");
  }
  return abs_var_ref(x);
}

// A subscripted parameter gives null, so conversions of an element of the variable part do not
// touch the tracked location of a parameter.
sym_entry *plain_sym(tree_node *x) { return x && x->kind == NSymbol ? x->sym : nullptr; }

// Builds the node of a cnv or, with def set, of a conversion with a default. Slots 0 and 1 are
// type and source; a cnv has its destination in slot 2, a def the default in slot 2 and the
// destination in slot 3. Without a destination the shorter node kind is used.
il_node *cnv_il(tree_node *a, bool def) {
  tree_node **c = a->child;
  int code = type_designator_code(c[0]);
  il_node *v = var_node(c[1], a->tok);
  sym_entry *e = plain_sym(c[1]);
  tree_node *dest = def ? c[3] : c[2];
  if (!def && e && is_deref_param(e) && param_mod(e)) {
    fflush(stdout);
    fprintf(stderr, "%s: file %s, line %d, warning: ", "rtgen", c[1]->tok->fname, c[1]->tok->line);
    fprintf(stderr, "%s may be modified\n", e->name);
    fputs("\ttarkc does not handle conversion of modified parameter\n", stderr);
  }
  il_node *n;
  if (!def) {
    n = rtdb::new_il_node(dest ? rtdb::IlCnv2 : rtdb::IlCnv1, dest ? 3 : 2);
    if (dest) n->u[2].code = inline_code(dest, true);
  } else {
    n = rtdb::new_il_node(dest ? rtdb::IlDef2 : rtdb::IlDef1, dest ? 4 : 3);
    n->u[2].code = inline_code(c[2], false);
    if (dest) n->u[3].code = inline_code(dest, true);
  }
  n->u[0].n = code;
  n->u[1].node = v;
  // With no destination the parameter is converted in place, and later body functions must receive
  // it in its new form. body_parameter reads the location set here: after an in-place conversion
  // to C_integer it is 4 and the parameter is passed as a C_integer.
  if (dest == nullptr && e && is_deref_param(e)) {
    int loc = code == TcCDbl                          ? 8
              : code == TcCInt || code == TcExactCInt ? 4
              : code == TcCStr                        ? 3
                                                      : param_loc(e);
    // Read before the location is set and written back after it. An in-place cnv marks the
    // parameter as changed, while a def leaves the mark as it was.
    int mod = param_mod(e);
    set_param_loc(e, loc);
    set_param_mod(e, def ? mod : 1);
  }
  return n;
}

// The condition may convert parameters, which holds only on the path where it succeeded. E keeps
// the state at entry, for the path where it failed; both paths are merged at the end.
il_node *if_il(tree_node *a) {
  tree_node *cond = a->child[0], *then = a->child[1], *els = a->child[2];
  loc_array E = loc_snapshot();
  loc_save(E);
  int a0 = abs_ret;
  il_node *n = rtdb::new_il_node(els ? rtdb::IlIf2 : rtdb::IlIf1, els ? 3 : 2);
  n->u[0].node = action_il(cond);
  bool neg = cond && cond->kind == NPrefix && is(cond->tok, "!");
  loc_array A = E;
  // With "!" the then part runs when the conversion failed, so it starts from E, and the converted
  // state A belongs to the other path. In "if !cnv:C_integer(x) then runerr(...)" the then part
  // clears its locations, and x is a C integer after the if.
  if (neg) {
    A = loc_snapshot();
    loc_save(A);
    loc_restore(E);
  }
  n->u[1].node = action_il(then);
  if (els == nullptr) {
    loc_array M = A;
    loc_merge(M);
    loc_restore(M);
    abs_ret = abs_combine(a0, abs_ret);
    return n;
  }
  loc_array T = loc_snapshot();
  loc_save(T);
  int t1 = abs_combine(a0, abs_ret);
  // The else part starts from the state of the opposite outcome and from the abstract return at
  // entry, so an abstract clause in the then part does not count as a second one here.
  loc_restore(neg ? A : E);
  abs_ret = a0;
  n->u[2].node = action_il(els);
  loc_merge(T);
  loc_restore(T);
  abs_ret = abs_combine(t1, abs_ret);
  return n;
}

il_node *type_case_il(tree_node *a) {
  std::vector<tree_node *> arms = seq_items(a->child[1], NSeq);
  tree_node *dflt = a->child[2];
  int k = static_cast<int>(arms.size());
  loc_array E = loc_snapshot();
  loc_save(E);
  loc_array M = loc_snapshot();
  int a0 = abs_ret;
  // After the variable and the number of arms each arm takes three slots: count of types, their
  // codes, action. The default comes last. With 2 arms these are slots 2 to 4 and 5 to 7, and the
  // default is slot 8.
  il_node *n = rtdb::new_il_node(dflt ? rtdb::IlTcase2 : rtdb::IlTcase1, 3 * k + (dflt ? 3 : 2));
  n->u[0].node = var_node(a->child[0], a->tok);
  n->u[1].n = k;
  int comb = a0;
  // The default is built first although it is stored last. Body functions get their suffixes, and
  // generated labels their numbers, in the order the actions are built, so moving this changes
  // file names and the record.
  if (dflt) {
    n->u[3 * k + 2].node = action_il(dflt);
    loc_merge(M);
    loc_restore(E);
    comb = abs_combine(a0, abs_ret);
  }
  for (int i = 0; i < k; i++) {
    std::vector<int> codes;
    for (tree_node *s : seq_items(arms[i]->child[0], NList))
      codes.push_back(type_designator_code(s));
    n->u[2 + 3 * i].n = static_cast<int>(codes.size());
    n->u[3 + 3 * i].ints = int_array(codes);
    abs_ret = a0;
    n->u[4 + 3 * i].node = action_il(arms[i]->child[1]);
    loc_merge(M);
    loc_restore(E);
    comb = abs_combine(comb, abs_ret);
  }
  loc_restore(M);
  abs_ret = comb;
  return n;
}

il_node *len_case_il(tree_node *a) {
  std::vector<tree_node *> arms = seq_items(a->child[1], NSeq);
  int k = static_cast<int>(arms.size());
  loc_array E = loc_snapshot();
  loc_save(E);
  loc_array M = loc_snapshot();
  int a0 = abs_ret, comb = AbsNone;
  // Slot 0 is the number of arms, then come pairs of length and action, then the default. With 2
  // arms the pairs are in 1 to 4 and the default in 5.
  il_node *n = rtdb::new_il_node(rtdb::IlLcase, 2 * k + 2);
  n->u[0].n = k;
  bool first = true;
  auto arm = [&](tree_node *act) {
    // Each arm starts from the state at entry; what it leaves is merged into M. A missing default
    // adds the unchanged entry state as one more path.
    loc_restore(E);
    abs_ret = a0;
    il_node *t = action_il(act);
    loc_merge(M);
    comb = first ? abs_ret : abs_combine(comb, abs_ret);
    first = false;
    return t;
  };
  // The arms are built from last to first but stored in their own places; the order decides which
  // body function gets which suffix.
  for (int i = k; i-- > 0;) {
    n->u[1 + 2 * i].n = static_cast<int>(atol(arms[i]->tok->text));
    n->u[2 + 2 * i].node = arm(arms[i]->child[0]);
  }
  n->u[1 + 2 * k].node = arm(a->child[2]);
  loc_restore(M);
  abs_ret = comb;
  return n;
}

il_node *arith_case_il(tree_node *a) {
  tree_node *x = a->child[0], *y = a->child[1], *acts = a->child[2];
  loc_array E = loc_snapshot();
  loc_save(E);
  loc_array M = loc_snapshot();
  int a0 = abs_ret;
  il_node *n = rtdb::new_il_node(rtdb::IlAcase, 5);
  n->u[0].node = var_node(x, a->tok);
  n->u[1].node = var_node(y, a->tok);
  int comb = AbsNone;
  static const int locs[3] = {4, 1, 8};
  for (int i = 0; i < 3; i++) {
    loc_restore(E);
    abs_ret = a0;
    for (tree_node *v : {x, y}) {
      sym_entry *e = plain_sym(v);
      // In the first arm both operands are C integers and in the third C doubles, so body
      // functions there get them in that form. The middle arm keeps the locations of the entry
      // state. A subscripted operand is not tracked and stays as it is.
      if (e && is_deref_param(e) && locs[i] != 1) set_param_loc(e, locs[i]);
    }
    n->u[2 + i].node = action_il(acts->child[i]);
    loc_merge(M);
    comb = i == 0 ? abs_ret : abs_combine(comb, abs_ret);
  }
  loc_restore(M);
  abs_ret = comb;
  return n;
}

il_node *block_il(tree_node *a) {
  tree_node *blk = a->child[0];
  tended_slots_free();
  int nslots = assign_tend_slots(blk);
  // The kind of each slot goes into the record. A slot that the walk below finds no variable for
  // keeps the plain descriptor kind.
  std::vector<int> kinds(nslots, rtdb::TendDesc);
  tree_walk(
      blk,
      [&](tree_node *t) {
        if (t && t->kind == NCompound)
          for (sym_entry *e = t->tended; e; e = e->tended_next)
            if (e->slot >= 0 && e->slot < nslots) kinds[e->slot] = base_kind(e);
        return t && (t->kind == NLeaf || t->kind == NSymbol) ? WalkOver : WalkInto;
      },
      [](tree_node *) {});
  bool brk = false;
  // Asks only whether control runs on past the block, which goes into slot 0; with rec false the
  // facts in stmt stay untouched.
  int cont = body_anlz(blk, &brk, false, false, false);
  il_node *n = rtdb::new_il_node(rtdb::IlBlock, 4);
  n->u[0].n = cont;
  n->u[1].n = nslots;
  n->u[2].ints = int_array(kinds);
  n->u[3].code = inline_code(blk, false);
  if (!cont) loc_clear();
  return n;
}

il_node *abstract_il(tree_node *a) {
  il_node *n = rtdb::new_il_node(rtdb::IlAbstr, 2);
  n->u[0].node = abs_type_expr(a->child[0], false, false, false);
  n->u[1].node = abs_type_expr(a->child[1], false, false, true);
  if (a->child[1]) {
    if (abs_ret != AbsNone)
      fatal_tok(a->tok, "only one abstract return may be on any execution path");
    il_node *r = n->u[1].node;
    // Both node kinds hold their type code in slot 0. Any other expression, such as a union, has
    // no single code, so returns after it are not checked against a type.
    abs_ret = r && (r->kind == rtdb::IlNew || r->kind == rtdb::IlIcnTyp) ? r->u[0].n : AbsUnknown;
  }
  return n;
}

il_node *one_action(tree_node *a) {
  pp_token *t = a->tok;
  tree_node **c = a->child;
  switch (a->kind) {
    case NPrefix:
      if (is(t, "!")) return node1(rtdb::IlBang, action_il(c[0]));
      if (is(t, "{")) return action_il(c[0]);
      if (is(t, "body")) return write_body_func(a);
      if (is(t, "inline")) return block_il(a);
      return nullptr;
    case NBinary:
      if (is(t, "&&")) return node2(rtdb::IlAnd, action_il(c[0]), action_il(c[1]));
      if (is(t, "is")) {
        il_node *n = rtdb::new_il_node(rtdb::IlIs, 2);
        n->u[0].n = type_designator_code(c[0]);
        n->u[1].node = var_node(c[1], t);
        return n;
      }
      if (is(t, "runerr")) {
        il_node *n = rtdb::new_il_node(c[1] ? rtdb::IlErr2 : rtdb::IlErr1, c[1] ? 2 : 1);
        n->u[0].n = static_cast<int>(atol(c[0]->tok->text));
        if (c[1]) n->u[1].node = var_node(c[1], t);
        record_flag(rtdb::RetError);
        // Control does not go past a runerr, so its locations must not be merged with those of the
        // other paths.
        loc_clear();
        return n;
      }
      return nullptr;
    case NTernary:
      if (is(t, "cnv")) return cnv_il(a, false);
      if (is(t, "if")) return if_il(a);
      if (is(t, "type_case")) return type_case_il(a);
      if (is(t, "len_case")) return len_case_il(a);
      if (is(t, "arith_case")) return arith_case_il(a);
      return nullptr;
    case NQuaternary:
      if (is(t, "def")) return cnv_il(a, true);
      return nullptr;
    case NAbstract: return abstract_il(a);
    default: return nullptr;
  }
}

}  // namespace

// Turns an action into its node and at the same time moves the parameter locations and abs_ret
// forward, so actions must be visited in execution order. A null action gives a null node and
// leaves the state alone.
il_node *action_il(tree_node *a) {
  if (a == nullptr) return nullptr;
  if (a->kind != NSeq) return one_action(a);
  std::vector<il_node *> v;
  for (tree_node *t : seq_items(a, NSeq)) v.push_back(one_action(t));
  return lst_chain(v);
}

void build_op_record(tree_node *actions) {
  body_suffix = ' ';
  label_counter = labels_made();  // generated labels follow the source's
  rtdb::impl_record *r = cur_impl;
  // Tended variables of the operation's scope, newest first.
  std::vector<sym_entry *> tended;
  for (sym_entry *e = cur_scope ? cur_scope->tended : nullptr; e; e = e->tended_next)
    tended.push_back(e);
  // The numbers must be set before code is built, since code_var takes a negative number for a
  // local name. Tended variables come first, then the declare clause. They are given even when
  // there is no record, because the body functions are still written.
  for (sym_entry *e : tended) e->number = take_var_index();
  std::vector<sym_entry *> decls;
  for (sym_entry *e = declare_vars; e; e = e->dcl_next) {
    bool tended_var = false;
    // A tended variable that is also on the declare list already has its number and its place in
    // tended_bufs, so it is left out here.
    for (sym_entry *t : tended) tended_var = tended_var || t == e;
    if (!tended_var) decls.push_back(e);
  }
  for (sym_entry *e : decls) e->number = take_var_index();
  if (r) {
    r->ntended = static_cast<int>(tended.size());
    r->tended_bufs = r->ntended ? static_cast<rtdb::tended_buf *>(support::alloc(
                                      static_cast<unsigned>(r->ntended * sizeof(rtdb::tended_buf))))
                                : nullptr;
    for (int i = 0; i < r->ntended; i++) {
      sym_entry *e = tended[i];
      r->tended_bufs[i].kind = base_kind(e);
      r->tended_bufs[i].init = e->init ? inline_code(e->init, false) : nullptr;
      r->tended_bufs[i].blk_name = base_kind(e) == DeclTendBlk ? e->struct_name : nullptr;
    }
    r->ndecls = static_cast<int>(decls.size());
    r->declarations = r->ndecls ? static_cast<rtdb::declaration *>(support::alloc(
                                      static_cast<unsigned>(r->ndecls * sizeof(rtdb::declaration))))
                                : nullptr;
    for (int i = 0; i < r->ndecls; i++) {
      r->declarations[i].name = decls[i]->name;
      r->declarations[i].code = decl_code(decls[i]);
    }
  }
  // AbsNone makes a return without an abstract clause before it an error while the actions are
  // walked. It goes back to AbsUnknown afterwards, which switches the checks off for code built
  // outside this call.
  abs_ret = AbsNone;
  il_node *tree = action_il(actions);
  if (r) r->inline_tree = tree;
  abs_ret = AbsUnknown;
}

}  // namespace rtgen
