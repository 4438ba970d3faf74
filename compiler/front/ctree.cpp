// The parse tree's constructors and the operation nodes that bind the tree
// to the run-time database while it is built.
#include "compiler/front/ctree.h"
#include "compiler/driver/ccontext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "support/alloc.h"
#include "support/clit.h"
#include "support/rttypes.h"
#include "translator/tlex.h"
#include "translator/tree.h"

namespace tarkc {

namespace {

// Builds the parse tree bottom up, each constructor taking finished children and returning the
// node above them. Nodes for operators, subscripts, lists, ranges and keywords look up their
// run-time record in ctx.sym at once and keep the pointer, so the databases must be loaded before
// parsing starts. Building a call also has effects outside the tree: it raises the largest
// argument count and may declare a record. Leaves come from the lexer through the tarkc_leaves
// table, which has to be put in place before the first token is read. check_nesting afterwards
// measures the depth of a finished tree.
const char *const kind_names[N_MaxKind + 1] = {
    nullptr,  "N_Activat", "N_Alt",    "N_Apply",    "N_Augop",   "N_Bar",    "N_Break", "N_Case",
    "N_Ccls", "N_Clist",   "N_Create", "N_Cset",     "N_Elist",   "N_Empty",  "N_Field", "N_Id",
    "N_If",   "N_Int",     "N_Invok",  "N_InvOp",    "N_InvProc", "N_InvRec", "N_Limit", "N_Loop",
    "N_Next", "N_Not",     "N_Op",     "N_Proc",     "N_Real",    "N_Res",    "N_Ret",   "N_Scan",
    "N_Sect", "N_Slist",   "N_Str",    "N_SmplAsgn", "N_SmplAug",
};

ast_node *make(int kind, int n) {
  unsigned size =
      static_cast<unsigned>(sizeof(ast_node) + static_cast<size_t>(n) * sizeof(tree_slot));
  // The memory must arrive zeroed: the leaf constructors do not set bound, yet
  // is_constructor_callee and str_text read it to decide what slot 0 holds.
  ast_node *t = static_cast<ast_node *>(support::alloc(size));
  t->kind = kind;
  t->nslots = n;
  // The slots lie directly behind the node in the same block, which is why its size above is one
  // node plus n slots. The number of slots is fixed from here on.
  t->u = reinterpret_cast<tree_slot *>(t + 1);
  return t;
}

// The position is copied by hand because loc is the translator's node type, which node_at does not
// take. Unlike there, loc must not be null. The pointer returned is really an ast_node under the
// translator's type.
translator::node *seam_int_leaf(int kind, translator::node *loc, int value) {
  ast_node *t = int_leaf(kind, nullptr, value);
  t->file = loc->file;
  t->line = loc->line;
  t->column = loc->column;
  return reinterpret_cast<translator::node *>(t);
}
translator::node *seam_c_str_leaf(int kind, translator::node *loc, char *s) {
  ast_node *t = c_str_leaf(kind, nullptr, s);
  t->file = loc->file;
  t->line = loc->line;
  t->column = loc->column;
  return reinterpret_cast<translator::node *>(t);
}
translator::node *seam_i_str_leaf(int kind, translator::node *loc, char *s, int length) {
  ast_node *t = i_str_leaf(kind, nullptr, s, length);
  t->file = loc->file;
  t->line = loc->line;
  t->column = loc->column;
  return reinterpret_cast<translator::node *>(t);
}

// Makes the lexer build its leaves with tarkc's own functions and kind numbers. The initializers
// are positional, so their order must follow the members of leaf_seam.
const translator::leaf_seam tarkc_leaves = {
    seam_int_leaf, seam_c_str_leaf, seam_i_str_leaf, N_Id, N_Int, N_Real,
    N_Str,         N_Cset,          N_Res,           N_Op, true};

// The operator text of an N_Op leaf.
char *op_name(ast_node *op) { return const_cast<char *>(op_text(static_cast<int>(op->u[0].ival))); }

// Reports a missing operation: "... not implemented" (none) or "... not
// installed" (no in-line description).
void check_impl(ast_node *pos, rtdb::impl_record *impl, const char *none, const char *uninstalled,
                const char *text) {
  // Only reports: callers go on to build the node, whose operation may then be null.
  if (impl == nullptr)
    nfatal(pos, none, text);
  else if (impl->inline_tree == nullptr)
    nfatal(pos, uninstalled, text);
}

// An N_InvOp node at pos of n operands.
ast_node *invop(ast_node *pos, int n, rtdb::impl_record *impl) {
  // Slot 0 holds the operand count, slot 1 the operation, and the operands start at slot 2;
  // callers fill them in.
  ast_node *t = node_at(N_InvOp, pos, n + 2);
  t->u[0].ival = n;
  t->u[1].op = impl;
  return t;
}

void note_args(context &ctx, int n) {
  if (n > ctx.sym.max_args) ctx.sym.max_args = n;
}

// The elements of an expression list in order (an N_Elist chain is left
// nested: the list so far, then the next expression).
int count_elist(ast_node *list) {
  // No list and a single omitted expression both count as 0, so f() has no arguments. Otherwise
  // each N_Elist adds one to the first expression: a, b, c is nested as ((a, b), c), which gives 1
  // + 2 = 3.
  if (list == nullptr || list->kind == N_Empty) return 0;
  int n = 1;
  for (ast_node *e = list; e->kind == N_Elist; e = child(e, 0)) n++;
  return n;
}

// Fills slots from `first` with the list's expressions, omitted ones as the
// keyword null.
void fill_elist(context &ctx, ast_node *t, int first, ast_node *list, int n) {
  // Works from the last expression to the first, because the outermost node holds the last one.
  // For ((a, b), c) it takes c and steps to (a, b), takes b and steps to a, which is then the
  // first expression itself. n must be the result of count_elist for the same list.
  ast_node *e = list;
  for (int i = n - 1; i >= 0; i--) {
    ast_node *x = (i > 0) ? child(e, 1) : e;
    if (x->kind == N_Empty) x = keyword_node(ctx, x, "null");
    child(t, first + i) = x;
    if (i > 0) e = child(e, 0);
  }
}

bool is_constructor_callee(ast_node *callee) {
  if (callee == nullptr) return false;
  if (callee->kind == N_Id) {
    // Slot 0 is a plain text until the leaf is bound and a symbol table entry afterwards, so bound
    // has to be tested before the slot is read.
    const char *name = callee->bound ? callee->u[0].lsym->name : callee->u[0].str;
    return name != nullptr && std::strcmp(name, "constructor") == 0;
  }
  if (callee->kind == N_Str) {
    const char *text = callee->bound ? callee->u[0].lit->image : callee->u[0].str;
    return text != nullptr && std::strcmp(text, "constructor") == 0;
  }
  return false;
}

char *str_text(ast_node *s) { return s->bound ? s->u[0].lit->image : s->u[0].str; }

// The literal of a const keyword's quoted text in the database, its escapes
// decoded as the lexer decodes a program's literals: every literal image
// holds the bytes themselves. Bytes with a NUL among them keep their own
// copy (interned names end at the first NUL).
lit_entry *decoded_literal(context &ctx, const char *text, int len, int kind) {
  // Steps over the opening quote, and the count leaves out both quotes. A quoted text of a,
  // backslash and n is 5 characters long, so 3 are read and 2 bytes come out.
  const char *cur = text + 1;
  int count = len >= 2 ? len - 2 : 0;
  std::string bytes;
  while (count > 0) {
    int c = static_cast<unsigned char>(*cur++);
    --count;
    // lit_escape gets both the position and the count by address, so the loop resumes behind the
    // escape.
    if (c == '\\') c = support::lit_escape(&cur, &count);
    bytes.push_back(static_cast<char>(c));
  }
  char *image;
  if (bytes.find('\0') == std::string::npos) {
    image = intern(bytes.c_str());
  } else {
    image = static_cast<char *>(support::alloc(static_cast<unsigned>(bytes.size() + 1)));
    std::memcpy(image, bytes.data(), bytes.size());
    image[bytes.size()] = '\0';
  }
  // The length is passed along because the bytes may contain a NUL, at which strlen would stop.
  return lit_enter(ctx, image, kind, static_cast<int>(bytes.size()));
}

// The literal leaf that a const keyword folds into, or null for another type.
ast_node *fold_const(context &ctx, ast_node *pos, rtdb::il_node *c) {
  // The in-line constant keeps its type in slot 0 and its text in slot 1. Strings and csets go
  // through decoded_literal; the text of a number is used as it stands.
  int type = c->u[0].n;
  char *text = c->u[1].text;
  int len = static_cast<int>(std::strlen(text));
  ast_node *leaf = nullptr;
  switch (type) {
    case support::TypeCset:
      leaf = node_at(N_Cset, pos, 1);
      leaf->u[0].lit = decoded_literal(ctx, text, len, F_CsetLit);
      break;
    case support::TypeInteger:
      leaf = node_at(N_Int, pos, 1);
      leaf->u[0].lit = lit_enter(ctx, text, F_IntLit, 0);
      break;
    case support::TypeReal:
      leaf = node_at(N_Real, pos, 1);
      leaf->u[0].lit = lit_enter(ctx, text, F_RealLit, 0);
      break;
    case support::TypeString:
      leaf = node_at(N_Str, pos, 1);
      leaf->u[0].lit = decoded_literal(ctx, text, len, F_StrLit);
      break;
    default: return nullptr;  // left unfolded
  }
  // Slot 0 holds a literal entry, not a text; without this mark str_text would read the entry's
  // address as characters.
  leaf->bound = 1;
  return leaf;
}

}  // namespace

ast_node *tree1(int kind) { return make(kind, 0); }

// loc supplies nothing but the position and may be null, in which case the node has none of its
// own.
ast_node *node_at(int kind, const ast_node *loc, int n) {
  ast_node *t = make(kind, n);
  if (loc) {
    t->file = loc->file;
    t->line = loc->line;
    t->column = loc->column;
  }
  return t;
}

// In tree2 to tree6 loc is not one of the children; a node that is to appear in the tree must also
// be passed as one.
ast_node *tree2(int kind, ast_node *loc) { return node_at(kind, loc, 0); }
ast_node *tree3(int kind, ast_node *loc, ast_node *c0) {
  ast_node *t = node_at(kind, loc, 1);
  child(t, 0) = c0;
  return t;
}
ast_node *tree4(int kind, ast_node *loc, ast_node *c0, ast_node *c1) {
  ast_node *t = node_at(kind, loc, 2);
  child(t, 0) = c0;
  child(t, 1) = c1;
  return t;
}
ast_node *tree5(int kind, ast_node *loc, ast_node *c0, ast_node *c1, ast_node *c2) {
  ast_node *t = node_at(kind, loc, 3);
  child(t, 0) = c0;
  child(t, 1) = c1;
  child(t, 2) = c2;
  return t;
}
ast_node *tree6(int kind, ast_node *loc, ast_node *c0, ast_node *c1, ast_node *c2, ast_node *c3) {
  ast_node *t = node_at(kind, loc, 4);
  child(t, 0) = c0;
  child(t, 1) = c1;
  child(t, 2) = c2;
  child(t, 3) = c3;
  return t;
}
// Kind 0 is not a valid node kind, so the caller has to set the kind and the slots.
ast_node *new_node(int n) { return make(0, n); }

ast_node *int_leaf(int kind, ast_node *tok, int value) {
  ast_node *t = node_at(kind, tok, 1);
  t->u[0].ival = value;
  return t;
}
// The leaf keeps the pointer and makes no copy, so the text must live as long as the tree.
ast_node *c_str_leaf(int kind, ast_node *tok, char *text) {
  ast_node *t = node_at(kind, tok, 1);
  t->u[0].str = text;
  return t;
}
ast_node *i_str_leaf(int kind, ast_node *tok, char *text, int length) {
  ast_node *t = node_at(kind, tok, 2);
  t->u[0].str = text;
  t->u[1].ival = length;
  return t;
}

void use_tarkc_leaves() { translator::lex_leaves = &tarkc_leaves; }

// The call of the main procedure has no place in the source, hence no position. It passes one
// argument, which is an N_Empty node.
ast_node *main_call_node(context &ctx, proc_entry *proc) {
  ast_node *t = make(N_InvProc, 3);
  t->u[0].ival = 1;
  t->u[1].proc = proc;
  child(t, 2) = tree1(N_Empty);
  note_args(ctx, 1);
  return t;
}

ast_node *binop_node(context &ctx, ast_node *op, ast_node *left, ast_node *right) {
  // Slot 0 of the operator leaf is its row in the operator table. op_binary and op_unary are
  // indexed by the same rows, so one symbol can have an operation in each.
  rtdb::impl_record *impl = ctx.sym.op_binary[op->u[0].ival];
  check_impl(op, impl, "binary operator not implemented", "binary operator not installed",
             op_name(op));
  ast_node *t = invop(op, 2, impl);
  child(t, 2) = left;
  child(t, 3) = right;
  return t;
}

ast_node *unop_node(context &ctx, ast_node *op, ast_node *operand) {
  rtdb::impl_record *impl = ctx.sym.op_unary[op->u[0].ival];
  check_impl(op, impl, "unary operator not implemented", "unary operator not installed",
             op_name(op));
  ast_node *t = invop(op, 1, impl);
  child(t, 2) = operand;
  return t;
}

// Splits a token that is really several prefix operators. The first character becomes the
// outermost operation: "--" before x gives -(-x), the inner one being made by the recursive call.
ast_node *unops_node(context &ctx, const char *text, ast_node *tok, ast_node *operand) {
  if (text == nullptr || *text == '\0') return operand;
  int row = -1;
  for (int i = 0; i < optab_rows; i++) {
    // Only the first character of a row's text is compared, so the first unary row beginning with
    // that character is taken.
    if (op_text(i)[0] == text[0] && (op_arity[i] & Unary)) {
      row = i;
      break;
    }
  }
  if (row < 0) compiler_error("inconsistent parsing of unary operators");
  ast_node *op = int_leaf(N_Op, tok, row);
  return unop_node(ctx, op, unops_node(ctx, text + 1, tok, operand));
}

ast_node *subscript_node(context &ctx, ast_node *pos, ast_node *expr, ast_node *index) {
  rtdb::impl_record *impl = ctx.sym.implicit_ops[IopSubsc];
  check_impl(pos, impl, "subscripting not implemented", "subscripting not installed", nullptr);
  ast_node *t = invop(pos, 2, impl);
  child(t, 2) = expr;
  child(t, 3) = index;
  return t;
}

// Several subscripts become nested ones: x[i, j] arrives as an N_Elist of i and j and is built as
// (x[i])[j]. The recursion goes down the left side, so the first index ends up innermost.
ast_node *subscript_chain(context &ctx, ast_node *expr, ast_node *pos, ast_node *list) {
  if (list == nullptr || list->kind != N_Elist) return subscript_node(ctx, pos, expr, list);
  return subscript_node(ctx, pos, subscript_chain(ctx, expr, pos, child(list, 0)), child(list, 1));
}

ast_node *list_node(context &ctx, ast_node *pos, ast_node *elements) {
  int n = count_elist(elements);
  rtdb::impl_record *impl = ctx.sym.implicit_ops[IopList];
  check_impl(pos, impl, "list creation not implemented", "list creation not installed", nullptr);
  // An empty list needs no special case: n is 0, the node has no operands and fill_elist does
  // nothing.
  ast_node *t = invop(pos, n, impl);
  fill_elist(ctx, t, 2, elements, n);
  note_args(ctx, n);
  return t;
}

ast_node *invoke_node(context &ctx, ast_node *pos, ast_node *callee, ast_node *args) {
  int n = count_elist(args);
  // Laid out unlike the N_InvOp nodes: slot 1 holds the called expression in place of an operation
  // record. The arguments again start at slot 2.
  ast_node *t = node_at(N_Invok, pos, n + 2);
  t->u[0].ival = n;
  child(t, 1) = callee;
  fill_elist(ctx, t, 2, args, n);
  note_args(ctx, n);
  // At least two arguments are needed, the record's name and one field. The call is counted even
  // when the fields are not literals and no record can be declared here.
  if (n >= 2 && is_constructor_callee(callee)) {
    ctx.front.n_constructors++;
    bool all_strings = true;
    for (int i = 0; i < n; i++) all_strings = all_strings && child(t, 2 + i)->kind == N_Str;
    // A name that some declaration (another constructor call of string
    // literals among them) has already made a record, procedure or the
    // like is left to the run time, which answers the same constructor for
    // the same fields and a new one for others.
    gsym_entry *old = all_strings ? gbl_lookup(ctx, str_text(child(t, 2))) : nullptr;
    if (all_strings && (old == nullptr || old->flags <= F_Global)) {
      char *rname = str_text(child(t, 2));
      // Makes the new record the current one, which install needs to file the fields. For
      // constructor("point", "x", "y") n is 3, and the loop from 1 installs x at index 0 and y at
      // index 1.
      begin_record(ctx, rname);
      for (int i = 1; i < n; i++) {
        char *field = str_text(child(t, 2 + i));
        if (std::strcmp(field, "__m") == 0)
          tfatal("invalid use of reserved field name \"__m\" in record", rname);
        install(ctx, field, F_Field);
      }
    }
  }
  note_invocation(ctx, t);
  return t;
}

ast_node *to_node(context &ctx, ast_node *pos, ast_node *from, ast_node *to) {
  // A range without a step is an operation of its own with two operands, so no default step is put
  // into the tree; toby_node takes the three-operand one.
  rtdb::impl_record *impl = ctx.sym.implicit_ops[IopToBy2];
  check_impl(pos, impl, "'i to j' not implemented", "'i to j' not installed", nullptr);
  ast_node *t = invop(pos, 2, impl);
  child(t, 2) = from;
  child(t, 3) = to;
  return t;
}

ast_node *toby_node(context &ctx, ast_node *pos, ast_node *from, ast_node *to, ast_node *by) {
  rtdb::impl_record *impl = ctx.sym.implicit_ops[IopToBy3];
  check_impl(pos, impl, "'i to j by k' not implemented", "'i to j by k' not installed", nullptr);
  ast_node *t = invop(pos, 3, impl);
  child(t, 2) = from;
  child(t, 3) = to;
  child(t, 4) = by;
  return t;
}

ast_node *augop_node(context &ctx, ast_node *op, ast_node *left, ast_node *right) {
  // Looked up by text once, on the first call, and kept for later ones.
  static const int assign_row = op_row_of(":=");
  int row = static_cast<int>(op->u[0].ival);
  rtdb::impl_record *asgn = assign_row >= 0 ? ctx.sym.op_binary[assign_row] : nullptr;
  // The operator table must list each augmented assignment directly after its base operator: the
  // row of "+:=" less one is the row of "+". Row 0 has nothing before it and gives no base.
  rtdb::impl_record *base = row > 0 ? ctx.sym.op_binary[row - 1] : nullptr;
  if (asgn == nullptr) nfatal(op, "assignment not implemented", nullptr);
  if (base == nullptr)
    nfatal(op, "binary operator not implemented", row > 0 ? op_text(row - 1) : nullptr);
  // The assignment is in slot 0, the base operation in slot 1 and the two operands in slots 2 and
  // 3. Slot 4 is not filled here.
  ast_node *t = node_at(N_Augop, op, 5);
  t->u[0].op = asgn;
  t->u[1].op = base;
  child(t, 2) = left;
  child(t, 3) = right;
  return t;
}

ast_node *sect_node(context &ctx, ast_node *op, ast_node *expr, ast_node *i, ast_node *j) {
  rtdb::impl_record *sect = ctx.sym.implicit_ops[IopSect];
  const char *text = op_name(op);
  if (sect == nullptr) nfatal(op, "sectioning not implemented", nullptr);
  // A plain x[i:j] needs just the sectioning operation, so it becomes an ordinary three-operand
  // N_InvOp.
  if (std::strcmp(text, ":") == 0) {
    ast_node *t = invop(op, 3, sect);
    child(t, 2) = expr;
    child(t, 3) = i;
    child(t, 4) = j;
    return t;
  }
  // Only "+:" and "-:" should arrive here, since whatever does not begin with '+' is treated as a
  // subtraction.
  bool plus = text[0] == '+';
  static const int plus_row = op_row_of("+"), minus_row = op_row_of("-");
  int row = plus ? plus_row : minus_row;
  rtdb::impl_record *arith = row >= 0 ? ctx.sym.op_binary[row] : nullptr;
  if (arith == nullptr)
    nfatal(op, plus ? "addition not implemented" : "subtraction not implemented", nullptr);
  // In these forms j is a distance from i and not a position, so the node also carries the
  // addition or subtraction that yields the other end: x[3+:2] runs from 3 to 3 + 2 = 5.
  ast_node *t = node_at(N_Sect, op, 5);
  t->u[0].op = sect;
  t->u[1].op = arith;
  child(t, 2) = expr;
  child(t, 3) = i;
  child(t, 4) = j;
  return t;
}

ast_node *case_node(ast_node *pos, ast_node *control, ast_node *clauses) {
  // The clauses in source order.
  int n = 0;
  // The clauses arrive nested to the left, ((c0, c1), c2), so two N_Clist nodes stand for three
  // clauses and the array takes n + 1 entries. Without any clauses n is 0 and order[0] is null.
  for (ast_node *c = clauses; c && c->kind == N_Clist; c = child(c, 0)) n++;
  ast_node **order =
      static_cast<ast_node **>(support::alloc(static_cast<unsigned>((n + 1) * sizeof(ast_node *))));
  ast_node *c = clauses;
  for (int i = n; i >= 1; i--) {
    order[i] = child(c, 1);
    c = child(c, 0);
  }
  order[0] = c;
  ast_node *dflt = nullptr;
  ast_node *chain = nullptr;
  // Walk back to front so that the chain ends up front to back.
  int ndefault = 0;
  // A default clause is known by the N_Res leaf in its first child and may stand anywhere among
  // the others. It is taken out of the chain; after a duplicate has been reported, the last one is
  // kept.
  for (int i = 0; i <= n; i++)
    if (order[i] && child(order[i], 0)->kind == N_Res) {
      if (ndefault++ > 0) nfatal(order[i], "duplicate default clause", nullptr);
      dflt = child(order[i], 1);
    }
  for (int i = n; i >= 0; i--) {
    ast_node *cl = order[i];
    if (cl == nullptr || child(cl, 0)->kind == N_Res) continue;
    // Turns the nesting round. For c0, c1, c2 the chain is first c2, then (c2, c1), then ((c2,
    // c1), c0): child 1 of the outermost node is the first clause and child 0 holds the rest. A
    // single clause stays without an N_Clist.
    chain = chain == nullptr ? cl : tree4(N_Clist, cl, chain, cl);
  }
  // Only the array is released, the clauses live on in the tree. This relies on support::alloc
  // handing out memory that std::free accepts.
  std::free(order);
  return tree5(N_Case, pos, control, chain, dflt);
}

ast_node *keyword_node(context &ctx, ast_node *pos, const char *name) {
  char *iname = intern(name);
  rtdb::impl_record *k = rtdb::impl_lookup(iname, ctx.sym.khash);
  if (k == nullptr)
    tfatal("invalid keyword", iname);
  else if (k->inline_tree == nullptr)
    tfatal("keyword not installed", iname);
  else if (k->inline_tree->kind == rtdb::IlConst)
    if (ast_node *leaf = fold_const(ctx, pos, k->inline_tree)) return leaf;
  // Reached by keywords that are not constants, by constants of a type that fold_const leaves
  // alone, and after an error, when k may be null. The keyword becomes an operation without
  // operands.
  return invop(pos, 0, k);
}

long int_literal_value(context &ctx, const char *image) {
  if (image == nullptr || static_cast<unsigned char>(image[0]) < '0') return 0;
  // Literals are read at the run time's word size. v holds the value while
  // it fits a word; w wraps as word arithmetic would, and is the answer when
  // the literal is too large.
  const int64_t limit = INT64_MAX;
  int64_t v = 0;
  uint64_t w = 0;
  bool big = false;
  auto step = [&](int64_t base, int d) {
    w = w * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (big) return;
    // Tests v * base + d against the limit without computing it, as that could overflow. After
    // 922337203685477580 a digit 7 still fits, since (limit - 7) / 10 is that same number; for 8
    // the quotient is one less and the literal is too large.
    if (v > (limit - d) / base)
      big = true;
    else
      v = v * base + d;
  };
  const char *p = image;
  for (; *p >= '0' && *p <= '9'; p++) step(10, *p - '0');
  if ((*p == 'r' || *p == 'R') && !big) {
    int64_t radix = v;
    // step divides by the base, so a radix of 0 must not get there.
    if (radix == 0) return 0;  // the lexer has reported it
    v = 0;
    w = 0;
    // Letters of either case count from 10: the low five bits of F are 6, and 6 + 9 = 15. For
    // 16rFF the radix is 16 and the result 15 * 16 + 15 = 255.
    for (p++; *p; p++) step(radix, (*p >= '0' && *p <= '9') ? *p - '0' : (*p & 31) + 9);
  }
  if (big) {
    // A literal that fits is never negative, so -1 marks one that needs large integers. Without
    // the option the error is reported and the wrapped value is returned.
    if (ctx.sw.opt_large_ints) return -1;
    tfatal("large integer option required", image);
  }
  return static_cast<long>(static_cast<int64_t>(w));
}

const char *node_kind_name(int kind) {
  // The bounds test keeps the index inside kind_names, whose order must follow the N_ numbers;
  // entry 0 is null and is not handed out.
  if (kind < 1 || kind > N_MaxKind) return "invalid node type";
  return kind_names[kind];
}

// Reports the first node found too deep and stops there, so one expression gives one message. The
// stack is on the heap, which lets the check itself cope with a tree of any depth.
void check_nesting(ast_node *expr) {
  // Depth first with an explicit stack: each entry is a node and its level.
  std::vector<std::pair<ast_node *, int>> work{{expr, 1}};
  while (!work.empty()) {
    auto [t, level] = work.back();
    work.pop_back();
    if (t == nullptr) continue;
    if (level > tree_depth_limit) {
      nfatal(t, "expression nested too deeply", nullptr);
      return;
    }
    // Long statement and clause lists are nested to the left, one node per element, and would soon
    // reach the limit. A child of the same list kind therefore stays on its parent's level: in
    // ((a, b), c) both N_Slist nodes are at level 1 and a, b and c at level 2.
    bool spine = t->kind == N_Slist || t->kind == N_Clist;
    parse_children(t, [&work, t, level, spine](int slot) {
      ast_node *c = child(t, slot);
      work.push_back({c, spine && c && c->kind == t->kind ? level : level + 1});
    });
  }
}

}  // namespace tarkc
