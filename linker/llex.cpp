// The ucode reader: token readers over one open ucode stream. Texts are built
// in the scratch area of the string space and interned where asked.
#include "linker/llex.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "linker/link.h"
#include "linker/lsym.h"
#include "support/fatal.h"
#include "support/optable.h"
#include "support/realtext.h"

namespace linker {

FILE *infile;
int nlflag;

static char *cbuf;  // text of a real literal
static size_t cap;

void llex_free() {
  free(cbuf);
  cbuf = nullptr;
  cap = 0;
}

bool beyond_infile(int64_t n) {
  if (n <= 4096) return false;  // too small to matter: no look at the file
  int64_t limit = int64_t{1} << 24;
  struct stat st;
  int fd = infile ? fileno(infile) : -1;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) limit = st.st_size;
  return n > limit;
}

static inline bool isblank_c(int c) { return c == ' ' || c == '\t'; }

// Sets nlflag from the character c that ended a token. A carriage return
// starts a run that is skipped; a line feed after it is consumed, any other
// character is left for the next reader.
static void endtoken(int c) {
  if (c == '\r') {
    do c = getc(infile);
    while (c == '\r');
    if (c != '\n' && c != EOF) ungetc(c, infile);
  }
  nlflag = (c == '\n');
}

int64_t getstr() {
  int c;
  do c = getc(infile);
  while (isblank_c(c) || c == '\r');
  if (c == '\f') {
    c = getc(infile);
    if (c == '\r') c = getc(infile);
    return -1;
  }
  if (c == EOF) return -1;
  int64_t len = 0;
  while (c != EOF && c != '\n' && c != '\r' && c != ',') {
    if (isblank_c(c)) {
      lsroom(len + 1);
      lsspace[lsfree + len] = 0;
      nlflag = 0;
      return lsfree;
    }
    lsroom(len + 2);
    lsspace[lsfree + len++] = static_cast<char>(c);
    c = getc(infile);
  }
  lsroom(len + 1);
  lsspace[lsfree + len] = 0;
  endtoken(c);
  return lsfree;
}

int getopc(const char **name) {
  int64_t s;
  for (;;) {
    s = getstr();
    if (s < 0) return -1;
    if (lsspace[s] != 0 || !nlflag) break;
  }
  const char *tok = lsspace + s;
  int lo = 0, hi = support::NOPCODES;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = strcmp(support::optable[mid].name, tok);
    if (c == 0) {
      *name = support::optable[mid].name;
      return support::optable[mid].opcode;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *name = tok;
  return 0;
}

int64_t getid() {
  int64_t s = getstr();
  if (s < 0) return -1;
  return putident(static_cast<int>(strlen(lsspace + s) + 1), 1);
}

int64_t getrest() {
  int c;
  do c = getc(infile);
  while (isblank_c(c));
  int64_t len = 0;
  while (c != EOF && c != '\r' && c != '\n') {
    lsroom(len + 2);
    lsspace[lsfree + len++] = static_cast<char>(c);
    c = getc(infile);
  }
  while (len > 0 && isblank_c(lsspace[lsfree + len - 1])) --len;
  lsroom(len + 1);
  lsspace[lsfree + len] = 0;
  endtoken(c);
  if (len + 1 > INT32_MAX) support::quit("out of memory");
  return putident(static_cast<int>(len + 1), 1);
}

int getdec() {
  int c;
  do c = getc(infile);
  while (isblank_c(c));
  if (c == EOF) return 0;
  int sign = 1;
  if (c == '-') {
    sign = -1;
    c = getc(infile);
  }
  int n = 0;
  while (c >= '0' && c <= '9') {
    int d = c - '0';
    if ((2147483647 - d) / 10 >= n)
      n = n * 10 + d;
    else
      n = 2147483647;
    c = getc(infile);
  }
  endtoken(c);
  return sign * n;
}

unsigned getoct() {
  int c;
  do c = getc(infile);
  while (isblank_c(c));
  if (c == EOF) return 0;
  unsigned n = 0;
  while (c >= '0' && c <= '7') {
    n = n * 8 + static_cast<unsigned>(c - '0');
    c = getc(infile);
  }
  endtoken(c);
  return n;
}

int64_t getint(int n, int64_t *text) {
  if (static_cast<unsigned>(n) > 2147483644u || beyond_infile(n))
    support::quit("bad integer literal length in ucode");
  lsroom(static_cast<int64_t>(n) + 2);
  char *buf = lsspace + lsfree;
  int64_t len = 0;
  // At most n characters of the literal are kept; the text interned for a
  // literal that is too large is never longer than its record says.
  auto copy = [&](int ch) {
    if (len < static_cast<int64_t>(n)) buf[len++] = static_cast<char>(ch);
  };
  const double limit = 9223372036854775808.0;
  int64_t ival = 0;
  double dval = 0;
  bool over = false;
  int c = getc(infile);
  while (c >= '0' && c <= '9') {
    copy(c);
    int d = c - '0';
    if ((INT64_MAX - d) / 10 >= ival)
      ival = ival * 10 + d;
    else
      over = true;
    dval = dval * 10 + d;
    if (dval >= limit) {
      dval = 0;
      over = true;
    }
    c = getc(infile);
  }
  if (c == 'r' || c == 'R') {
    copy(c);
    int radix = (over || dval > 2147483647.0) ? 0 : static_cast<int>(dval);
    ival = 0;
    dval = 0;
    for (;;) {
      c = getc(infile);
      if (c == EOF || c == 0) {
        nlflag = 0;
        break;
      }
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        d = (c & 037) + 9;
      else {
        endtoken(c);
        break;
      }
      copy(c);
      if (radix > 0 && (INT64_MAX - d) / radix >= ival)
        ival = ival * radix + d;
      else
        over = true;
      dval = dval * radix + d;
      if (dval >= limit) {
        dval = 0;
        over = true;
      }
    }
  } else {
    endtoken(c);
  }
  if (!over) return ival;
  buf[len] = 0;
  *text = putident(static_cast<int>(len + 1), 1);
  return -1;
}

static void cput(size_t *len, int c) {
  if (*len + 1 >= cap) {
    size_t ncap = cap ? cap * 2 : 128;
    char *nb = static_cast<char *>(realloc(cbuf, ncap));
    if (!nb) support::quit("out of memory for real literal");
    cbuf = nb;
    cap = ncap;
  }
  cbuf[(*len)++] = static_cast<char>(c);
}

// Reads the whole text of a real literal and converts it; a text that is not
// a real literal, or whose value lies beyond the range of a double, is a
// counted error of the link (the value is then 0.0).
double getreal() {
  size_t len = 0;
  int c;
  do c = getc(infile);
  while (isblank_c(c));
  while (c != EOF && c != ',' && c != '\n' && c != '\r' && !isblank_c(c)) {
    cput(&len, c);
    c = getc(infile);
  }
  cput(&len, 0);
  --len;
  endtoken(c);
  if (len == 0) return 0.0;
  // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with a digit somewhere
  // in the mantissa
  size_t i = 0, mant = 0;
  while (i < len && cbuf[i] >= '0' && cbuf[i] <= '9') ++i, ++mant;
  if (i < len && cbuf[i] == '.') {
    ++i;
    while (i < len && cbuf[i] >= '0' && cbuf[i] <= '9') ++i, ++mant;
  }
  bool good = mant > 0;
  if (good && i < len && (cbuf[i] == 'e' || cbuf[i] == 'E')) {
    ++i;
    if (i < len && (cbuf[i] == '+' || cbuf[i] == '-')) ++i;
    size_t ed = 0;
    while (i < len && cbuf[i] >= '0' && cbuf[i] <= '9') ++i, ++ed;
    good = ed > 0;
  }
  if (!good || i != len) {
    lfatal(cbuf, "invalid real literal");
    return 0.0;
  }
  double v = support::decimal_real(cbuf, len);
  if (std::isinf(v)) {
    lfatal(cbuf, "real literal out of range");
    return 0.0;
  }
  return v;
}

int getlab() {
  int c;
  while ((c = getc(infile)) != 'L') {
    if (c == EOF || c == '\n') {
      nlflag = (c == '\n');
      return 0;
    }
  }
  return getdec();
}

int64_t getstrlit(int n) {
  if (static_cast<unsigned>(n) > 2147483645u || beyond_infile(n))
    support::quit("bad string literal length in ucode");
  lsroom(static_cast<int64_t>(n) + 1);
  for (int i = 0; i < n; ++i) {
    int byte = 0;
    if (!nlflag) {
      int c = getc(infile);
      if (c != EOF) {
        ungetc(c, infile);
        byte = static_cast<int>(getoct() & 0xff);
      }
    }
    lsspace[lsfree + i] = static_cast<char>(byte);
  }
  lsspace[lsfree + n] = 0;
  return putident(n + 1, 1);
}

int newline() {
  int c = 0;
  if (!nlflag) {
    do c = getc(infile);
    while (c != '\n' && c != EOF);
  }
  nlflag = 0;
  return c;
}

int skipblank() {
  int c;
  do c = getc(infile);
  while (isblank_c(c) || c == '\r' || c == '\n');
  if (c != EOF) ungetc(c, infile);
  return c;
}

int getsynt(const char **name) {
  int64_t s = getstr();
  if (s < 0) return -1;
  *name = lsspace + s;
  return 0;
}

}  // namespace linker
