// The parse tree of the translator: one node layout for token leaves and for
// constructs, the constructors called by the lexer and the parser's actions,
// and the node kinds.
#pragma once

namespace translator {

// Node kinds (13 and 36 are not used).
enum node_kind : int {
  N_Activat = 1,
  N_Alt = 2,
  N_Augop = 3,
  N_Bar = 4,
  N_Binop = 5,
  N_Break = 6,
  N_Case = 7,
  N_Ccls = 8,
  N_Clist = 9,
  N_Conj = 10,
  N_Create = 11,
  N_Cset = 12,
  N_Elist = 14,
  N_Empty = 15,
  N_Field = 16,
  N_Id = 17,
  N_If = 18,
  N_Int = 19,
  N_Invok = 20,
  N_Key = 21,
  N_Limit = 22,
  N_List = 23,
  N_Loop = 24,
  N_Not = 25,
  N_Next = 26,
  N_Op = 27,
  N_Proc = 28,
  N_Real = 29,
  N_Res = 30,
  N_Ret = 31,
  N_Scan = 32,
  N_Sect = 33,
  N_Slist = 34,
  N_Str = 35,
  N_To = 37,
  N_ToBy = 38,
  N_Unop = 39,
  N_Apply = 40,
};

// The name of a node kind ("N_Binop"), or null for an unused code.
const char *node_kind_name(int kind);

struct node;

// One child or value: a node, a string, or an int (held in the whole word).
union tword {
  node *n;
  char *s;
  long i;
};

// Ownership: every node belongs to the pool of the declaration being parsed.
// The parser releases the pool when a declaration has been handed on (after
// codegen or rout returned) and at the end of the file; nothing else frees
// a node, so trees may share leaves (error recovery does) and token leaves
// used only as locations are not lost.
//
// A node is this header followed by 0 to 4 words (child 0 .. child 3, called
// value 0 and value 1 in a leaf), in one zero-filled allocation through alloc.
// The location fields come first, so a bare header serves as a location (the
// lexer's tok_loc). depth is the height of the subtree (1 for a node without
// node children); the tree walks rely on it staying below tree_depth_limit.
struct node {
  int kind;
  int depth;
  char *file;
  int line;
  int column;
};
using nodeptr = node *;

// The deepest tree the parser builds; a deeper one is reported once with
// "expression nested too deeply" (a counted error) so that no recursive walk
// of a tree (code generation, dumps) can exhaust the stack.
constexpr int tree_depth_limit = 10000;

inline tword *words(node *t) { return reinterpret_cast<tword *>(t + 1); }
inline node *&child(node *t, int i) { return words(t)[i].n; }
// Value 0 of a string leaf; for N_Id, N_Int, N_Real, N_Str and N_Cset the
// parser later replaces it by the index of the local or constant (leaf_int).
inline char *&leaf_str(node *t, int i = 0) { return words(t)[i].s; }
inline long &leaf_int(node *t, int i = 0) { return words(t)[i].i; }
// The text a string leaf was made with, still there after its value 0 was
// replaced by an index. Only leaves made by c_str_leaf and i_str_leaf have it.
char *leaf_text(node *t);

node *tree1(int kind);
node *tree2(int kind, node *loc);
node *tree3(int kind, node *loc, node *c0);
node *tree4(int kind, node *loc, node *c0, node *c1);
node *tree5(int kind, node *loc, node *c0, node *c1, node *c2);
node *tree6(int kind, node *loc, node *c0, node *c1, node *c2, node *c3);

// Leaves: value 0 an int; value 0 a string; value 0 a string and value 1 its
// length in bytes.
node *int_leaf(int kind, node *loc, int value);
node *c_str_leaf(int kind, node *loc, char *s);
node *i_str_leaf(int kind, node *loc, char *s, int length);

// Frees every node made since the last release, except keep1 and keep2 (a
// look-ahead token's leaf, a held-back token's leaf), which stay pooled.
void tree_release(node *keep1, node *keep2);

// a[i, j, k] as a[i][j][k]: nested N_Binop("[") nodes located at the "[" leaf.
node *buildarray(node *a, node *open, node *list, node *close);

}  // namespace translator
