// The outer layer of rtgen's preprocessor: set-up for a source with the -D,
// -U and -I options, the main source and include files, the token reader
// that runs the source stack and handles #line, the white-space skippers,
// and the printer of preprocessed text.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/readfile.h"
#include "rtgen/pp.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"

namespace rtgen {

// Prepares the preprocessor for a source and feeds it tokens from the stack of sources headed by
// src_top. init_pp clears the stack, applies the options and pushes the header; do_include later
// pushes further files on top. raw_token reads the top entry and closes it when it runs dry, so
// reading resumes in the entry below. The white-space skippers sit on that reader or on the
// expanded stream, and print_tokens drains next_pp_token, using exact token positions to keep the
// output's line numbers in step.
bool pp_line_directives = true;

namespace {

// Kept in command-line order, which is also the search order: the first directory that has the
// file wins.
std::vector<std::string> incl_path;

// Pops every entry above the bottom (or makes the bottom), whatever it holds.
void reset_sources() {
  while (src_top && src_top->kind != SrcBottom) {
    tok_list_free(src_top->conds);
    src_top->conds = nullptr;
    close_src();
  }
  if (src_top == nullptr) push_bottom();
  tok_list_free(src_top->pushed);
  src_top->pushed = nullptr;
  tok_list_free(src_top->conds);
  src_top->conds = nullptr;
  pp_nesting = 0;
}

// Callers use the token they tested straight after this call, so usage() must not return.
[[noreturn]] void bad_option(const char *letter, const char *text) {
  fflush(stdout);
  fprintf(stderr, "invalid argument to -%s option: %s\n", letter, text);
  usage();
}

// -Dname, -Dname=text: an object-like macro whose body is the text (1 when
// no "=" follows the name).
void define_option(const char *text) {
  static const char *options = intern("<options>");
  push_text_src(options, text, strlen(text));
  pp_src *home = src_top;
  // With home as the stop, the end of the option text gives null instead of reading on into the
  // entry below. The entry stays open, so close_src must follow.
  pp_token *name = raw_token(home, true);
  if (name == nullptr || name->kind != PpIdent) bad_option("D", text);
  close_src();
  // The text starts with the name, so its length finds the character after it: for "AB=3" n is 2
  // and text[2] is '='.
  size_t n = strlen(name->text);
  tok_cell *body = nullptr;
  if (text[n] == '\0') {
    body = new_tok_cell(new_tok(PpNumber, intern("1"), intern(""), 0));
  } else if (text[n] == '=') {
    const char *rest = text + n + 1;
    push_text_src(options, rest, strlen(rest));
    home = src_top;
    tok_cell **tail = &body;
    while (pp_token *t = raw_token(home, true)) {
      if (body == nullptr && is_white(t->kind)) {
        tok_free(t);
        continue;
      }
      // print_tokens moves to the position of an exact token, and an option's text has no place in
      // a source file.
      t->flags &= ~TokExact;
      *tail = new_tok_cell(t);
      tail = &(*tail)->next;
    }
    close_src();
    // Trailing white space is dropped.
    tok_cell **keep = &body;
    // keep ends at the link after the last token that is not white space, and the rest of the list
    // is cut there. An empty body stays null.
    for (tok_cell **p = &body; *p; p = &(*p)->next)
      if (!is_white((*p)->tok->kind)) keep = &(*p)->next;
    tok_list_free(*keep);
    *keep = nullptr;
  } else {
    bad_option("D", text);
  }
  macro_define(name, -1, 0, nullptr, body);
  tok_free(name);
}

// -Uname: exactly one identifier.
void undef_option(const char *text) {
  static const char *options = intern("<options>");
  push_text_src(options, text, strlen(text));
  pp_src *home = src_top;
  pp_token *name = raw_token(home, true);
  if (name == nullptr || name->kind != PpIdent) bad_option("U", text);
  // Anything after the name is refused, even white space.
  pp_token *more = raw_token(home, true);
  if (more != nullptr) bad_option("U", text);
  close_src();
  macro_undef(name);
  tok_free(name);
}

// #line digits ["name"]: the next line gets the number (and the name).
void do_line(pp_token *dir) {
  char_src *cs = src_top->cs;
  // Takes tokens straight from the scanner, so the operands of #line are not macro-expanded.
  auto next = []() {
    pp_token *t = scan_pp_token();
    while (t && t->kind == PpWhite) {
      tok_free(t);
      t = scan_pp_token();
    }
    return t;
  };
  pp_token *n = next();
  long long value = -1;
  if (n && n->kind == PpNumber) {
    value = 0;
    // The loop ends once value turns negative. It is at most INT_MAX before each step, so the long
    // long cannot overflow. Forms such as 0x10 or 10L fail on their letters.
    for (const char *p = n->text; *p && value >= 0; p++) {
      if (*p < '0' || *p > '9')
        value = -1;
      else if ((value = value * 10 + (*p - '0')) > INT_MAX)
        value = -1;
    }
  }
  if (value < 0) fatal_tok(dir, "#line requires an integer argument");
  tok_free(n);
  pp_token *x = next();
  const char *name = nullptr;
  if (x && x->kind == PpStr) {
    std::string s;
    for (const char *p = x->text; *p; p++) {
      // Only an escaped backslash or quote loses its backslash; other sequences are kept as
      // written.
      if (*p == '\\' && (p[1] == '\\' || p[1] == '"')) p++;
      s += *p;
    }
    name = intern(s);
    tok_free(x);
    x = next();
  }
  if (x == nullptr || x->kind != PpDirEnd) fatal_tok(dir, "syntax error in #line");
  tok_free(x);
  tok_free(dir);
  // Set only after the directive's end has been read, so that the number applies to the line that
  // follows.
  cs_set_line(cs, static_cast<int>(value));
  if (name) cs->fname = name;
}

// Entries without a stream, such as option text and macro expansions, do not count towards the
// include limit.
int open_files() {
  int n = 0;
  for (pp_src *s = src_top; s; s = s->prev)
    if (s->kind == SrcChars && s->cs->stream) n++;
  return n;
}

// Success has already pushed the file, so the caller must stop searching at once.
bool try_open(const std::string &path) {
  FILE *f = platform::open_for_reading(path.c_str());
  if (f == nullptr) return false;
  open_src_file(intern(path), f);
  return true;
}

// The text of a -E output token.
void put_token(FILE *out, const pp_token *t) {
  switch (t->kind) {
    case PpStr: fprintf(out, "\"%s\"", t->text); break;
    case PpLStr: fprintf(out, "L\"%s\"", t->text); break;
    case PpChar: fprintf(out, "'%s'", t->text); break;
    case PpLChar: fprintf(out, "L'%s'", t->text); break;
    default: fputs(t->text, out); break;
  }
}

void put_line_directive(FILE *out, int line, const char *file) {
  std::string name;
  quote_text("\"", file, "\"", name);
  if (line > 1)
    fprintf(out, "#line %d %s\n\n", line - 1, name.c_str());
  else
    fprintf(out, "#line %d %s\n", line, name.c_str());
}

}  // namespace

// --- Set-up ---------------------------------------------------------------------

void init_pp(const char *header, const char *letters, const char *const *args) {
  // Strings come first because the later steps intern text, and the macro table is emptied before
  // options add to it. The header goes last, once the options are in force.
  support::init_str();
  init_pp_strings();
  reset_sources();
  init_macros();
  init_incl_path(letters, args);
  for (int i = 0; letters && letters[i]; i++) {
    if (letters[i] == 'D')
      define_option(args[i]);
    else if (letters[i] == 'U')
      undef_option(args[i]);
  }
  push_main_src(header);
}

void init_incl_path(const char *letters, const char *const *args) {
  incl_path.clear();
  for (int i = 0; letters && letters[i]; i++)
    if (letters[i] == 'I') incl_path.emplace_back(args[i]);
}

void push_text_src(const char *name, const char *text, size_t len) {
  push_text(intern(name), text, len, 0, 2);
}

void push_main_src(const char *path) {
  if (strcmp(path, "-") == 0) {
    open_src_file(intern("<stdin>"), stdin);
    return;
  }
  FILE *f = platform::open_for_reading(path);
  if (f == nullptr) fatal_msg2("cannot open ", path);
  open_src_file(intern(path), f);
}

void do_include(pp_token *dir, const char *name, bool angled) {
  // Tested before opening, so a file that includes itself without end stops here.
  if (open_files() >= PpMaxFiles) fatal_tok(dir, "include files nested too deeply");
  if (name[0] == '/') {
    if (try_open(name)) return;
  } else {
    if (!angled) {
      // Beside each file being read, the innermost first.
      for (pp_src *s = src_top; s; s = s->prev) {
        if (s->kind != SrcChars || s->cs->stream == nullptr) continue;
        // The directory is taken from the current name, which #line may have replaced. "src/a.r"
        // gives "src/", and a name without a slash gives the working directory.
        const char *f = s->cs->fname;
        const char *slash = strrchr(f, '/');
        std::string path =
            slash ? std::string(f, static_cast<size_t>(slash - f + 1)) : std::string();
        if (try_open(path + name)) return;
      }
    }
    for (const std::string &d : incl_path) {
      std::string path = d;
      // An empty entry gets no slash, which would turn it into the root directory.
      if (!path.empty() && path.back() != '/') path += '/';
      if (try_open(path + name)) return;
    }
  }
  fatal_tok2(dir, "cannot open include file ", name);
}

// --- Reading the stack --------------------------------------------------------------

pp_token *raw_token(pp_src *stop, bool skipping) {
  for (;;) {
    pp_src *s = src_top;
    // Pushed-back tokens come before the entry's own content. The cell is freed, and the token
    // passes to the caller.
    if (s->pushed) {
      tok_cell *c = s->pushed;
      s->pushed = c->next;
      pp_token *t = c->tok;
      free(c);
      return t;
    }
    switch (s->kind) {
      case SrcChars:
        if (pp_token *t = scan_pp_token()) {
          // Only text read from a file has a position that output can be synced to.
          if (s->cs->stream) t->flags |= TokExact;
          if (t->kind == PpLine && !skipping) {
            do_line(t);
            continue;
          }
          return t;
        }
        break;
      case SrcExpansion: {
        bool pushed = false;
        pp_token *t = read_expansion(s, &pushed);
        // read_expansion put a new entry on top, so the loop starts again from src_top.
        if (pushed) continue;
        if (t) return t;
        break;
      }
      case SrcList:
        if (s->list) {
          // The list is only walked, not consumed, so the caller gets a copy it may free. A paste
          // list instead gives up its tokens and frees its cells.
          pp_token *t = copy_tok(s->list->tok);
          s->list = s->list->next;
          place_first(s, t);
          return t;
        }
        break;
      case SrcPaste:
        if (tok_cell *c = s->list) {
          s->list = c->next;
          pp_token *t = c->tok;
          free(c);
          place_first(s, t);
          return t;
        }
        break;
      default: return nullptr;
    }
    // The stop entry is left open for the caller to close; exhausted entries above it are closed
    // on the way.
    if (s == stop) return nullptr;
    close_src();
  }
}

void skip_white_raw(pp_token **slot) {
  tok_free(*slot);
  pp_token *t = raw_token();
  while (t && t->kind == PpWhite) {
    tok_free(t);
    t = raw_token();
  }
  *slot = t;
}

void skip_white_exp(pp_token **slot) {
  tok_free(*slot);
  pp_token *t = pp_lookahead_token();
  while (t && t->kind == PpWhite) {
    tok_free(t);
    t = pp_lookahead_token();
  }
  *slot = t;
}

void skip_white(pp_token **ws, pp_token **slot, pp_token *(*next)()) {
  tok_free(*ws);
  *ws = nullptr;
  tok_free(*slot);
  pp_token *t = next();
  if (t && t->kind == PpWhite) {
    *ws = t;
    // In mode 0 only the first white-space token is kept and the rest of the run is dropped.
    bool merge = pp_mode >= 1;
    std::string text = t->text;
    // Follows the last exact position in the run. A next token without one, such as a macro's
    // result, takes it over below and can then be synced in the output.
    const char *pfile = (t->flags & TokExact) ? t->fname : nullptr;
    int pline = t->line;
    for (;;) {
      t = next();
      if (t == nullptr || t->kind != PpWhite) break;
      if (merge) text += t->text;
      if (t->flags & TokExact) {
        pfile = t->fname;
        pline = t->line;
      }
      tok_free(t);
    }
    if (merge) {
      (*ws)->text = intern(text);
      if (t && !(t->flags & TokExact) && pfile) {
        t->fname = pfile;
        t->line = pline;
        t->flags |= TokExact;
      }
    }
  }
  *slot = t;
}

// --- -E output ------------------------------------------------------------------------

void print_tokens(FILE *out) {
  // Compared by address with each token's fname, which relies on file names being interned.
  const char *file = nullptr;  // the position the output is at
  int line = 0;
  bool at_line_start = true;
  std::string white;  // white space not yet written
  bool have_white = false;
  auto put_text = [&](const std::string &s) {
    for (char c : s) {
      fputc(c, out);
      if (c == '\n' && line < INT_MAX) line++;
    }
    if (!s.empty()) at_line_start = s.back() == '\n';
  };
  while (pp_token *t = next_pp_token()) {
    if (is_white(t->kind)) {
      white += t->text;
      have_white = true;
      tok_free(t);
      continue;
    }
    // Comments kept in the text (mode 2) are never cut: white space that
    // holds one is written whole, and the line is synced after it.
    if ((t->flags & TokExact) && pp_mode == 2 &&
        (white.find("/*") != std::string::npos || white.find("//") != std::string::npos)) {
      put_text(white);
      white.clear();
    }
    if (t->flags & TokExact) {
      bool moved = false;
      if (file == nullptr || t->fname != file || t->line < line ||
          t->line > static_cast<long long>(line) + 2) {
        if (!at_line_start) fputc('\n', out);
        if (pp_line_directives) put_line_directive(out, t->line, t->fname);
        file = t->fname;
        line = t->line;
        at_line_start = true;
        moved = true;
      } else {
        while (line < t->line) {
          fputc('\n', out);
          line++;
          at_line_start = true;
          moved = true;
        }
      }
      // The sync above has already dealt with line breaks, so only the indentation after the last
      // newline is written.
      size_t nl = white.rfind('\n');
      if (nl != std::string::npos) {
        std::string indent = white.substr(nl + 1);
        // The newline was dropped without moving the output to a new line, so one blank keeps the
        // two tokens apart.
        if (indent.empty() && !moved && !at_line_start) indent.push_back(' ');
        put_text(indent);
      } else {
        put_text(white);
      }
    } else {
      // Without an exact position the white space is written whole, and put_text counts its
      // newlines so that line stays right.
      put_text(white);
    }
    white.clear();
    have_white = false;
    put_token(out, t);
    at_line_start = false;
    tok_free(t);
  }
  if (have_white) put_text(white);
  if (!at_line_start) fputc('\n', out);
  fflush(out);
}

}  // namespace rtgen
