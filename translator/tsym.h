// The translator's symbol tables: globals of the file, locals and constants
// of the declaration being read, link and invocable lists, keyword look-up,
// and the writers of the declaration records of ucode.
#pragma once
#include "support/ucflags.h"
#include <cstdio>

namespace translator {

// Flag bits of ucode declarations.
using namespace support::ucflags;

// A global of the file: a global declaration, procedure or record.
struct gentry {
  gentry *g_blink;  // next in the bucket
  char *g_name;     // interned
  int g_flag;
  int g_nargs;     // parameters (negated: the last takes a list), fields, or 0
  int g_index;     // position in declaration order, from 0
  gentry *g_next;  // next in declaration order
};

// A local of the declaration being read: parameter, field, local, static, or
// an identifier used without declaration (flags 0).
struct lentry {
  lentry *l_blink;
  char *l_name;
  int l_flag;
  int l_index;
  lentry *l_next;
};

// A literal of the declaration being read; the key is (text, flags).
struct centry {
  centry *c_blink;
  char *c_name;  // interned text
  int c_length;  // bytes of a string or cset, 0 for numbers
  int c_flag;
  int c_index;
  centry *c_next;
};

// A name of a link or invocable declaration (an own copy).
struct fentry {
  char *name;
  fentry *next;
};

// The tables (buckets of ghsize, lhsize and lchsize entries, masks gmask,
// lmask and cmask of support/toolopts.h) and their ordered lists.
extern gentry **ghash;
extern lentry **lhash;
extern centry **chash;
extern gentry *gfirst, *glast;
extern lentry *lfirst, *llast;
extern centry *cfirst, *clast;
extern fentry *lfiles;  // link declarations, in source order
extern fentry *invkls;  // invocable names, the last declared first
// Frees every entry of a link or invocable list.
void free_names(fentry *&list);

// Once per run: bucket arrays, string table and the lexer's string buffer.
void tmalloc();
// At the start of each source file: empties the three tables and the link
// and invocable lists.
void tminit();
// After each procedure and record: frees the locals and constants.
void loc_init();
// Once at the end of the run.
void tmfree();

gentry *putglob(char *name, int flags, int nargs);
// Index of the local name (entered with flags when new).
int putloc(char *name, int flags);
// Index of the constant (text, flags) (entered with length when new).
int putlit(char *text, int flags, int length);
// Enters a declared name, checking it against earlier declarations.
void install(char *name, int flags, int nargs);
// The keyword's number, 0 when name is no keyword.
int klookup(const char *name);

// The declaration records of ucode; every write goes through writecheck.
void lout(FILE *fd);
void constout(FILE *fd);
void rout(FILE *fd, char *name);
void gout(FILE *fd);
void addlfile(char *name);
void addinvk(char *name, int kind);

}  // namespace translator
