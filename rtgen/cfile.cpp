// The head of each generated C file, and the file-level items: declarations,
// C functions, pass-through lines, and the operations and keywords with
// their action trees.
#include "rtgen/cfile.h"

#include <cstring>
#include <string>
#include <vector>

#include "rtgen/cout.h"
#include "rtgen/inline.h"
#include "rtgen/opfile.h"
#include "rtgen/rtdb.h"
#include "support/rttypes.h"
#include "rtgen/pptok.h"
#include "rtgen/rtgen.h"
#include "rtgen/rtdiag.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/clit.h"

namespace rtgen {

// Turns the parsed file-level items of the run-time source into C text on c_out, or into records
// and files for the compiler when cur_op.compiler is set. Each item function writes only when
// file_output and c_out allow it, and frees the trees or tokens it is given in either case.
// put_op_body and put_action call each other down an action tree and answer nonzero when control
// can run on past the action. Around branches the loc_ state is saved, restored and merged, so
// each arm starts from the right state and the code after it sees the joined one.
FILE *c_out = nullptr;
bool file_output = false;
bool holds_defs = false;
extern int label_counter;
extern bool ret_with_value;

void put_file_head() {
  support::put_gen_header(c_out);
  fputs(rt.build_line, c_out);
  fprintf(c_out, "#include \"%s\"\n\n", rt.rt_header.c_str());
  // The lines above go straight to c_out, so the printer's own state is reset after them.
  printer_reset();
}

void op_reset() {
  // A slot of -1 means that the parameter has no place in the tended frame; op_def tests for it.
  for (sym_entry *e = op_params; e; e = e->param_prev) e->slot = -1;
  fs = func_state();
  label_counter = 0;
  abs_ret = AbsUnknown;
  cur_op.kind = 0;
  cur_op.err_op = false;
  // These point into trees that c_func_def has just freed, so they must not outlive it.
  cur_op.c_func = cur_op.c_func_decl = nullptr;
}

void c_decl_def(tree_node *decl) {
  if (file_output && decl) {
    // The flag is set even when c_out is null, so a run without open output still learns whether
    // the file holds definitions.
    if (!only_proto(decl->child[1]) && !tdef_or_extr(decl->child[0])) holds_defs = true;
    cur_op.kind = 0;
    if (c_out) put_stmt(decl, 0, false);
  }
  tree_free(decl);
}

void c_func_def(tree_node *specs, tree_node *declarator, tree_node *old_params, tree_node *body) {
  if (file_output) holds_defs = true;
  if (file_output && c_out) {
    // Fresh function state keeps tended slots of an earlier function out of this one's frame.
    fs = func_state();
    cur_op.kind = 0;
    cur_op.compiler = !rt.interp;
    cur_op.c_func = specs;
    cur_op.c_func_decl = declarator;
    put_stmt(specs, 0, false);
    put_text(" ", 0);
    put_stmt(declarator, 0, false);
    if (old_params) {
      put_line("/* Old-school function definition */", 0);
      put_stmt(old_params, 0, false);
    }
    put_text(" ", 0);
    if (body) {
      put_literal(body->tok, 0);
      // The order is that of the C block: the body's declarations, the tended ones, then the
      // statements. ret_with_value is cleared just before the statements so that it tells about
      // them alone.
      put_stmt(body->child[0], 3, false);
      put_tend_decls(nullptr);
      ret_with_value = false;
      put_stmt(body->child[1], 3, false);
      // A function that can end without a valued return must still unlink its tended frame before
      // the closing brace.
      if (fs.tend_slots > 0 && !ret_with_value) put_tend_restore(3);
      put_line("}", 0);
    }
  }
  tree_free(specs);
  tree_free(declarator);
  tree_free(old_params);
  tree_free(body);
  op_reset();
}

// The answer points into the token's text, so it must be used before tok_free. One blank at most
// is dropped after the directive: "#passthru #define X" gives "#define X", and further indentation
// stays.
const char *passthru_text(const pp_token *t) {
  const char *s = t->text;
  for (const char *p : {"#passthru", "#host", "#rawc"}) {
    size_t n = strlen(p);
    if (strncmp(s, p, n) == 0) {
      s += n;
      break;
    }
  }
  if (*s == ' ' || *s == '\t') s++;
  return s;
}

void put_passthru_line(pp_token *t) {
  if (file_output && c_out) {
    if (!sync_off)
      sync_line(t->fname, t->line, t->flags, 0);
    else if (nl_pending)
      put_text("", 0);
    fputs(passthru_text(t), c_out);
    fputc('\n', c_out);
    // fputs and fputc bypass the printer, so the line they end is counted by hand.
    ++out_line;
  }
  tok_free(t);
}

void host_line(pp_token *line) {
  if (file_output && c_out) {
    // Setting the flag before and after the text gives it a line of its own, whatever was put last
    // or comes next.
    nl_pending = true;
    put_text(passthru_text(line), 0);
    nl_pending = true;
  }
  tok_free(line);
}

namespace {

bool is(const pp_token *t, const char *s) { return t && strcmp(t->text, s) == 0; }

bool deref_param(const tree_node *n) {
  // The masks drop the 0x100 bit and the varargs bit, so a dereferenced vararg tail counts too.
  return n && n->kind == NSymbol && n->sym && (n->sym->kind & ~0x100 & ~DeclVarArgs) == DeclDeref;
}

// A cnv or def without destination of a dereferenced parameter to a type
// whose in-place conversion a later failure does not undo.
void and_warning(tree_node *left) {
  // In a && b && c the left side is itself a && b, and its right operand b is the one to test
  // here; a is tested when put_action reaches the inner &&.
  if (left && left->kind == NBinary && is(left->tok, "&&")) left = left->child[1];
  if (left == nullptr) return;
  bool cnv = left->kind == NTernary && is(left->tok, "cnv") && left->child[2] == nullptr;
  bool def = left->kind == NQuaternary && is(left->tok, "def") && left->child[3] == nullptr;
  if (!(cnv || def) || !deref_param(left->child[1])) return;
  int code = type_designator_code(left->child[0]);
  // These three target types get no warning.
  if (code == TcCInt || code == TcCDbl || code == TcExactCInt) return;
  const pp_token *t = left->child[0]->tok;
  fflush(stdout);
  fprintf(stderr, "%s: file %s, line %d, warning: in-place conversion may or may not be\n", "rtgen",
          t ? t->fname : "", t ? t->line : 0);
  fputs("\tundone on subsequent failure.\n", stderr);
}

int put_if_action(tree_node *a, int ind) {
  tree_node *cond = a->child[0], *then = a->child[1], *els = a->child[2];
  // E is the state before the condition is tried, A the state after it holds. The then arm starts
  // from A and the else arm from E; a leading "!" swaps the two.
  loc_array E = loc_snapshot();
  loc_save(E);
  put_literal(a->tok, ind);
  put_text(" (", ind);
  put_op_body(cond, ind + 3, false);
  put_text(") {", ind);
  bool neg = cond && cond->kind == NPrefix && is(cond->tok, "!");
  loc_array A = loc_snapshot();
  if (neg) {
    loc_save(A);
    loc_restore(E);
  }
  int r1 = put_op_body(then, ind + 3, true);
  put_line("}", ind);
  if (els == nullptr) {
    // Without an else, control passes when the condition fails, so the state for that path is
    // joined with the end of the then arm if that end is reached. The answer is therefore 1.
    loc_array U = neg ? A : E;
    if (r1) loc_merge(U);
    loc_restore(U);
    return 1;
  }
  // T keeps the end of the then arm while the else arm is written. U collects only the arms that
  // run on, so an arm that returns adds nothing to the state after the if.
  loc_array T = loc_snapshot();
  loc_save(T);
  loc_restore(neg ? A : E);
  put_line("else {", ind);
  int r2 = put_op_body(els, ind + 3, true);
  put_line("}", ind);
  loc_array U = loc_snapshot();
  if (r2) loc_merge(U);
  if (r1) {
    loc_restore(T);
    loc_merge(U);
  }
  loc_restore(U);
  return r1 || r2 ? 1 : 0;
}

int put_len_arm(tree_node *arm, const loc_array &E, loc_array &M, int ind) {
  put_line("case ", ind + 3);
  put_textf(ind + 6, "%s:", arm->tok->text);
  int r = put_op_body(arm->child[0], ind + 6, false);
  if (r) {
    // An arm that cannot run on needs no break and adds nothing to M. The restore then gives the
    // next arm the state at the switch.
    put_line("break;", ind + 6);
    loc_merge(M);
  }
  loc_restore(E);
  return r;
}

int put_len_case(tree_node *a, int ind) {
  tree_node *sel = a->child[0];
  if (!(sel && sel->kind == NSymbol && sel->sym && (sel->sym->kind & ~0x100) == DeclVarArgCnt))
    fatal_tok(a->tok, "len_case must select on length of vararg");
  loc_array E = loc_snapshot();
  loc_save(E);
  loc_array M = loc_snapshot();
  sync_line(a->tok->fname, a->tok->line, a->tok->flags, ind);
  put_text("switch (", ind);
  put_cnv_target(sel, ind);
  put_text(") {", ind);
  std::vector<tree_node *> arms = seq_items(a->child[1], NSeq);
  int result = 0;
  // The arms are put from the last item to the first. No arm falls into the next, so their order
  // does not change the result.
  for (size_t i = arms.size(); i-- > 0;) result |= put_len_arm(arms[i], E, M, ind);
  put_line("default:", ind + 3);
  result |= put_op_body(a->child[2], ind + 6, false);
  put_line("}", ind + 3);
  loc_merge(M);
  loc_restore(M);
  return result;
}

int put_arith_case(tree_node *a, int ind) {
  tree_node *x = a->child[0], *y = a->child[1], *acts = a->child[2];
  static pp_token lit = {PpNumber, const_cast<char *>("102"), nullptr, 0, 0};
  // put_runerr takes the error number as a tree, so the literal is wrapped in a leaf made by hand,
  // not by the parser.
  static tree_node num = {NLeaf, &lit, {nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr};
  loc_array E = loc_snapshot();
  loc_save(E);
  loc_array M = loc_snapshot();
  int result = 0;
  pp_token *t = a->tok;
  sync_line(t->fname, t->line, t->flags, ind);
  put_text("if (", ind);
  put_cnv(t, TcExactCInt, x, nullptr, nullptr, ind);
  put_text(" && ", ind);
  put_cnv(t, TcExactCInt, y, nullptr, nullptr, ind);
  put_text(") ", ind);
  // The false argument keeps the arm's own braces, which the following "else if" or "else" relies
  // on.
  if (put_op_body(acts->child[0], ind + 3, false)) {
    loc_merge(M);
    result = 1;
  }
  // The middle arm stands between preprocessor lines, so without LargeInts the "else" below joins
  // directly to the first if.
  put_line("#ifdef LargeInts", 0);
  // Conversions tried for one arm do not hold in the next, so each arm starts again from E.
  loc_restore(E);
  put_line("else if (", ind);
  put_cnv(t, TcExactInt, x, nullptr, nullptr, ind);
  put_text(" && ", ind);
  put_cnv(t, TcExactInt, y, nullptr, nullptr, ind);
  put_text(") ", ind);
  if (put_op_body(acts->child[1], ind + 3, false)) {
    loc_merge(M);
    result = 1;
  }
  put_line("#endif\t\t\t\t\t/* LargeInts */", 0);
  loc_restore(E);
  put_line("else {", ind);
  for (tree_node *v : {x, y}) {
    put_line("if (!", ind + 3);
    put_cnv(t, TcCDbl, v, nullptr, nullptr, ind + 3);
    put_text(v == x ? ")" : ") ", ind + 3);
    loc_array S = loc_snapshot();
    // S is the state after a successful conversion. The error call is written with the state from
    // before it, and S is then put back for the next operand and the action.
    loc_save(S);
    loc_restore(E);
    put_runerr(t, &num, x == v ? x : y, ind + 6);
    loc_restore(S);
  }
  if (put_op_body(acts->child[2], ind + 3, false)) {
    loc_merge(M);
    result = 1;
  }
  put_line("}", ind + 3);
  loc_restore(M);
  return result;
}

// Answers false only for a symbol of one of the fixed kinds at level 2 or deeper; an expression or
// an unresolved name answers true.
bool may_be_variable(tree_node *sel) {
  if (sel == nullptr || sel->kind != NSymbol || sel->sym == nullptr) return true;
  int k = sel->sym->kind & ~0x100;
  bool fixed = k == DeclTendDesc || k == DeclTendStr || k == DeclOrdinary || k == DeclResult ||
               k == DeclDeref;
  return !(fixed && sel->sym->level >= 2);
}

int put_action(tree_node *a, int ind, bool in_block) {
  pp_token *t = a->tok;
  tree_node **c = a->child;
  switch (a->kind) {
    case NPrefix:
      if (is(t, "!")) {
        put_literal(t, ind);
        put_op_body(c[0], ind, false);
        return 1;
      }
      if (is(t, "{")) {
        // When in_block is false the braces are written here. When it is true the caller has
        // already opened the block, as put_if_action does, and only the contents are put.
        if (!in_block) {
          put_literal(t, ind);
          int r = put_op_body(c[0], ind, true);
          put_line("}", ind);
          return r;
        }
        sync_line(t->fname, t->line, t->flags, ind);
        return put_op_body(c[0], ind, true);
      }
      if (is(t, "body") || is(t, "inline")) {
        int r = put_stmt(c[0], ind, in_block);
        // No control leaves such code at its end, so its state is cleared and cannot affect a
        // later join.
        if (!r) loc_clear();
        return r;
      }
      return 0;
    case NBinary:
      if (is(t, "runerr")) {
        put_runerr(t, c[0], c[1], ind);
        loc_clear();
        return 0;
      }
      if (is(t, "is")) {
        put_type_test(type_designator_code(c[0]), c[1], t, ind);
        return 1;
      }
      if (is(t, "&&")) {
        and_warning(c[0]);
        put_op_body(c[0], ind, false);
        put_text(" ", ind);
        put_literal(t, ind);
        put_text(" ", ind);
        put_op_body(c[1], ind, false);
        return 1;
      }
      return 0;
    case NTernary:
      if (is(t, "cnv")) {
        put_cnv(t, type_designator_code(c[0]), c[1], nullptr, c[2], ind);
        return 1;
      }
      if (is(t, "if")) return put_if_action(a, ind);
      if (is(t, "type_case")) {
        sync_line(t->fname, t->line, t->flags, ind);
        // put_op_body is handed over as a callback, so the arms of a type_case can hold any
        // action, even another type_case.
        return put_type_case(c[0], c[1], c[2], put_op_body, may_be_variable(c[0]), ind);
      }
      if (is(t, "len_case")) return put_len_case(a, ind);
      if (is(t, "arith_case")) return put_arith_case(a, ind);
      return 0;
    case NQuaternary:
      if (is(t, "def")) {
        put_cnv(t, type_designator_code(c[0]), c[1], c[2], c[3], ind);
        return 1;
      }
      return 0;
    // Abstract type computations write no C code and let control go on.
    case NAbstract: return 1;
    default: return 0;
  }
}

// The token that names the operation's source in the fall-off warning.
const pp_token *warn_token(tree_node *acts) {
  // For a sequence the last item is named, as that is where control would fall off; an empty one
  // gives null.
  if (acts == nullptr) return nullptr;
  if (acts->kind == NSeq) {
    std::vector<tree_node *> v = seq_items(acts, NSeq);
    return v.empty() ? nullptr : v.back()->tok;
  }
  return acts->tok;
}

}  // namespace

int put_op_body(tree_node *a, int ind, bool in_block) {
  if (a == nullptr) return 1;
  if (a->kind == NSeq) {
    // Every item is written, even after one that does not run on, but a single such item makes the
    // whole answer 0. Items put their own braces.
    int all = 1;
    for (tree_node *t : seq_items(a, NSeq))
      if (!put_action(t, ind, false)) all = 0;
    return all;
  }
  return put_action(a, ind, in_block);
}

void op_def(tree_node *actions) {
  if (file_output && c_out && !cur_op.compiler) {
    fs.next_sbuf = fs.next_cbuf = 0;
    fs.result = "r_args[0]";
    fs.ret_conv = RetSignal;
    params_begin();
    // Functions get the letter Z in their C name, so abs becomes Zabs; other kinds keep their own
    // letter.
    int letter = cur_op.kind == 'F' ? 'Z' : cur_op.kind;
    bool var = op_params && (op_params->kind & DeclVarArgs);
    // op_params is the last parameter and value counts from 0, so value 1 means two parameters.
    // With a vararg tail the count is negated to -2.
    int n = op_params ? op_params->value + 1 : 0;
    if (var) n = -n;
    // One underef parameter is enough to set u. The function then has to dereference its other
    // parameters itself, which the code below writes.
    int u = 0;
    for (sym_entry *e = op_params; e; e = e->param_prev)
      if ((e->kind & ~DeclVarArgs & 0xff) == DeclUnderef) u = 1;
    const char *nargs = var ? "int r_nargs, " : "";
    put_line("", 0);
    if (cur_op.kind != 'K') {
      put_linef(0, "int %c%s (%sdptr r_args);\n", letter, cur_op.name, nargs);
      // The "\n" inside the text is not seen as a line by the counter, so it is added here; the
      // two after the block are added below.
      ++out_line;
      if (cur_op.kind == 'F') {
        put_textf(0, "FncBlock(%s, %d, %d)\n\n", cur_op.name, n, -u);
      } else {
        // Every backslash and double quote of the symbol is escaped, so the
        // symbol stays one C string.
        std::string sym;
        for (const char *p = cur_op.symbol; p && *p; p++) {
          if (*p == '\\' || *p == '"') sym += '\\';
          sym += *p;
        }
        put_textf(0, "OpBlock(%s, %d, \"%s\", 0)\n\n", cur_op.name, n, sym.c_str());
      }
      out_line += 2;
    }
    put_linef(0, "int %c%s(%sdptr r_args)", letter, cur_op.name, nargs);
    put_line("{", 0);
    put_declare_vars();
    fs.frame = "r_tend";
    put_buf_decls(op_params);
    if (fs.tend_slots > 0) put_tend_frame(fs.tend_slots);
    if (u) {
      if (var && (op_params->kind & ~DeclVarArgs & 0xff) == DeclDeref) {
        put_line("int r_n;\n", 3);
        ++out_line;
      }
      put_tend_init();
      for (sym_entry *e = op_params; e; e = e->param_prev) {
        int k = e->kind & 0xff;
        if (k == DeclDeref + DeclVarArgs) {
          // The tail begins at the parameter's own place: value 1 starts the loop at r_args[2],
          // since r_args[0] holds the result.
          put_linef(3, "for (r_n = %d; r_n <= r_nargs; ++r_n)", e->value + 1);
          put_line("Deref(r_args[r_n]);", 6);
        } else if (k == DeclDeref) {
          // Without a tended slot the argument is dereferenced in place; with one the value goes
          // to its slot in r_tend.
          if (e->slot < 0)
            put_linef(6, "Deref(r_args[%d]);", e->value + 1);
          else
            put_linef(6, "deref(&r_args[%d], &r_tend.d[%d]);", e->value + 1, e->slot);
        }
      }
    } else {
      put_tend_init();
    }
    if (fs.tend_slots > 0) {
      // The frame is linked only after its slots are initialised and its count and back link are
      // set, so whoever follows tend finds a complete frame.
      put_linef(3, "r_tend.num = %d;", fs.tend_slots);
      put_line("r_tend.previous = tend;", 3);
      put_line("tend = (struct tend_desc *)&r_tend;", 3);
    }
    // The warning does not stop the run; the function has been written in full either way.
    if (put_op_body(actions, 3, false)) {
      const pp_token *t = warn_token(actions);
      fflush(stdout);
      fprintf(stderr, "%s: file %s, warning: ", "rtgen", t ? t->fname : "");
      fprintf(stderr, "execution may fall off end of operation \"%s\"\n", cur_op.name);
    }
    put_line("}\n", 0);
    ++out_line;
  } else if (file_output && c_out) {
    // Without a prefix from op_prefix no file is written for the operation.
    if (const char *prefix = op_prefix()) op_file_def(actions, prefix);
  }
  tree_free(actions);
  op_reset();
}

void keyword_const_def(pp_token *literal) {
  if (file_output && c_out && !cur_op.compiler) {
    const char *R = "r_args[0]";
    put_line("", 0);
    put_linef(0, "int K%s(dptr r_args)", cur_op.name);
    put_line("{", 0);
    const char *s = literal->text;
    if (literal->kind == PpStr) {
      put_linef(3, "%s.vword.sptr = \"", R);
      int len = support::put_c_string(c_out, s, static_cast<int>(strlen(s)));
      put_text("\";", 3);
      // The length comes from put_c_string and not from strlen, because an escape such as \n takes
      // two characters in the source for one in the string.
      put_linef(3, "%s.dword = %d;", R, len);
    } else if (literal->kind == PpChar) {
      support::cset_bits bits = support::lit_cset(s, static_cast<int>(strlen(s)));
      // The block is static because the descriptor still points to it after the function returns.
      put_line("static struct b_cset cset_blk = ", 3);
      support::put_cset_block(c_out, bits.w);
      out_line += 2;
      put_linef(3, "%s.dword = D_Cset;", R);
      put_linef(3, "%s.vword.bptr = (union block *)&cset_blk;", R);
    } else {
      // Hexadecimal is ruled out first, since 0x1E holds an E and would pass for a real; 1e3 is
      // real and 12 an integer.
      bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      bool real = !hex && strpbrk(s, ".eE") != nullptr;
      if (real) {
        put_linef(3, "%s.dword = D_Real;", R);
        put_linef(3, "%s.vword.realval = %s;", R, s);
      } else {
        put_linef(3, "%s.dword = D_Integer;", R);
        put_linef(3, "%s.vword.integr = %s;", R, s);
      }
    }
    put_line("return A_Continue;", 3);
    put_line("}\n", 0);
    ++out_line;
  } else if (file_output && cur_op.compiler && cur_impl) {
    // The record: a constant of the literal's type, as written, and no file.
    const char *s = literal->text;
    int type = support::TypeInteger;
    std::string text = s;
    if (literal->kind == PpStr) {
      type = support::TypeString;
      // The quotes are put back so that the record holds the literal as written: abc becomes
      // "abc", and a cset gets single quotes.
      text = "\"" + text + "\"";
    } else if (literal->kind == PpChar) {
      type = support::TypeCset;
      text = "'" + text + "'";
    } else {
      bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      if (!hex && strpbrk(s, ".eE") != nullptr) type = support::TypeReal;
    }
    rtdb::il_node *n = rtdb::new_il_node(rtdb::IlConst, 2);
    n->u[0].n = type;
    // The record outlives the local string, so it gets the interned text.
    n->u[1].text = intern(text);
    cur_impl->inline_tree = n;
    cur_impl->return_flags = rtdb::RetReturn;
  }
  tok_free(literal);
  op_reset();
}

}  // namespace rtgen
