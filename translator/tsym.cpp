// The translator's symbol tables: globals, locals and constants hashed on the
// address of their interned names, the install rules of declarations, the
// link and invocable lists, keyword look-up, and the declaration records of
// ucode (locals and constants of a procedure, records, the global section).
#include "translator/tsym.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/keytab.h"
#include "support/toolopts.h"
#include "translator/tlex.h"
#include "translator/trans.h"

namespace translator {

namespace {

// The address itself is the hash, so a name must be the interned pointer; an equal spelling at
// another address could land in another bucket. With mask 127, for instance, address 0x1234 gives
// bucket 0x34, which is 52.
unsigned bucket(const void *name, unsigned mask) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)) & mask;
}

// Compares pointers, not characters, which works only because names are interned.
gentry *glocate(char *name) {
  for (gentry *g = ghash[bucket(name, support::gmask)]; g; g = g->g_blink)
    if (g->g_name == name) return g;
  return nullptr;
}

lentry *llocate(char *name) {
  for (lentry *l = lhash[bucket(name, support::lmask)]; l; l = l->l_blink)
    if (l->l_name == name) return l;
  return nullptr;
}

// Does not look for an existing entry, so callers try glocate first; otherwise a name would get
// two indexes. The entry is linked twice: at the front of its bucket for look-up and at the end of
// the gfirst list for output order.
gentry *alcglob(char *name, int flags, int nargs) {
  gentry *g = static_cast<gentry *>(support::alloc(sizeof(gentry)));
  unsigned b = bucket(name, support::gmask);
  g->g_blink = ghash[b];
  ghash[b] = g;
  g->g_name = name;
  g->g_flag = flags;
  g->g_nargs = nargs;
  // Indexes run without gaps from 0, which lets gout derive the number of globals from the last
  // entry alone.
  g->g_index = glast ? glast->g_index + 1 : 0;
  if (glast)
    glast->g_next = g;
  else
    gfirst = g;
  glast = g;
  return g;
}

// Writes (part of) a record; a failed write ends the run.
void put(FILE *fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// vfprintf answers a negative count on failure, which is what writecheck tests for.
void put(FILE *fd, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  writecheck(vfprintf(fd, fmt, ap));
  va_end(ap);
}

// The next field is left as the zero fill of alloc made it; addlfile depends on that null to end
// its list.
fentry *name_entry(const char *name) {
  fentry *f = static_cast<fentry *>(support::alloc(sizeof(fentry)));
  f->name = support::salloc(name);
  return f;
}

}  // namespace

// Reads next before freeing the entry that holds it. The list head becomes null, so a repeated
// call does nothing.
void free_names(fentry *&list) {
  for (fentry *f = list; f;) {
    fentry *next = f->next;
    std::free(f->name);
    std::free(f);
    f = next;
  }
  list = nullptr;
}

// A known name comes back unchanged: flags and nargs count only when the entry is new.
gentry *putglob(char *name, int flags, int nargs) {
  if (gentry *g = glocate(name)) return g;
  return alcglob(name, flags, nargs);
}

// For a known name the flags are ignored and the old index is returned, so a later use of a
// parameter keeps its declared flags.
int putloc(char *name, int flags) {
  if (lentry *l = llocate(name)) return l->l_index;
  lentry *l = static_cast<lentry *>(support::alloc(sizeof(lentry)));
  unsigned b = bucket(name, support::lmask);
  l->l_blink = lhash[b];
  lhash[b] = l;
  l->l_name = name;
  l->l_flag = flags;
  l->l_index = llast ? llast->l_index + 1 : 0;
  if (llast)
    llast->l_next = l;
  else
    lfirst = l;
  llast = l;
  return l->l_index;
}

// The same text under different flags makes separate constants, so an integer literal 1 and a
// string literal "1" get two indexes. The length is not compared.
int putlit(char *text, int flags, int length) {
  unsigned b = bucket(text, support::cmask);
  for (centry *c = chash[b]; c; c = c->c_blink)
    if (c->c_name == text && c->c_flag == flags) return c->c_index;
  centry *c = static_cast<centry *>(support::alloc(sizeof(centry)));
  c->c_blink = chash[b];
  chash[b] = c;
  c->c_name = text;
  c->c_length = length;
  c->c_flag = flags;
  c->c_index = clast ? clast->c_index + 1 : 0;
  if (clast)
    clast->c_next = c;
  else
    cfirst = c;
  clast = c;
  return c->c_index;
}

// The switch matches whole flag combinations, not single bits; a value outside the listed ones is
// an internal error.
void install(char *name, int flags, int nargs) {
  switch (flags) {
    case F_Global:  // a global declaration only adds the global bit
      if (gentry *g = glocate(name))
        g->g_flag |= F_Global;
      else
        alcglob(name, F_Global, nargs);
      return;
    case F_Proc | F_Global:
    case F_Record | F_Global:
    case F_Builtin | F_Global:
      if (gentry *g = glocate(name)) {
        // Equality matters here: only a name that has nothing but the global bit may still become
        // a procedure, record or builtin. After "global p", a procedure p with two parameters adds
        // its flags, sets nargs to 2 and keeps the old index; a second procedure p is reported.
        if (g->g_flag == F_Global) {
          g->g_flag |= flags;
          g->g_nargs = nargs;
        } else {
          tfatal("inconsistent redeclaration", name);
        }
      } else {
        alcglob(name, flags, nargs);
      }
      return;
    case F_Argument:
    case F_Dynamic:
    case F_Static:
      // Two parameters named x give "redeclared identifier"; a parameter x followed by a static x
      // gives "inconsistent redeclaration". In both cases the first entry stays as it was.
      if (lentry *l = llocate(name))
        tfatal(l->l_flag == flags ? "redeclared identifier" : "inconsistent redeclaration", name);
      else
        putloc(name, flags);
      return;
    default: tsyserr("install: unrecognized symbol table flag.");
  }
}

int klookup(const char *name) { return name ? support::keyword_number(name) : 0; }

void lout(FILE *fd) {
  for (lentry *l = lfirst; l; l = l->l_next)
    put(fd, "\tlocal\t%d,%06o,%s\n", l->l_index, static_cast<unsigned>(l->l_flag), l->l_name);
}

// Each constant is one line built from several writes. A two-byte string "ab" ends in
// ",2,141,142", while the integer 42 ends in ",2,42".
void constout(FILE *fd) {
  for (centry *c = cfirst; c; c = c->c_next) {
    put(fd, "\tcon\t%d,%06o", c->c_index, static_cast<unsigned>(c->c_flag));
    if (c->c_flag & F_IntLit) {
      // The length is measured here because c_length is 0 for numbers.
      put(fd, ",%d,%s\n", static_cast<int>(std::strlen(c->c_name)), c->c_name);
    } else if (c->c_flag & F_RealLit) {
      put(fd, ",%s\n", c->c_name);
    } else {
      put(fd, ",%d", c->c_length);
      // Unsigned bytes keep a value such as 0xFF at 377 instead of a sign-extended number. The
      // loop runs by c_length, so zero bytes inside a string are written too.
      const unsigned char *p = reinterpret_cast<const unsigned char *>(c->c_name);
      for (int i = 0; i < c->c_length; i++) put(fd, ",%03o", p[i]);
      put(fd, "\n");
    }
  }
}

// The fields of a record are held in the locals table, so this must run before loc_init empties
// it. With no fields the count is 0.
void rout(FILE *fd, char *name) {
  int n = llast ? llast->l_index + 1 : 0;
  put(fd, "record\t%s,%d\n", name, n);
  for (lentry *l = lfirst; l; l = l->l_next) put(fd, "\t%d,%s\n", l->l_index, l->l_name);
}

// Writes the global section in a fixed order and then frees the link and invocable lists, so a
// second call would write neither again. The globals themselves stay in their table.
void gout(FILE *fd) {
  put(fd, "impl\t%s\n", support::uwarn ? "error" : "local");
  if (support::trace) put(fd, "trace\n");
  for (fentry *f = lfiles; f; f = f->next) put(fd, "link\t%s.u\n", f->name);
  for (fentry *f = invkls; f; f = f->next) put(fd, "invocable\t%s\n", f->name);
  int n = glast ? glast->g_index + 1 : 0;
  put(fd, "global\t%d\n", n);
  for (gentry *g = gfirst; g; g = g->g_next)
    put(fd, "\t%d,%06o,%s,%d\n", g->g_index, static_cast<unsigned>(g->g_flag), g->g_name,
        g->g_nargs);
  free_names(lfiles);
  free_names(invkls);
}

void addlfile(char *name) {
  if (!name) return;
  fentry *f = name_entry(name);
  // Walking the address of the link, not the entry, lets an empty list and a longer one be handled
  // alike. Appending keeps source order, and repeated names are kept.
  fentry **at = &lfiles;
  while (*at) at = &(*at)->next;
  *at = f;
}

// Kind 1 accepts only the word "all"; with another kind the name is kept if it starts with an
// ASCII letter or underscore.
void addinvk(char *name, int kind) {
  if (!name) return;
  if (kind == 1) {
    if (std::strcmp(name, "all") != 0) {
      tfatal("invalid operand to invocable", name);
      return;
    }
    // The cast is harmless because name_entry only copies the text. "0" cannot be confused with a
    // kept identifier, since none starts with a digit.
    name = const_cast<char *>("0");
  } else if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
               name[0] == '_')) {
    return;  // an operator: nothing to keep
  }
  fentry *f = name_entry(name);
  f->next = invkls;
  invkls = f;
}

}  // namespace translator
