// The translation pass: preprocess each source file and translate it into
// one ucode file (global section, a form feed, code section), or copy the
// preprocessed text to standard output with -E; total the errors.
#include "translator/trans.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "support/fatal.h"
#include "support/filepart.h"
#include "support/ipp.h"
#include "platform/tempfiles.h"
#include "support/toolopts.h"
#include "translator/tcode.h"
#include "translator/tlex.h"
#include "translator/tparse.h"
#include "translator/tsym.h"

namespace translator {

using support::quit;
using support::quitf;
using support::report;

FILE *codefile = nullptr;
FILE *globfile = nullptr;
int afatals = 0;

static const char UCODE_VERSION[] = "U12.1.00";

void writecheck(int n) {
  if (n < 0) quit("cannot write to ucode file");
}

void writeUID(const char *name, FILE *stream) {
  int32_t now = static_cast<int32_t>(static_cast<uint32_t>(time(nullptr)));
  writecheck(fprintf(stream, "uid\t%s-%d-%d\n", name, static_cast<int>(now), 0));
}

// Opens one section file for writing; it is removed if the run ends early.
static FILE *open_section(const char *name) {
  FILE *f = fopen(name, "we");
  if (!f) quitf("cannot create %s", name);
  support::add_partial_file(name);
  return f;
}

// Appends the code section to the global section behind a form feed and moves
// the result into place as the ".u" file, replacing an older one. The ".u"
// file is never seen half written.
static void join_sections(const char *u1, const char *u2, const char *u) {
  FILE *out = fopen(u2, "ae");
  if (!out) quitf("cannot append ucode file %s", u);
  writecheck(fputs("\f\n", out));
  FILE *in = fopen(u1, "re");
  if (!in) quitf("cannot read ucode file %s", u1);
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0)
    if (fwrite(buf, 1, n, out) != n) quit("cannot write to ucode file");
  bool readfail = ferror(in) != 0;
  fclose(in);
  if (readfail) quitf("cannot read ucode file %s", u1);
  if (fclose(out) != 0) quit("cannot close ucode file");
  if (platform::replace_file(u2, u) != 0) quitf("cannot write ucode file %s", u);
  support::drop_partial_file(u2);
  remove(u1);
  support::drop_partial_file(u1);
}

// Steps of one file after preprocessing has started: the two sections, the
// front end over the whole file, then the join (or removal after errors).
static void translate_file(const char *dispname) {
  char u1[1024], u2[1024], u[1024];
  support::makename(u1, "", dispname, ".u1");
  support::makename(u2, "", dispname, ".u2");
  support::makename(u, "", dispname, ".u");

  codefile = open_section(u1);                                    // code section
  globfile = open_section(u2);                                    // global section
  writecheck(fprintf(globfile, "version\t%s\n", UCODE_VERSION));  // version record
  writeUID(u1, globfile);                                         // uid record

  lex_reset(dispname);  // the lexer's file name and start state
  tminit();             // empty symbol tables
  yyparse();            // the whole file: code and global sections

  int c1 = fclose(codefile), c2 = fclose(globfile);
  codefile = globfile = nullptr;
  if (c1 != 0 || c2 != 0) quit("cannot close ucode file");

  if (support::__merr_errors != 0) {  // a file with errors leaves no ucode
    remove(u1);
    remove(u2);
    support::drop_partial_file(u1);
    support::drop_partial_file(u2);
    return;
  }
  join_sections(u1, u2, u);
}

void trans1(const char *name) {
  support::nocode = 0;
  support::__merr_errors = 0;
  in_line = 1;
  incol = 0;
  peekc = 0;

  if (!support::ppinit(name, support::lpath, support::m4pre)) quitf("cannot open %s", name);

  // The display name: a pending -O name (only the first file takes it), else
  // "stdin" for standard input, else the name itself.
  std::string dispname;
  if (support::pofile) {
    dispname = support::pofile;
    support::pofile = nullptr;
  } else if (strcmp(name, "-") == 0) {
    dispname = "stdin";
  } else {
    dispname = name;
  }
  report("%s", dispname.c_str());

  if (support::pponly) {  // -E: the preprocessed text and nothing else
    support::ppecho();
    // Text that could not be written (a full disk, the file-size limit)
    // fails the run.
    if (fflush(stdout) != 0 || ferror(stdout)) support::quit("cannot write to standard output");
    return;
  }
  translate_file(dispname.c_str());
}

int trans(char *const *list) {
  tmalloc();
  codegen_reset();
  afatals = 0;
  for (char *const *p = list; *p; p++) {
    trans1(*p);
    afatals += support::__merr_errors;
  }
  tmfree();
  if (afatals == 1)
    report("1 error\n");
  else if (afatals <= 0)
    report("No errors\n");
  else
    report("%d errors\n", afatals);
  return afatals;
}

}  // namespace translator
