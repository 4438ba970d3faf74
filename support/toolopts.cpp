// Settings of the translator and linker, and the progress-message writer.
#include "support/toolopts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/log.h"

namespace support {

// Holds the settings as plain globals, derives hash masks from the table sizes, and writes
// progress messages. A size changed after initglob has run leaves its mask stale.
char *tarkxloc = nullptr;
int bundletarkx = 0;
int Gflag = 0;
int Zflag = 1;
int silent = 0;
int verbose = 1;
int pponly = 0;
int strinv = 0;
int uwarn = 0;
int trace = 0;
char *pofile = nullptr;
int m4pre = 0;
char *ipath = nullptr;
char *lpath = nullptr;

unsigned lhsize = 128, ihsize = 128, ghsize = 128, fhsize = 32, lchsize = 128;
unsigned lmask, imask, gmask, fmask, cmask;

// Rounding must come first: only a power of two gives a mask of all one bits, as 128 gives 127.
void initglob() {
  lhsize = round2(lhsize);
  ihsize = round2(ihsize);
  ghsize = round2(ghsize);
  fhsize = round2(fhsize);
  lchsize = round2(lchsize);
  lmask = lhsize - 1;
  imask = ihsize - 1;
  gmask = ghsize - 1;
  fmask = fhsize - 1;
  cmask = lchsize - 1;
}

void report(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = nullptr;
  // A failed vasprintf leaves text undefined, so it is nulled and the message dropped.
  if (vasprintf(&text, fmt, ap) < 0) text = nullptr;
  va_end(ap);
  if (!text) return;
  // A newline anywhere in the text, not only at its end, suppresses the suffix.
  const char *suffix = strchr(text, '\n') ? "" : ":\n";
  if (!silent) {
    fprintf(stderr, "%s%s", text, suffix);
  } else if (flog) {
    fprintf(flog, "%s%s", text, suffix);
    fflush(flog);
  }
  free(text);
}

}  // namespace support
