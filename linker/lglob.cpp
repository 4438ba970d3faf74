// The global pass (globals, records, fields, link and invocable records of
// each ucode file) and the reference scan that drops unreached globals.
#include "linker/lglob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/link.h"
#include "linker/llex.h"
#include "qcode/qcode.h"
#include "support/fatal.h"
#include "support/optable.h"
#include "support/toolopts.h"

namespace linker {

using namespace support;  // opcode constants

invkl *invkls;
static gentry *dropped;  // unlinked globals, kept until lmfree

// A name that does not start with an ASCII letter or underscore is ignored without a message. The
// entry owns a copy of the name, so it does not depend on the string space. A repeated name gets a
// second entry, for which mark_reached finds the global already marked.
void addinvk(const char *name) {
  unsigned char c = static_cast<unsigned char>(name[0]);
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return;
  invkl *iv = static_cast<invkl *>(calloc(1, sizeof(invkl)));
  if (!iv || !(iv->iv_name = strdup(name))) support::quit("out of memory");
  iv->iv_link = invkls;
  invkls = iv;
}

void free_invkls() {
  for (invkl *iv = invkls; iv;) {
    invkl *next = iv->iv_link;
    free(iv->iv_name);
    free(iv);
    iv = next;
  }
  invkls = nullptr;
}

void free_dropped() {
  for (gentry *gp = dropped; gp;) {
    gentry *next = gp->g_next;
    free(gp->g_refs);
    free(gp);
    gp = next;
  }
  dropped = nullptr;
}

static int impl_state;  // F_ImpError after an impl record that is not "local"

[[noreturn]] static void illformed() {
  support::quitf("ill-formed global section in file %s", inname);
}

// A known name declared again as a plain global keeps its entry. A procedure may take over an
// entry flagged just F_Global; against any other entry it is a counted error, and reading goes on
// with the next line.
static void global_lines(int n) {
  for (int k = 0; k < n; ++k) {
    int c = skipblank();
    if (c == EOF || c == '\f') support::quit("unexpected end of ucode in global declarations");
    getdec();  // the index
    unsigned flags = getoct();
    int64_t name = getid();
    if (name < 0) support::quit("unexpected end of ucode in global declarations");
    int nargs = getdec();
    newline();
    gentry *gp = glocate(name);
    if (!(flags & F_Proc)) {
      // Only "record" records make records; a plain global is just global.
      if (!gp) putglobal(name, F_Global, 0, 0);
    } else if (!gp || gp->g_flag == F_Global) {
      putglobal(name, F_Global | F_Proc | impl_state, nargs, 0);
    } else {
      lfatal(strname(name), "inconsistent redeclaration");
    }
  }
}

// The field lines of a record declaration; positions must be 0 to n-1, each
// once.
static void record_fields(int64_t name, int n, gentry *gp) {
  std::vector<bool> seen(gp ? static_cast<size_t>(n) : 0, false);
  for (int k = 0; k < n; ++k) {
    int c = skipblank();
    if (c == EOF || c == '\f') support::quit("unexpected end of ucode in record declaration");
    int pos = getdec();
    int64_t fname = getid();
    newline();
    // With a null gp the record was refused, but its lines are still read so that the next getopc
    // starts at the next declaration.
    if (!gp) continue;
    if (fname < 0) support::quit("unexpected end of ucode in record declaration");
    // The range test comes first because pos then indexes seen. Over n lines the tests leave no
    // gap: for n = 3, positions 2, 0, 1 pass, while 0, 1, 1 ends the link at the third line.
    if (pos < 0 || pos >= n || seen[static_cast<size_t>(pos)]) illformed();
    seen[static_cast<size_t>(pos)] = true;
    putfield(fname, gp, pos);
  }
  (void)name;
}

// The version must be the first declaration, and a uid is accepted only directly after it; a later
// uid reaches the default case and ends the link.
int readglob(lfile *lf) {
  const char *name;
  int op = getopc(&name);
  if (op != Op_version) support::quitf("ucode file %s has no version identification", inname);
  int64_t ver = getid();
  newline();
  // A mismatch ends the process even under silent, which suppresses only the message.
  if (ver < 0 || strcmp(strname(ver), qcode::ucode_version) != 0) {
    if (!support::silent) {
      fprintf(stderr, "version mismatch in ucode file %s\n", inname);
      fprintf(stderr, "\tucode version: %s\n", ver < 0 ? "" : strname(ver));
      fprintf(stderr, "\texpected version: %s\n", qcode::ucode_version);
    }
    exit(1);
  }
  impl_state = 0;
  op = getopc(&name);
  if (op == Op_uid) {
    int64_t uid = getrest();
    if (lookup_linked_uid(strname(uid))) {
      // The entry stays in the file list, but the null name makes scanrefs and ilink's code pass
      // skip it, so the repeated file adds no globals or code.
      free(lf->lf_name);
      lf->lf_name = nullptr;
      return 0;
    }
    free(lf->lf_uid);
    lf->lf_uid = strdup(strname(uid));
    if (!lf->lf_uid) support::quit("out of memory");
    op = getopc(&name);
  }
  for (; op >= 0; op = getopc(&name)) {
    switch (op) {
      case Op_global: {
        int n = getdec();
        newline();
        global_lines(n);
        // The declaration's lines are already consumed, so this bypasses the newline() at the foot
        // of the loop, which would swallow the next declaration.
        continue;
      }
      case Op_link: {
        int64_t file = getrest();
        std::string f = strname(file);
        alsolink(f.c_str());
        break;
      }
      case Op_record: {
        int64_t rname = getid();
        int n = getdec();
        newline();
        // The count is checked before record_fields sizes a vector by it.
        if (rname < 0 || n < 0 || beyond_infile(n)) illformed();
        gentry *gp = glocate(rname);
        if (!gp || gp->g_flag < 2) {
          // Counting up first makes record numbers start at 1, so a g_procid above 0 can stand for
          // a live record.
          ++nrecords;
          gp = putglobal(rname, F_Record, n, nrecords);
          record_fields(rname, n, gp);
        } else {
          lfatal(strname(rname), "inconsistent redeclaration");
          record_fields(rname, n, nullptr);
        }
        continue;
      }
      case Op_impl: {
        const char *arg = "";
        int64_t s = getstr();
        if (s >= 0) arg = lsspace + s;
        // A missing string counts as not "local". The state applies to procedures declared after
        // this line, until another impl or the next file, where readglob clears it.
        impl_state = strcmp(arg, "local") == 0 ? 0 : static_cast<int>(F_ImpError);
        break;
      }
      case Op_trace: support::trace = -1; break;
      case Op_invocable: {
        int64_t s = getstr();
        const char *arg = s >= 0 ? lsspace + s : "";
        // With strinv set, ilink does not call scanrefs, so no global is dropped.
        if (arg[0] == '0')
          support::strinv = 1;
        else
          addinvk(arg);
        break;
      }
      default: illformed();
    }
    newline();
  }
  return 1;
}

// ---- the reference scan ----

static FILE *open_code(const char *fname) {
  std::string u1 = replace_ext(fname, ".u1");
  FILE *f = fopen(u1.c_str(), "r");
  if (f) return f;
  std::string u = replace_ext(fname, ".u");
  f = fopen(u.c_str(), "r");
  if (!f) support::quitf("cannot open .u or .u1 for %s", fname);
  int c;
  while ((c = getc(f)) != EOF && c != '\f') {}
  // One line end after the form feed is skipped, either LF or CR LF. Without a form feed the file
  // is left at its end, and the scan finds no opcodes.
  if (c == '\f') {
    c = getc(f);
    if (c == '\r') c = getc(f);
  }
  return f;
}

// The reference lists of the procedures of one code section.
static void scan_file(const char *fname) {
  infile = open_code(fname);
  const char *name;
  int op;
  gentry *cur = nullptr;
  std::vector<char> counted;  // per local: a global not yet counted
  int refcount = 0;
  while ((op = getopc(&name)) >= 0) {
    switch (op) {
      case Op_proc: {
        int64_t id = getid();
        gentry *gp = id >= 0 ? glocate(id) : nullptr;
        if (!gp) support::quit("procedure not in global table");
        locinit();
        cur = gp;
        refcount = 0;
        counted.clear();
        break;
      }
      case Op_local: {
        if (!cur) support::quit("local declaration outside a procedure in ucode");
        int i = getdec();
        unsigned flags = getoct();
        int64_t id = getid();
        if (id < 0) id = instid("");
        putlocal(i, id, flags, 0, cur->g_name);
        if (counted.size() <= static_cast<size_t>(i)) counted.resize(static_cast<size_t>(i) + 1, 0);
        counted[static_cast<size_t>(i)] = 1;
        break;
      }
      case Op_var: {
        int i = getdec();
        if (!cur || i < 0 || i > nlocal || !lltable[i].l_present)
          support::quit("bad variable index in ucode");
        // Clearing the mark makes repeated uses count once: three var instructions on the same
        // global local add 1 to refcount. At the end of the procedure, a present global with a
        // cleared mark is one that was used.
        if ((lltable[i].l_flag & F_Global) && counted[static_cast<size_t>(i)]) {
          counted[static_cast<size_t>(i)] = 0;
          ++refcount;
        }
        break;
      }
      case Op_end:
        if (cur && refcount > 0) {
          // The extra zeroed slot is the null that stops the loop in reference(). A procedure that
          // uses no globals gets no list, which reference() also accepts.
          free(cur->g_refs);
          cur->g_refs =
              static_cast<gentry **>(calloc(static_cast<size_t>(refcount) + 1, sizeof(gentry *)));
          if (!cur->g_refs) support::quit("out of memory");
          int k = 0;
          for (int i = 0; i <= nlocal; ++i)
            if (lltable[i].l_present && (lltable[i].l_flag & F_Global) &&
                static_cast<size_t>(i) < counted.size() && !counted[static_cast<size_t>(i)])
              cur->g_refs[k++] = lltable[i].l_val.global;
        }
        cur = nullptr;
        break;
      default: break;
    }
    // Skips whatever operands the cases above left unread.
    newline();
  }
  fclose(infile);
  infile = nullptr;
}

void reference(gentry *gp) {
  // Depth first, with an explicit stack so that long chains cannot overflow
  // the native one.
  std::vector<gentry *> stack{gp};
  gp->g_flag &= ~F_Unref;
  while (!stack.empty()) {
    gentry *g = stack.back();
    stack.pop_back();
    if (!g->g_refs) continue;
    for (gentry **r = g->g_refs; *r; ++r)
      if ((*r)->g_flag & F_Unref) {
        (*r)->g_flag &= ~F_Unref;
        // The flag is cleared on pushing, not on popping, so a global is pushed at most once and
        // cycles end: if main and p use each other, popping p finds main already cleared.
        stack.push_back(*r);
      }
  }
}

// Every global starts unreferenced; main and the invocable names reach the
// rest.
static void mark_reached() {
  for (gentry *gp = lgfirst; gp; gp = gp->g_next) gp->g_flag |= F_Unref;
  reference(lgfirst);  // main
  for (invkl *iv = invkls; iv; iv = iv->iv_link) {
    // The length includes the NUL. The name is entered in the string space because glocate
    // searches by name id, not by text; a name with no global is passed over.
    size_t len = strlen(iv->iv_name) + 1;
    lsroom(static_cast<int64_t>(len));
    memcpy(lsspace + lsfree, iv->iv_name, len);
    int64_t id = putident(static_cast<int>(len), 0);
    gentry *gp = id >= 0 ? glocate(id) : nullptr;
    if (gp && (gp->g_flag & F_Unref)) reference(gp);
  }
}

// The globals no path reaches leave the global list for the dropped one;
// the kept globals and records are numbered again.
static void drop_unreached_globals() {
  // link points at the pointer that leads to the current entry and moves only past kept ones. For
  // a, b, c with b unreached, a's g_next becomes c, and the indexes become 0 for a and 1 for c.
  gentry **link = &lgfirst;
  gentry *last = nullptr;
  int index = 0;
  nrecords = 0;
  for (gentry *gp = lgfirst; gp;) {
    gentry *next = gp->g_next;
    // The marking is finished, so the reference lists of kept globals are freed as well.
    free(gp->g_refs);
    gp->g_refs = nullptr;
    if (gp->g_flag & F_Unref) {
      *link = next;
      gp->g_procid = -1;
      gp->g_index = -1;
      if (support::verbose > 2 && !support::silent && !(gp->g_flag & F_Builtin))
        fprintf(stderr, "  discarding %s %s\n",
                (gp->g_flag & F_Proc)     ? "procedure"
                : (gp->g_flag & F_Record) ? "record   "
                                          : "global   ",
                strname(gp->g_name));
      // The entry is not freed here because the record lists of fields still point to it, and
      // drop_unused_fields reads its g_procid of -1. The link to the next global was saved above,
      // since g_next is reused.
      gp->g_next = dropped;
      dropped = gp;
    } else {
      gp->g_index = index++;
      if (gp->g_flag & F_Record) gp->g_procid = ++nrecords;
      link = &gp->g_next;
      last = gp;
    }
    gp = next;
  }
  lglast = last;
}

// The fields of no kept record are freed; the others are numbered again.
static void drop_unused_fields() {
  fentry **flink = &lffirst;
  fentry *flast = nullptr;
  int fid = 0;
  for (fentry *fp = lffirst; fp;) {
    fentry *next = fp->f_nextentry;
    bool kept = false;
    // One surviving record is enough to keep a field. Its list may still name dropped records,
    // recognised by g_procid not being above 0.
    for (rentry *rp = fp->f_rlist; rp; rp = rp->r_link)
      if (rp->r_gp->g_procid > 0) kept = true;
    if (kept) {
      fp->f_fid = ++fid;
      flink = &fp->f_nextentry;
      flast = fp;
    } else {
      *flink = next;
      fp->f_fid = 0;
      for (rentry *rp = fp->f_rlist; rp;) {
        rentry *rn = rp->r_link;
        free(rp);
        rp = rn;
      }
      free(fp);
    }
    fp = next;
  }
  lflast = flast;
  // Field numbers run from 1, so the last one given is also the number of fields kept.
  nparam = fid;
}

// A fresh string space with only the kept names.
static void keep_only_kept_names() {
  char *old = lsspace;
  int64_t oldsize = stsize;
  lsspace = static_cast<char *>(calloc(static_cast<size_t>(oldsize), 1));
  if (!lsspace) support::quit("out of memory");
  lsfree = 0;
  // The identifier entries refer to the old space, so they must go before instid enters names in
  // the new one.
  for (unsigned i = 0; i < support::ihsize; ++i) {
    for (ientry *ip = lihash[i]; ip;) {
      ientry *nx = ip->i_blink;
      free(ip);
      ip = nx;
    }
    lihash[i] = nullptr;
  }
  // Names are offsets, read here from the old space, which therefore has to outlive both loops.
  // Dropped globals are not renamed, so their g_name is no longer usable afterwards.
  for (gentry *gp = lgfirst; gp; gp = gp->g_next) gp->g_name = instid(old + gp->g_name);
  for (fentry *fp = lffirst; fp; fp = fp->f_nextentry) fp->f_name = instid(old + fp->f_name);
  free(old);
  // The name ids have changed, so the lookup tables must be rebuilt before the next search by id.
  rehash_tables();
}

// The order matters: marking needs the reference lists, fields are judged by the record numbers
// that dropping globals assigns, and names are copied only once both lists are final.
void scanrefs() {
  for (lfile *lf = llfiles; lf; lf = lf->lf_link)
    if (lf->lf_name) scan_file(lf->lf_name);  // the reference lists
  lstatics = 0;
  mark_reached();
  drop_unreached_globals();
  drop_unused_fields();
  keep_only_kept_names();
}

}  // namespace linker
