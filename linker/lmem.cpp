// The linker's storage: allocation and release of its tables, and the list
// of ucode files that one link reads.
#include "linker/lmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/lcode.h"
#include "linker/lglob.h"
#include "linker/llex.h"
#include "linker/lsym.h"
#include "support/fatal.h"
#include "support/pathfind.h"
#include "support/toolopts.h"

namespace linker {

// Sets up and tears down the tables that one link shares, and keeps the list of ucode files it
// reads. linit has to run before the symbol functions, whose hashes and string space it allocates,
// and lmfree ends the link by releasing them. In between, alsolink resolves a name to a path and
// add_linked_file appends that path once, while getlfile walks the list in the same order.
lfile *llfiles;

template <class T>
static T *zalloc(int64_t n) {
  T *p = static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
  if (!p) support::quit("out of memory");
  return p;
}

void linit() {
  lihash = zalloc<ientry *>(support::ihsize);
  lghash = zalloc<gentry *>(support::ghsize);
  lfhash = zalloc<fentry *>(support::fhsize);
  lsize = 100;
  lltable = zalloc<lentry>(lsize);
  csize = 100;
  lctable = zalloc<centry>(csize);
  stsize = 200000;
  lsspace = zalloc<char>(stsize);
  lsfree = 0;
  lcode_init();
  llfiles = nullptr;
  lgfirst = lglast = nullptr;
  lffirst = lflast = nullptr;
  nrecords = 0;
  nparam = 0;
  lstatics = 0;
  nlocal = nconst = -1;
  // Entered last: interning needs lihash and lsspace, and putglobal needs lghash and takes the
  // next number from lglast, which must be null for "main" to get 0.
  putglobal(instid("main"), F_Global, 0, 0);
}

static void free_idents() {
  if (!lihash) return;
  for (unsigned i = 0; i < support::ihsize; ++i) {
    for (ientry *ip = lihash[i]; ip;) {
      ientry *next = ip->i_blink;
      free(ip);
      ip = next;
    }
    lihash[i] = nullptr;
  }
}

void free_fields() {
  for (fentry *fp = lffirst; fp;) {
    for (rentry *rp = fp->f_rlist; rp;) {
      rentry *next = rp->r_link;
      free(rp);
      rp = next;
    }
    fentry *next = fp->f_nextentry;
    free(fp);
    fp = next;
  }
  lffirst = lflast = nullptr;
}

void lmfree() {
  for (gentry *gp = lgfirst; gp;) {
    gentry *next = gp->g_next;
    free(gp->g_refs);
    free(gp);
    gp = next;
  }
  lgfirst = lglast = nullptr;
  free_dropped();
  free_fields();
  // Identifiers are reachable only through the buckets, so they are freed before lihash itself.
  free_idents();
  free(lihash);
  free(lghash);
  free(lfhash);
  lihash = nullptr;
  lghash = nullptr;
  lfhash = nullptr;
  free(lltable);
  free(lctable);
  free(lsspace);
  lltable = nullptr;
  lctable = nullptr;
  lsspace = nullptr;
  lsfree = stsize = lsize = csize = 0;
  lcode_free();
  llex_free();
  for (lfile *lf = llfiles; lf;) {
    lfile *next = lf->lf_link;
    free(lf->lf_name);
    free(lf->lf_uid);
    free(lf);
    lf = next;
  }
  llfiles = nullptr;
}

int add_linked_file(const char *path) {
  lfile **link = &llfiles;
  // link ends at the null pointer of the tail, so a new file goes last and the list keeps the
  // order of addition.
  for (lfile *lf = llfiles; lf; lf = lf->lf_link) {
    if (lf->lf_name && strcmp(lf->lf_name, path) == 0) return 0;
    link = &lf->lf_link;
  }
  lfile *lf = zalloc<lfile>(1);
  lf->lf_name = strdup(path);
  if (!lf->lf_name) support::quit("out of memory");
  *link = lf;
  return 1;
}

lfile *getlfile(lfile **cursor) {
  lfile *lf = *cursor;
  if (lf) *cursor = lf->lf_link;
  return lf;
}

int lookup_linked_uid(const char *uid) {
  for (lfile *lf = llfiles; lf; lf = lf->lf_link)
    if (lf->lf_uid && strcmp(lf->lf_uid, uid) == 0) return 1;
  return 0;
}

// name with its extension replaced by ext (the extension being what follows
// the last "." of the final component).
std::string replace_ext(const char *name, const char *ext) {
  std::string s(name);
  size_t slash = s.find_last_of('/');
  size_t dot = s.find_last_of('.');
  // A dot before the last slash belongs to a directory: "lib.d/prog" with ".u1" gives
  // "lib.d/prog.u1", not "lib.u1".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.erase(dot);
  return s + ext;
}

void alsolink(const char *name) {
  char buf[1024];
  for (const char *ext : {".u1", ".u"}) {
    if (support::pathfind(buf, support::ipath, name, ext)) {
      add_linked_file(buf);
      return;
    }
  }
  // For "prog.u1" the message names 'prog.u' or 'prog.u1', since the precision len - 1 drops the
  // last character; a name ending in u is shown alone.
  size_t len = strlen(name);
  if (len > 0 && name[len - 1] != 'u')
    support::quitf("cannot resolve reference to file '%.*s' or '%s'", static_cast<int>(len - 1),
                   name, name);
  support::quitf("cannot resolve reference to file '%s'", name);
}

}  // namespace linker
