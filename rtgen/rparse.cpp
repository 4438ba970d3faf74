// rtgen's parse loop and the actions of the productions. The automaton and
// the action of each rule come from rgram.y (rgram_tab.h); the actions are
// named there beside their rules.
#include "rtgen/rparse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtgen/cfile.h"
#include "rtgen/cout.h"
#include "rtgen/pptok.h"
#include "rtgen/rgram_tab.h"
#include "rtgen/rlex.h"
#include "rtgen/rperr.h"
#include "rtgen/rtdb.h"
#include "rtgen/rtdiag.h"
#include "rtgen/tree.h"
#include "support/alloc.h"

namespace rtgen {

// Parses one source with a table-driven shift-reduce loop and does the work of each rule as it is
// reduced. rparse takes codes from rlex, keeps states and values on a pair of parallel stacks, and
// calls action for each reduction; action builds trees from the values and hands finished
// declarations, functions and operations on to the output and the database. Actions also steer
// what is read next, through lex_mode and the symbol scopes, so the moment of a reduction matters.
// The operation in progress lives in op and in state that end_operation clears; rparse resets both
// before it starts.
std::string *parse_dump = nullptr;

namespace {

// A stack value: a tree, a token (shifted tokens, and the words that the
// rules above them pass on) or a number (result sequences).
struct pval {
  tree_node *n;
  // An action either puts it into a tree, hands it on or drops it.
  pp_token *t;
  // A bound of a result sequence; -2 stands for '*'.
  long i;
};

// The operation being parsed, for the test dump.
struct op_info {
  std::string head;  // "function name", "operator sym name", "keyword name"
  std::string seq;   // "(min,max,resumable)"
  // Held from A_declare until end_operation frees it.
  tree_node *declare = nullptr;
  // How often the two buffer types were named, shown in the dump as "buffers 2,1".
  int tmp_strings = 0, tmp_csets = 0;
};
op_info op;

// Accepts null, which the look-ahead token is at the end of input.
void drop(pp_token *t) {
  if (t) tok_free(t);
}

// The digit in t1 to t4 counts the children; new_tree2 to new_tree5 count the token as well, hence
// one more.
tree_node *leaf(pp_token *t) { return new_tree1(NLeaf, t); }
tree_node *t1(int kind, pp_token *t, tree_node *a) { return new_tree2(kind, t, a); }
tree_node *t2(int kind, pp_token *t, tree_node *a, tree_node *b) {
  return new_tree3(kind, t, a, b);
}
tree_node *t3(int kind, pp_token *t, tree_node *a, tree_node *b, tree_node *c) {
  return new_tree4(kind, t, a, b, c);
}
tree_node *t4(int kind, pp_token *t, tree_node *a, tree_node *b, tree_node *c, tree_node *d) {
  return new_tree5(kind, t, a, b, c, d);
}

// Only called when the dump is on: the texts cost a walk of the trees.
void dump(const std::string &line) { *parse_dump += line + "\n"; }

}  // namespace

// The value of an integer constant of a result sequence: hexadecimal after
// 0x or 0X, octal after a leading 0, else decimal; accumulated in 32 bits,
// wrapping (no signed overflow).
long int_lit_value(const char *s) {
  // Examples: "0x1F" gives 1 * 16 + 15 = 31, "017" gives 1 * 8 + 7 = 15, and "10u" stops at the u
  // with 10.
  uint32_t base = 10, v = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    base = 16, s += 2;
  else if (s[0] == '0')
    base = 8;
  for (; *s; s++) {
    uint32_t d;
    if (*s >= '0' && *s <= '9')
      d = static_cast<uint32_t>(*s - '0');
    else if (*s >= 'a' && *s <= 'f')
      d = static_cast<uint32_t>(*s - 'a' + 10);
    else if (*s >= 'A' && *s <= 'F')
      d = static_cast<uint32_t>(*s - 'A' + 10);
    else
      break;  // the suffix
    // A digit too large for the base ends the number like a suffix does: "0189" gives 1.
    if (d >= base) break;
    v = v * base + d;
  }
  // Values from 2^31 up come out negative: 4294967295 gives -1.
  return static_cast<int32_t>(v);
}

// The type of an exact conversion other than to C_integer must be integer.
pp_token *check_exact_cnv(pp_token *t) {
  if (strcmp(t->text, "integer") != 0)
    fatal_tok2(t, "exact conversions do not apply  to ", t->text);
  // Handed back unchanged so that A_exact_type can use the check as the node's token argument.
  return t;
}

namespace {

void result_seq(long min, long max, int resumable) {
  // The text serves the dump only; the two calls below carry the numbers on. No sequence at all
  // arrives as (-1,-1,0), and "0, 1+" as (0,1,1).
  op.seq =
      "(" + std::to_string(min) + "," + std::to_string(max) + "," + std::to_string(resumable) + ")";
  note_result_seq(min, max, resumable);
  set_result_seq(min, max, resumable);
}

// A function declarator's parameter list closes, or stays open (pending)
// for a following body when the declarator is at file level.
void close_params() {
  // Level 2 is the parameter scope of a file-level declarator. The pop is only marked here,
  // because the body that may follow needs the parameters; deeper declarators cannot have one.
  if (cur_scope->level == 2)
    cur_scope->pending_pop = true;
  else
    scope_pop();
}

// A declarator as it is reduced; a tended one passes to its entry, so the
// declaration's tree no longer holds it.
tree_node *declare(tree_node *declarator, pp_token *eq, tree_node *init) {
  // Runs for ordinary declarators as well, and before the test below, since it gets both the
  // declarator and its initializer.
  declare_tended(declarator, init);
  int k = cur_scope->decl_kind;
  // Relies on the tended kinds being consecutive in their enumeration, from DeclTendDesc to
  // DeclTendBlk.
  if (k >= DeclTendDesc && k <= DeclTendBlk) {
    drop(eq);
    return nullptr;
  }
  return eq ? t2(NBinary, eq, declarator, init) : declarator;
}

std::string params_text() {
  std::string s;
  std::vector<sym_entry *> ps;
  // The chain runs backwards through param_prev, so inserting at the front restores the order.
  // Each parameter prints as name:kind@value.
  for (sym_entry *e = op_params; e; e = e->param_prev) ps.insert(ps.begin(), e);
  for (sym_entry *e : ps)
    s += std::string(s.empty() ? "" : " ") + e->name + ":" + std::to_string(e->kind) + "@" +
         std::to_string(e->value);
  return s;
}

// The end of an operation: its scope and state go.
void end_operation() {
  // Must come before op is overwritten, which would lose the pointer. The dump and op_def need
  // this state, so they run before end_operation is called.
  tree_free(op.declare);
  op = op_info();
  scope_pop();
  op_state_reset();
  tended_slots_free();
}

void op_header(const char *kind, pp_token *sym, pp_token *name) {
  // The first letter of kind selects the operation's code: 'f' for F, 'o' for O, any other for K.
  op_begin(kind[0] == 'f' ? 'F' : kind[0] == 'o' ? 'O' : 'K', sym, name);
  op.head = std::string(kind) + (sym ? std::string(" ") + sym->text : "") + " " + name->text;
}

// Runs the action a of a rule; v[1] .. v[n] are the values of its
// right-hand side (for an empty rule, v[0] and below are those before it).
void action(int a, int n, pval *v, pval &r) {
  // The caller presets r to v[1], which A_default passes on; for the other actions an unset r
  // means an empty value. r is a copy, so clearing it leaves v[1] readable.
  if (a != A_default) r = pval{};
  switch (a) {
    case A_default: break;
    case A_none: r = pval{}; break;
    case A_drop:
      drop(v[1].t);
      r = pval{};
      break;
    case A_leaf: r.n = leaf(v[1].t); break;
    case A_ident: r.n = ident_node(v[1].t); break;
    // ---- file level
    case A_item_open: pop_pending(); break;
    case A_file_decl:
      if (parse_dump) dump("decl " + tree_dump(v[1].n));
      c_decl_def(v[1].n);
      break;
    case A_file_host: host_line(v[1].t); break;
    // Stays set while the old-style parameter declarations are parsed, so that the parameter scope
    // waits for the body; A_kr_params clears it.
    case A_kr_open: keep_pending = true; break;
    case A_kr_params:
      keep_pending = false;
      r.n = v[2].n;
      break;
    // An empty rule owns no values: v[0] is the one just before it on the stack and v[-1] the one
    // before that. Moving the rule within its production changes what this reads.
    case A_fdef_start: func_def_start(v[-1].n); break;
    case A_func_def:
      if (parse_dump)
        dump("func " + tree_dump(v[1].n) + " " + tree_dump(v[2].n) + " " + tree_dump(v[3].n) + " " +
             tree_dump(v[5].n));
      c_func_def(v[1].n, v[2].n, v[3].n, v[5].n);
      // Closes the parameter scope that close_params left open; c_func_def has to run while it is
      // still there.
      scope_pop();
      tended_slots_free();
      break;
    // ---- operations
    case A_op_open: push_op_scope(); break;
    case A_description: set_impl_description(v[1].t), r.t = nullptr; break;
    case A_func_head:
      op_header("function", nullptr, v[5].t);
      begin_function_impl(v[5].t);
      // The name, v[5], is missing from the list because begin_function_impl has been given it;
      // the operator and keyword heads do the same with their symbol and name.
      for (int i : {1, 2, 4, 6, 8}) drop(v[i].t);
      break;
    case A_oper_head:
      op_header("operator", v[6].t, v[8].t);
      begin_operator_impl(v[6].t, v[8].t);
      for (int i : {1, 2, 4, 9, 11}) drop(v[i].t);
      break;
    case A_kw_head:
      op_header("keyword", nullptr, v[5].t);
      begin_keyword_impl(v[5].t);
      for (int i : {1, 2, 4}) drop(v[i].t);
      break;
    // Affects only tokens read after this reduction. It works when the rule is reduced by default,
    // before rparse has fetched the look-ahead.
    case A_opsym_on: lex_mode = 1; break;
    case A_abstract_on: lex_mode = 2; break;
    case A_mode_normal: lex_mode = 0; break;
    case A_rs_none: result_seq(-1, -1, 0); break;
    case A_rs_one: result_seq(v[1].i, v[1].i, 0); break;
    case A_rs_one_plus: result_seq(v[1].i, v[1].i, 1), drop(v[2].t); break;
    case A_rs_two: result_seq(v[1].i, v[3].i, 0), drop(v[2].t); break;
    case A_rs_two_plus: result_seq(v[1].i, v[3].i, 1), drop(v[2].t), drop(v[4].t); break;
    case A_rs_number: r.i = int_lit_value(v[1].t->text), drop(v[1].t), r.t = nullptr; break;
    case A_rs_star: r.i = -2, drop(v[1].t), r.t = nullptr; break;
    case A_param: add_param(v[1].t, nullptr), drop(v[1].t); break;
    case A_param_underef: add_param(nullptr, v[2].t), drop(v[1].t), drop(v[2].t); break;
    case A_param_both:
      // The plain name goes first and the underef name second, as in the two cases above, though
      // the source has them the other way round.
      add_param(v[4].t, v[2].t);
      for (int i : {1, 2, 3, 4}) drop(v[i].t);
      break;
    case A_varargs:
      add_varargs_param(v[3].t);
      for (int i : {2, 3, 4}) drop(v[i].t);
      break;
    case A_declare:
      add_declare_vars(v[3].n);
      // Kept for the dump, and for end_operation to free.
      op.declare = v[3].n;
      for (int i : {1, 2, 4}) drop(v[i].t);
      break;
    case A_op_def: {
      // A keyword has no declare clause, so its rule is one value shorter: the actions are v[4]
      // instead of v[5] and the closing token v[5] instead of v[6].
      bool fo = n == 6;  // a function or operator, with its declare clause
      tree_node *acts = fo ? v[5].n : v[4].n;
      if (parse_dump)
        dump("op " + op.head + " " + op.seq + (op.seq.empty() ? "" : " ") + "params[" +
             params_text() + "] declare " + tree_dump(op.declare) + " actions " + tree_dump(acts) +
             (op.tmp_strings || op.tmp_csets ? " buffers " + std::to_string(op.tmp_strings) + "," +
                                                   std::to_string(op.tmp_csets)
                                             : ""));
      drop(fo ? v[6].t : v[5].t);
      drop(v[2].t);
      op_def(acts);
      end_operation();
      break;
    }
    case A_kw_const:
      // Reads the constant's text before keyword_const_def is given the token.
      if (parse_dump)
        dump("op " + op.head + " " + op.seq + " params[" + params_text() + "] constant " +
             v[5].t->text);
      drop(v[2].t), drop(v[4].t), drop(v[6].t);
      keyword_const_def(v[5].t);
      end_operation();
      break;
    // ---- actions
    case A_seq: r.n = t2(NSeq, nullptr, v[1].n, v[2].n); break;
    case A_prefix_empty: r.n = t1(NPrefix, v[1].t, nullptr), drop(v[2].t); break;
    case A_action_block: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t); break;
    case A_if_then: r.n = t3(NTernary, v[1].t, v[2].n, v[4].n, nullptr), drop(v[3].t); break;
    case A_if_then_else:
      r.n = t3(NTernary, v[1].t, v[2].n, v[4].n, v[6].n), drop(v[3].t), drop(v[5].t);
      break;
    case A_action_type_case:
      r.n = t3(NTernary, v[1].t, v[2].n, v[5].n, nullptr);
      for (int i : {3, 4, 6}) drop(v[i].t);
      break;
    case A_action_type_case_default:
    case A_len_case:
      // len_case brings its subject as a bare token and type_case as a tree; making the first an
      // identifier node gives both the same shape, with the default as third child.
      r.n = t3(NTernary, v[1].t, a == A_len_case ? ident_node(v[2].t) : v[2].n, v[5].n, v[8].n);
      for (int i : {3, 4, 6, 7, 9}) drop(v[i].t);
      break;
    case A_arith_case:
      // The three arms lie at 9 to 11, 12 to 14 and 15 to 17, but the arguments are grouped: first
      // what opens each arm (9, 12, 15), then what each arm does (11, 14, 17).
      r.n = arith_case_node(v[1].t, v[3].n, v[5].n, v[9].n, v[12].n, v[15].n, v[11].n, v[14].n,
                            v[17].n);
      for (int i : {2, 4, 6, 7, 8, 10, 13, 16, 18}) drop(v[i].t);
      break;
    // Has to be matched by one scope_pop in the action that ends the block, as in A_block_action
    // and the compound statements.
    case A_block_open: scope_push(1); break;
    case A_block_action:
      r.n = t1(NPrefix, v[1].t, v[3].n);
      scope_pop();
      break;
    case A_abstract:
      r.n = v[4].n;
      for (int i : {1, 3, 6}) drop(v[i].t);
      break;
    case A_runerr_action:
      r.n = t2(NBinary, v[1].t, leaf(v[3].t), nullptr), drop(v[2].t), drop(v[4].t);
      break;
    case A_runerr_action2:
      r.n = t2(NBinary, v[1].t, leaf(v[3].t), v[5].n), drop(v[2].t), drop(v[4].t), drop(v[6].t);
      break;
    case A_cond_is:
    case A_expr_is:
      r.n = t2(NBinary, v[1].t, v[3].n, v[5].n);
      for (int i : {2, 4, 6}) drop(v[i].t);
      break;
    case A_cond_cnv:
      note_param_cnv(v[3].n, v[5].n);
      r.n = t3(NTernary, v[1].t, v[3].n, v[5].n, nullptr);
      for (int i : {2, 4, 6}) drop(v[i].t);
      break;
    case A_cond_cnv_dest:
    case A_expr_cnv:
      // Only the condition form records the conversion of a parameter; the expression form builds
      // the same tree and records nothing.
      if (a == A_cond_cnv_dest) note_param_cnv(v[3].n, v[5].n);
      r.n = t3(NTernary, v[1].t, v[3].n, v[5].n, v[7].n);
      for (int i : {2, 4, 6, 8}) drop(v[i].t);
      break;
    case A_cond_def:
      note_param_cnv(v[3].n, v[5].n);
      r.n = t4(NQuaternary, v[1].t, v[3].n, v[5].n, v[7].n, nullptr);
      for (int i : {2, 4, 6, 8}) drop(v[i].t);
      break;
    case A_cond_def_dest:
    case A_expr_def:
      if (a == A_cond_def_dest) note_param_cnv(v[3].n, v[5].n);
      r.n = t4(NQuaternary, v[1].t, v[3].n, v[5].n, v[7].n, v[9].n);
      for (int i : {2, 4, 6, 8, 10}) drop(v[i].t);
      break;
    case A_arm: r.n = t2(NBinary, nullptr, v[1].n, v[2].n); break;
    case A_selector: r.n = v[1].n, drop(v[2].t); break;
    case A_selectors: r.n = t2(NList, nullptr, v[1].n, v[2].n), drop(v[3].t); break;
    case A_len_arm: r.n = t1(NPrefix, v[1].t, v[3].n), drop(v[2].t); break;
    case A_designator_index:
      r.n = t2(NBinary, v[2].t, ident_node(v[1].t), leaf(v[3].t)), drop(v[4].t);
      break;
    case A_cnv_type: r.n = cnv_target_node(v[1].t); break;
    // The argument of note_tmp_buffer tells the two buffers apart: false for a string, true for a
    // cset.
    case A_tmp_string: r.n = leaf(v[1].t), op.tmp_strings++, note_tmp_buffer(false); break;
    case A_tmp_cset: r.n = leaf(v[1].t), op.tmp_csets++, note_tmp_buffer(true); break;
    case A_exact_type:
    case A_exact_cint:
      // C_integer arrives as A_exact_cint and skips the check, which would refuse any name but
      // "integer".
      r.n = new_tree1(NExact, a == A_exact_type ? check_exact_cnv(v[4].t) : v[4].t);
      for (int i : {1, 2, 3}) drop(v[i].t);
      break;
    // The first child holds the stores and the second the returned type; either is null when its
    // part is absent.
    case A_abstract_stores: r.n = t2(NAbstract, nullptr, v[1].n, nullptr); break;
    case A_abstract_both: r.n = t2(NAbstract, v[2].t, v[1].n, v[3].n); break;
    case A_abstract_return: r.n = t2(NAbstract, v[1].t, nullptr, v[2].n); break;
    case A_store_assign:
      r.n = t2(NBinary, v[5].t, v[3].n, v[6].n);
      for (int i : {1, 2, 4}) drop(v[i].t);
      break;
    case A_component: r.n = t1(NPostfix, v[3].t, v[1].n), drop(v[2].t); break;
    // The leaf below keeps its own token, so the node around it takes a copy and no token hangs in
    // two nodes.
    case A_type_name: r.n = t1(NTypeName, copy_tok(v[1].n->tok), v[1].n); break;
    case A_prefix_paren:
    case A_prefix_bracket: r.n = t1(NPrefix, v[1].t, v[3].n), drop(v[2].t), drop(v[4].t); break;
    case A_new_type:
      r.n = t2(NBinary, v[1].t, leaf(v[2].t), v[4].n), drop(v[3].t), drop(v[5].t);
      break;
    case A_paren: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t); break;
    case A_guard: r.n = t2(NBinary, v[3].t, v[2].n, v[4].n), drop(v[1].t), drop(v[5].t); break;
    // ---- expressions
    case A_comma: r.n = t2(NComma, v[2].t, v[1].n, v[3].n); break;
    case A_comma_leaf: r.n = t2(NComma, v[2].t, v[1].n, leaf(v[3].t)); break;
    case A_str_cat: r.n = t2(NList, nullptr, v[1].n, leaf(v[2].t)); break;
    case A_subscript: r.n = t2(NBinary, v[2].t, v[1].n, v[3].n), drop(v[4].t); break;
    // A call is headed by its closing parenthesis, while A_cast heads the same kind of node with
    // the opening one; this is how a tree walk tells them apart.
    case A_call0: r.n = t2(NBinary, v[3].t, v[1].n, nullptr), drop(v[2].t); break;
    case A_call: r.n = t2(NBinary, v[4].t, v[1].n, v[3].n), drop(v[2].t); break;
    case A_member: r.n = t2(NBinary, v[2].t, v[1].n, leaf(v[3].t)); break;
    case A_postfix: r.n = t1(NPostfix, v[2].t, v[1].n); break;
    case A_prefix:
    case A_unary: r.n = t1(NPrefix, v[1].t, v[2].n); break;
    case A_sizeof_type: r.n = t1(NPrefix, v[1].t, v[3].n), drop(v[2].t), drop(v[4].t); break;
    case A_offsetof:
      // The type and the member name share one comma node, so offsetof fits a node with a single
      // child.
      r.n = t1(NPrefix, v[1].t, t2(NComma, v[4].t, v[3].n, leaf(v[5].t))), drop(v[2].t),
      drop(v[6].t);
      break;
    case A_cast: r.n = t2(NBinary, v[1].t, v[2].n, v[4].n), drop(v[3].t); break;
    case A_binary: r.n = t2(NBinary, v[2].t, v[1].n, v[3].n); break;
    case A_conditional: r.n = t3(NTernary, v[2].t, v[1].n, v[3].n, v[5].n), drop(v[4].t); break;
    // ---- declarations
    case A_decl_nodcl:
    case A_decl:
      r.n =
          a == A_decl ? t2(NBinary, v[3].t, v[1].n, v[2].n) : t2(NBinary, v[2].t, v[1].n, nullptr);
      // Ends the effect of a typedef word; without this the names of the next declaration would
      // become typedefs too.
      cur_scope->decl_kind = DeclOrdinary;
      break;
    case A_list: r.n = t2(NList, nullptr, v[1].n, v[2].n); break;
    case A_typedef_word:
      // Set when the word itself is reduced, before the declarators that depend on it.
      cur_scope->decl_kind = DeclTypedef;
      r.n = leaf(v[1].t);
      break;
    case A_declspec:
    case A_biproc:
      r.n = t2(NBinary, v[1].t, a == A_declspec ? leaf(v[3].t) : v[3].n, nullptr), drop(v[2].t),
      drop(v[4].t);
      break;
    // Names are declared as each declarator is reduced, not at the end of the declaration, so rlex
    // can find them in the text that follows.
    case A_init_dcl: r.n = declare(v[1].n, nullptr, nullptr); break;
    case A_init_dcl_value: r.n = declare(v[1].n, v[2].t, v[3].n); break;
    case A_struct_anon:
      r.n = t2(NBinary, v[1].t, nullptr, v[3].n), drop(v[2].t), drop(v[4].t);
      break;
    case A_struct_body:
      r.n = t2(NBinary, v[1].t, v[2].n, v[4].n), drop(v[3].t), drop(v[5].t);
      break;
    case A_struct_ref: r.n = t2(NBinary, v[1].t, v[2].n, nullptr); break;
    case A_member_decl: r.n = t2(NBinary, v[3].t, v[1].n, v[2].n); break;
    // A field's declarator may have parameters whose scope close_params left pending; no body can
    // follow a field, so that is settled here.
    case A_field: pop_pending(), r.n = t2(NField, nullptr, v[1].n, nullptr); break;
    case A_field_width: r.n = t2(NField, v[1].t, nullptr, v[2].n); break;
    case A_field_both: pop_pending(), r.n = t2(NField, v[2].t, v[1].n, v[3].n); break;
    case A_enum_open:
      // A scope still pending must be settled before the enumeration's is pushed on top of it.
      pop_pending();
      scope_push(0);
      break;
    case A_scope_close: scope_pop(); break;
    case A_enum_anon: r.n = t2(NBinary, v[1].t, nullptr, v[4].n), drop(v[3].t), drop(v[5].t); break;
    case A_enum_body: r.n = t2(NBinary, v[1].t, v[2].n, v[5].n), drop(v[4].t), drop(v[6].t); break;
    case A_enum_ref: r.n = t2(NBinary, v[1].t, v[2].n, nullptr); break;
    case A_enumerator:
    case A_enumerator_value: {
      tree_node *id = leaf(v[1].t);
      // The value, if there is one, has been parsed already, so inside it the name does not yet
      // mean this enumerator.
      declare_name(id);
      r.n = a == A_enumerator ? id : t2(NBinary, v[2].t, id, v[3].n);
      break;
    }
    case A_array: r.n = t2(NBinary, v[2].t, v[1].n, v[3].n), drop(v[4].t); break;
    case A_array0: r.n = t2(NBinary, v[2].t, v[1].n, nullptr), drop(v[3].t); break;
    case A_param_open: scope_push(1); break;
    case A_func_dcl:
      // The tree is built before close_params. As with calls, the closing parenthesis heads the
      // node and the opening one is dropped.
      r.n = t2(NBinary, v[5].t, v[1].n, v[4].n), drop(v[2].t);
      close_params();
      break;
    case A_func_dcl0:
      r.n = t2(NBinary, v[4].t, v[1].n, nullptr), drop(v[2].t);
      close_params();
      break;
    case A_abs_dcl:
      r.n = t2(NBinary, v[5].t, v[1].n, v[4].n), drop(v[2].t);
      // An abstract declarator has no name and so no body: its parameter scope closes at once
      // instead of through close_params.
      scope_pop();
      break;
    case A_abs_dcl0:
      r.n = t2(NBinary, v[4].t, v[1].n, nullptr), drop(v[2].t);
      scope_pop();
      break;
    case A_abs_func:
      r.n = t2(NBinary, v[4].t, nullptr, v[3].n), drop(v[1].t);
      scope_pop();
      break;
    case A_abs_func0:
      r.n = t2(NBinary, v[3].t, nullptr, nullptr), drop(v[1].t);
      scope_pop();
      break;
    case A_abs_array: r.n = t2(NBinary, v[1].t, nullptr, v[2].n), drop(v[3].t); break;
    case A_abs_array0: r.n = t2(NBinary, v[1].t, nullptr, nullptr), drop(v[2].t); break;
    case A_pointer: r.n = t1(NSpecifier, v[1].t, nullptr); break;
    case A_pointer_q:
    case A_pointer_p: r.n = t1(NSpecifier, v[1].t, v[2].n); break;
    case A_pointer_qp: r.n = t1(NSpecifier, v[1].t, t2(NList, nullptr, v[2].n, v[3].n)); break;
    case A_param_decl:
      declare_name(v[2].n);
      r.n = t2(NList, nullptr, v[1].n, v[2].n);
      break;
    case A_param_abstract: r.n = t2(NList, nullptr, v[1].n, v[2].n); break;
    case A_param_abstract0: r.n = v[1].n; break;
    // Names in an old-style list are only collected, unlike those of A_param_decl, which are
    // declared on the spot.
    case A_kr_name: r.n = leaf(v[1].t); break;
    case A_kr_names: r.n = t2(NComma, v[2].t, v[1].n, leaf(v[3].t)); break;
    case A_type_name0: r.n = v[1].n; break;
    case A_type_name1: r.n = t2(NList, nullptr, v[1].n, v[2].n); break;
    case A_init_braces: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t); break;
    case A_init_braces_comma: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t), drop(v[4].t); break;
    // ---- tended declarations
    case A_tended_char:
      // Called at the type word, so the kind is known before declare meets the declarators; the
      // struct and union forms do the same with their tag.
      tended_char();
      r.n = leaf(v[1].t);
      break;
    case A_tended_struct:
    case A_tended_union:
      if (a == A_tended_struct)
        tended_struct(v[2].t->text);
      else
        tended_union(v[2].t->text);
      r.n = t2(NBinary, v[1].t, leaf(v[2].t), nullptr);
      break;
    case A_tended_decl:
      cur_scope->decl_kind = DeclOrdinary;
      // declare returned null for each tended declarator, so this list no longer reaches them and
      // freeing it leaves them intact.
      tree_free(v[3].n);  // the declarators belong to their entries
      r.n = t2(NBinary, v[4].t, t2(NList, nullptr, leaf(v[1].t), v[2].n), nullptr);
      break;
    // ---- statements
    case A_labeled: r.n = t2(NBinary, v[2].t, v[1].n, v[3].n); break;
    case A_case: r.n = t2(NBinary, v[1].t, v[2].n, v[4].n), drop(v[3].t); break;
    case A_default_label: r.n = t1(NPrefix, v[1].t, v[3].n), drop(v[2].t); break;
    case A_label: r.n = label_ref(v[1].t); break;
    case A_compound0:
    case A_compound_d:
    case A_compound_s:
    case A_compound_ds: {
      tree_node *d = a == A_compound_d || a == A_compound_ds ? v[3].n : nullptr;
      tree_node *s = a == A_compound_s ? v[3].n : a == A_compound_ds ? v[4].n : nullptr;
      // Position of the closing brace. The body starts at v[3]: with neither part it is v[3]
      // itself, with one part v[4], with both v[5].
      int last = a == A_compound0 ? 3 : a == A_compound_ds ? 5 : 4;
      // Built while the block's scope is still the current one; scope_pop comes last.
      r.n = compound_node(v[1].t, d, s);
      drop(v[last].t);
      scope_pop();
      break;
    }
    case A_empty_stmt: r.n = t1(NPostfix, v[1].t, nullptr); break;
    case A_if:
      r.n = t3(NTernary, v[1].t, v[3].n, v[5].n, nullptr), drop(v[2].t), drop(v[4].t);
      break;
    case A_if_else:
      r.n = t3(NTernary, v[1].t, v[3].n, v[5].n, v[7].n), drop(v[2].t), drop(v[4].t), drop(v[6].t);
      break;
    case A_loop: r.n = t2(NBinary, v[1].t, v[3].n, v[5].n), drop(v[2].t), drop(v[4].t); break;
    case A_do:
      // The children stand in source order, body before condition; A_loop has the condition first.
      r.n = t2(NBinary, v[1].t, v[2].n, v[5].n);
      for (int i : {3, 4, 6, 7}) drop(v[i].t);
      break;
    case A_for:
      r.n = t4(NQuaternary, v[1].t, v[3].n, v[5].n, v[7].n, v[9].n);
      for (int i : {2, 4, 6, 8}) drop(v[i].t);
      break;
    case A_goto: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t); break;
    case A_leaf_stmt: r.n = leaf(v[1].t), drop(v[2].t); break;
    case A_return: r.n = t1(NPrefix, v[1].t, v[2].n), drop(v[3].t); break;
    case A_ret_typed: r.n = t1(NPrefix, v[1].t, v[2].n); break;
    case A_runerr:
      r.n = t2(NBinary, v[1].t, v[3].n, nullptr), drop(v[2].t), drop(v[4].t), drop(v[5].t);
      break;
    case A_runerr2:
      r.n = t2(NBinary, v[1].t, v[3].n, v[5].n);
      for (int i : {2, 4, 6, 7}) drop(v[i].t);
      break;
    case A_type_case:
      r.n = t3(NTernary, v[1].t, v[2].n, v[5].n, nullptr);
      for (int i : {3, 4, 6}) drop(v[i].t);
      break;
    case A_type_case_default:
      r.n = t3(NTernary, v[1].t, v[2].n, v[5].n, v[8].n);
      for (int i : {3, 4, 6, 7, 9}) drop(v[i].t);
      break;
    // Reached only when the tables name an action that has no case here.
    default: fprintf(stderr, "rtgen internal error: no action %d\n", a); exit(1);
  }
}

// The parser's stacks, kept for the run and grown by doubling.
struct stacks {
  int *states = nullptr;
  pval *values = nullptr;
  int size = 0;
  // Index of the topmost entry, -1 when empty; size counts the slots allocated.
  int top = -1;

  // Returns false only when the limit is reached; the last step is cut to ParseStackMax.
  bool grow() {
    if (size >= ParseStackMax) return false;
    int n = size == 0 ? ParseStackStart : size * 2 > ParseStackMax ? ParseStackMax : size * 2;
    int *s = static_cast<int *>(support::alloc(sizeof(int) * n));
    pval *v = static_cast<pval *>(support::alloc(sizeof(pval) * n));
    // On the first call the old arrays are null, and memcpy must not be given null.
    if (size > 0) {
      memcpy(s, states, sizeof(int) * size);
      memcpy(v, values, sizeof(pval) * size);
    }
    // support::alloc must therefore return memory that free accepts. Pointers into the old arrays
    // are dead from here on.
    free(states);
    free(values);
    states = s;
    values = v;
    size = n;
    return true;
  }
  // v must not refer to an entry of values, since grow frees that array before v is copied; rparse
  // passes temporaries and its local r.
  bool push(int state, const pval &v) {
    if (top + 1 >= size && !grow()) return false;
    ++top;
    states[top] = state;
    values[top] = v;
    return true;
  }
};
stacks stk;

}  // namespace

// Called before each rparse_error here, so that the messages come from the tables of this grammar.
void rparse_msgs_init() {
  parse_msgs = rg_msgs;
  parse_msg_count = rg_nmsgs;
}

// Returns 0 when the input is accepted, 1 after a syntax error and 2 when the stack has reached
// its limit. There is no error recovery: the first error ends the parse.
int rparse() {
  // The arrays survive from the last parse; only the index goes back. The resets below clear what
  // a parse that ended early left behind.
  stk.top = -1;
  keep_pending = false;
  op = op_info();
  op_state_reset();
  tended_slots_free();
  // 0 cannot mean none, since it is the code of the end of input.
  int look = -1;  // the look-ahead token's code, none yet
  pp_token *look_tok = nullptr;
  stk.push(0, pval{});
  for (;;) {
    int state = stk.states[stk.top];
    int act;
    // Reduces without reading a token. Actions that change lex_mode or the scopes depend on this:
    // a look-ahead fetched earlier would have been classified under the old state.
    if (rg_defred[state] >= 0) {
      act = -rg_defred[state];
    } else {
      if (look < 0) {
        look = rlex();
        look_tok = look ? cur_tok : nullptr;
        // The token now belongs to look_tok, and from there to the stack once it is shifted.
        cur_tok = nullptr;
      }
      if (state == rg_final && look == 0) return 0;
      // Codes outside the table and codes without a terminal both end as action 0, a syntax error.
      int ti = look < 372 ? rg_termindex[look] : -1;
      // One row of terminals per state: with 120 terminals, state 3 and terminal 5 would be entry
      // 3 * 120 + 5 = 365.
      act = ti < 0 ? 0 : rg_action[state * rg_nterms + ti];
    }
    if (act > 0) {
      if (!stk.push(act, pval{nullptr, look_tok, 0})) {
        rparse_msgs_init();
        rparse_error("memory exhausted", state, look);
        return 2;
      }
      look = -1;
      look_tok = nullptr;
      continue;
    }
    if (act < 0) {
      int rule = -act;
      int n = rg_r2[rule];
      // With top 7 and n 3, v points at entry 4, so v[1] is entry 5 and v[3] entry 7. Recomputed
      // for each reduction, as push may move the array.
      pval *v = stk.values + stk.top - n;  // v[1] .. v[n]
      pval r = n > 0 ? v[1] : pval{};
      action(rg_ract[rule], n, v, r);
      // Popped only now, because the action reads these entries. In the example top falls to 4,
      // and the state there selects the goto; the result is pushed as entry 5.
      stk.top -= n;
      int next = rg_goto[stk.states[stk.top] * rg_nnonterms + rg_r1[rule]];
      if (next < 0) {
        fputs("rtgen internal error: parse table\n", stderr);
        exit(1);
      }
      if (!stk.push(next, r)) {
        rparse_msgs_init();
        rparse_error("memory exhausted", state, look);
        return 2;
      }
      continue;
    }
    rparse_msgs_init();
    rparse_error("syntax error", state, look);
    // The look-ahead was never shifted, so no action will drop it; rlex_reset does the same for a
    // token held in the lexer.
    drop(look_tok);
    rlex_reset();
    return 1;
  }
}

}  // namespace rtgen
