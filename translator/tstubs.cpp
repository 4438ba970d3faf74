// Stand-ins for the symbol tables and the ucode generator until they exist:
// they keep only the counters the parser needs and report their calls to
// the test log of tstubs.h.
#include <cstdio>
#include <string>

#include "support/keytab.h"
#include "support/strtbl.h"
#include "translator/tcode.h"
#include "translator/tlex.h"
#include "translator/tstubs.h"
#include "translator/tsym.h"

namespace translator {

// The translation pass owns the ucode streams; this stands in until it is
// linked in.
__attribute__((weak)) FILE *globfile = nullptr;
__attribute__((weak)) FILE *codefile = nullptr;

std::vector<std::string> *stub_log = nullptr;

namespace {

int nlocals = 0;
int nconsts = 0;

void log_call(const char *what, const char *name = nullptr, int flags = -1, long n = 0,
              bool with_n = false) {
  if (!stub_log) return;
  std::string line = what;
  if (name) line += std::string(" ") + name;
  if (flags >= 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %06o", flags);
    line += buf;
  }
  if (with_n) line += " " + std::to_string(n);
  stub_log->push_back(line);
}

}  // namespace

void tmalloc() {
  support::init_str();
  support::init_sbuf(&lex_sbuf);
}

void tminit() { loc_init(); }

void loc_init() {
  nlocals = 0;
  nconsts = 0;
  log_call("loc_init");
}

void tmfree() {}

gentry *putglob(char *, int, int) { return nullptr; }

int putloc(char *, int) { return nlocals++; }

int putlit(char *, int, int) { return nconsts++; }

void install(char *name, int flags, int nargs) { log_call("install", name, flags, nargs, true); }

int klookup(const char *name) { return support::keyword_number(name); }

void lout(FILE *) {}
void constout(FILE *) {}
void rout(FILE *, char *name) { log_call("rout", name); }
void gout(FILE *) { log_call("gout"); }
void addlfile(char *name) { log_call("addlfile", name); }
void addinvk(char *name, int kind) { log_call("addinvk", name, -1, kind, true); }

void codegen(node *) { log_call("codegen"); }

int traverse(node *) { return 1; }
void setloc(node *, const char *) {}
void unopb(int) {}

}  // namespace translator
