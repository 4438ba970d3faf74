// The linker's driver: the first pass over the global sections, the
// reference scan, the second pass that generates code, and the tables; and
// the linker's diagnostics.
#include "linker/link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linker/lcode.h"
#include "linker/lglob.h"
#include "linker/llex.h"
#include "linker/lmem.h"
#include "linker/lsym.h"
#include "platform/files.h"
#include "qcode/qcode.h"
#include "support/fatal.h"
#include "platform/tempfiles.h"
#include "support/toolopts.h"

namespace linker {

int fatals;
int lineno, colmno;
const char *trkname = "";
const char *inname = "";

static std::string trkname_buf, inname_buf;

static void set_names(const char *path, const char *opened) {
  inname_buf = opened;
  inname = inname_buf.c_str();
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  trkname_buf = replace_ext(base, ".trk");
  trkname = trkname_buf.c_str();
}

void lfatal(const char *text, const char *msg) {
  ++fatals;
  fprintf(stderr, "%s: ", trkname);
  if (lineno) fprintf(stderr, "Line %d # : ", lineno);
  fprintf(stderr, "\"%s\": %s\n", text, msg);
}

void lwarn(const char *text, const char *msg, const char *extra) {
  fprintf(stderr, "%s: ", trkname);
  if (lineno) fprintf(stderr, "Line %d # :", lineno);
  fprintf(stderr, "\"%s\": %s%s\n", text, msg, extra);
  fflush(stderr);
}

void cannotopen(const char *what, const char *name) {
  int e = errno;
  const char *why = "";
  switch (e) {
    case ENOENT: why = "; does not exist"; break;
    case EINTR: why = " due to interrupt"; break;
    case ENXIO: why = "; bogus device"; break;
    case ENOMEM: why = "; out of space"; break;
    case EACCES: why = " due to permissions"; break;
    case ENOTDIR: why = "; bogus path"; break;
    case EISDIR: why = ", cannot write to a dir"; break;
    case EINVAL: why = "; bogus mode?!"; break;
    case ENFILE: why = "; sys out of file handles"; break;
    case EMFILE: why = "; app out of file handles"; break;
    case ENOSPC: why = "; directory can't grow"; break;
    case EROFS: why = "; read-only file system"; break;
    case ENAMETOOLONG: why = "\n-- name too long"; break;
    default: break;
  }
  support::quitf("%s %s%s", what, name, why);
}

int setexe(const char *name) { return platform::set_executable(name) == 0 ? 0 : -1; }

// Opens the ucode file of lf for its global section: ".u2", else ".u".
static FILE *open_globals(lfile *lf) {
  std::string u2 = replace_ext(lf->lf_name, ".u2");
  set_names(lf->lf_name, u2.c_str());
  FILE *f = fopen(u2.c_str(), "r");
  if (f) return f;
  std::string u = replace_ext(lf->lf_name, ".u");
  set_names(lf->lf_name, u.c_str());
  f = fopen(u.c_str(), "r");
  if (!f) cannotopen("cannot open", inname);
  return f;
}

// Opens the code section of lf: ".u1", else ".u" after its form feed. A
// ".u" without a form feed is answered positioned at its end.
static FILE *open_code(lfile *lf) {
  std::string u1 = replace_ext(lf->lf_name, ".u1");
  set_names(lf->lf_name, u1.c_str());
  FILE *f = fopen(u1.c_str(), "r");
  if (f) return f;
  std::string u = replace_ext(lf->lf_name, ".u");
  set_names(lf->lf_name, u.c_str());
  f = fopen(u.c_str(), "r");
  if (!f) support::quitf("cannot open .u or .u1 for %s", lf->lf_name);
  char head[4];
  if (fread(head, 1, 4, f) != 4 || memcmp(head, "vers", 4) != 0) {
    fclose(f);
    support::quitf("'%s' is not a ucode file", inname);
  }
  int c;
  while ((c = getc(f)) != EOF && c != '\f') {}
  if (c == '\f') {
    c = getc(f);
    if (c == '\r') getc(f);
  }
  return f;
}

// The output is written under a fresh name beside ofile and renamed into
// place once complete.
static std::string temp_output(const char *ofile, int *fd) {
  for (int k = 0;; ++k) {
    std::string t =
        std::string(ofile) + ".lk" + std::to_string(getpid()) + "_" + std::to_string(k) + "~";
    *fd = open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return t;
    if (errno != EEXIST || k > 100) return std::string();
  }
}

int ilink(char **linklist, const char *ofile) {
  // A fatal end of the link removes only the partial output, never an
  // earlier file of the output's name.
  const char *saved_ofile = support::ofile;
  support::ofile = nullptr;
  fatals = 0;
  lineno = colmno = 0;
  trkname = inname = "";

  linit();
  for (char **p = linklist; *p; ++p) alsolink(*p);

  // First pass: the global sections, including files added meanwhile.
  for (lfile *lf = llfiles; lf; lf = lf->lf_link) {
    if (!lf->lf_name) continue;
    infile = open_globals(lf);
    if (support::verbose > 4) fprintf(stderr, "linking %s\n", inname);
    readglob(lf);
    fclose(infile);
    infile = nullptr;
  }

  if (!support::strinv) scanrefs();

  int fd = -1;
  static std::string tmp;
  if (!platform::replaceable(ofile)) cannotopen("cannot create", ofile);
  tmp = temp_output(ofile, &fd);
  if (tmp.empty() || !(outfile = fdopen(fd, "wb"))) {
    if (fd >= 0) close(fd);
    if (!tmp.empty()) unlink(tmp.c_str());
    cannotopen("cannot create", ofile);
  }
  support::add_partial_file(tmp.c_str());

  size_t plen = 0;
  char *prefix = qcode::qcode_prefix(support::tarkxloc ? support::tarkxloc : "wvelmarkx", &plen);
  if (!prefix) support::quit("out of memory");
  hdrsize = static_cast<int64_t>(plen);
  static const unsigned char zeros[qcode::qcode_header_size] = {0};
  bool ok = fwrite(prefix, 1, plen, outfile) == plen &&
            fwrite(zeros, 1, sizeof zeros, outfile) == sizeof zeros && fflush(outfile) == 0;
  free(prefix);
  if (!ok) support::quit("unable to write to qcode file");

  // Second pass: the code of every procedure.
  for (lfile *lf = llfiles; lf; lf = lf->lf_link) {
    if (!lf->lf_name) continue;
    infile = open_code(lf);
    gencode();
    fclose(infile);
    infile = nullptr;
  }

  gentables();
  if (fclose(outfile) != 0) {
    outfile = nullptr;
    support::quit("cannot write qcode file");
  }
  outfile = nullptr;
  if (platform::replace_file(tmp.c_str(), ofile) != 0) cannotopen("cannot create", ofile);
  support::drop_partial_file(tmp.c_str());
  lmfree();
  support::ofile = saved_ofile;
  return fatals < 0 ? 0 : fatals;
}

}  // namespace linker
