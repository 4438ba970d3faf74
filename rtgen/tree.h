// rtgen's parse trees, and the declarations, scopes, tended slots,
// parameters and labels that the parser's actions make.
#pragma once
#include <string>
#include <vector>

#include "rtgen/symtab.h"

namespace rtgen {

struct pp_token;

enum node_kind : int {
  NLeaf = 1,
  NPrefix = 2,
  NPostfix = 3,
  NBinary = 4,
  NTernary = 5,
  NQuaternary = 6,
  NList = 7,
  NComma = 8,
  NField = 9,
  NSpecifier = 10,
  NSeq = 11,
  NSymbol = 12,
  NExact = 13,
  NCompound = 14,
  NAbstract = 15,
  NTypeName = 16,
};

struct tree_node {
  int kind;
  pp_token *tok;        // the construct's token, or null
  tree_node *child[4];  // compound: declarations, statements
  sym_entry *sym;       // symbol nodes: the entry (one reference held)
  sym_entry *tended;    // compound: the scope's tended entries
};

// Nodes with 0 to 4 children.
tree_node *new_tree1(int kind, pp_token *tok);
tree_node *new_tree2(int kind, pp_token *tok, tree_node *a);
tree_node *new_tree3(int kind, pp_token *tok, tree_node *a, tree_node *b);
tree_node *new_tree4(int kind, pp_token *tok, tree_node *a, tree_node *b, tree_node *c);
tree_node *new_tree5(int kind, pp_token *tok, tree_node *a, tree_node *b, tree_node *c,
                     tree_node *d);
// A symbol node when the name is in the table (the result's used flag is
// set), else a leaf.
tree_node *ident_node(pp_token *tok);
tree_node *compound_node(pp_token *tok, tree_node *decls, tree_node *stmts);

// What a tree walk does after a visit: go into the node's children, pass
// them by, or end the walk.
enum walk_step : int { WalkInto, WalkOver, WalkStop };
// Visits the nodes of a tree depth first, children left to right, on an
// explicit stack (long statement chains take no C stack): enter before a
// node's children, leave after them; an absent child (and an absent root)
// is entered as null and never left. An unknown node kind
// ends the run as an internal error. Answers false when a visit stopped it.
template <class Enter, class Leave>
bool tree_walk(tree_node *root, Enter enter, Leave leave);
// Frees a tree, its tokens and its symbol references.
void tree_free(tree_node *t);
// 1 when the tree holds a call, else 0.
int tree_search(tree_node *t);

// While true, a declarator leaves a pending parameter scope open (the
// parameter declarations of an old-style definition).
extern bool keep_pending;

// Scopes.
void scope_push(int increment);
void scope_pop();
// A pending parameter scope is closed.
void pop_pending();
void push_op_scope();

// Tended slots.
int tended_slot(int kind, tree_node *init, int level);
void tended_slots_clear(int level);
void tended_slots_free();
// The function's tended slots, newest first: slot, kind and the
// initializer of a declaration at the operation's or function's level.
struct tended_info {
  int slot;
  int kind;
  tree_node *init;
};
std::vector<tended_info> tended_list();

// Declarations.
void declare_name(tree_node *declarator);
void declare_tended(tree_node *declarator, tree_node *init);
void tended_char();
void tended_struct(char *name);
// Only the block union may be tended; any other ends the run.
void tended_union(char *name);
// At the start of a C function body: the pending parameter scope becomes
// the body's, and the function's name is declared.
void func_def_start(tree_node *declarator);
// 1 when every declarator of the list declares a function.
int only_proto(tree_node *declarators);
// 1 when the specifiers hold typedef or extern.
int tdef_or_extr(tree_node *specifiers);

// Conversions: the target type (string, integer, cset or real), the
// in-place conversion of a dereferenced parameter, and arith_case.
tree_node *cnv_target_node(pp_token *type_name);
void note_param_cnv(tree_node *type_word, tree_node *expr);
tree_node *arith_case_node(pp_token *tok, tree_node *e1, tree_node *e2, tree_node *w1,
                           tree_node *w2, tree_node *w3, tree_node *a1, tree_node *a2,
                           tree_node *a3);

// Operation parameters and labels.
void add_param(pp_token *deref, pp_token *underef);
sym_entry *add_param_name(pp_token *name, int position, int kind);
void add_varargs_param(pp_token *name);
tree_node *label_ref(pp_token *tok);
// The declare clause: each declared name's entry joins the list of
// declare-clause variables with its specifiers, declarator and initializer.
void add_declare_vars(tree_node *declarations);
void add_declare_var(tree_node *declarator, tree_node *specifiers);
extern sym_entry *declare_vars;
// Operation state: the parameters (newest first) and the next number.
extern sym_entry *op_params;
// The next variable index of the operation (parameters took the first).
int take_var_index();
// Clears the operation state after an operation.
void op_state_reset();

// For tests: a tree as nested text, and an entry as its fields.
std::string tree_dump(const tree_node *t);
std::string sym_dump(const sym_entry *e);

// The number of children of a node kind, -1 for no kind.
int children_of(int kind);
[[noreturn]] void unknown_node();

template <class Enter, class Leave>
bool tree_walk(tree_node *root, Enter enter, Leave leave) {
  struct frame {
    tree_node *t;
    int next;  // the next child to visit; -1 before the node's visit
  };
  std::vector<frame> todo;
  todo.push_back({root, -1});
  while (!todo.empty()) {
    frame &f = todo.back();
    tree_node *t = f.t;
    if (t == nullptr) {  // an absent child: a visit, nothing below it
      todo.pop_back();
      if (enter(t) == WalkStop) return false;
      continue;
    }
    int n = children_of(t->kind);
    if (n < 0) unknown_node();
    if (f.next < 0) {
      walk_step s = enter(t);
      if (s == WalkStop) return false;
      f.next = s == WalkOver ? n : 0;
    }
    if (f.next < n) {
      tree_node *c = t->child[f.next++];
      todo.push_back({c, -1});  // f is not used after the push
      continue;
    }
    todo.pop_back();
    leave(t);
  }
  return true;
}

}  // namespace rtgen
