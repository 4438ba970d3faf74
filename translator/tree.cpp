// Construction of parse-tree nodes and leaves.
#include "translator/tree.h"

#include <cstdlib>
#include <vector>

#include "support/alloc.h"
#include "support/ipp.h"
#include "translator/tlex.h"

namespace translator {

namespace {

const char *const kind_names[] = {
    nullptr,   "N_Activat", "N_Alt",   "N_Augop", "N_Bar",    "N_Binop", "N_Break",
    "N_Case",  "N_Ccls",    "N_Clist", "N_Conj",  "N_Create", "N_Cset",  nullptr,
    "N_Elist", "N_Empty",   "N_Field", "N_Id",    "N_If",     "N_Int",   "N_Invok",
    "N_Key",   "N_Limit",   "N_List",  "N_Loop",  "N_Not",    "N_Next",  "N_Op",
    "N_Proc",  "N_Real",    "N_Res",   "N_Ret",   "N_Scan",   "N_Sect",  "N_Slist",
    "N_Str",   nullptr,     "N_To",    "N_ToBy",  "N_Unop",   "N_Apply",
};

// Nodes made since the last release (never destroyed: a run that ends with
// exit() keeps them reachable).
std::vector<node *> &pool() {
  static std::vector<node *> *nodes = new std::vector<node *>;
  return *nodes;
}

// A node of the given kind with nwords words, located at loc (none when null).
node *newnode(int kind, node *loc, int nwords) {
  node *t = static_cast<node *>(
      support::alloc(static_cast<unsigned>(sizeof(node) + nwords * sizeof(tword))));
  pool().push_back(t);
  t->kind = kind;
  t->depth = 1;
  if (loc) {
    t->file = loc->file;
    t->line = loc->line;
    t->column = loc->column;
  }
  return t;
}

// Sets the children and the depth; reports a tree that grows past the limit
// once, where it first does.
node *inner(node *t, node *const *kids, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) {
    child(t, i) = kids[i];
    if (kids[i] && kids[i]->depth > d) d = kids[i]->depth;
  }
  t->depth = d + 1;
  // Once per declaration: the report stops its code generation (nocode), so
  // no walk ever meets the tree.
  if (t->depth == tree_depth_limit + 1 && !support::nocode)
    nfatal(t, "expression nested too deeply", nullptr);
  return t;
}

}  // namespace

void tree_release(node *keep1, node *keep2) {
  std::vector<node *> &nodes = pool();
  size_t kept = 0;
  for (node *t : nodes) {
    if (t == keep1 || t == keep2)
      nodes[kept++] = t;
    else
      std::free(t);
  }
  nodes.resize(kept);
}

const char *node_kind_name(int kind) {
  if (kind < 0 || kind > N_Apply) return nullptr;
  return kind_names[kind];
}

char *leaf_text(node *t) {
  switch (t->kind) {
    case N_Str:
    case N_Cset: return words(t)[2].s;
    default: return words(t)[1].s;
  }
}

node *tree1(int kind) { return newnode(kind, nullptr, 0); }

node *tree2(int kind, node *loc) { return newnode(kind, loc, 0); }

node *tree3(int kind, node *loc, node *c0) {
  node *kids[] = {c0};
  return inner(newnode(kind, loc, 1), kids, 1);
}

node *tree4(int kind, node *loc, node *c0, node *c1) {
  node *kids[] = {c0, c1};
  return inner(newnode(kind, loc, 2), kids, 2);
}

node *tree5(int kind, node *loc, node *c0, node *c1, node *c2) {
  node *kids[] = {c0, c1, c2};
  return inner(newnode(kind, loc, 3), kids, 3);
}

node *tree6(int kind, node *loc, node *c0, node *c1, node *c2, node *c3) {
  node *kids[] = {c0, c1, c2, c3};
  return inner(newnode(kind, loc, 4), kids, 4);
}

node *int_leaf(int kind, node *loc, int value) {
  node *t = newnode(kind, loc, 1);
  leaf_int(t) = value;
  return t;
}

// String leaves carry one word more than their values: the text they were
// made with, for diagnostics and dumps after the parser replaced value 0.
node *c_str_leaf(int kind, node *loc, char *s) {
  node *t = newnode(kind, loc, 2);
  leaf_str(t) = s;
  words(t)[1].s = s;
  return t;
}

node *i_str_leaf(int kind, node *loc, char *s, int length) {
  node *t = newnode(kind, loc, 3);
  leaf_str(t) = s;
  leaf_int(t, 1) = length;
  words(t)[2].s = s;
  return t;
}

// The subscripts are taken off the N_Elist chain from the last one back (the
// chain's nodes go back with the pool); the innermost subscript uses the "["
// leaf itself, every outer one a copy of it. Iterative, so that a long
// subscript list cannot exhaust the stack.
node *buildarray(node *a, node *open, node *list, node *close) {
  (void)close;
  int n = 1;
  for (node *l = list; l && l->kind == N_Elist; l = child(l, 0)) ++n;
  node **subs = static_cast<node **>(support::alloc(static_cast<unsigned>(n * sizeof(node *))));
  int k = n;
  node *l = list;
  for (; l && l->kind == N_Elist; l = child(l, 0)) subs[--k] = child(l, 1);
  subs[0] = l;
  node *r = tree5(N_Binop, open, open, a, subs[0]);
  for (int i = 1; i < n; ++i) {
    node *op = int_leaf(open->kind, open, static_cast<int>(leaf_int(open)));
    r = tree5(N_Binop, open, op, r, subs[i]);
  }
  std::free(subs);
  return r;
}

}  // namespace translator
