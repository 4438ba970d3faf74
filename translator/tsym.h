// The translator's symbol tables: globals of the file, locals and constants
// of the declaration being read, link and invocable lists, keyword look-up,
// and the writers of the declaration records of ucode.
#pragma once
#include <cstdio>

namespace translator {

// Flag bits of ucode declarations.
enum : int {
  F_Global = 0x1,
  F_Proc = 0x4,
  F_Record = 0x8,
  F_Dynamic = 0x10,
  F_Static = 0x20,
  F_Builtin = 0x40,
  F_StrInv = 0x80,
  F_ImpError = 0x100,
  F_Argument = 0x200,
  F_IntLit = 0x400,
  F_RealLit = 0x800,
  F_StrLit = 0x1000,
  F_CsetLit = 0x2000,
  F_Field = 0x4000,
  F_SmplInv = 0x8000,
};

struct gentry;

// Once per run: bucket arrays, string table and the lexer's string buffer.
void tmalloc();
// At the start of each source file: empties the three tables.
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

void lout(FILE *fd);
void constout(FILE *fd);
void rout(FILE *fd, char *name);
void gout(FILE *fd);
void addlfile(char *name);
void addinvk(char *name, int kind);

}  // namespace translator
