// The linker's symbol tables: interning into the string space, globals,
// fields, and the locals and constants of one procedure.
#include "linker/lsym.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linker/link.h"
#include "linker/llex.h"
#include "support/fatal.h"
#include "support/ftable.h"
#include "support/toolopts.h"

namespace linker {

// Interns names and keeps the linker's symbols, passing names around as offsets into lsspace
// because the block can move when it grows. Text is first built at lsfree, and putident either
// finds an equal one already stored or keeps the new one by moving lsfree past it. Equal names
// thus share one offset, which lets globals and fields be hashed and compared by number. Locals
// and constants belong to one procedure: locinit clears them, then putlocal and putconst fill them
// in.
char *lsspace;
int64_t lsfree;
int64_t stsize;

ientry **lihash;
gentry **lghash;
fentry **lfhash;
gentry *lgfirst, *lglast;
fentry *lffirst, *lflast;
lentry *lltable;
centry *lctable;
int64_t lsize, csize;
int nlocal, nconst;
int argoff, dynoff, static1, lstatics;
int nrecords;
int nparam;

// Grows by half, or straight to index + 1 when that is not enough: from 100 entries, index 100
// gives 150 and index 400 gives 401.
void *lgrow(void *table, int64_t *count, int64_t size, int64_t index, const char *name) {
  if (index < *count) return table;
  int64_t n = *count + *count / 2;
  if (n <= index) n = index + 1;
  if (n > INT64_MAX / size) support::quitf("out of memory for %s", name);
  void *t = realloc(table, static_cast<size_t>(n * size));
  if (!t) support::quitf("out of memory for %s", name);
  // realloc leaves the added part undefined, while putlocal relies on l_present being zero in
  // unused entries.
  memset(static_cast<char *>(t) + *count * size, 0, static_cast<size_t>((n - *count) * size));
  *count = n;
  return t;
}

void lsroom(int64_t n) {
  if (lsfree + n > stsize)
    lsspace = static_cast<char *>(lgrow(lsspace, &stsize, 1, lsfree + n, "string space"));
}

// The identifier hash: the sum of the bytes taken as signed chars.
static unsigned ihash(const char *s, int len) {
  int h = 0;
  for (int i = 0; i < len; ++i) h += static_cast<signed char>(s[i]);
  return static_cast<unsigned>(h) & support::imask;
}

// The candidate is the len bytes at lsfree, NUL included, put there by the caller. On a match, or
// a miss with insert 0, lsfree stays where it is and the next text overwrites them.
int64_t putident(int len, int insert) {
  const char *s = lsspace + lsfree;
  unsigned h = ihash(s, len);
  ientry *last = nullptr;
  for (ientry *ip = lihash[h]; ip; ip = ip->i_blink) {
    if (ip->i_length == len && memcmp(lsspace + ip->i_name, s, static_cast<size_t>(len)) == 0)
      return ip->i_name;
    last = ip;
  }
  if (!insert) return -1;
  ientry *ip = static_cast<ientry *>(calloc(1, sizeof(ientry)));
  if (!ip) support::quit("out of memory");
  ip->i_name = lsfree;
  ip->i_length = len;
  if (last)
    last->i_blink = ip;
  else
    lihash[h] = ip;
  lsfree += len;
  return ip->i_name;
}

int64_t instid(const char *s) {
  size_t len = strlen(s) + 1;
  lsroom(static_cast<int64_t>(len));
  memcpy(lsspace + lsfree, s, len);
  return putident(static_cast<int>(len), 1);
}

gentry *glocate(int64_t name) {
  for (gentry *gp = lghash[name & support::gmask]; gp; gp = gp->g_blink)
    if (gp->g_name == name) return gp;
  return nullptr;
}

fentry *flocate(int64_t name) {
  for (fentry *fp = lfhash[name & support::fmask]; fp; fp = fp->f_blink)
    if (fp->f_name == name) return fp;
  return nullptr;
}

gentry *putglobal(int64_t name, int flags, int nargs, int procid) {
  gentry *gp = glocate(name);
  if (gp) {
    // A repeated declaration adds flag bits but replaces the argument count and procid; g_index
    // stays, so numbers already handed out still hold.
    gp->g_flag |= flags | F_Global;
    gp->g_nargs = nargs;
    gp->g_procid = procid;
    return gp;
  }
  gp = static_cast<gentry *>(calloc(1, sizeof(gentry)));
  if (!gp) support::quit("out of memory");
  gp->g_name = name;
  gp->g_flag = flags | F_Global;
  gp->g_nargs = nargs;
  gp->g_procid = procid;
  gp->g_pc = -1;
  unsigned h = static_cast<unsigned>(name & support::gmask);
  gp->g_blink = lghash[h];
  lghash[h] = gp;
  if (lglast) {
    gp->g_index = lglast->g_index + 1;
    lglast->g_next = gp;
  } else {
    gp->g_index = 0;
    lgfirst = gp;
  }
  lglast = gp;
  return gp;
}

static int64_t lused, cused;  // entries written since locinit

void locinit() {
  argoff = 0;
  dynoff = 0;
  nlocal = -1;
  nconst = -1;
  // Statics are numbered on from one procedure to the next: with lstatics at 5, static1 becomes 5
  // and the next static gets 6.
  static1 = lstatics;
  // Entries beyond the highest index used are still zero.
  if (lused > lsize) lused = lsize;
  // After lmfree and linit the table is back to 100 entries, while the count may remain from a
  // larger one, say 300; clearing that many would run past the end.
  if (cused > csize) cused = csize;
  memset(lltable, 0, static_cast<size_t>(lused) * sizeof(lentry));
  memset(lctable, 0, static_cast<size_t>(cused) * sizeof(centry));
  lused = cused = 0;
}

// Returns g_index for a name that resolves to a global, else its 1-based number among arguments,
// dynamics or statics. Flags 0 mark an undeclared name: it is tried as a global, then as a
// built-in function, and last becomes a dynamic local, with a warning if imperror is set.
int putlocal(int n, int64_t id, unsigned flags, int imperror, int64_t procname) {
  // The index sizes the table: it must be one the file can hold.
  if (n < 0 || (n >= lsize && beyond_infile(n))) support::quit("bad local index in ucode");
  lltable = static_cast<lentry *>(lgrow(lltable, &lsize, sizeof(lentry), n, "local symbol table"));
  if (n > nlocal) nlocal = n;
  if (n + 1 > lused) lused = n + 1;
  lentry *lp = &lltable[n];
  if (lp->l_present) support::quit("bad local index in ucode");
  lp->l_name = id;
  lp->l_flag = flags;
  lp->l_present = 1;
  if (flags & F_Global) {
    gentry *gp = glocate(id);
    if (!gp) support::quit("putlocal: global not in global table");
    lp->l_val.global = gp;
  } else if (flags & F_Argument) {
    lp->l_val.offset = ++argoff;
  } else if (flags & F_Dynamic) {
    lp->l_val.offset = ++dynoff;
  } else if (flags & F_Static) {
    lp->l_val.offset = ++lstatics;
  } else if (flags != 0) {
    support::quit("putlocal: unknown flags");
  } else if (gentry *gp = glocate(id)) {
    lp->l_flag = F_Global;
    lp->l_val.global = gp;
  } else if (int fn = support::ftable_lookup(strname(id))) {
    lp->l_flag = F_Global | F_Builtin;
    // The built-in joins the global table here, so the next undeclared use of the name is found by
    // glocate and skips this lookup.
    lp->l_val.global = putglobal(id, F_Proc | F_Builtin, -1, fn);
  } else {
    if (imperror) lwarn(strname(id), "undeclared identifier, procedure ", strname(procname));
    lp->l_flag = F_Dynamic;
    lp->l_val.offset = ++dynoff;
  }
  if (lp->l_flag & F_Global) return lp->l_val.global->g_index;
  return lp->l_val.offset;
}

void putconst(int n, unsigned flags, int len, int64_t pc, int64_t word, double real) {
  if (n < 0 || (n >= csize && beyond_infile(n))) support::quit("bad constant index in ucode");
  lctable = static_cast<centry *>(lgrow(lctable, &csize, sizeof(centry), n, "constant table"));
  if (n > nconst) nconst = n;
  if (n + 1 > cused) cused = n + 1;
  centry *cp = &lctable[n];
  cp->c_flag = flags;
  cp->c_pc = pc;
  cp->c_present = 1;
  if (flags & F_IntLit) {
    cp->c_val.ival = word;
  } else if (flags & (F_StrLit | F_CsetLit)) {
    cp->c_val.sval = word;
    cp->c_length = len;
  } else if (flags & F_RealLit) {
    cp->c_val.rval = real;
  } else {
    // A constant of no known kind is a counted error of the link.
    fprintf(stderr, "putconst: bad flags: %06o %011lo\n", flags, static_cast<unsigned long>(word));
    // The entry is withdrawn but its index still counts in nconst, so a walk up to nconst has to
    // check c_present.
    cp->c_present = 0;
    ++fatals;
  }
}

void putfield(int64_t fname, gentry *gp, int fnum) {
  rentry *rp = static_cast<rentry *>(calloc(1, sizeof(rentry)));
  if (!rp) support::quit("out of memory");
  rp->r_gp = gp;
  rp->r_fnum = fnum;
  fentry *fp = flocate(fname);
  if (fp) {
    // Keeps the list ascending by record number: adding record 3 to 1, 4 gives 1, 3, 4. An equal
    // number goes in front of the one already there.
    rentry **link = &fp->f_rlist;
    while (*link && (*link)->r_gp->g_procid < gp->g_procid) link = &(*link)->r_link;
    rp->r_link = *link;
    *link = rp;
    return;
  }
  fp = static_cast<fentry *>(calloc(1, sizeof(fentry)));
  if (!fp) support::quit("out of memory");
  fp->f_name = fname;
  fp->f_fid = ++nparam;
  fp->f_rlist = rp;
  unsigned h = static_cast<unsigned>(fname & support::fmask);
  fp->f_blink = lfhash[h];
  lfhash[h] = fp;
  if (lflast)
    lflast->f_nextentry = fp;
  else
    lffirst = fp;
  lflast = fp;
}

// Buckets follow from the name offsets, so the chains go stale once g_name or f_name changes or
// entries leave the lists. Only lghash and lfhash are rebuilt.
void rehash_tables() {
  for (unsigned i = 0; i < support::ghsize; ++i) lghash[i] = nullptr;
  for (unsigned i = 0; i < support::fhsize; ++i) lfhash[i] = nullptr;
  for (gentry *gp = lgfirst; gp; gp = gp->g_next) {
    unsigned h = static_cast<unsigned>(gp->g_name & support::gmask);
    gp->g_blink = lghash[h];
    lghash[h] = gp;
  }
  for (fentry *fp = lffirst; fp; fp = fp->f_nextentry) {
    unsigned h = static_cast<unsigned>(fp->f_name & support::fmask);
    fp->f_blink = lfhash[h];
    lfhash[h] = fp;
  }
}

}  // namespace linker
