// Sources, characters and the scanner of rtgen's preprocessor.
//
// A file is read through three small stages, each with a look-ahead of its
// own: CR LF becomes LF; the nine trigraphs become their characters; a
// backslash before a newline is removed with it. The characters land in a
// buffer of 256 with their physical lines, refilled so that the scanner can
// always see the character at the cursor and two more.
#include <cstdlib>
#include <cstring>

#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "support/alloc.h"

namespace rtgen {

// Turns files and in-memory texts into preprocessing tokens and keeps the stack of sources they
// come from. A source is pushed by open_src_file or push_text; scan_pp_token then takes tokens
// from the top one, trying a stored look-ahead token, white space, a directive and an ordinary
// token in that order. The state field of the source carries the position within a line from one
// call to the next. Token texts are gathered in the shared pp_sbuf, so one text must be installed
// or dropped before another begins. init_pp_strings has to run before scanning, because directive
// names are matched by interned address. close_src pops a source and releases what it owns.
int pp_mode = 0;
pp_src *src_top = nullptr;
support::str_buf pp_sbuf;
int pp_nesting = 0;

namespace {

constexpr int FileCapacity = 256;
// Means that no character is pushed back. It must differ from -1, because the end of the file can
// itself be pushed back after a backslash.
constexpr int NoChar = -2;

struct directive {
  const char *name;
  int kind;
  // Filled by init_pp_strings; while it is null, no scanned name can match the entry.
  char *interned;
};

directive directives[] = {
    {"passthru", PpPassthru, nullptr}, {"host", PpPassthru, nullptr},
    {"rawc", PpPassthru, nullptr},     {"if", PpIf, nullptr},
    {"else", PpElse, nullptr},         {"ifdef", PpIfdef, nullptr},
    {"ifndef", PpIfndef, nullptr},     {"elif", PpElif, nullptr},
    {"endif", PpEndif, nullptr},       {"include", PpInclude, nullptr},
    {"define", PpDefine, nullptr},     {"undef", PpUndef, nullptr},
    {"begdef", PpBegdef, nullptr},     {"enddef", PpEnddef, nullptr},
    {"line", PpLine, nullptr},         {"error", PpError, nullptr},
    {"pragma", PpPragma, nullptr},
};

bool strings_made = false;
char *hash_text = nullptr;

// The two- and three-character operators, longest first within a start.
struct punct {
  const char *text;
  int kind;
};
const punct puncts[] = {
    {"<<=", PpShlAsgn}, {">>=", PpShrAsgn}, {"->", PpArrow},   {"++", PpIncr},    {"--", PpDecr},
    {"<<", PpShl},      {">>", PpShr},      {"<=", PpLe},      {">=", PpGe},      {"==", PpEq},
    {"!=", PpNe},       {"&&", PpAndAnd},   {"||", PpOrOr},    {"*=", PpMulAsgn}, {"/=", PpDivAsgn},
    {"%=", PpModAsgn},  {"+=", PpAddAsgn},  {"-=", PpSubAsgn}, {"&=", PpAndAsgn}, {"^=", PpXorAsgn},
    {"|=", PpOrAsgn},   {"##", PpPaste},
};

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ident_char(int c) { return is_letter(c) || is_digit(c); }

// --- Reading a stream -------------------------------------------------------

// A character of the stream, CR LF read as LF. (Only the preprocessor's
// thread reads its streams: no locking per character.)
int raw_char(char_src *cs) {
  // Pushed-back characters return last in, first out and skip the CR test, which has already been
  // made for them.
  if (cs->nraw_push > 0) return cs->raw_push[--cs->nraw_push];
  int c = getc_unlocked(cs->stream);
  if (c == '\r') {
    int d = getc_unlocked(cs->stream);
    if (d == '\n') return '\n';
    if (d != EOF) cs->raw_push[cs->nraw_push++] = d;
  }
  return c;
}

void unread_raw(char_src *cs, int c) { cs->raw_push[cs->nraw_push++] = c; }

int trigraph(int c) {
  switch (c) {
    case '=': return '#';
    case '(': return '[';
    case '/': return '\\';
    case ')': return ']';
    case '\'': return '^';
    case '<': return '{';
    case '!': return '|';
    case '>': return '}';
    case '-': return '~';
    default: return 0;
  }
}

// A character with trigraphs replaced. "??" before anything else gives one
// "?", and reading goes on at the second.
int tri_char(char_src *cs) {
  int c = raw_char(cs);
  if (c != '?') return c;
  int d = raw_char(cs);
  if (d != '?') {
    if (d != EOF) unread_raw(cs, d);
    return '?';
  }
  int e = raw_char(cs);
  if (int t = trigraph(e)) return t;
  if (e != EOF) unread_raw(cs, e);
  // Pushed after e so that it is read before e.
  unread_raw(cs, d);
  return '?';
}

void next_line(char_src *cs) {
  // Stops at the largest int instead of overflowing.
  if (cs->phys_line < 0x7fffffff) cs->phys_line++;
}

// A character with backslash-newline pairs removed.
int spliced_char(char_src *cs) {
  int c;
  // The pushed character may itself be a backslash, so it goes through the loop below like a fresh
  // one. With two backslashes before a newline, the first is returned and the second is removed
  // with the newline.
  if (cs->spliced_push != NoChar) {
    c = cs->spliced_push;
    cs->spliced_push = NoChar;
  } else {
    c = tri_char(cs);
  }
  while (c == '\\') {
    int d = tri_char(cs);
    if (d != '\n') {
      cs->spliced_push = d;
      break;
    }
    // The removed newline is not stored, so fill_chars cannot count it. Counting it here gives the
    // characters that follow their true physical line.
    next_line(cs);
    c = tri_char(cs);
  }
  return c;
}

void store(char_src *cs, int c, int line) {
  cs->chars[cs->end] = c;
  cs->lines[cs->end] = line;
  cs->end++;
}

void store_end(char_src *cs) {
  // Three end marks, so that a look-ahead of two from the first mark still lands on a stored
  // entry, and cs_line finds a line number there.
  for (int i = 0; i < 3; i++) store(cs, -1, cs->phys_line);
  cs->at_eof = true;
}

char_src *new_char_src(const char *name, FILE *stream, int cap) {
  char_src *cs = static_cast<char_src *>(support::alloc(sizeof(char_src)));
  cs->stream = stream;
  cs->fname = name;
  cs->cap = cap;
  // The four extra entries are for the newline that fill_chars may add and the three end marks.
  cs->chars = static_cast<int *>(support::alloc(static_cast<unsigned>(cap + 4) * sizeof(int)));
  cs->lines = static_cast<int *>(support::alloc(static_cast<unsigned>(cap + 4) * sizeof(int)));
  // A source begins at the start of a line, so a "#" there can open a directive. The fields not
  // set here, such as cur, end and lookahead, must come zeroed from support::alloc.
  cs->state = 2;
  // Makes an empty file count as already ended by a newline, so that none is added.
  cs->last = '\n';
  cs->phys_line = 1;
  cs->line_len = 0;
  cs->spliced_push = NoChar;
  return cs;
}

// --- Looking at characters ----------------------------------------------------

int peek(char_src *cs, int k) {
  while (cs->cur + k >= cs->end && !cs->at_eof) fill_chars(cs);
  if (cs->cur + k >= cs->end) return -1;
  return cs->chars[cs->cur + k];
}

void adv(char_src *cs) {
  // The cursor stops at the first end mark, so reading at the end can be repeated without harm.
  if (peek(cs, 0) != -1) cs->cur++;
}

void app(int c) { support::AppChar(&pp_sbuf, c); }
void app(const char *s) {
  while (*s) app(*s++);
}
char *install() { return support::str_install(&pp_sbuf); }
// Drops the characters gathered since the last install.
void discard() { pp_sbuf.endimage = pp_sbuf.strtimage; }

[[noreturn]] void fatal_here(char_src *cs, const char *msg) {
  fatal_at(cs->fname, cs_line(cs), msg);
}

// --- The scanner --------------------------------------------------------------

// White space at the cursor: blanks, tabs, vertical tabs, form feeds, carriage
// returns, newlines and comments, as one token; null when there is none.
// In state 3 a newline ends the token, which then ends the directive line.
pp_token *read_white(char_src *cs, int line) {
  bool any = false;
  int kind = PpWhite;
  for (;;) {
    int c = peek(cs, 0);
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == 0) {
      any = true;
      // The text depends on pp_mode: in mode 0 the whole run becomes one blank, in mode 1 white
      // space is kept and each comment becomes a blank, and in mode 2 comments are kept as well.
      if (pp_mode >= 1) app(c == 0 ? ' ' : c);
      adv(cs);
    } else if (c == '\n') {
      any = true;
      if (pp_mode >= 1) app(c);
      adv(cs);
      if (cs->state == 3) {
        cs->state = 2;
        kind = PpDirEnd;
        // Stops right after the newline, so white space on the next line becomes a token of its
        // own and the directive's end stays separate.
        break;
      }
      cs->state = 2;
    } else if (c == '/' && peek(cs, 1) == '*') {
      any = true;
      adv(cs);
      adv(cs);
      if (pp_mode == 2) app("/*");
      for (;;) {
        int d = peek(cs, 0);
        if (d == -1) fatal_here(cs, "eof encountered in comment");
        if (d == '*' && peek(cs, 1) == '/') {
          adv(cs);
          adv(cs);
          break;
        }
        if (pp_mode == 2) app(d);
        adv(cs);
      }
      if (pp_mode == 2) app("*/");
      if (pp_mode == 1) app(' ');
    } else if (c == '/' && peek(cs, 1) == '/') {
      any = true;
      if (pp_mode == 1) app(' ');
      // The newline is left for the outer loop, which has to see it to end a directive or reset
      // state.
      while (peek(cs, 0) != '\n' && peek(cs, 0) != -1) {
        if (pp_mode == 2) app(peek(cs, 0));
        adv(cs);
      }
    } else {
      break;
    }
  }
  if (!any) return nullptr;
  // An operator needs its operand on the same directive line: "#define f(x) #" followed directly
  // by the newline fails here, reported at the line of the "#".
  if (kind == PpDirEnd && (cs->prev_kind == '#' || cs->prev_kind == PpPaste)) {
    discard();
    fatal_at2(cs->fname, cs->prev_line, cs->prev_kind == '#' ? "#" : "##",
              " preprocessing expression must not cross directive boundary");
  }
  // White space before "##" is dropped, so "a ## b" gives a, "##", white space, b. Null then tells
  // the caller to scan the "##" itself.
  if (peek(cs, 0) == '#' && peek(cs, 1) == '#') {
    discard();
    if (kind == PpDirEnd) fatal_here(cs, "## expressions must not cross directive boundaries");
    return nullptr;
  }
  if (pp_mode == 0) app(' ');
  return new_tok(kind, install(), cs->fname, line);
}

char *scan_ident(char_src *cs) {
  while (is_ident_char(peek(cs, 0))) {
    app(peek(cs, 0));
    adv(cs);
  }
  return install();
}

// A header name after #include: the characters as they are up to close.
pp_token *scan_header_name(char_src *cs, int close, int kind) {
  int line = cs_line(cs);
  adv(cs);
  for (;;) {
    int c = peek(cs, 0);
    if (c == '\n') {
      discard();
      fatal_here(cs, "New-line encountered within a header name");
    }
    if (c == -1) {
      discard();
      fatal_here(cs, "End-of-file encountered within a header name");
    }
    adv(cs);
    if (c == close) break;
    app(c);
  }
  return new_tok(kind, install(), cs->fname, line);
}

// Returns the directive's own token and may leave one more in lookahead, which the next
// scan_pp_token call delivers. The rest of the line is scanned normally in state 3 until
// read_white gives PpDirEnd.
pp_token *scan_directive(char_src *cs, int line) {
  adv(cs);  // the "#"
  cs->state = 3;
  // Forgets the last token of an earlier directive, which would otherwise be taken for an operator
  // without its operand.
  cs->prev_kind = 0;
  pp_token *w = read_white(cs, cs_line(cs));
  if (w && w->kind == PpDirEnd) {
    // The line holds only "#". Its end has already been read, so it is kept for the next call and
    // the consumer still sees PpDirEnd after PpNull.
    cs->lookahead = w;
    return new_tok(PpNull, hash_text, cs->fname, line);
  }
  tok_free(w);
  // Reached by an in-memory text without a final newline; no PpDirEnd follows in that case.
  if (peek(cs, 0) == -1) return new_tok(PpNull, hash_text, cs->fname, line);
  if (!is_letter(peek(cs, 0))) fatal_here(cs, "# must be followed by an identifier or keyword");
  int name_line = cs_line(cs);
  char *name = scan_ident(cs);
  int kind = PpNotDirective;
  for (const directive &d : directives)
    if (d.interned == name) {
      kind = d.kind;
      break;
    }
  if (kind == PpNotDirective) {
    // An unknown name makes this an ordinary line, whose newline is plain white space. "# foo bar"
    // gives "#", then foo from lookahead, then the rest; the blank after "#" is lost.
    cs->state = 1;
    cs->lookahead = new_tok(PpIdent, name, cs->fname, name_line);
    return new_tok('#', hash_text, cs->fname, line);
  }
  if (kind == PpInclude) {
    pp_token *sp = read_white(cs, cs_line(cs));
    if ((sp && sp->kind == PpDirEnd) || peek(cs, 0) == -1) {
      tok_free(sp);
      fatal_at(cs->fname, line, "file name missing from #include");
    }
    tok_free(sp);
    // The name has to be read now, since the ordinary scanner would take "<" for an operator and
    // treat backslashes in quotes as escapes. Anything else, such as a macro name, is left to
    // later calls.
    int c = peek(cs, 0);
    if (c == '"')
      cs->lookahead = scan_header_name(cs, '"', PpStr);
    else if (c == '<')
      cs->lookahead = scan_header_name(cs, '>', PpHdrName);
  }
  return new_tok(kind, name, cs->fname, line);
}

// The cursor must be at the opening quote, with any L already passed. The text is stored without
// quotes but with escapes as written.
pp_token *scan_literal(char_src *cs, int line, bool wide) {
  int quote = peek(cs, 0);
  adv(cs);
  for (;;) {
    int c = peek(cs, 0);
    if (c == -1) {
      discard();
      fatal_here(cs, "End-of-file encountered within a literal");
    }
    if (c == '\n') {
      discard();
      fatal_here(cs, "New-line encountered within a literal");
    }
    adv(cs);
    if (c == quote) break;
    app(c);
    // Takes the character after a backslash along with it, so an escaped quote does not end the
    // literal and a second backslash does not escape what follows it.
    if (c == '\\') {
      int d = peek(cs, 0);
      if (d == -1 || d == '\n') continue;  // reported on the next round
      app(d);
      adv(cs);
    }
  }
  // Must be tested before install, while the gathered characters are still in the buffer. An empty
  // string is allowed, an empty character constant is not.
  bool empty = pp_sbuf.endimage == pp_sbuf.strtimage;
  if (quote == '\'' && empty) fatal_at(cs->fname, line, "invalid character constant");
  int kind = quote == '"' ? (wide ? PpLStr : PpStr) : (wide ? PpLChar : PpChar);
  return new_tok(kind, install(), cs->fname, line);
}

// Takes any run of letters, digits and dots, plus a sign directly after e or E. So 1.5e-3 is one
// token, and so is 0x1e+2.
pp_token *scan_number(char_src *cs, int line) {
  for (;;) {
    int c = peek(cs, 0);
    if (!is_ident_char(c) && c != '.') break;
    app(c);
    adv(cs);
    if ((c == 'e' || c == 'E') && (peek(cs, 0) == '+' || peek(cs, 0) == '-')) {
      app(peek(cs, 0));
      adv(cs);
    }
  }
  return new_tok(PpNumber, install(), cs->fname, line);
}

pp_token *scan_token(char_src *cs, int line) {
  int c = peek(cs, 0);
  // Tested before identifiers, because L is itself a letter and would be scanned as a name.
  if (c == 'L' && (peek(cs, 1) == '\'' || peek(cs, 1) == '"')) {
    adv(cs);
    return scan_literal(cs, line, true);
  }
  if (is_letter(c)) return new_tok(PpIdent, scan_ident(cs), cs->fname, line);
  if (is_digit(c) || (c == '.' && is_digit(peek(cs, 1)))) return scan_number(cs, line);
  if (c == '\'' || c == '"') return scan_literal(cs, line, false);
  if (c == '.' && peek(cs, 1) == '.' && peek(cs, 2) == '.') {
    for (int i = 0; i < 3; i++) adv(cs);
    app("...");
    return new_tok(PpEllipsis, install(), cs->fname, line);
  }
  // The first match wins, so "<<=" must stand before "<<" in the table or it would be split into
  // "<<" and "=".
  for (const punct &p : puncts) {
    size_t n = strlen(p.text);
    bool match = true;
    for (size_t i = 0; i < n && match; i++) match = peek(cs, static_cast<int>(i)) == p.text[i];
    if (match) {
      for (size_t i = 0; i < n; i++) adv(cs);
      app(p.text);
      return new_tok(p.kind, install(), cs->fname, line);
    }
  }
  adv(cs);
  app(c);
  // A single character is its own kind. Bytes reach at most 255, below the first named kind, 257.
  // The caller has made sure that c is not the end mark.
  return new_tok(c, install(), cs->fname, line);
}

void free_char_src(char_src *cs) {
  // The source owns its stream, except standard input, which stays open. The file name is interned
  // and is not freed.
  if (cs->stream && cs->stream != stdin) fclose(cs->stream);
  tok_free(cs->lookahead);
  free(cs->chars);
  free(cs->lines);
  free(cs);
}

}  // namespace

// --- Characters -----------------------------------------------------------------

void fill_chars(char_src *cs) {
  if (cs->at_eof) return;
  // The unread characters, at most two when peek asks for more, move to the front so that
  // look-ahead works across a refill.
  int keep = cs->end - cs->cur;
  if (keep > 0 && cs->cur > 0) {
    memmove(cs->chars, cs->chars + cs->cur, static_cast<size_t>(keep) * sizeof(int));
    memmove(cs->lines, cs->lines + cs->cur, static_cast<size_t>(keep) * sizeof(int));
  }
  cs->cur = 0;
  cs->end = keep;
  while (cs->end < cs->cap) {
    int c = spliced_char(cs);
    if (c == EOF) {
      // A file whose last line has no newline gets one, so a directive on that line still ends
      // with PpDirEnd.
      if (cs->last != '\n') store(cs, '\n', cs->phys_line);
      store_end(cs);
      return;
    }
    // A newline is stored with the number of the line it ends; the count moves on only afterwards.
    store(cs, c, cs->phys_line);
    cs->last = c;
    if (c == '\n') {
      next_line(cs);
      cs->line_len = 0;
    } else if (++cs->line_len > PpMaxLine) {
      char msg[64];
      snprintf(msg, sizeof msg, "line longer than %ld characters", PpMaxLine);
      // Computed from phys_line because the overlong line may lie beyond the cursor, whose line is
      // what cs_line gives.
      long long line = cs->line_off + cs->phys_line;
      fatal_at(cs->fname,
               line > 0x7fffffff ? 0x7fffffff
               : line < 0        ? 0
                                 : static_cast<int>(line),
               msg);
    }
  }
}

int cs_line(char_src *cs) {
  peek(cs, 0);
  // Falls back to the last stored entry when the cursor has nothing under it. The peek before it
  // may refill the buffer, so the index must be taken afterwards.
  int i = cs->cur < cs->end ? cs->cur : cs->end - 1;
  long long line = cs->line_off + (i >= 0 ? cs->lines[i] : cs->phys_line);
  if (line > 0x7fffffff) return 0x7fffffff;
  if (line < 0) return 0;
  return static_cast<int>(line);
}

void cs_set_line(char_src *cs, int line) {
  peek(cs, 0);
  int i = cs->cur < cs->end ? cs->cur : cs->end - 1;
  cs->line_off = static_cast<long long>(line) - (i >= 0 ? cs->lines[i] : cs->phys_line);
}

pp_token *scan_pp_token() {
  // The top entry must be a character source. Tokens in its pushed list are not looked at here.
  char_src *cs = src_top->cs;
  if (cs->lookahead) {
    pp_token *t = cs->lookahead;
    cs->lookahead = nullptr;
    return t;
  }
  if (peek(cs, 0) == -1) return nullptr;
  if (pp_token *w = read_white(cs, cs_line(cs))) return w;
  if (peek(cs, 0) == -1) return nullptr;
  int line = cs_line(cs);
  // Leading white space leaves state at 2, so "#" can still open a directive after blanks or
  // comments. The first other token sets it to 1, and "##" does not count as a directive.
  if (cs->state == 2) {
    cs->state = 1;
    if (peek(cs, 0) == '#' && peek(cs, 1) != '#') return scan_directive(cs, line);
  }
  pp_token *t = scan_token(cs, line);
  if (cs->state == 3) {
    // Remembered so that read_white can refuse a directive that ends in "#" or "##".
    cs->prev_kind = t->kind;
    cs->prev_line = line;
  }
  return t;
}

// --- The source stack -------------------------------------------------------------

void init_pp_strings() {
  if (strings_made) return;
  // Later calls return at once, so the string table and buffer are not set up again under texts
  // already interned.
  strings_made = true;
  support::init_str();
  support::init_sbuf(&pp_sbuf);
  for (directive &d : directives) d.interned = intern(d.name, strlen(d.name));
  hash_text = intern("#", 1);
}

pp_src *push_src(int kind) {
  pp_src *s = static_cast<pp_src *>(support::alloc(sizeof(pp_src)));
  s->kind = kind;
  s->prev = src_top;
  src_top = s;
  // The caller fills in the part that belongs to its kind. The other fields must be zero from
  // support::alloc, since close_src reads conds and pushed.
  return s;
}

void push_bottom() { push_src(SrcBottom); }

void open_src_file(const char *name, FILE *stream) {
  pp_src *s = push_src(SrcChars);
  s->cs = new_char_src(name, stream, FileCapacity);
  fill_chars(s->cs);
}

// The bytes are stored as they are, without trigraphs, splicing or an added newline. Starting in
// state 1 keeps a leading "#" from opening a directive.
void push_text(const char *name, const char *text, size_t len, int line, int state) {
  pp_src *s = push_src(SrcChars);
  // Keeps the length within int and the buffer size far from overflow.
  if (len > 0x0ffffff0u) fatal_msg("out of memory");
  char_src *cs = new_char_src(name, nullptr, static_cast<int>(len));
  for (size_t i = 0; i < len; i++) {
    // Without the cast a byte of 255 could become -1 and be read as the end mark.
    int c = static_cast<unsigned char>(text[i]);
    store(cs, c, line);
  }
  cs->phys_line = line;
  // Sets at_eof, so fill_chars returns at once and the null stream is not read. phys_line is set
  // before it because the end marks take their line from there.
  store_end(cs);
  cs->state = state;
  s->cs = cs;
}

void close_src() {
  pp_src *s = src_top;
  // The bottom entry stays, so src_top remains valid however often this is called.
  if (s == nullptr || s->kind == SrcBottom) return;
  if (s->conds) {
    // The list is newest first, so the innermost open conditional is the one reported.
    pp_token *c = s->conds->tok;
    fatal_tok2(c, "no matching #endif for #", c->text);
  }
  src_top = s->prev;
  switch (s->kind) {
    case SrcChars: free_char_src(s->cs); break;
    case SrcExpansion: {
      expansion *ex = s->ex;
      macro_rec *m = ex->m;
      // Negative values of nparams mark macros without a parameter list, which have no argument
      // lists to free.
      int n = m->nparams > 0 ? m->nparams : 0;
      for (int i = 0; i < n; i++) {
        tok_list_free(ex->raw[i]);
        tok_list_free(ex->exp[i]);
      }
      free(ex->raw);
      free(ex->exp);
      free(ex);
      m->active--;
      pp_nesting--;
      // Comes last because it may free m: if the macro was removed from the table during its
      // expansion, this is the final reference.
      macro_release(m);
      break;
    }
    // Only the rest not yet handed out is freed. The cells of a SrcList belong to someone else and
    // fall to the default case.
    case SrcPaste: tok_list_free(s->list); break;
    default: break;
  }
  tok_list_free(s->pushed);
  free(s);
}

void push_back_tok(pp_token *t) {
  if (t == nullptr) return;
  // The source takes ownership of the token. To have a and then b read again, push b first.
  src_top->pushed = new_tok_cell(t, src_top->pushed);
}

// --- Records --------------------------------------------------------------------------

pp_token *new_tok(int kind, char *text, const char *fname, int line, int flags) {
  pp_token *t = static_cast<pp_token *>(support::alloc(sizeof(pp_token)));
  t->kind = kind;
  t->text = text;
  t->fname = fname;
  t->line = line;
  t->flags = flags;
  return t;
}

pp_token *copy_tok(const pp_token *t) {
  // The copy shares the interned text and file name, so original and copy can be freed
  // independently.
  return t ? new_tok(t->kind, t->text, t->fname, t->line, t->flags) : nullptr;
}

tok_cell *new_tok_cell(pp_token *t, tok_cell *next) {
  tok_cell *c = static_cast<tok_cell *>(support::alloc(sizeof(tok_cell)));
  c->tok = t;
  c->next = next;
  // Marks the cell as naming no parameter; 0 would mean the first one.
  c->param = -1;
  return c;
}

param_name *new_param_name(char *name) {
  param_name *p = static_cast<param_name *>(support::alloc(sizeof(param_name)));
  p->name = name;
  return p;
}

macro_rec *new_macro_rec(char *name, int nparams, int begdef, param_name *params, tok_cell *body) {
  macro_rec *m = static_cast<macro_rec *>(support::alloc(sizeof(macro_rec)));
  m->name = name;
  m->nparams = nparams;
  m->begdef = begdef;
  m->params = params;
  m->body = body;
  // This first reference is the table's. The record takes over params and body, which macro_free
  // releases.
  m->refs = 1;
  return m;
}

void tok_free(pp_token *t) { free(t); }

// Frees the tokens as well as the cells, so no token in the list may still be in use elsewhere.
void tok_list_free(tok_cell *c) {
  while (c) {
    tok_cell *next = c->next;
    tok_free(c->tok);
    free(c);
    c = next;
  }
}

void param_list_free(param_name *p) {
  while (p) {
    param_name *next = p->next;
    free(p);
    p = next;
  }
}

void macro_free(macro_rec *m) {
  param_list_free(m->params);
  tok_list_free(m->body);
  free(m);
}

void macro_release(macro_rec *m) {
  // With one expansion active refs is 2: removal from the table leaves 1, and closing the
  // expansion reaches 0 and frees the record.
  if (m && --m->refs <= 0) macro_free(m);
}

void macro_bucket_release(macro_rec *chain) {
  while (chain) {
    // Read first, because the release may free the record that holds the link.
    macro_rec *next = chain->next;
    macro_release(chain);
    chain = next;
  }
}

// --- Spellings --------------------------------------------------------------------------

void tok_spelling(const pp_token *t, std::string &out) {
  // Escapes were kept as written, so adding the delimiters is enough to restore the source form.
  switch (t->kind) {
    case PpStr:
      out += '"';
      out += t->text;
      out += '"';
      break;
    case PpLStr:
      out += "L\"";
      out += t->text;
      out += '"';
      break;
    case PpChar:
      out += '\'';
      out += t->text;
      out += '\'';
      break;
    case PpLChar:
      out += "L'";
      out += t->text;
      out += '\'';
      break;
    case PpHdrName:
      out += '<';
      out += t->text;
      out += '>';
      break;
    default: out += t->text; break;
  }
}

void quote_text(const char *prefix, const char *text, const char *suffix, std::string &out) {
  out += prefix;
  for (const char *p = text; *p; p++) {
    // The text a"b\c becomes a\"b\\c; prefix and suffix are added without escaping.
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += suffix;
}

char *intern(const char *s, size_t n) {
  if (pp_sbuf.chunks == nullptr) support::init_sbuf(&pp_sbuf);
  // Uses the scanner's own buffer, so it must not be called while a token text is half gathered:
  // the two would be joined.
  for (size_t i = 0; i < n; i++) app(static_cast<unsigned char>(s[i]));
  return install();
}

}  // namespace rtgen
