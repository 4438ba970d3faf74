// rtgen's symbol table: entries hashed on the address of their interned
// name, innermost scope first, and the scope records.
#pragma once

namespace rtgen {

struct tree_node;

// Declaration kinds.
enum decl_kind : int {
  DeclTendDesc = 1,   // tended struct descrip
  DeclTendStr = 2,    // tended char *
  DeclTendBlk = 3,    // tended pointer to another struct or the block union
  DeclOrdinary = 4,   // reserved words, typedef names, variables, functions ...
  DeclTypedef = 5,    // a scope's declaration kind after "typedef"
  DeclVarArgCnt = 6,  // the count of a variable parameter list
  DeclResult = 7,
  DeclLabel = 8,
  DeclUnderef = 16,  // undereferenced parameter
  DeclDeref = 32,    // dereferenced parameter
  DeclVarArgs = 64,  // added to the last parameter before a variable list
};

struct sym_entry {
  int tok;     // token code
  char *name;  // interned
  int kind;
  int level;
  int refs;
  int number;           // running number of parameters; -1 otherwise
  int slot;             // tended slot
  tree_node *init;      // tended entries: the initializer
  char *struct_name;    // tended block pointers: the struct's name
  tree_node *decl;      // tended entries: the declarator
  int value;            // table row (codes 333, 334), position, label number, used flag
  int cnv_flags;        // dereferenced parameters: 4 C_integer, 8 C_double
  tree_node *dcl_spec;  // declare-clause variables: specifiers, declarator and
  tree_node *dcl_decl;  // initializer, held by the clause's declaration tree
  tree_node *dcl_init;
  sym_entry *dcl_next;     // the declare-clause list
  sym_entry *tended_next;  // the scope's tended entries
  sym_entry *param_prev;   // the operation's previous parameter entry
  sym_entry *next;         // the bucket
  // Body-statement analysis: on the used-variable list, possibly changed by
  // the statement, and the kind word kept while a body function is written.
  bool listed;
  bool mod_stmt;
  int saved_kind;
};

struct scope_rec {
  int level;
  int decl_kind;      // 4, 5 after typedef, 1..3 inside a tended declaration
  char *struct_name;  // of a tended block pointer
  bool pending_pop;   // a function declarator's parameter scope kept open
  sym_entry *tended;  // tended entries declared here
  scope_rec *prev;
};

constexpr int SymBuckets = 149;

extern scope_rec *cur_scope;

// First call: empty table, the level-1 scope, "block" and "descrip"
// interned. Later calls drop every entry above level 0. Both leave the
// ordinary declaration kind and no pending parameter scope.
void symtab_reset();
sym_entry *sym_find(const char *name);
// A new entry, or the existing one of the same name and level when that is
// compatible; null on a conflict.
sym_entry *sym_enter(int tok, char *name, int kind, int level);
// Removes every entry deeper than level from the buckets, dropping one
// reference of each.
void sym_drop_deeper(int level);
// Drops one reference; the entry is freed at zero.
void sym_release(sym_entry *e);

extern char *str_block, *str_descrip;

// Label symbols made so far in the run (their numbers are below).
int labels_made();

}  // namespace rtgen
