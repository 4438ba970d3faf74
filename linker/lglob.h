// The global pass over each ucode file and the reference scan that drops
// the globals no program path reaches.
#pragma once
#include "linker/lmem.h"
#include "linker/lsym.h"

namespace linker {

// Invocable names seen by the global pass, newest first (kept across links).
struct invkl {
  char *iv_name;
  invkl *iv_link;
};
extern invkl *invkls;
void addinvk(const char *name);
void free_invkls();

// Reads the global section of infile for entry lf. Answers 0 when the file's
// uid repeats one already linked (its name is then cleared), else 1.
int readglob(lfile *lf);
// Reads the code sections, reaches globals from "main" and the invocable
// names, and drops the rest.
void scanrefs();
void reference(gentry *gp);
// Globals that the reference scan unlinked (freed by lmfree).
void free_dropped();

}  // namespace linker
