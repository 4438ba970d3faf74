// The source preprocessor: reads a source file line by line, obeys the
// directives, substitutes defined names and hands out the resulting text one
// character at a time, with "#line" markers wherever the place in the source
// changes other than by one line.
//
// The hand-out path is kept short: text that cannot hold a name to substitute
// (literals, numbers, comments, operators, blanks) is marked off once with
// bstop and then handed out without examination; each name is looked up once.
#include "support/ipp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/pathfind.h"

namespace support {

int __merr_errors = 0;
int nocode = 0;
int ifdepth = 0;

// ---------------------------------------------------------------------------
// Character classes (the C locale's, written out so that no locale matters).

static inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
static inline bool is_namestart(int c) { return is_letter(c) || c == '_'; }
static inline bool is_namechar(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
static inline bool is_alnum(int c) { return is_letter(c) || is_digit(c); }
static inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
static inline bool is_punct(int c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// ---------------------------------------------------------------------------
// Definitions: 256 buckets, newest first. A record is followed at once by the
// name, a NUL, the value and a NUL.

struct pp_def {
  pp_def *next;
  pp_def *prev;  // set on insertion, never consulted
  int16_t nlen;
  int16_t vlen;
  uint8_t inuse;  // 1 while the value is being substituted
  char *name() { return reinterpret_cast<char *>(this + 1); }
  const char *name() const { return reinterpret_cast<const char *>(this + 1); }
  char *value() { return name() + nlen + 1; }
  const char *value() const { return name() + nlen + 1; }
};

static pp_def *cbin[256];

const char *pp_value(const pp_def *d) { return d->value(); }
int pp_value_len(const pp_def *d) { return d->vlen; }

static unsigned hash_name(const char *s, long len) {
  unsigned char h = 0;
  for (long i = 0; i < len; i++)
    h = static_cast<unsigned char>(h * 37 + static_cast<unsigned char>(s[i]));
  return h;
}

// ---------------------------------------------------------------------------
// The input stack and the current text.

struct pp_file {
  pp_file *prev;  // the including file
  char *fname;    // own copy of the name
  long lno;       // lines read so far, or the number set by $line
  FILE *fp;
  int ifdepth;  // ifdepth when the file was opened
  bool cut;     // a line too long to read ended the file
  int m4pid;    // the m4 that writes fp, or 0
};

static pp_file nofile = {nullptr, nullptr, 0, nullptr, 0, false, 0};
static pp_file *curfile = &nofile;
static int filedepth = 0;  // records above nofile

static const char *bnxt = "";   // next character to hand out
static const char *bstop = "";  // before it: hand out without examination
static const char *blim = "";   // end of the current text

static char newline_text[] = "\n";  // the text of an empty line or a directive line

// A substitution in progress: the definition and the enclosing text.
struct pp_subst {
  pp_subst *prev;
  pp_def *defn;
  const char *bnxt, *bstop, *blim;
};
static pp_subst *bstack;  // substitutions in progress, innermost first
static pp_subst *bfree;   // spent records, reused
static size_t expanded;   // bytes of values substituted into the current line

static const char *lpath_list;  // the $include search list
static std::string tbuf;        // the current line marker

static void settext(const char *text, size_t len) {
  bnxt = bstop = text;
  blim = text + len;
}

// Makes "#line N \"name\"\n" the current text.
static void setmarker(long line, const char *name) {
  char num[32];
  snprintf(num, sizeof num, "%ld", line);
  tbuf.assign("#line ");
  tbuf.append(num);
  tbuf.append(" \"");
  tbuf.append(name ? name : "");
  tbuf.append("\"\n");
  settext(tbuf.data(), tbuf.size());
}

// ---------------------------------------------------------------------------
// Diagnostics.

static void pfatal_n(const char *message, const char *text, size_t len) {
  if (curfile->fname) fprintf(stderr, "File %s; ", curfile->fname);
  fprintf(stderr, "Line %ld # ", curfile->lno);
  if (text && len > 0 && text[len - 1] == '\n') len--;
  if (text && len > 0) {
    fputc('"', stderr);
    fwrite(text, 1, len, stderr);
    fputs("\": ", stderr);
  }
  fprintf(stderr, "%s\n", message);
  __merr_errors++;
  nocode++;
}

void pfatal(const char *message, const char *text) {
  pfatal_n(message, text, text ? strlen(text) : 0);
}

// ---------------------------------------------------------------------------
// The definition table.

pp_def *dlookup(const char *name, long length, const char *value) {
  if (length < 0) length = static_cast<long>(strlen(name));
  if (length == 0) return nullptr;
  pp_def **link = &cbin[hash_name(name, length)];
  for (pp_def *d = *link; d; link = &d->next, d = d->next) {
    if (d->nlen != length || memcmp(d->name(), name, static_cast<size_t>(length)) != 0) continue;
    if (!value) {  // remove
      *link = d->next;
      if (d->next) d->next->prev = d->prev;
      free(d);
      return nullptr;
    }
    if (value == name) return d;  // query
    if (strcmp(d->value(), value) != 0)
      pfatal_n("value redefined", name, static_cast<size_t>(length));
    return d;
  }
  if (!value || value == name) return nullptr;
  // The record keeps 16-bit lengths: longer names and values are refused
  // (the $define handler reports them) rather than wrapped.
  size_t vlen = strlen(value);
  if (length > PP_MAXLEN || vlen > static_cast<size_t>(PP_MAXLEN)) return nullptr;
  pp_def *d =
      static_cast<pp_def *>(alloc(static_cast<unsigned>(sizeof(pp_def) + length + vlen + 2)));
  d->nlen = static_cast<int16_t>(length);
  d->vlen = static_cast<int16_t>(vlen);
  d->inuse = 0;
  memcpy(d->name(), name, static_cast<size_t>(length));
  d->name()[length] = '\0';
  memcpy(d->value(), value, vlen + 1);
  pp_def **head = &cbin[hash_name(name, length)];
  d->next = *head;
  d->prev = nullptr;
  if (*head) (*head)->prev = d;
  *head = d;
  return d;
}

pp_def *ppdef(const char *name, const char *value) {
  dlookup(name, -1, nullptr);
  if (!value) return nullptr;
  if (value == name) {  // a value that is the name itself, not a query
    std::string copy(value);
    return dlookup(name, -1, copy.c_str());
  }
  return dlookup(name, -1, value);
}

// ---------------------------------------------------------------------------
// Reading lines.

static char *lbuf;
static size_t llen;

static void rline_grow(size_t need) {
  size_t size = llen + (llen > 100 ? llen : 100);  // grows with the line, at least 100 bytes
  if (size < need) size = need;
  char *p = static_cast<char *>(realloc(lbuf, size));
  if (!p) {
    fprintf(stderr, "rline(%zu): out of memory\n", size);
    remove_partial_files();
    exit(1);
  }
  lbuf = p;
  llen = size;
}

char *rline(FILE *fp, size_t *lenp, bool *too_long) {
  if (!lbuf) rline_grow(100);
  if (too_long) *too_long = false;
  int c = getc(fp);
  if (c == EOF) {
    if (lenp) *lenp = 0;
    return nullptr;
  }
  size_t n = 0;
  for (;;) {
    if (too_long && n >= PP_MAXEXPAND && c != '\n' && c != EOF) {
      *too_long = true;  // the rest of the line stays unread
      lbuf[n++] = '\n';
      break;
    }
    if (n + 2 >= llen) rline_grow(n + 3);  // room for a character, a newline and the NUL
    if (c == EOF) {                        // last line without a newline
      lbuf[n++] = '\n';
      break;
    }
    lbuf[n++] = static_cast<char>(c);
    if (c == '\n') break;
    c = getc(fp);
  }
  if (n >= 2 && lbuf[n - 2] == '\r') {  // CR LF reads as LF
    lbuf[n - 2] = '\n';
    n--;
  }
  lbuf[n] = '\0';
  if (lenp) *lenp = n;
  if (n == 1) return newline_text;
  return lbuf;
}

// ---------------------------------------------------------------------------
// Opening and closing files.

// The source file (or standard input, for "-") read through m4: the stream
// of m4's output, null when the file cannot be read or m4 cannot start.
static FILE *m4_open(const char *path, int &pid) {
  bool from_stdin = strcmp(path, "-") == 0;
  if (!from_stdin) {
    FILE *probe = fopen(path, "re");
    if (!probe) return nullptr;
    struct stat st;
    bool dir = fstat(fileno(probe), &st) == 0 && S_ISDIR(st.st_mode);
    fclose(probe);
    if (dir) return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  std::string file = path;
  char m4[] = "m4", dashes[] = "--";
  char *argv[] = {m4, dashes, file.data(), nullptr};
  platform::std_fds redirect;
  redirect.out = fds[1];
  pid = platform::spawn_start(argv, &redirect);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    fprintf(stderr, "m4 could not be started\n");
    return nullptr;
  }
  FILE *fp = fdopen(fds[0], "r");
  if (!fp) close(fds[0]);
  return fp;
}

int ppopen(const char *path, int flag) {
  for (pp_file *f = curfile; f != &nofile; f = f->prev) {
    if (strcmp(f->fname, path) == 0) {
      pfatal("circular include", path);
      return 1;
    }
  }
  // Includes that reach the same file under ever new names ($line renames the
  // file being read) would otherwise nest without end.
  if (filedepth >= PP_MAXDEPTH) {
    pfatal("$include: files nested too deeply", path);
    return 1;
  }
  FILE *fp;
  int m4pid = 0;
  const char *name = path;
  if (flag) {
    fp = m4_open(path, m4pid);
    if (!fp) return 0;
    if (strcmp(path, "-") == 0) name = "stdin";
  } else if (curfile == &nofile && strcmp(path, "-") == 0) {
    fp = stdin;
    name = "stdin";
  } else {
    fp = fopen(path, "re");
    if (!fp) return 0;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {  // a directory reads as nothing
      fclose(fp);
      return 0;
    }
  }
  pp_file *f = static_cast<pp_file *>(alloc(sizeof(pp_file)));
  f->prev = curfile;
  f->fname = salloc(name);
  f->lno = 0;
  f->fp = fp;
  f->ifdepth = ifdepth;
  f->cut = false;
  f->m4pid = m4pid;
  curfile = f;
  filedepth++;
  setmarker(0, f->fname);
  return 1;
}

static void ppclose() {
  pp_file *f = curfile;
  if (f == &nofile) return;
  if (f->fp == stdin)
    clearerr(stdin);
  else if (f->fp)
    fclose(f->fp);
  if (f->m4pid > 0) {
    int status = 0;
    if (platform::wait_process(f->m4pid, status) < 0 || status != 0) pfatal("m4 failed", nullptr);
  }
  curfile = f->prev;
  filedepth--;
  free(f->fname);
  free(f);
}

// ---------------------------------------------------------------------------
// Directive arguments.

// Skips blanks; true when nothing but a comment or the end of the line is left.
static bool endargs(const char *&p) {
  while (is_blank(*p)) p++;
  return *p == '\0' || *p == '\n' || *p == '#';
}

static bool hasarg(const char *arg) { return *arg != '\0' && *arg != '\n'; }

// A file name: between double quotes (a backslash taking the next character
// literally) or a bare run of letters, digits and underscores. False when it
// is empty or unterminated.
static bool filename_arg(const char *&p, std::string &out) {
  out.clear();
  if (*p == '"') {
    p++;
    while (*p && *p != '\n' && *p != '"') {
      if (*p == '\\') {
        p++;
        if (!*p || *p == '\n') break;
      }
      out += *p++;
    }
    if (*p != '"') return false;
    p++;
    return !out.empty();
  }
  while (is_namechar(static_cast<unsigned char>(*p))) out += *p++;
  return !out.empty();
}

static void skipcode(bool stopelse, bool marker);

// $define name [value]
static const char *define(const char *arg) {
  const char *p = arg;
  if (!is_namestart(static_cast<unsigned char>(*p))) return "$define: missing name";
  const char *name = p;
  while (is_namechar(static_cast<unsigned char>(*p))) p++;
  long nlen = p - name;
  if (*p == '(') return "$define: \"(\" after name requires preceding space";
  if (is_blank(*p))
    while (is_blank(*p)) p++;
  const char *value = p;
  while (*p && *p != '\n' && *p != '#') {
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      while (*p && *p != '\n' && *p != quote) {
        if (*p == '\\') {
          p++;
          if (!*p || *p == '\n') break;
        }
        p++;
      }
      if (*p != quote) return "$define: unterminated literal";
    }
    p++;
  }
  const char *vend = p;
  while (vend > value && is_blank(vend[-1])) vend--;
  if (nlen > PP_MAXLEN) return "$define: name longer than 32767 bytes";
  if (vend - value > PP_MAXLEN) return "$define: value longer than 32767 bytes";
  std::string text(value, static_cast<size_t>(vend - value));
  dlookup(name, nlen, text.c_str());
  return nullptr;
}

// $undef name
static const char *undef(const char *arg) {
  const char *p = arg;
  if (!is_namestart(static_cast<unsigned char>(*p))) return "$undef: missing name";
  const char *name = p;
  while (is_namechar(static_cast<unsigned char>(*p))) p++;
  long nlen = p - name;
  if (!endargs(p)) return "$undef: too many arguments";
  dlookup(name, nlen, nullptr);
  return nullptr;
}

// $ifdef name / $ifndef name: the level is opened even when the line is in error.
static const char *ifxdef(const char *arg, bool want_defined) {
  ifdepth++;
  const char *p = arg;
  if (!is_namestart(static_cast<unsigned char>(*p))) return "$ifdef/$ifndef: missing name";
  const char *name = p;
  while (is_namechar(static_cast<unsigned char>(*p))) p++;
  long nlen = p - name;
  if (!endargs(p)) return "$ifdef/$ifndef: too many arguments";
  bool defined = dlookup(name, nlen, name) != nullptr;
  if (defined != want_defined) skipcode(true, true);
  return nullptr;
}

static const char *ifdef(const char *arg) { return ifxdef(arg, true); }
static const char *ifndef(const char *arg) { return ifxdef(arg, false); }

// $else: ends the lines chosen by a conditional; skips up to its $endif.
static const char *elsedir(const char *arg) {
  if (ifdepth <= curfile->ifdepth) return "unexpected $else";
  if (hasarg(arg)) pfatal("extraneous arguments on $else/$endif", arg);
  skipcode(false, true);
  return nullptr;
}

// $endif
static const char *endif(const char *arg) {
  if (ifdepth <= curfile->ifdepth) return "unexpected $endif";
  if (hasarg(arg)) pfatal("extraneous arguments on $else/$endif", arg);
  ifdepth--;
  return nullptr;
}

// $include file
static const char *include(const char *arg) {
  const char *p = arg;
  std::string name;
  if (!filename_arg(p, name)) return "$include: invalid file name";
  if (!endargs(p)) return "$include: too many arguments";
  char path[1024];
  // A name that cannot fit any search result is not looked for.
  if (name.size() >= sizeof path - 1 || !pathfind(path, lpath_list, name.c_str(), nullptr) ||
      !ppopen(path, 0))
    pfatal("cannot open", name.c_str());
  return nullptr;
}

// $line number [file]
static const char *setline(const char *arg) {
  const char *p = arg;
  if (!is_digit(static_cast<unsigned char>(*p))) return "$line: no line number";
  long n = 0;
  bool toolarge = false;
  for (; is_digit(static_cast<unsigned char>(*p)); p++) {
    int d = *p - '0';
    if (n > (PP_MAXLINE - d) / 10)
      toolarge = true;
    else
      n = n * 10 + d;
  }
  if (toolarge) return "$line: line number too large";
  while (is_blank(*p)) p++;
  std::string fname;
  bool hasname = false;
  if (*p == '"' || is_namechar(static_cast<unsigned char>(*p))) {
    if (!filename_arg(p, fname)) return "$line: invalid file name";
    hasname = true;
  }
  if (!endargs(p)) return "$line: too many arguments";
  curfile->lno = n;
  if (hasname) {
    free(curfile->fname);
    curfile->fname = salloc(fname.c_str());
  }
  setmarker(curfile->lno, curfile->fname);
  return nullptr;
}

// $error [text]
static const char *errdir(const char *arg) {
  pfatal("explicit $error", arg);
  return nullptr;
}

struct pp_directive {
  const char *name;
  const char *(*handler)(const char *arg);
};

static const pp_directive pplist[] = {
    {"define", define}, {"undef", undef},   {"ifdef", ifdef},     {"ifndef", ifndef},
    {"else", elsedir},  {"endif", endif},   {"include", include}, {"line", setline},
    {"error", errdir},  {nullptr, nullptr},
};

// Splits a directive line (the text after "$" or "#") into its name and its
// argument (empty when only a comment follows the name).
static void dirparts(const char *text, const char *&name, size_t &nlen, const char *&arg) {
  const char *p = text;
  while (is_blank(*p)) p++;
  name = p;
  while (is_namechar(static_cast<unsigned char>(*p))) p++;
  nlen = static_cast<size_t>(p - name);
  while (is_blank(*p)) p++;
  arg = *p == '#' ? "" : p;
}

static bool dirname_is(const char *name, size_t nlen, const char *want) {
  return nlen == strlen(want) && memcmp(name, want, nlen) == 0;
}

// Obeys one directive line. hashline: the line began with "#line ", whose
// errors are not reported.
static void ppdir(const char *text, bool hashline) {
  settext(newline_text, 1);
  const char *name, *arg;
  size_t nlen;
  dirparts(text, name, nlen, arg);
  for (const pp_directive *d = pplist; d->name; d++) {
    if (!dirname_is(name, nlen, d->name)) continue;
    const char *err = d->handler(arg);
    if (err && !hashline) pfatal(err, nullptr);
    return;
  }
  pfatal_n("invalid preprocessing directive", name, nlen);
}

// True when line is a "$" directive (first non-blank "$", then no punctuation);
// *after receives the text after the "$".
static bool dollar_directive(const char *line, const char **after) {
  const char *p = line;
  while (is_blank(*p)) p++;
  if (*p != '$' || is_punct(static_cast<unsigned char>(p[1]))) return false;
  *after = p + 1;
  return true;
}

// The next line of the top file, counted; null at its end. A line that passes
// PP_MAXEXPAND bytes while it is read is an error of the file and ends its
// reading there: a file with no end of line in it (a device) never fills
// memory.
static char *read_line(size_t *len) {
  if (curfile->cut) return nullptr;
  bool too_long;
  char *line = rline(curfile->fp, len, &too_long);
  if (!line) return nullptr;
  curfile->lno++;
  if (too_long) {
    char message[80];
    snprintf(message, sizeof message, "line longer than %zu bytes", PP_MAXEXPAND);
    pfatal(message, nullptr);
    curfile->cut = true;
    return nullptr;
  }
  return line;
}

// Skips lines up to the matching $endif (or $else when stopelse). Conditionals
// met on the way are counted, not recursed into, so any depth of nesting is
// safe. At end of file it stops; ppch then reports the open conditional.
static void skipcode(bool stopelse, bool marker) {
  int level = 0;  // conditionals opened inside the skipped lines
  for (;;) {
    char *line = read_line(nullptr);
    if (!line) return;
    if (strncmp(line, "#line ", 6) == 0) {
      ppdir(line + 1, true);
      continue;
    }
    const char *text;
    if (!dollar_directive(line, &text)) continue;
    const char *name, *arg;
    size_t nlen;
    dirparts(text, name, nlen, arg);
    if (nlen >= 2 && name[0] == 'i' && name[1] == 'f') {
      ifdepth++;
      level++;
      continue;
    }
    if (dirname_is(name, nlen, "line")) {
      setline(arg);
      continue;
    }
    bool isendif = dirname_is(name, nlen, "endif");
    bool iselse = dirname_is(name, nlen, "else") && stopelse && level == 0;
    if (!isendif && !iselse) continue;
    if (hasarg(arg)) pfatal("extraneous arguments on $else/$endif", arg);
    if (isendif) {
      ifdepth--;
      if (level > 0) {
        level--;
        continue;
      }
    }
    if (marker) setmarker(curfile->lno, curfile->fname);
    return;
  }
}

// ---------------------------------------------------------------------------
// Handing out characters.

// From p, the place where the next name may begin: literals and numbers are
// passed over whole, a comment runs to the end of the text.
static const char *skip_nonname(const char *p, const char *lim) {
  while (p < lim) {
    int c = static_cast<unsigned char>(*p);
    if (is_namestart(c)) break;
    if (c == '"' || c == '\'') {
      p++;
      while (p < lim && *p != c) {
        if (*p == '\\' && ++p >= lim) break;
        p++;
      }
      if (p < lim) p++;
    } else if (is_digit(c)) {
      while (p < lim && is_digit(static_cast<unsigned char>(*p))) p++;
      if (p < lim && (*p == 'r' || *p == 'R')) {  // radix literal
        p++;
        while (p < lim && is_alnum(static_cast<unsigned char>(*p))) p++;
        continue;
      }
      if (p < lim && *p == '.') {
        p++;
        while (p < lim && is_digit(static_cast<unsigned char>(*p))) p++;
      }
      if (p < lim && (*p == 'e' || *p == 'E')) {  // exponent, only when digits follow
        const char *q = p + 1;
        if (q < lim && (*q == '+' || *q == '-')) q++;
        if (q < lim && is_digit(static_cast<unsigned char>(*q))) {
          p = q;
          while (p < lim && is_digit(static_cast<unsigned char>(*p))) p++;
        }
      }
    } else if (c == '#') {
      p = lim;
    } else {
      p++;
    }
  }
  return p;
}

// The end of a file: reports an open conditional, pops the file, and either
// ends the text (false) or continues in the including file behind a marker.
static bool endfile() {
  if (ifdepth != curfile->ifdepth) {
    pfatal("unterminated $if", nullptr);
    ifdepth = curfile->ifdepth;
  }
  ppclose();
  if (curfile == &nofile) {
    settext("", 0);
    return false;
  }
  setmarker(curfile->lno, curfile->fname);
  return true;
}

// Reads the next line of the top file and makes it (or what its directive
// leaves) the current text. False at the end of the main file.
static bool nextline() {
  if (!curfile->fp) return false;
  size_t len;
  char *line = read_line(&len);
  if (!line) return endfile();
  expanded = 0;
  settext(line, len);
  const char *after;
  if (dollar_directive(line, &after))
    ppdir(after, false);
  else if (strncmp(line, "#line ", 6) == 0)
    ppdir(line + 1, true);
  return true;
}

// Ends the innermost substitution: reading goes on where its name stood.
static void end_substitution() {
  pp_subst *s = bstack;
  bstack = s->prev;
  s->defn->inuse = 0;
  bnxt = s->bnxt;
  bstop = s->bstop;
  blim = s->blim;
  s->prev = bfree;
  bfree = s;
}

// Ends every substitution in progress.
static void unwind_substitutions() {
  while (bstack) end_substitution();
}

// The line has grown beyond PP_MAXEXPAND: reported with the name of the line
// itself whose substitution is in progress, and the rest of the line is
// dropped.
static void expansion_too_large() {
  pp_subst *outer = bstack;
  while (outer && outer->prev) outer = outer->prev;
  const pp_def *d = outer ? outer->defn : nullptr;
  char message[80];
  snprintf(message, sizeof message, "line longer than %zu bytes after substitution", PP_MAXEXPAND);
  pfatal_n(message, d ? d->name() : nullptr, d ? static_cast<size_t>(d->nlen) : 0);
  unwind_substitutions();
  settext(newline_text, 1);
}

static int ppch_slow() {
  for (;;) {
    if (bnxt < bstop) return static_cast<unsigned char>(*bnxt++);
    while (bnxt < blim) {
      int c = static_cast<unsigned char>(*bnxt);
      if (is_namestart(c)) {
        const char *end = bnxt + 1;
        while (end < blim && is_namechar(static_cast<unsigned char>(*end))) end++;
        bstop = end;
        pp_def *d = dlookup(bnxt, end - bnxt, bnxt);
        if (!d || d->inuse) {
          bnxt++;
          return c;
        }
        d->inuse = 1;
        pp_subst *s = bfree;
        if (s)
          bfree = s->prev;
        else
          s = static_cast<pp_subst *>(alloc(sizeof(pp_subst)));
        s->defn = d;
        s->bnxt = end;
        s->bstop = end;
        s->blim = blim;
        s->prev = bstack;
        bstack = s;
        settext(d->value(), static_cast<size_t>(d->vlen));
        expanded += static_cast<size_t>(d->vlen);
        if (expanded > PP_MAXEXPAND) expansion_too_large();
        continue;
      }
      bnxt++;
      bstop = skip_nonname(bnxt - 1, blim);
      return c;
    }
    if (bstack) {
      end_substitution();
      continue;
    }
    if (!nextline()) return -1;
  }
}

int ppch() {
  if (bnxt < bstop) return static_cast<unsigned char>(*bnxt++);
  return ppch_slow();
}

void ppecho() {
  int c;
  while ((c = ppch()) != -1) putchar(c);
}

// ---------------------------------------------------------------------------
// Start of a file.

static const char *const predefined[] = {
    "_V9",
    "_UNIX",
    "_POSIX",
    "_DBM",
    "_ASCII",
    "_CO_EXPRESSIONS",
    "_NATIVECOSWITCH",
    "_CONCURRENT",
    "_DYNAMIC_LOADING",
    "_EVENT_MONITOR",
    "_EXTERNAL_FUNCTIONS",
    "_KEYBOARD_FUNCTIONS",
    "_LARGE_INTEGERS",
    "_MULTITASKING",
    "_PATTERNS",
    "_PTY",
    "_SYSTEM_FUNCTION",
    "_MESSAGING",
    "_LIBZ_COMPRESSION",
    "_SQL",
};

int ppinit(const char *fname, const char *inclpath, int m4flag) {
  // Whatever an earlier file left (a reader that stopped early) is dropped.
  while (bstack) {
    pp_subst *s = bstack;
    bstack = s->prev;
    s->prev = bfree;
    bfree = s;
  }
  while (curfile != &nofile) {
    ifdepth = curfile->ifdepth;
    ppclose();
  }
  for (pp_def *&head : cbin) {
    while (head) {
      pp_def *next = head->next;
      free(head);
      head = next;
    }
  }
  for (const char *name : predefined) dlookup(name, -1, "1");
  lpath_list = inclpath;
  settext("", 0);
  return ppopen(fname, m4flag);
}

}  // namespace support
