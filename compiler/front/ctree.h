// tarkc's parse tree: one node layout for leaves and constructs, the generic
// constructors, the leaves the lexer makes, and the nodes of operations that
// bind operators, keywords and implicit operations to their run-time
// database records while the tree is built.
#pragma once

#include "rtgen/db/dbformat.h"
#include "translator/ttoken.h"

namespace translator {
struct node;
}

namespace tarkc {

struct context;

enum node_kind : int {
  N_Activat = 1,
  N_Alt = 2,
  N_Apply = 3,
  N_Augop = 4,
  N_Bar = 5,
  N_Break = 6,
  N_Case = 7,
  N_Ccls = 8,
  N_Clist = 9,
  N_Create = 10,
  N_Cset = 11,
  N_Elist = 12,
  N_Empty = 13,
  N_Field = 14,
  N_Id = 15,
  N_If = 16,
  N_Int = 17,
  N_Invok = 18,
  N_InvOp = 19,
  N_InvProc = 20,
  N_InvRec = 21,
  N_Limit = 22,
  N_Loop = 23,
  N_Next = 24,
  N_Not = 25,
  N_Op = 26,
  N_Proc = 27,
  N_Real = 28,
  N_Res = 29,
  N_Ret = 30,
  N_Scan = 31,
  N_Sect = 32,
  N_Slist = 33,
  N_Str = 34,
  N_SmplAsgn = 35,
  N_SmplAug = 36,
};
constexpr int N_MaxKind = 36;

struct ast_node;
struct arg_types;
struct lsym_entry;
struct lit_entry;
struct proc_entry;
struct rec_entry;
struct restore_rec;
struct type_handle;
struct type_store;

// A slot: a child, or what the node's kind says it holds.
union tree_slot {
  ast_node *child;
  long ival;
  char *str;
  rtdb::impl_record *op;
  lsym_entry *lsym;
  lit_entry *lit;
  proc_entry *proc;
  rec_entry *rec;
};

// A node; its slots follow it in the same zeroed allocation. The position
// comes from a token or another node (file null for nodes the compiler
// makes itself). Later passes add their own fields here.
struct ast_node {
  int kind;
  int nslots;
  char *file;
  int line;
  int column;
  int bound;  // a leaf whose text was replaced by its entry (error recovery may shift it twice)
  // Filled by type inference: the result type, the intermediate result of
  // an assignment that applies an operation, the resumption store where
  // control can come back into the node, the argument types of the
  // operations it invokes, whether something from the node on may fail, and
  // the creation sites the node is (one per per-site type, -1 for none; a
  // create node's co-expression site).
  type_handle *type;
  type_handle *itype;
  type_store *rstore;
  arg_types *args;
  int may_fail;
  int *sites;
  // Result lifetimes (clife.cpp) and the temporaries given up at the node's end.
  int position;           // from the run-wide count: -1, -2, ...
  ast_node *result_life;  // the node at whose end the result is no longer needed
  ast_node *inner_life;   // the node at whose end inner temporaries may go
  int later_gen;          // a later operand of the same operation can be resumed
  restore_rec *restores;  // slots to put back when the node's code is finished
  tree_slot *u;
};

inline ast_node *&child(ast_node *t, int i) { return t->u[i].child; }

// Generic constructors: no position and no slots; a token's position; the
// position of a given node and one to four children.
ast_node *tree1(int kind);
ast_node *tree2(int kind, ast_node *loc);
ast_node *tree3(int kind, ast_node *loc, ast_node *c0);
ast_node *tree4(int kind, ast_node *loc, ast_node *c0, ast_node *c1);
ast_node *tree5(int kind, ast_node *loc, ast_node *c0, ast_node *c1, ast_node *c2);
ast_node *tree6(int kind, ast_node *loc, ast_node *c0, ast_node *c1, ast_node *c2, ast_node *c3);
// n slots, no kind, no position (type inference).
ast_node *new_node(int n);
// A node of the kind with n slots at loc's position (none without loc).
ast_node *node_at(int kind, const ast_node *loc, int n);

// The lexer's leaves (its seam): a leaf at the token's position holding an
// integer, a string, or a string and its length.
ast_node *int_leaf(int kind, ast_node *tok, int value);
ast_node *c_str_leaf(int kind, ast_node *tok, char *text);
ast_node *i_str_leaf(int kind, ast_node *tok, char *text, int length);
// Makes the lexer build tarkc's leaves from now on.
void use_tarkc_leaves();
// A lexer leaf as a tree node.
inline ast_node *as_ast(translator::node *leaf) { return reinterpret_cast<ast_node *>(leaf); }

// The root call of main for type inference: N_InvProc [1, proc, N_Empty].
ast_node *main_call_node(context &ctx, proc_entry *proc);

// Operation nodes; each reports a missing implementation and still builds.
ast_node *binop_node(context &ctx, ast_node *op, ast_node *left, ast_node *right);
ast_node *unop_node(context &ctx, ast_node *op, ast_node *operand);
ast_node *unops_node(context &ctx, const char *text, ast_node *tok, ast_node *operand);
ast_node *subscript_node(context &ctx, ast_node *pos, ast_node *expr, ast_node *index);
ast_node *subscript_chain(context &ctx, ast_node *expr, ast_node *pos, ast_node *list);
ast_node *list_node(context &ctx, ast_node *pos, ast_node *elements);
ast_node *invoke_node(context &ctx, ast_node *pos, ast_node *callee, ast_node *args);
ast_node *to_node(context &ctx, ast_node *pos, ast_node *from, ast_node *to);
ast_node *toby_node(context &ctx, ast_node *pos, ast_node *from, ast_node *to, ast_node *by);
ast_node *augop_node(context &ctx, ast_node *op, ast_node *left, ast_node *right);
ast_node *sect_node(context &ctx, ast_node *op, ast_node *expr, ast_node *i, ast_node *j);
ast_node *case_node(ast_node *pos, ast_node *control, ast_node *clauses);
ast_node *keyword_node(context &ctx, ast_node *pos, const char *name);

// The children of a node as the parser builds it (before pre-inference
// rebinds invocations and assignments): f(slot) for each child slot, in
// order. False for a kind the parser never builds.
template <class F>
bool parse_children(const ast_node *t, F &&f) {
  auto slot = [t](int i) { return t->u[i].child; };
  switch (t->kind) {
    case N_Activat:
    case N_Scan:
      f(1);
      f(2);
      return true;
    case N_Alt:
    case N_Apply:
    case N_Ccls:
    case N_Clist:
    case N_Limit:
    case N_Slist:
      f(0);
      f(1);
      return true;
    case N_Augop:
      f(2);
      f(3);
      return true;
    case N_Bar:
    case N_Break:
    case N_Create:
    case N_Field:
    case N_Not: f(0); return true;
    case N_Case:
      f(0);
      if (slot(1)) f(1);
      if (slot(2)) f(2);
      return true;
    case N_If:
      f(0);
      f(1);
      f(2);
      return true;
    case N_Invok:
      f(1);
      for (long i = 0; i < t->u[0].ival; i++) f(static_cast<int>(2 + i));
      return true;
    case N_InvOp:
      for (long i = 0; i < t->u[0].ival; i++) f(static_cast<int>(2 + i));
      return true;
    case N_Loop:
      switch (slot(0)->u[0].ival) {
        case translator::EVERY:
        case translator::SUSPEND:
        case translator::UNTIL:
        case translator::WHILE:
          f(1);
          f(2);
          break;
        case translator::REPEAT: f(1); break;
        default: break;
      }
      return true;
    case N_Ret:
      if (slot(0)->u[0].ival != translator::FAIL) f(1);
      return true;
    case N_Sect:
      f(2);
      f(3);
      f(4);
      return true;
    case N_Cset:
    case N_Empty:
    case N_Id:
    case N_Int:
    case N_Next:
    case N_Real:
    case N_Str: return true;
    default: return false;
  }
}

// The deepest nesting the parser accepts: a tree of a procedure that nests
// deeper is reported once with "expression nested too deeply", so no pass
// meets it. The spines of statement and case-clause lists do not count, as
// every pass follows them in loops.
constexpr int tree_depth_limit = 10000;
// Reports the first node of an expression (a procedure's initial clause or
// body) past tree_depth_limit.
void check_nesting(ast_node *expr);

// The value of an integer literal's image (decimal or radix): -1 for one too
// large for a 64-bit word with -fl, else "large integer option required" and
// the low 64 bits of the value.
long int_literal_value(context &ctx, const char *image);
// The kind's name, "invalid node type" outside 1..36.
const char *node_kind_name(int kind);

}  // namespace tarkc
