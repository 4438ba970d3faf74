// The lifetime of the translator's symbol tables: made once per run,
// emptied per source file and per declaration, freed at the end of the run.
#include <cstdlib>

#include "support/alloc.h"
#include "support/strtbl.h"
#include "support/toolopts.h"
#include "translator/tlex.h"
#include "translator/tsym.h"

namespace translator {

gentry **ghash = nullptr;
lentry **lhash = nullptr;
centry **chash = nullptr;
gentry *gfirst = nullptr, *glast = nullptr;
lentry *lfirst = nullptr, *llast = nullptr;
centry *cfirst = nullptr, *clast = nullptr;
fentry *lfiles = nullptr;
fentry *invkls = nullptr;

namespace {

void free_globals() {
  for (gentry *g = gfirst; g;) {
    gentry *next = g->g_next;
    std::free(g);
    g = next;
  }
  gfirst = glast = nullptr;
  if (ghash)
    for (unsigned i = 0; i < support::ghsize; i++) ghash[i] = nullptr;
}

}  // namespace

void tmalloc() {
  ghash = static_cast<gentry **>(support::tcalloc(support::ghsize, sizeof(gentry *)));
  lhash = static_cast<lentry **>(support::tcalloc(support::lhsize, sizeof(lentry *)));
  chash = static_cast<centry **>(support::tcalloc(support::lchsize, sizeof(centry *)));
  support::init_str();
  support::init_sbuf(&lex_sbuf);
}

// A file that ended in a syntax error never reached gout, so the link and
// invocable names of that file are dropped here too.
void tminit() {
  free_globals();
  loc_init();
  free_names(lfiles);
  free_names(invkls);
}

void loc_init() {
  for (lentry *l = lfirst; l;) {
    lentry *next = l->l_next;
    std::free(l);
    l = next;
  }
  lfirst = llast = nullptr;
  if (lhash)
    for (unsigned i = 0; i < support::lhsize; i++) lhash[i] = nullptr;
  for (centry *c = cfirst; c;) {
    centry *next = c->c_next;
    std::free(c);
    c = next;
  }
  cfirst = clast = nullptr;
  if (chash)
    for (unsigned i = 0; i < support::lchsize; i++) chash[i] = nullptr;
}

void tmfree() {
  loc_init();
  free_globals();
  free_names(lfiles);
  free_names(invkls);
  std::free(ghash);
  std::free(lhash);
  std::free(chash);
  ghash = nullptr;
  lhash = nullptr;
  chash = nullptr;
  support::free_stbl();
  support::clear_sbuf(&lex_sbuf);
}

}  // namespace translator
