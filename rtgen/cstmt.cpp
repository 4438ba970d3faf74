// The C of statements and expressions: a parse tree written back as C, with
// the dialect's returns, suspensions, failures, run-time errors, type tests,
// type_case and conversions replaced by their C.
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/cfile.h"
#include "rtgen/cout.h"
#include "rtgen/inline.h"
#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/rttypes.h"

namespace rtgen {

// Side results of put_stmt: a break or a label was written somewhere below. A writer that needs
// the answer for one statement clears the flag first, and the loops and switch restore break_seen
// afterwards, since an inner break does not leave an outer loop.
bool break_seen = false, label_seen = false;
// Numbers the labels of put_type_case. It only counts up, so two type_cases in one C function
// cannot share a label.
int label_counter = 0;
bool ret_with_value = false;

std::vector<tree_node *> seq_items(tree_node *n, int kind) {
  std::vector<tree_node *> items, todo{n};
  while (!todo.empty()) {
    tree_node *t = todo.back();
    todo.pop_back();
    if (t == nullptr) continue;
    if (t->kind == kind) {
      // The right child is pushed first, so the left one is popped first and the items come out in
      // source order.
      todo.push_back(t->child[1]);
      todo.push_back(t->child[0]);
    } else {
      items.push_back(t);
    }
  }
  return items;
}

void put_declare_vars() {
  for (sym_entry *e = declare_vars; e; e = e->dcl_next) {
    nl_pending = true;
    put_stmt(e->dcl_spec, 3, false);
    put_text(" ", 3);
    put_stmt(e->dcl_decl, 3, false);
    if (e->dcl_init) {
      put_text(" = ", 3);
      put_stmt(e->dcl_init, 3, false);
    }
    put_text(";", 3);
  }
}

namespace {

bool is(const pp_token *t, const char *s) { return t && strcmp(t->text, s) == 0; }

void tok(tree_node *n, int ind) { put_literal(n->tok, ind); }

// The arguments of a call: a comma chain.
std::vector<tree_node *> call_args(tree_node *args) {
  std::vector<tree_node *> v, todo{args};
  while (!todo.empty()) {
    tree_node *t = todo.back();
    todo.pop_back();
    if (t == nullptr) continue;
    if (t->kind == NComma) {
      // Pushed right before left, as in seq_items, to keep the arguments in order.
      todo.push_back(t->child[1]);
      todo.push_back(t->child[0]);
    } else {
      v.push_back(t);
    }
  }
  return v;
}

// A sequence: each item after the first is reachable when the one before
// can continue, or when it holds a label.
int put_sequence(tree_node *n, int ind, arm_writer w) {
  int acc = 1;
  bool first = true;
  for (tree_node *t : seq_items(n)) {
    if (first || acc) {
      acc = w(t, ind, false);
    } else {
      // Code after a return, goto or similar is still written. It counts as reachable only if a
      // label turns up inside it: after "return x;" the statement "done: y = 1;" sets label_seen
      // and its own result decides, while a plain "y = 1;" leaves the result 0.
      label_seen = false;
      int r = w(t, ind, false);
      acc = label_seen ? r : 0;
    }
    first = false;
  }
  return acc;
}

// With in_block the caller has written the opening brace and will write the closing one, so only
// the position is synchronised here.
int put_compound(tree_node *n, int ind, bool in_block) {
  if (!in_block)
    tok(n, ind);
  else if (n->tok)
    sync_line(n->tok->fname, n->tok->line, n->tok->flags, ind);
  put_stmt(n->child[0], ind, false);
  // Tended variables have no C declaration, so their initialisers become assignments to the frame.
  // They follow the declarations and precede the statements, which keeps declarations at the head
  // of the block.
  for (sym_entry *e = n->tended; e; e = e->tended_next) {
    if (e->init == nullptr) continue;
    put_linef(3, "%s.d[%d]", fs.frame, e->slot);
    put_text(e->kind == DeclTendStr   ? ".vword.sptr = "
             : e->kind == DeclTendBlk ? ".vword.bptr = (union block *)"
                                      : " = ",
             3);
    put_stmt(e->init, 6, false);
    put_text(";", 6);
  }
  // The inner statement may treat these braces as its own only if nothing was written between them
  // and it.
  int r = put_stmt(n->child[1], ind, n->child[0] == nullptr && n->tended == nullptr);
  if (!in_block) put_line("}", ind);
  return r;
}

bool is_marker(tree_node *e, const char *word) {
  return e && e->kind == NPrefix && is(e->tok, word);
}

bool any_marker(tree_node *e) {
  return is_marker(e, "C_integer") || is_marker(e, "C_double") || is_marker(e, "C_string");
}

// The specifiers of a C function without storage classes and qualifiers.
void put_plain_specs(tree_node *specs, int ind) {
  static const char *const skip[] = {"extern", "static",   "auto",   "register", "typedef",
                                     "const",  "volatile", "inline", "__thread", "_Thread_local"};
  bool first = true;
  for (tree_node *s : seq_items(specs, NList)) {
    if (s->kind == NLeaf) {
      bool drop = false;
      for (const char *k : skip) drop = drop || is(s->tok, k);
      if (drop) continue;
    }
    if (s->kind == NBinary && is(s->tok, "__declspec")) continue;
    if (!first) put_text(" ", ind);
    put_stmt(s, ind, false);
    first = false;
  }
}

// Handles two kinds of return. An ordinary C function, or a body function with a C result, keeps a
// C return; any other operation stores a descriptor in fs.result and returns a signal or nothing.
// Both end with 0, as control does not go on.
int put_return_stmt(tree_node *n, int ind, bool in_block) {
  tree_node *e = n->child[0];
  if (n->tok) sync_line(n->tok->fname, n->tok->line, n->tok->flags, ind);
  if (cur_op.kind == 0 || fs.ret_conv == RetCInt || fs.ret_conv == RetCDbl) {
    if (cur_op.kind != 0) {
      // A body function that hands back a C value returns for its
      // operation: a keyword has no other file where the return is seen.
      fs.ret_flags |= RetFlagReturn;
      check_abs_ret(n->tok, fs.ret_conv == RetCInt ? support::TypeInteger : support::TypeReal);
    }
    // The marker only names the C type of the value and is no C itself, so its operand takes its
    // place.
    if (any_marker(e)) e = e->child[0];
    if (e) ret_with_value = true;
    // With no frame to unlink, the return can be written as it stands.
    if (fs.tend_slots == 0) {
      tok(n, ind);
      if (e) {
        put_text(" ", ind);
        put_stmt(e, ind, false);
      }
      put_text(";", ind);
      return 0;
    }
    if (!in_block) put_text("{", ind);
    // When tree_search picks the expression, its value is put in r_retval before put_tend_restore,
    // so it is evaluated while the frame is still linked. Without this the return would evaluate
    // it after the unlinking, or after the free of a heap frame.
    if (e && tree_search(e)) {
      put_line("register ", ind);
      if (cur_op.kind == 0) {
        // The type of r_retval is built from the function's own specifiers and declarator, since
        // the value may be a pointer or another derived type.
        put_plain_specs(cur_op.c_func, ind);
        put_text(" ", ind);
        retval_dcltor(cur_op.c_func_decl, ind);
        put_text(";", ind);
      } else {
        put_text(fs.ret_conv == RetCInt ? "C_integer r_retval;" : "double r_retval;", ind);
      }
      put_line("r_retval = ", ind);
      put_stmt(e, ind + 3, false);
      put_text(";", ind);
      put_tend_restore(ind);
      put_line("return r_retval;", ind);
    } else {
      put_tend_restore(ind);
      nl_pending = true;
      put_text("return", ind);
      if (e) {
        put_text(" ", ind);
        put_stmt(e, ind, false);
      }
      put_text(";", ind);
    }
    if (!in_block) put_line("}", ind);
    return 0;
  }
  fs.ret_flags |= RetFlagReturn;
  if (!in_block) put_text("{", ind);
  // The value is stored before the frame is unlinked because its expression may refer to tended
  // variables.
  put_ret_value(n->tok, e, ind);
  if (fs.tend_slots > 0) put_tend_restore(ind);
  if (fs.ret_conv == RetSignal)
    put_line("return A_Continue;", ind);
  else if (fs.ret_conv == RetVoid)
    put_line("return;", ind);
  if (!in_block) put_line("}", ind);
  return 0;
}

// Writes the value, then passes control on while the frame stays linked. Only a signal other than
// A_Resume leaves the function; on A_Resume execution goes on after the suspend, which is why 1 is
// returned.
int put_suspend(tree_node *n, int ind, bool in_block) {
  if (cur_op.kind == 0) fatal_tok(n->tok, "'suspend' may not be used in an ordinary C function");
  sync_line(n->tok->fname, n->tok->line, n->tok->flags, ind);
  fs.ret_flags |= RetFlagSuspend;
  // The declaration of signal needs a block of its own when the suspend is the single statement of
  // an if or a loop.
  if (!in_block) put_text("{", ind);
  put_line("register int signal;", ind + 3);
  put_ret_value(n->tok, n->child[0], ind + 3);
  if (!cur_op.compiler) {
    const char *g = cur_op.kind == 'F'                         ? "G_Fsusp"
                    : cur_op.kind == 'O' || cur_op.kind == 'K' ? "G_Osusp"
                                                               : "G_Csusp";
    // No comma is written before RTGENCURTSTATARG, so the macro has to bring one when it expands
    // to an argument.
    put_linef(ind + 3, "if ((signal = interp(%s, r_args RTGENCURTSTATARG)) != A_Resume) {", g);
  } else {
    // Without a continuation the compiled operation returns its value once, like a return. This
    // exit and the one after the call each restore the frame, as only one of them runs.
    put_line("if (r_s_cont == (continuation)NULL) {", ind + 3);
    if (fs.tend_slots > 0) put_tend_restore(ind + 6);
    put_line("return A_Continue;", ind + 6);
    put_line("}", ind + 6);
    put_line("else if ((signal = (*r_s_cont)()) != A_Resume) {", ind + 3);
  }
  if (fs.tend_slots > 0) put_tend_restore(ind + 6);
  put_line("return signal;", ind + 6);
  put_line("}", ind + 6);
  if (!in_block) put_line("}", ind);
  return 1;
}

// Both forms write the same exit through put_return. They differ in the flag left in fs.ret_flags,
// and only a plain fail is reported to check_abs_ret.
int put_fail(tree_node *n, int ind, bool in_block, bool error) {
  if (cur_op.kind == 0)
    fatal_tok(n->tok, error ? "'errorfail' may not be used in an ordinary C function"
                            : "'fail' may not be used in an ordinary C function");
  fs.ret_flags |= error ? RetFlagError : RetFlagFail;
  if (!error) check_abs_ret(n->tok, AbsUnknown);
  put_return(ind, in_block);
  return 0;
}

int put_leaf(tree_node *n, int ind, bool in_block) {
  pp_token *t = n->tok;
  if (t->kind == PpPassthru) {
    // The line is written at column 0 with a newline before and after it, so that no generated C
    // shares the line.
    nl_pending = true;
    put_text(passthru_text(t), 0);
    nl_pending = true;
    return 1;
  }
  if (t->kind == PpIdent) {
    // The leaf holds only the keyword, so the semicolon is added here. The flag tells the
    // enclosing loop or switch that it can be left, although what directly follows the break is
    // not reached.
    if (is(t, "break")) {
      tok(n, ind);
      put_text(";", ind);
      break_seen = true;
      return 0;
    }
    if (is(t, "continue")) {
      tok(n, ind);
      put_text(";", ind);
      return 1;
    }
    if (is(t, "fail")) return put_fail(n, ind, in_block, false);
    if (is(t, "errorfail")) return put_fail(n, ind, in_block, true);
  }
  tok(n, ind);
  return 1;
}

int put_prefix(tree_node *n, int ind, bool in_block) {
  pp_token *t = n->tok;
  tree_node *c = n->child[0];
  if (is(t, "(")) {
    tok(n, ind);
    // The result of the operand is passed on, so that a call in parentheses to a function that
    // does not return still counts as one.
    int r = put_stmt(c, ind, false);
    put_text(")", ind);
    return r;
  }
  if (is(t, "{")) {
    tok(n, ind);
    put_stmt(c, ind + 3, false);
    put_text("}", ind);
    return 1;
  }
  if (is(t, "sizeof")) {
    tok(n, ind);
    put_text("(", ind);
    put_stmt(c, ind, false);
    put_text(")", ind);
    return 1;
  }
  if (is(t, "default")) {
    // Labels stand three columns left of the statements they head. A switch writes its body at ind
    // + 6, so they come out at ind + 3.
    tok(n, ind - 3);
    put_text(": ", ind);
    label_seen = true;
    return put_stmt(c, ind, false);
  }
  if (is(t, "goto")) {
    tok(n, ind);
    put_text(" ", ind);
    put_stmt(c, ind, false);
    put_text(";", ind);
    // Nothing after a goto is reached unless it has a label, which put_sequence finds through
    // label_seen.
    return 0;
  }
  if (is(t, "return")) return put_return_stmt(n, ind, in_block);
  if (is(t, "suspend")) return put_suspend(n, ind, in_block);
  if (is(t, "offsetof")) {
    tok(n, ind);
    put_text("(", ind);
    if (c && c->kind == NComma) {
      put_stmt(c->child[0], ind, false);
      put_text(", ", ind);
      put_stmt(c->child[1], ind, false);
    } else {
      put_stmt(c, ind, false);
    }
    put_text(")", ind);
    return 1;
  }
  tok(n, ind);
  put_stmt(c, ind, false);
  return 1;
}

// A tended declaration: its variables live in the frame.
bool tended_decl(tree_node *n) {
  tree_node *l = n->child[0];
  return l && l->kind == NList && l->child[0] && l->child[0]->kind == NLeaf &&
         is(l->child[0]->tok, "tended");
}

// The token selects the construct. "(" is a cast and ")" a call or function declarator; "[",
// "struct" and the keywords have their own layout; whatever is left is written as an infix
// operator with spaces around it.
int put_binary(tree_node *n, int ind, bool) {
  pp_token *t = n->tok;
  tree_node *l = n->child[0], *r = n->child[1];
  // A node without a token only joins two parts, and the second one decides whether control goes
  // on.
  if (t == nullptr) {
    put_stmt(l, ind, false);
    return put_stmt(r, ind, false);
  }
  if (is(t, "(")) {
    tok(n, ind);
    put_stmt(l, ind, false);
    put_text(")", ind);
    put_stmt(r, ind, false);
    return 1;
  }
  // The node carries the closing parenthesis, so the opening one is plain text and the closing one
  // is synchronised to its own source line, which matters for calls spread over lines.
  if (is(t, ")")) {
    put_stmt(l, ind, false);
    put_text("(", ind);
    put_stmt(r, ind, false);
    tok(n, ind);
    return no_return_call(l) ? 0 : 1;
  }
  if (is(t, ".") || is(t, "->")) {
    put_stmt(l, ind, false);
    tok(n, ind);
    put_stmt(r, ind, false);
    return 1;
  }
  if (is(t, ":")) {
    put_stmt(l, ind, false);
    tok(n, ind);
    put_text(" ", ind);
    label_seen = true;
    return put_stmt(r, ind, false);
  }
  if (is(t, ";")) {
    // Nothing is written for it: the slot is part of the frame, and the initialiser is written by
    // put_tend_init or put_compound.
    if (tended_decl(n)) return 1;
    put_stmt(l, ind, false);
    if (r) {
      put_text(" ", ind);
      put_stmt(r, ind, false);
    }
    tok(n, ind);
    return 1;
  }
  if (is(t, "[")) {
    put_stmt(l, ind, false);
    put_text("[", ind);
    put_stmt(r, ind, false);
    put_text("]", ind);
    return 1;
  }
  if (is(t, "struct") || is(t, "union") || is(t, "enum")) {
    tok(n, ind);
    if (l) {
      put_text(" ", ind);
      put_stmt(l, ind, false);
    }
    if (r) {
      put_text(" {", ind);
      put_stmt(r, ind + 3, false);
      if (is(t, "enum"))
        put_text("}", ind);
      else
        put_line("}", ind);
    }
    return 1;
  }
  if (is(t, "case")) {
    tok(n, ind - 3);
    put_text(" ", ind);
    put_stmt(l, ind, false);
    put_text(": ", ind);
    label_seen = true;
    return put_stmt(r, ind, false);
  }
  if (is(t, "switch") || is(t, "while")) {
    bool sw = is(t, "switch");
    tok(n, ind);
    put_text(" (", ind);
    put_stmt(l, ind, false);
    put_text(") ", ind);
    // A break in the body belongs to this statement, so the flag is cleared for the body and the
    // outer value put back.
    bool saved = break_seen;
    break_seen = false;
    int b = put_stmt(r, ind + (sw ? 6 : 3), false);
    bool brk = break_seen;
    break_seen = saved;
    if (sw) return b || brk ? 1 : 0;
    // Only the literal 1 is taken as an endless condition. "while (1)" without a break reports 0,
    // so what follows is unreachable; any other condition is assumed to end some time.
    bool forever = l && l->kind == NLeaf && l->tok->kind == PpNumber && is(l->tok, "1");
    return forever ? (brk ? 1 : 0) : 1;
  }
  if (is(t, "do")) {
    tok(n, ind);
    put_text(" ", ind);
    // The value is put back so that a break in the body is not credited to a loop around this one.
    bool saved = break_seen;
    put_stmt(l, ind + 3, false);
    break_seen = saved;
    put_line("while (", ind);
    put_stmt(r, ind, false);
    put_text(");", ind);
    return 1;
  }
  if (is(t, "runerr")) {
    put_runerr(t, l, r, ind);
    return 0;
  }
  if (is(t, "is")) {
    put_type_test(type_designator_code(l), r, t, ind);
    return 1;
  }
  if (is(t, "__declspec") || is(t, "B_IProc")) {
    tok(n, ind);
    put_text("(", ind);
    put_stmt(l, ind, false);
    put_text(")", ind);
    return 1;
  }
  put_stmt(l, ind, false);
  put_text(" ", ind);
  tok(n, ind);
  put_text(" ", ind);
  put_stmt(r, ind, false);
  return 1;
}

int put_ternary(tree_node *n, int ind, bool) {
  pp_token *t = n->tok;
  tree_node **c = n->child;
  // Without an else control can pass the statement; with one, it goes on if either branch does. An
  // "else if" keeps the indent, so long chains do not drift to the right.
  if (is(t, "if")) {
    tok(n, ind);
    put_text(" (", ind);
    put_stmt(c[0], ind + 3, false);
    put_text(") ", ind);
    int r1 = put_stmt(c[1], ind + 3, false);
    if (c[2] == nullptr) return 1;
    put_line("else ", ind);
    bool chain = c[2]->kind == NTernary && is(c[2]->tok, "if");
    int r2 = put_stmt(c[2], chain ? ind : ind + 3, false);
    return r1 || r2 ? 1 : 0;
  }
  // The children are the type, the source and the destination, and a null destination means
  // conversion in place.
  if (is(t, "cnv")) {
    put_cnv(t, type_designator_code(c[0]), c[1], nullptr, c[2], ind);
    return 1;
  }
  if (is(t, "type_case")) {
    sync_line(t->fname, t->line, t->flags, ind);
    return put_type_case(c[0], c[1], c[2], put_stmt, true, ind);
  }
  put_stmt(c[0], ind, false);
  put_text(" ", ind);
  tok(n, ind);
  put_text(" ", ind);
  put_stmt(c[1], ind, false);
  put_text(" : ", ind);
  put_stmt(c[2], ind, false);
  return 1;
}

int put_quaternary(tree_node *n, int ind, bool) {
  tree_node **c = n->child;
  // Like cnv, with the default value as the third child and the destination as the fourth.
  if (is(n->tok, "def")) {
    put_cnv(n->tok, type_designator_code(c[0]), c[1], c[2], c[3], ind);
    return 1;
  }
  tok(n, ind);
  put_text(" (", ind);
  put_stmt(c[0], ind, false);
  put_text("; ", ind);
  put_stmt(c[1], ind, false);
  put_text("; ", ind);
  put_stmt(c[2], ind, false);
  put_text(") ", ind);
  bool saved = break_seen;
  break_seen = false;
  put_stmt(c[3], ind + 3, false);
  bool brk = break_seen;
  break_seen = saved;
  // A for without a condition ends only through a break, so "for (;;)" with none reports 0.
  return c[1] != nullptr || brk ? 1 : 0;
}

// The symbol of a type name applied as a function, or null.
int type_row_of(tree_node *f) {
  if (f == nullptr || (f->kind != NLeaf && f->kind != NSymbol) || f->tok == nullptr) return -1;
  int code = type_designator_code(f);
  // Negative designators such as C_integer have no row and give -1, the same as an unknown name.
  return code >= 0 && code < support::NumTypes ? code : -1;
}

// Writes the two halves of the result, value and then type word. vword carries the field and its
// cast, and argtext the expected arguments for the message.
void put_ret_block(pp_token *t, const std::vector<tree_node *> &args, int row, const char *vword,
                   const char *argtext, int ind) {
  if (args.size() != 1)
    fatal_tok3(t, "wrong no. of args for", support::type_spec[row].name, argtext);
  put_linef(ind, "%s%s", fs.result, vword);
  put_stmt(args[0], ind + 3, false);
  put_text(";", ind);
  put_linef(ind, "%s.dword = D_%s;", fs.result, support::type_spec[row].cap_name);
}

}  // namespace

// The result is 1 if control can go on past the written code and 0 if not; callers use it to leave
// out a break and to tell whether a body can end without a return. in_block says that n stands
// directly inside braces already written, so it need not add its own. A null tree writes nothing
// and goes on.
int put_stmt(tree_node *n, int ind, bool in_block) {
  if (n == nullptr) return 1;
  switch (n->kind) {
    case NSeq: return put_sequence(n, ind, put_stmt);
    case NLeaf: return put_leaf(n, ind, in_block);
    case NPrefix: return put_prefix(n, ind, in_block);
    case NPostfix: {
      int r = put_stmt(n->child[0], ind, false);
      tok(n, ind);
      return r;
    }
    case NBinary: return put_binary(n, ind, in_block);
    case NTernary: return put_ternary(n, ind, in_block);
    case NQuaternary: return put_quaternary(n, ind, in_block);
    case NList:
      put_stmt(n->child[0], ind, false);
      put_text(" ", ind);
      put_stmt(n->child[1], ind, false);
      return 1;
    case NComma:
      put_stmt(n->child[0], ind, false);
      tok(n, ind);
      put_text(" ", ind);
      return put_stmt(n->child[1], ind, false);
    case NField:
      put_stmt(n->child[0], ind, false);
      if (n->child[1]) {
        put_text(": ", ind);
        put_stmt(n->child[1], ind, false);
      }
      return 1;
    case NSpecifier:
      tok(n, ind);
      put_stmt(n->child[0], ind, false);
      put_text(" ", ind);
      return 1;
    case NSymbol: put_cnv_target(n, ind); return 1;
    case NCompound: return put_compound(n, ind, in_block);
    // These nodes describe types to the translator and have no C text.
    case NExact:
    case NAbstract:
    case NTypeName: return 1;
    default: return 0;
  }
}

// Stores the value of a return or suspend in fs.result. The forms are tried from the most special
// on: the result itself, a C value with a marker, named_var and struct_var, a type name applied to
// arguments, and last any expression that is already a descriptor.
void put_ret_value(pp_token *t, tree_node *e, int ind) {
  const char *R = fs.result;
  if (e == nullptr) fatal_tok(t, "there is no default return value for run-time operations");
  // The value was built in place, so assigning it to itself is left out.
  if (e->kind == NSymbol && e->sym && (e->sym->kind & ~0x100) == DeclResult) return;
  if (is_marker(e, "C_double")) {
    check_abs_ret(t, support::TypeReal);
    put_linef(ind, "%s.vword.realval = ", R);
    put_stmt(e->child[0], ind + 3, false);
    put_text(";", ind);
    put_linef(ind, "%s.dword = D_Real;", R);
    return;
  }
  if (is_marker(e, "C_string")) {
    check_abs_ret(t, support::TypeString);
    put_linef(ind, "%s.vword.sptr = ", R);
    put_stmt(e->child[0], ind + 3, false);
    put_text(";", ind);
    // The length is taken from the stored pointer, so the expression is evaluated only once.
    put_linef(ind, "%s.dword = strlen(%s.vword.sptr);", R, R);
    return;
  }
  if (is_marker(e, "C_integer")) {
    check_abs_ret(t, support::TypeInteger);
    put_linef(ind, "%s.vword.integr = ", R);
    put_stmt(e->child[0], ind + 3, false);
    put_text(";", ind);
    put_linef(ind, "%s.dword = D_Integer;", R);
    return;
  }
  if (e->kind == NBinary && is(e->tok, ")") && e->child[0] && e->child[0]->tok) {
    tree_node *f = e->child[0];
    std::vector<tree_node *> args = call_args(e->child[1]);
    if (is(f->tok, "named_var")) {
      if (args.size() != 1) fatal_tok(t, "wrong no. of args for named_var(dp)");
      check_abs_ret(t, TcVariable);
      put_linef(ind, "%s.vword.descptr = ", R);
      put_stmt(args[0], ind + 3, false);
      put_text(";", ind);
      put_linef(ind, "%s.dword = D_Var;", R);
      return;
    }
    if (is(f->tok, "struct_var")) {
      if (args.size() != 2) fatal_tok(t, "wrong no. of args for struct_var(dp, bp)");
      // The block pointer is stored first and the offset is then measured from it, so args[1] is
      // evaluated once. Word pointers are subtracted, so a dp three words into the block gives
      // D_Var + 3.
      check_abs_ret(t, TcVariable);
      put_linef(ind, "%s.vword.descptr = (dptr)", R);
      put_stmt(args[1], ind + 3, false);
      put_text(";", ind);
      put_linef(ind, "%s.dword = D_Var + ((word *)", R);
      put_stmt(args[0], ind + 3, false);
      put_textf(ind, " - (word *)%s.vword.descptr);", R);
      return;
    }
    int row = type_row_of(f);
    if (row >= 0) {
      check_abs_ret(t, row);
      // ret_form tells which field of the value word the argument goes to, and form 5 stands for
      // the types that take more than one argument.
      switch (support::type_spec[row].ret_form) {
        case 1: put_ret_block(t, args, row, ".vword.bptr = (union block *)", "(bp)", ind); return;
        case 2: put_ret_block(t, args, row, ".vword.descptr = (dptr)", "(dp)", ind); return;
        case 3: put_ret_block(t, args, row, ".vword.sptr = (char *)", "(s)", ind); return;
        case 4: put_ret_block(t, args, row, ".vword.integr = (word)", "(i)", ind); return;
        case 5:
          if (row == support::TypeString) {
            // The arguments come as length and pointer, but the pointer is stored first and the
            // length then goes to dword.
            if (args.size() != 2) fatal_tok(t, "wrong no. of args for string(n, s)");
            put_linef(ind, "%s.vword.sptr = ", R);
            put_stmt(args[1], ind + 3, false);
            put_text(";", ind);
            put_linef(ind, "%s.dword = ", R);
            put_stmt(args[0], ind + 3, false);
            put_text(";", ind);
            return;
          }
          if (args.size() != 3) fatal_tok(t, "wrong no. of args for tvsubs(dp, i, j)");
          {
            bool saved = sync_off;
            // The last two arguments change places, so their tokens are no longer in source order.
            // Synchronising them could put a #line in the middle of the call.
            sync_off = true;
            put_linef(ind, "SubStr(&%s, ", R);
            put_stmt(args[0], ind, false);
            put_text(", ", ind);
            put_stmt(args[2], ind, false);
            put_text(", ", ind);
            put_stmt(args[1], ind, false);
            put_text(");", ind);
            sync_off = saved;
          }
          // A null block pointer means that no value was made, so the error exit is taken before
          // the result can be used.
          put_linef(ind, "if (%s.vword.bptr == NULL) {", R);
          put_line("err_msg(307, NULL);", ind + 3);
          fs.ret_flags |= RetFlagError;
          put_return(ind + 3, true);
          put_line("}", ind + 3);
          return;
        default:
          // A type without a value form (integer(...), null(...)) would
          // leave the result unassigned.
          fatal_tok2(t, "cannot return a value built by ", support::type_spec[row].name);
      }
    }
  }
  // The expression must itself yield a whole descriptor, which is copied.
  put_linef(ind, "%s = ", R);
  put_stmt(e, ind + 3, false);
  put_text(";", ind);
}

void put_runerr(pp_token *t, tree_node *num, tree_node *val, int ind) {
  if (cur_op.kind == 0) fatal_tok(t, "'runerr' may not be used in an ordinary C function");
  sync_line(t->fname, t->line, t->flags, ind);
  // The braces are always written, because the message and the exit are separate statements and
  // the runerr may be the single statement of an if.
  put_text("{", ind);
  // err_op gets the name or symbol and the arguments in addition, and keywords stay with err_msg.
  bool op = cur_op.err_op && cur_op.kind != 'K';
  put_line(op ? "err_op(" : "err_msg(", ind + 3);
  put_stmt(num, ind + 3, false);
  if (val) {
    put_text(", &(", ind);
    // The offending value of a dereferenced parameter is its descriptor,
    // also where a conversion put it into a C variable.
    sym_entry *vs = val->kind == NSymbol ? val->sym : nullptr;
    if (vs && (vs->kind & ~0x100) == DeclDeref)
      put_arg_ref(vs, nullptr, "", ind);
    else
      put_stmt(val, ind + 3, false);
    put_text(")", ind);
  } else {
    put_text(", NULL", ind);
  }
  if (op) {
    // Every backslash and double quote of the name is escaped, so a symbol
    // holding a backslash stays one C string.
    std::string s = "\"";
    int inside = 0;
    // The limit counts the characters between the quotes. A backslash and the character it escapes
    // are added in one step, so the cut cannot separate them; starting at 58, such a pair ends at
    // 60.
    for (const char *p = cur_op.kind == 'O' ? cur_op.symbol : cur_op.name; p && *p && inside < 59;
         p++) {
      if (*p == '"' || *p == '\\') s += '\\', inside++;
      s += *p;
      inside++;
    }
    s += "\"";
    put_textf(ind, ", %s, %s, r_nargs, r_args", s.c_str(), cur_op.kind == 'O' ? "'O'" : "'F'");
  }
  put_text(");", ind);
  fs.ret_flags |= RetFlagError;
  put_return(ind + 3, true);
  put_line("}", ind);
}

// Writes a C condition on the type word of e. The simple tests are enclosed in parentheses, so
// put_type_case can join them with ||.
void put_type_test(int code, tree_node *e, pp_token *t, int ind) {
  // A string is a qualifier and is known by the absence of F_Nqual, so it has no D_ code to
  // compare with.
  if (code == support::TypeString) {
    put_text("(!((", ind);
    put_stmt(e, ind, false);
    put_text(").dword & F_Nqual))", ind);
  } else if (code == TcVariable) {
    // Compared with the whole of D_Var, as a match in some of its bits alone would not do.
    put_text("(((", ind);
    put_stmt(e, ind, false);
    put_text(").dword & D_Var) == D_Var)", ind);
  } else if (code == support::TypeInteger) {
    // Directives need lines of their own, hence both versions of the condition between them and a
    // forced newline after the last. With large integers e stands twice in the condition and may
    // be evaluated twice, so it should have no side effects.
    put_line("#ifdef LargeInts", 0);
    put_line("(((", ind);
    put_stmt(e, ind, false);
    put_text(").dword == D_Integer) || ((", ind);
    put_stmt(e, ind, false);
    put_text(").dword == D_Lrgint))", ind);
    put_line("#else\t\t\t\t\t/* LargeInts */", 0);
    put_line("((", ind);
    put_stmt(e, ind, false);
    put_text(").dword == D_Integer)", ind);
    put_line("#endif\t\t\t\t\t/* LargeInts */", 0);
    nl_pending = true;
  } else {
    const char *cap = type_cap_name(code, t);
    if (cap == nullptr) fatal_tok(t, "rtgen internal error detected in function put_type_test()");
    put_text("((", ind);
    put_stmt(e, ind, false);
    put_textf(ind, ").dword == D_%s)", cap);
  }
}

// Writes an if chain for the types that Type() cannot tell, then a switch over the block types.
// Arms are written through w, so statements and operation bodies share this code. The result is 1
// if an arm, the default or a missing default lets control go on.
int put_type_case(tree_node *sel, tree_node *arms, tree_node *dflt, arm_writer w, bool may_be_var,
                  int ind) {
  // S keeps the locations on entry, to which they are reset after each arm in the lists. M starts
  // at zero and joins those of the arms that can go on; an arm that leaves the function has no say
  // in what follows.
  loc_array S = loc_snapshot();
  loc_save(S);
  loc_array M = loc_snapshot();
  int result = dflt ? 0 : 1;
  struct arm {
    std::vector<tree_node *> tests, cases;
    tree_node *stmt;
  };
  std::vector<arm> list;
  for (tree_node *a : seq_items(arms)) {
    arm x;
    x.stmt = a->child[1];
    for (tree_node *d : seq_items(a->child[0], NList)) {
      int code = type_designator_code(d);
      // Types with a row other than string have a T_ code for the switch; string and the negative
      // codes need a test. An arm that names both string and integer is in both lists, so its
      // statement is written twice.
      if (code >= 0 && code != support::TypeString)
        x.cases.push_back(d);
      else
        x.tests.push_back(d);
    }
    list.push_back(x);
  }
  bool wrote_if = false, str_caught = false;
  size_t counted = 0;
  for (arm &x : list) {
    counted += x.cases.size();
    if (x.tests.empty()) continue;
    bool first_test = true;
    for (tree_node *d : x.tests) {
      if (first_test) {
        if (wrote_if) {
          put_line("else ", ind);
          put_text("if (", ind);
        } else {
          put_text("if (", ind);
        }
        wrote_if = true;
      } else {
        put_text(" || ", ind);
      }
      first_test = false;
      int code = type_designator_code(d);
      if (code == support::TypeString) str_caught = true;
      // After a test for variables no variable can get as far as the switch, whatever the caller
      // said.
      if (code == TcVariable) may_be_var = false;
      put_type_test(code, sel, d->tok, ind + 3);
    }
    put_text(") {", ind);
    if (w(x.stmt, ind + 3, true)) {
      loc_merge(M);
      result = 1;
    }
    put_line("}", ind);
    loc_restore(S);
  }
  if (counted > 0) {
    if (wrote_if) put_text("else ", ind);
    // Type() is meant for descriptors with a type code. The guard is dropped only if neither
    // variables nor strings can arrive, that is, when may_be_var is off and a string arm came
    // first.
    bool guard = !(!may_be_var && str_caught);
    int lbl = 0;
    if (guard) {
      lbl = ++label_counter;
      put_text("{", ind);
      put_line("if (((", ind + 3);
      put_stmt(sel, ind + 3, false);
      // Whatever lacks the type code skips the switch and goes to the default, or past the switch
      // when there is none.
      put_text(").dword & D_Typecode) != D_Typecode) ", ind);
      put_linef(ind + 6, "goto L%d;  /* default */ ", lbl);
    }
    bool saved = sync_off;
    // The selector has already been written, so its tokens may lie behind the current output line.
    // Synchronising them again could break up the switch head with a #line.
    sync_off = true;
    put_text("switch (Type(", ind);
    put_stmt(sel, ind, false);
    put_text(")) {", ind);
    sync_off = saved;
    for (arm &x : list) {
      if (x.cases.empty()) continue;
      for (tree_node *d : x.cases) {
        int code = type_designator_code(d);
        // A large integer is an integer to the source but has its own type code, so it needs a
        // second case label where LargeInts is defined.
        if (code == support::TypeInteger) {
          put_line("#ifdef LargeInts", 0);
          put_line("case T_Lrgint:  ", ind + 3);
          put_line("#endif /* LargeInts */", 0);
        }
        put_linef(ind + 3, "case T_%s: ", type_cap_name(code, d->tok));
      }
      // The break is left out after an arm that cannot go on, and such an arm adds no locations.
      if (w(x.stmt, ind + 6, false)) {
        put_line("break;", ind + 6);
        loc_merge(M);
        result = 1;
      }
      loc_restore(S);
    }
    if (dflt) {
      put_line("default:", ind + 3);
      // The goto enters the switch at its default. The empty statement is there because a C label
      // has to be followed by a statement, which the default may not supply.
      if (guard) put_linef(0, "L%d: ;  /* default */", lbl);
      if (w(dflt, ind + 6, false)) {
        loc_merge(M);
        result = 1;
      }
      loc_restore(S);
      put_line("}", ind + 3);
      if (guard) put_line("}", ind);
    } else {
      put_line("}", ind + 3);
      if (guard) {
        put_linef(0, "L%d: ;  /* default */", lbl);
        put_line("}", ind);
      }
    }
  } else if (dflt) {
    put_line("else {", ind);
    if (w(dflt, ind + 3, true)) result = 1;
    put_line("}", ind);
  }
  loc_merge(M);
  loc_restore(M);
  return result;
}

// Writes the call that converts src. Its arguments are a buffer if one is needed, the source, the
// default if there is one, and the destination. In interpreter code an in-place C_integer
// conversion of parameter 0 becomes CnvCInt(&(r_args[1]), &(r_i0)).
void put_cnv(pp_token *t, int code, tree_node *src, tree_node *dflt, tree_node *dest, int ind) {
  sym_entry *ps = src && src->kind == NSymbol ? src->sym : nullptr;
  int pk = ps ? ps->kind & ~0x100 : 0;
  if (pk == DeclUnderef + DeclVarArgs || pk == DeclDeref + DeclVarArgs)
    fatal_tok(t, "converting entire variable part of param list not supported");
  sync_line(t->fname, t->line, t->flags, ind);
  bool addr = false;
  // Copied into a string, as the name lies in a static buffer and may be replaced by that of a
  // macro below.
  std::string name = cnv_routine_name(code, dflt != nullptr, &addr);
  static const char *const macros[][2] = {{"cnv_c_int", "CnvCInt"}, {"cnv_ec_int", "CnvECInt"},
                                          {"cnv_eint", "CnvEInt"},  {"cnv_c_dbl", "CnvCDbl"},
                                          {"def_c_int", "DefCInt"}, {"def_c_dbl", "DefCDbl"}};
  for (const auto &m : macros)
    if (name == m[0]) name = m[1];
  put_text(name.c_str(), ind);
  put_text("(", ind);
  // Each conversion takes a fresh buffer, so the results of two conversions in one function do not
  // overwrite each other.
  if (code == TcTmpCset) put_textf(ind, "&r_cbuf[%d], ", fs.next_cbuf++);
  if (code == TcTmpStr) put_textf(ind, "r_sbuf[%d], ", fs.next_sbuf++);
  put_text("&(", ind);
  // A dereferenced parameter converts from its descriptor, which keeps its
  // value when an earlier conversion put it into a C variable.
  if (pk == DeclDeref)
    put_arg_ref(ps, nullptr, "", ind);
  else
    put_stmt(src, ind, false);
  put_text("), ", ind);
  if (dflt) {
    // Some routines take the default by address, and cnv_routine_name says which.
    if (addr) put_text("&(", ind);
    put_stmt(dflt, ind, false);
    put_text(addr ? "), " : ", ", ind);
  }
  put_text("&(", ind);
  if (dest == nullptr && (pk == DeclUnderef || pk == DeclDeref)) {
    if (pk == DeclUnderef) fatal_tok(t, "only dereferenced parameter can be converted in-place");
    int loc = code == TcCInt || code == TcExactCInt ? 4 : code == TcCDbl ? 8 : 1;
    // The new location is set before the target is written, so that put_cnv_target already names
    // r_i0 or r_d0 and later references follow it.
    set_param_loc(ps, loc);
    put_cnv_target(src, ind);
    // The routine fills a whole descriptor, so the target is written while the location is 1. Only
    // then does it become 3, which makes later references read .vword.sptr.
    if (code == TcCStr) set_param_loc(ps, 3);
  } else if (dest == nullptr) {
    // Only parameters have a C variable or a recorded location for such a result, so any other
    // source needs a separate destination.
    if (code == TcCStr || code == TcCInt || code == TcCDbl || code == TcExactCInt)
      fatal_tok(t, "only ordinary parameters can be converted in-place to C values");
    put_stmt(src, ind, false);
  } else if (code == TcCStr) {
    sym_entry *d = dest->kind == NSymbol ? dest->sym : nullptr;
    int dk = d ? d->kind & ~0x100 : 0;
    if (dk != DeclTendDesc && dk != DeclTendStr)
      fatal_tok(t, "dest. of C_string conv. must be tended descriptor or char *");
    // No suffix is given even for a tended string, because the routine needs the descriptor and
    // not its pointer.
    put_arg_ref(d, nullptr, "", ind);
  } else {
    put_stmt(dest, ind, false);
  }
  put_text("))", ind);
}

// Turns the declarator of a function into that of a variable holding its result: the name becomes
// r_retval and the function's own parameter list is dropped. The result is 1 only for the bare
// name, which marks the list next to it as the one to drop.
int retval_dcltor(tree_node *d, int ind) {
  if (d == nullptr) fatal_msg("rtgen internal error detected in function retval_dcltor()");
  switch (d->kind) {
    case NLeaf:
    case NSymbol: put_text("r_retval", ind); return 1;
    case NPrefix:
      if (is(d->tok, "(")) {
        put_text("(", ind);
        retval_dcltor(d->child[0], ind);
        put_text(")", ind);
        return 0;
      }
      break;
    case NBinary:
      if (is(d->tok, ")")) {
        // For "(*f(int a))(int b)" the inner call sees the bare name and drops "(int a)"; the
        // outer list belongs to the returned function pointer and stays, giving "(*r_retval)(int
        // b)".
        if (!retval_dcltor(d->child[0], ind)) {
          put_text("(", ind);
          put_stmt(d->child[1], ind, false);
          put_text(")", ind);
        }
        return 0;
      }
      if (is(d->tok, "[")) {
        retval_dcltor(d->child[0], ind);
        put_text("[", ind);
        put_stmt(d->child[1], ind, false);
        put_text("]", ind);
        return 0;
      }
      break;
    // A pointer part followed by the declarator: "*f(void)" becomes "*r_retval".
    case NSeq:
      put_stmt(d->child[0], ind, false);
      retval_dcltor(d->child[1], ind);
      return 0;
    default: break;
  }
  fatal_msg("rtgen internal error detected in function retval_dcltor()");
}

}  // namespace rtgen
