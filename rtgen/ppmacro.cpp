// Macros and directives of rtgen's preprocessor.
//
// An expansion is a source of its own on the stack: its body is read one
// token at a time, a parameter pushes its expanded argument as a token list,
// "#" and "##" are done while reading. A macro is expanded only while fewer
// of its own expansions are on the stacks than the limit that __RCRS__ sets
// (1 by default, none once __RCRS__ is undefined). An exhausted expansion
// stays on the stack until a read goes past it, so a macro is still active
// while the tokens after its call are read as its last body token's
// arguments.
//
// Arguments are expanded each on a fresh stack of its own, which nests the
// C stack; expansions on the stacks and argument expansions in progress
// together are bounded by PpMaxNesting.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rtgen/pp.h"
#include "rtgen/rtdiag.h"
#include "support/alloc.h"

namespace rtgen {

namespace {

constexpr unsigned MacroBuckets = 149;
macro_rec *mtable[MacroBuckets];
int rcrs_limit = 1;

bool names_made = false;
char *n_line, *n_file, *n_date, *n_time, *n_rcrs, *n_defined, *n_empty, *n_one, *n_va_args;

// Tokens pushed back by next_pp_token, already expanded.
tok_cell *xpushed = nullptr;

unsigned bucket_of(const char *name) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(name) % MacroBuckets);
}

// The link that holds the macro of the name, or the null link at the end of
// its bucket.
macro_rec **find_link(const char *name) {
  macro_rec **p = &mtable[bucket_of(name)];
  while (*p && (*p)->name != name) p = &(*p)->next;
  return p;
}

void enter_macro(macro_rec *m) { *find_link(m->name) = m; }

tok_cell *one_token(int kind, char *text, const char *file, int line) {
  return new_tok_cell(new_tok(kind, text, file, line));
}

bool all_digits(const char *s) {
  if (*s == '\0') return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The value of a text of decimal digits, or -1 above 2147483647.
long long digits_value(const char *s) {
  long long v = 0;
  for (; *s; s++) {
    v = v * 10 + (*s - '0');
    if (v > 0x7fffffff) return -1;
  }
  return v;
}

bool same_definition(const macro_rec *m, int nparams, bool variadic, const param_name *params,
                     const tok_cell *body) {
  if (m->nparams != nparams || m->variadic != variadic) return false;
  const param_name *a = m->params, *b = params;
  for (; a && b; a = a->next, b = b->next)
    if (a->name != b->name) return false;
  if (a || b) return false;
  const tok_cell *x = m->body, *y = body;
  for (; x && y; x = x->next, y = y->next) {
    if (x->tok->kind != y->tok->kind) return false;
    if (!is_white(x->tok->kind) && x->tok->text != y->tok->text) return false;
  }
  return x == nullptr && y == nullptr;
}

param_name *nth_param(param_name *p, int i) {
  while (i-- > 0) p = p->next;
  return p;
}

// Marks the body's parameter names, and the parameters that "#" or "##"
// takes as written.
void mark_params(tok_cell *body, param_name *params) {
  const tok_cell *before = nullptr;  // the last cell that is not white space
  for (tok_cell *c = body; c; c = c->next) {
    c->param = -1;
    if (c->tok->kind == PpIdent) {
      int i = 0;
      for (const param_name *p = params; p; p = p->next, i++)
        if (p->name == c->tok->text) {
          c->param = i;
          break;
        }
    }
    if (c->param >= 0) {
      bool raw = (before && (before->tok->kind == '#' || before->tok->kind == PpPaste)) ||
                 (c->next && c->next->tok->kind == PpPaste);
      if (raw) nth_param(params, c->param)->raw_use = true;
    }
    if (!is_white(c->tok->kind)) before = c;
  }
}

// The first token of an entry's output takes the position it was given.
void place(pp_src *s, pp_token *t) {
  if (!s->pending || t == nullptr) return;
  s->pending = false;
  if (!(t->flags & TokExact)) {
    t->fname = s->pfile;
    t->line = s->pline;
    t->flags |= TokExact;
  }
}

void give_position(pp_src *to, const char *file, int line) {
  to->pending = true;
  to->pfile = file;
  to->pline = line;
}

// Moves a pending position from one entry to the entry pushed above it.
void pass_position(pp_src *from, pp_src *to) {
  if (!from->pending) return;
  give_position(to, from->pfile, from->pline);
  from->pending = false;
}

tok_cell *next_nonwhite(tok_cell *c) {
  while (c && is_white(c->tok->kind)) c = c->next;
  return c;
}

tok_cell *copy_list(const tok_cell *c) {
  tok_cell *head = nullptr, **tail = &head;
  for (; c; c = c->next) {
    *tail = new_tok_cell(copy_tok(c->tok));
    tail = &(*tail)->next;
  }
  return head;
}

// --- Reading an expansion ----------------------------------------------------

// "#" applied to parameter i: a string literal of its argument as written.
pp_token *stringize(const expansion *ex, int i, const pp_token *hash) {
  std::string s;
  bool white = false;
  for (const tok_cell *c = ex->raw[i]; c; c = c->next) {
    const pp_token *t = c->tok;
    if (is_white(t->kind)) {
      if (!white) s += ' ';
      white = true;
      continue;
    }
    white = false;
    switch (t->kind) {
      case PpStr: quote_text("\\\"", t->text, "\\\"", s); break;
      case PpLStr: quote_text("L\\\"", t->text, "\\\"", s); break;
      case PpChar: quote_text("'", t->text, "'", s); break;
      case PpLChar: quote_text("L'", t->text, "'", s); break;
      default: s += t->text; break;
    }
  }
  return new_tok(PpStr, intern(s), hash->fname, hash->line, hash->flags & TokExact);
}

// The parameter cell after a "#" of the body.
tok_cell *stringize_operand(const tok_cell *hash) {
  tok_cell *p = next_nonwhite(hash->next);
  if (p == nullptr) fatal_tok(hash->tok, "the # operator must have an argument");
  if (p->param < 0) fatal_tok(hash->tok, "the # operator may only be applied to a macro argument");
  return p;
}

// Scans a pasted text again; its tokens in order.
tok_cell *scan_pasted(const std::string &text, const pp_token *hash) {
  push_text(hash->fname, text.data(), text.size(), hash->line, 1);
  tok_cell *head = nullptr, **tail = &head;
  while (pp_token *t = scan_pp_token()) {
    *tail = new_tok_cell(t);
    tail = &(*tail)->next;
  }
  close_src();
  return head;
}

tok_cell *concat(tok_cell *a, tok_cell *b) {
  if (a == nullptr) return b;
  tok_cell *c = a;
  while (c->next) c = c->next;
  c->next = b;
  return a;
}

struct paste_part {
  const pp_token *hash;  // the "##" before it; null for the first
  tok_cell *toks;        // never empty
};

// Pastes the last token of each part to the first of the next, from the
// right; answers the tokens in order.
tok_cell *paste_parts(std::vector<paste_part> &parts) {
  if (parts.empty()) return nullptr;
  tok_cell *right = parts.back().toks;
  for (size_t i = parts.size() - 1; i-- > 0;) {
    tok_cell *left = parts[i].toks;
    tok_cell **lastp = &left;
    while ((*lastp)->next) lastp = &(*lastp)->next;
    tok_cell *last = *lastp;
    std::string text;
    tok_spelling(last->tok, text);
    tok_spelling(right->tok, text);
    tok_cell *mid = scan_pasted(text, parts[i + 1].hash);
    tok_cell *rest = right->next;
    right->next = nullptr;
    tok_list_free(right);
    tok_list_free(last);
    *lastp = nullptr;
    right = concat(left, concat(mid, rest));
  }
  return right;
}

// Builds the paste list that starts at the body cell c; answers the cell
// after its last operand.
tok_cell *build_paste(const expansion *ex, tok_cell *c, tok_cell **out) {
  std::vector<paste_part> parts;
  const pp_token *hash = nullptr;
  const int last = ex->m->variadic ? ex->m->nparams - 1 : -1;
  for (;;) {
    tok_cell *toks = nullptr, *after;
    tok_cell *va = c->tok->kind == ',' && c->next && c->next->tok->kind == PpPaste
                       ? next_nonwhite(c->next->next)
                       : nullptr;
    if (va && last >= 0 && va->param == last) {
      // ", ## __VA_ARGS__": the comma goes when the call left the variadic
      // arguments out; otherwise they follow it, unpasted and unexpanded.
      if (!ex->va_omitted) toks = concat(new_tok_cell(copy_tok(c->tok)), copy_list(ex->raw[last]));
      after = va->next;
    } else if (c->tok->kind == '#') {
      tok_cell *p = stringize_operand(c);
      toks = new_tok_cell(stringize(ex, p->param, c->tok));
      after = p->next;
    } else if (c->param >= 0) {
      toks = copy_list(ex->raw[c->param]);
      after = c->next;
    } else {
      toks = new_tok_cell(copy_tok(c->tok));
      after = c->next;
    }
    if (toks) parts.push_back({hash, toks});
    if (after == nullptr || after->tok->kind != PpPaste) {
      *out = paste_parts(parts);
      return after;
    }
    hash = after->tok;
    c = next_nonwhite(after->next);
    if (c == nullptr) fatal_tok(hash, "the ## operator must not appear at the end of a macro");
  }
}

}  // namespace

// The next token of the expansion on top of the stack. After pushing an
// argument or a paste list it sets *pushed and answers null; null alone
// when the body is exhausted.
pp_token *read_expansion(pp_src *s, bool *pushed) {
  *pushed = false;
  expansion *ex = s->ex;
  tok_cell *c = ex->pos;
  if (c == nullptr) return nullptr;
  tok_cell *operand = nullptr, *after = c->next;
  if (c->tok->kind == '#') {
    operand = stringize_operand(c);
    after = operand->next;
  }
  if (after && after->tok->kind == PpPaste) {
    tok_cell *list = nullptr;
    ex->pos = build_paste(ex, c, &list);
    pp_src *p = push_src(SrcPaste);
    p->list = list;
    pass_position(s, p);
    *pushed = true;
    return nullptr;
  }
  ex->pos = after;
  if (operand) {
    pp_token *t = stringize(ex, operand->param, c->tok);
    place(s, t);
    return t;
  }
  if (c->param >= 0) {
    pp_src *l = push_src(SrcList);
    l->list = ex->exp[c->param];
    if (s->pending)
      pass_position(s, l);
    else if (c->tok->flags & TokExact)
      give_position(l, c->tok->fname, c->tok->line);
    *pushed = true;
    return nullptr;
  }
  pp_token *t = copy_tok(c->tok);
  place(s, t);
  return t;
}

// The first token read from a token list or paste list takes its position.
void place_first(pp_src *s, pp_token *t) { place(s, t); }

// --- The macro table --------------------------------------------------------------

void init_macros() {
  if (!names_made) {
    names_made = true;
    n_line = intern("__LINE__");
    n_file = intern("__FILE__");
    n_date = intern("__DATE__");
    n_time = intern("__TIME__");
    n_rcrs = intern("__RCRS__");
    n_defined = intern("defined");
    n_va_args = intern("__VA_ARGS__");
    n_empty = intern("");
    n_one = intern("1");
  } else {
    for (macro_rec *&chain : mtable) macro_bucket_release(chain);
  }
  for (macro_rec *&chain : mtable) chain = nullptr;
  tok_list_free(xpushed);
  xpushed = nullptr;
  rcrs_limit = 1;

  time_t now = time(nullptr);
  struct tm tm;
  char date[64] = "", clock[64] = "";
  if (localtime_r(&now, &tm)) {
    strftime(date, sizeof date, "%b %e %Y", &tm);
    strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  }
  enter_macro(new_macro_rec(n_line, -3, 0, nullptr, nullptr));
  enter_macro(new_macro_rec(n_file, -3, 0, nullptr, nullptr));
  enter_macro(new_macro_rec(n_date, -2, 0, nullptr, one_token(PpStr, intern(date), n_empty, 0)));
  enter_macro(new_macro_rec(n_time, -2, 0, nullptr, one_token(PpStr, intern(clock), n_empty, 0)));
  enter_macro(new_macro_rec(n_rcrs, -1, 0, nullptr, one_token(PpNumber, n_one, n_empty, 0)));
}

macro_rec *macro_lookup(const pp_token *t) {
  if (t == nullptr || t->kind != PpIdent) return nullptr;
  macro_rec *m = *find_link(t->text);
  if (m == nullptr || m->nparams != -3) return m;
  tok_cell *body;
  if (m->name == n_line) {
    body = one_token(PpNumber, intern(std::to_string(t->line)), t->fname, t->line);
  } else {
    // The raw name as a literal: its quotes and backslashes escaped.
    std::string text;
    quote_text("", t->fname ? t->fname : "", "", text);
    body = one_token(PpStr, intern(text), t->fname, t->line);
  }
  // An active expansion may still be reading the old body; it stays then.
  if (m->active == 0) tok_list_free(m->body);
  m->body = body;
  return m;
}

void macro_define(pp_token *name, int nparams, int begdef, param_name *params, tok_cell *body,
                  bool variadic) {
  if (name->text == n_defined) fatal_tok(name, "'defined' may not be the subject of #define");
  macro_rec **link = find_link(name->text);
  if (name->text == n_rcrs) {
    if (nparams >= 0) fatal_tok(name, "__RSCS__ may have no arguments");
    if (body == nullptr || body->next != nullptr || body->tok->kind != PpNumber ||
        !all_digits(body->tok->text) || digits_value(body->tok->text) < 0)
      fatal_tok(name, "__RCRS__ must be a decimal integer");
    rcrs_limit = static_cast<int>(digits_value(body->tok->text));
    if (macro_rec *old = *link) {
      *link = old->next;
      macro_release(old);
      link = find_link(name->text);
    }
  }
  if (macro_rec *m = *link) {
    if (!same_definition(m, nparams, variadic, params, body))
      fatal_tok2(name, "invalid redefinition of macro ", name->text);
    param_list_free(params);
    tok_list_free(body);
    return;
  }
  mark_params(body, params);
  *link = new_macro_rec(name->text, nparams, begdef, params, body);
  (*link)->variadic = variadic;
}

void macro_undef(pp_token *name) {
  if (name->text == n_defined) fatal_tok(name, "'defined' may not be the subject of #undef");
  if (name->text == n_rcrs) rcrs_limit = -1;
  macro_rec **link = find_link(name->text);
  macro_rec *m = *link;
  if (m == nullptr) return;
  if (m->nparams == -2 || m->nparams == -3)
    fatal_tok2(name, name->text, " may not be the subject of #undef");
  *link = m->next;
  m->next = nullptr;
  macro_release(m);
}

// --- Expansion of an identifier --------------------------------------------------

namespace {

pp_token *raw_next() { return raw_token(); }

void drop_trailing_white(tok_cell **list) {
  tok_cell **keep = list;  // the link after the last token that is not white space
  for (tok_cell **p = list; *p; p = &(*p)->next)
    if (!is_white((*p)->tok->kind)) keep = &(*p)->next;
  tok_list_free(*keep);
  *keep = nullptr;
}

// Reads the arguments of a call whose "(" has been read; one list per
// parameter, as written.
tok_cell **collect_args(const macro_rec *m, const pp_token *name, bool *va_omitted) {
  *va_omitted = false;
  int n = m->nparams;
  tok_cell **raw = static_cast<tok_cell **>(
      support::alloc(static_cast<unsigned>(n > 0 ? n : 1) * sizeof(tok_cell *)));
  int i = 0, depth = 0;
  bool at_start = true;
  tok_cell **tail = &raw[0];
  for (;;) {
    pp_token *t = raw_token();
    if (t == nullptr) fatal_tok2(name, "unexpected end-of-file in call to macro ", name->text);
    if (at_start && is_white(t->kind)) {
      tok_free(t);
      continue;
    }
    at_start = false;
    // The variadic parameter's argument runs over the commas to the ")".
    bool rest = m->variadic && i + 1 == n && t->kind == ',';
    if (depth == 0 && !rest && (t->kind == ',' || t->kind == ')')) {
      if (n == 0) {
        if (t->kind != ')') fatal_tok2(t, "too many arguments for macro call to ", name->text);
        tok_free(t);
        return raw;
      }
      drop_trailing_white(&raw[i]);
      if (t->kind == ')') {
        // The variadic arguments may be left out altogether: f(a) for f(a, ...).
        if (i + 1 < n - (m->variadic ? 1 : 0))
          fatal_tok2(t, "too few arguments for macro call to ", name->text);
        *va_omitted = m->variadic && (i + 1 < n || (n == 1 && raw[0] == nullptr));
        tok_free(t);
        return raw;
      }
      if (i + 1 == n) fatal_tok2(t, "too many arguments for macro call to ", name->text);
      tok_free(t);
      tail = &raw[++i];
      at_start = true;
      continue;
    }
    if (n == 0) fatal_tok2(t, "too many arguments for macro call to ", name->text);
    if (t->kind == '(')
      depth++;
    else if (t->kind == ')')
      depth--;
    t->flags &= ~TokExact;
    *tail = new_tok_cell(t);
    tail = &(*tail)->next;
  }
}

// Expands an argument on a fresh stack of its own. An argument that is not
// needed as written is consumed (*raw is emptied), else it is read as copies:
// so nested calls f(f(f(...))) keep each token once, not once per level.
tok_cell *expand_arg(tok_cell **raw, bool keep, const macro_rec *m, const pp_token *name) {
  if (pp_nesting >= PpMaxNesting) fatal_tok2(name, "macro expansion nested too deeply: ", m->name);
  pp_nesting++;
  pp_src *saved = src_top;
  tok_cell *saved_x = xpushed;
  xpushed = nullptr;
  src_top = nullptr;
  push_bottom();
  pp_src *bottom = src_top;
  if (keep) {
    push_src(SrcList)->list = *raw;
  } else {
    push_src(SrcPaste)->list = *raw;
    *raw = nullptr;
  }
  tok_cell *head = nullptr, **tail = &head;
  while (pp_token *t = pp_expand()) {
    *tail = new_tok_cell(t);
    tail = &(*tail)->next;
  }
  while (src_top != bottom) close_src();
  tok_list_free(bottom->pushed);
  tok_list_free(bottom->conds);
  free(bottom);
  tok_list_free(xpushed);
  src_top = saved;
  xpushed = saved_x;
  pp_nesting--;
  return head;
}

void push_expansion(macro_rec *m, tok_cell **raw, tok_cell **exp, const pp_token *name,
                    bool va_omitted = false) {
  if (pp_nesting >= PpMaxNesting) fatal_tok2(name, "macro expansion nested too deeply: ", m->name);
  pp_nesting++;
  m->active++;
  m->refs++;
  expansion *ex = static_cast<expansion *>(support::alloc(sizeof(expansion)));
  ex->m = m;
  ex->raw = raw;
  ex->exp = exp;
  ex->pos = m->body;
  ex->va_omitted = va_omitted;
  pp_src *s = push_src(SrcExpansion);
  s->ex = ex;
  if (!m->begdef && (name->flags & TokExact)) give_position(s, name->fname, name->line);
}

// t itself when it is not expanded; else null after pushing its expansion.
pp_token *expand_ident(pp_token *t) {
  if (t->flags & TokNoExpand) return t;
  macro_rec *m = macro_lookup(t);
  if (m == nullptr) return t;
  if (rcrs_limit >= 0 && m->active >= rcrs_limit) {
    t->flags |= TokNoExpand;
    return t;
  }
  tok_cell **raw = nullptr, **exp = nullptr;
  if (m->nparams >= 0) {
    pp_token *ws = nullptr, *next = nullptr;
    skip_white(&ws, &next, raw_next);
    if (next == nullptr || next->kind != '(') {
      push_back_tok(next);
      push_back_tok(ws);
      return t;
    }
    tok_free(ws);
    tok_free(next);
    m->refs++;  // held while the arguments are read and expanded
    bool va_omitted;
    raw = collect_args(m, t, &va_omitted);
    int n = m->nparams > 0 ? m->nparams : 1;
    exp = static_cast<tok_cell **>(support::alloc(static_cast<unsigned>(n) * sizeof(tok_cell *)));
    param_name *p = m->params;
    for (int i = 0; i < m->nparams; i++, p = p->next)
      exp[i] = expand_arg(&raw[i], p->raw_use, m, t);
    push_expansion(m, raw, exp, t, va_omitted);
    macro_release(m);
  } else {
    push_expansion(m, nullptr, nullptr, t);
  }
  tok_free(t);
  return nullptr;
}

// --- Directives -------------------------------------------------------------------

// Drops the tokens up to and including the end of the directive line.
void drop_line(pp_src *stop = nullptr, bool skipping = false) {
  for (;;) {
    pp_token *t = raw_token(stop, skipping);
    if (t == nullptr) return;
    bool end = t->kind == PpDirEnd;
    tok_free(t);
    if (end) return;
  }
}

// The rest of the directive line spelt: white space as one blank.
std::string line_text() {
  std::string s;
  for (;;) {
    pp_token *t = raw_token();
    if (t == nullptr || t->kind == PpDirEnd) {
      tok_free(t);
      return s;
    }
    if (is_white(t->kind))
      s += ' ';
    else
      tok_spelling(t, s);
    tok_free(t);
  }
}

void push_cond(pp_src *s, pp_token *dir) { s->conds = new_tok_cell(dir, s->conds); }

// Skips to the #endif that closes the group of dir. With take_else, an #else
// or a true #elif at the same depth opens its group instead.
void skip_group(pp_token *dir, pp_src *home, bool take_else) {
  int depth = 0;
  for (;;) {
    pp_token *x = raw_token(home, true);
    if (x == nullptr) fatal_tok2(dir, "no matching #endif for #", dir->text);
    switch (x->kind) {
      case PpIf:
      case PpIfdef:
      case PpIfndef: depth++; break;
      case PpEndif:
        if (depth == 0) {
          tok_free(x);
          drop_line(home, true);
          return;
        }
        depth--;
        break;
      case PpElse:
        if (depth == 0 && take_else) {
          drop_line(home, true);
          push_cond(home, x);
          return;
        }
        break;
      case PpElif:
        if (depth == 0 && take_else && pp_if_value(x)) {
          push_cond(home, x);
          return;
        }
        break;
      default: break;
    }
    tok_free(x);
  }
}

// After #if, #ifdef or #ifndef: reads the group when cond holds, else skips
// to its #else, true #elif or #endif.
void group_rule(pp_token *dir, bool cond) {
  pp_src *home = src_top;
  if (cond) {
    push_cond(home, dir);
    return;
  }
  skip_group(dir, home, true);
  tok_free(dir);
}

void do_ifdef(pp_token *dir) {
  pp_token *n = nullptr, *e = nullptr;
  skip_white_raw(&n);
  if (n == nullptr || n->kind != PpIdent)
    fatal_tok2(n ? n : dir, "identifier must follow #", dir->text);
  skip_white_raw(&e);
  if (e == nullptr || e->kind != PpDirEnd)
    fatal_tok2(e ? e : dir, "expecting end of line following argument to #", dir->text);
  bool defined = macro_lookup(n) != nullptr;
  tok_free(n);
  tok_free(e);
  group_rule(dir, dir->kind == PpIfdef ? defined : !defined);
}

// #else, #elif or #endif met in a group being read.
void do_else_endif(pp_token *dir) {
  pp_src *s = src_top;
  if (s->conds == nullptr) fatal_tok2(dir, "invalid context for #", dir->text);
  tok_cell *c = s->conds;
  s->conds = c->next;
  tok_free(c->tok);
  free(c);
  if (dir->kind == PpEndif)
    drop_line();
  else
    skip_group(dir, s, false);
  tok_free(dir);
}

void do_include_directive(pp_token *dir) {
  pp_token *n = nullptr;
  skip_white_exp(&n);
  std::string name;
  bool angled = true;
  if (n && n->kind == PpStr) {
    name = n->text;
    angled = false;
  } else if (n && n->kind == PpHdrName) {
    name = n->text;
  } else {
    if (n == nullptr || n->text[0] != '<' || is_white(n->kind))
      fatal_tok(n ? n : dir, "invalid include file syntax");
    std::string first;
    tok_spelling(n, first);
    size_t gt = first.find('>');
    if (gt != std::string::npos) {
      if (gt != first.size() - 1) fatal_tok(n, "invalid include file syntax");
      name = first.substr(1, gt - 1);
    } else {
      name = first.substr(1);
      for (;;) {
        pp_token *x = pp_lookahead_token();
        if (x == nullptr || x->kind == PpDirEnd)
          fatal_tok(x ? x : dir, "invalid include file syntax");
        if (is_white(x->kind)) {
          name += ' ';
          tok_free(x);
          continue;
        }
        std::string sp;
        tok_spelling(x, sp);
        gt = sp.find('>');
        if (gt != std::string::npos) {
          if (gt != sp.size() - 1) fatal_tok(x, "invalid include file syntax");
          name += sp.substr(0, gt);
          tok_free(x);
          break;
        }
        name += sp;
        tok_free(x);
      }
    }
  }
  tok_free(n);
  pp_token *e = nullptr;
  skip_white_exp(&e);
  if (e == nullptr || e->kind != PpDirEnd) fatal_tok(e ? e : dir, "invalid include file syntax");
  tok_free(e);
  do_include(dir, name.c_str(), angled);
  tok_free(dir);
}

// The body of a #begdef: every token up to the matching #enddef.
tok_cell *begdef_body(const pp_token *dir) {
  pp_src *home = src_top;
  tok_cell *head = nullptr, **tail = &head;
  int depth = 0;
  for (;;) {
    pp_token *x = raw_token(home, true);
    if (x == nullptr) fatal_tok(dir, "unexpected end-of-file in #begdef");
    if (x->kind == PpBegdef) {
      depth++;
    } else if (x->kind == PpEnddef) {
      if (depth == 0) {
        pp_token *e = raw_token(home, true);
        while (e && e->kind == PpWhite) {
          tok_free(e);
          e = raw_token(home, true);
        }
        if (e == nullptr || e->kind != PpDirEnd)
          fatal_tok(e ? e : x, "expecting new-line at end of #enddef");
        tok_free(e);
        tok_free(x);
        return head;
      }
      depth--;
    }
    *tail = new_tok_cell(x);
    tail = &(*tail)->next;
  }
}

void do_define(pp_token *dir, bool begdef) {
  pp_token *name = nullptr;
  skip_white_raw(&name);
  if (name == nullptr || name->kind != PpIdent)
    fatal_tok2(name ? name : dir, "syntax error in #", dir->text);
  param_name *params = nullptr, **ptail = &params;
  int nparams = -1;
  bool variadic = false;
  pp_token *x = raw_token();
  if (x && x->kind == '(') {
    nparams = 0;
    pp_token *p = nullptr;
    skip_white_raw(&p);
    if (p == nullptr || p->kind != ')') {
      for (;;) {
        // "..." stands for a last parameter named __VA_ARGS__; a name
        // directly followed by "..." is a last parameter of that name.
        bool dots = p && p->kind == PpEllipsis;
        if (!dots && (p == nullptr || p->kind != PpIdent))
          fatal_tok(p ? p : dir, "a parameter to a macro must be an identifier");
        *ptail = new_param_name(dots ? n_va_args : p->text);
        ptail = &(*ptail)->next;
        nparams++;
        skip_white_raw(&p);
        if (!dots && p && p->kind == PpEllipsis) {
          dots = true;
          skip_white_raw(&p);
        }
        if (dots) {
          variadic = true;
          if (p && p->kind == ')') break;
          fatal_tok2(p ? p : dir, "syntax error in #", dir->text);
        }
        if (p && p->kind == ',') {
          skip_white_raw(&p);
          continue;
        }
        if (p && p->kind == ')') break;
        fatal_tok2(p ? p : dir, "syntax error in #", dir->text);
      }
    }
    tok_free(p);
    tok_free(x);
    x = raw_token();
  }
  while (x && x->kind == PpWhite) {
    tok_free(x);
    x = raw_token();
  }
  tok_cell *body = nullptr, **tail = &body;
  if (begdef) {
    if (x == nullptr || x->kind != PpDirEnd)
      fatal_tok(x ? x : dir, "expecting new-line at end of #begdef");
    tok_free(x);
    body = begdef_body(dir);
  } else {
    while (x && x->kind != PpDirEnd) {
      x->flags &= ~TokExact;
      *tail = new_tok_cell(x);
      tail = &(*tail)->next;
      x = raw_token();
    }
    tok_free(x);
  }
  macro_define(name, nparams, begdef ? 1 : 0, params, body, variadic);
  tok_free(name);
  tok_free(dir);
}

void do_undef(pp_token *dir) {
  pp_token *n = nullptr, *e = nullptr;
  skip_white_raw(&n);
  if (n == nullptr || n->kind != PpIdent)
    fatal_tok(n ? n : dir, "#undef requires an identifier argument");
  macro_undef(n);
  skip_white_raw(&e);
  if (e == nullptr || e->kind != PpDirEnd) fatal_tok(e ? e : dir, "syntax error for #undef");
  tok_free(n);
  tok_free(e);
  tok_free(dir);
}

[[noreturn]] void do_error(pp_token *dir) {
  pp_token *t = raw_token();
  while (t && t->kind == PpWhite) {
    tok_free(t);
    t = raw_token();
  }
  std::string msg;
  if (t && t->kind != PpDirEnd) {
    push_back_tok(t);
    msg = line_text();
  } else {
    tok_free(t);
  }
  fatal_tok(dir, msg.c_str());
}

// #passthru, #host, #rawc: the whole line as one token.
pp_token *do_passthru(pp_token *dir) {
  std::string s = "#";
  s += dir->text;
  s += line_text();
  dir->text = intern(s);
  return dir;
}

// Runs a directive; answers a token only for the pass-through lines.
pp_token *directive(pp_token *t) {
  switch (t->kind) {
    case PpIf: {
      bool v = pp_if_value(t) != 0;
      group_rule(t, v);
      return nullptr;
    }
    case PpIfdef:
    case PpIfndef: do_ifdef(t); return nullptr;
    case PpElse:
    case PpElif:
    case PpEndif: do_else_endif(t); return nullptr;
    case PpInclude: do_include_directive(t); return nullptr;
    case PpDefine: do_define(t, false); return nullptr;
    case PpBegdef: do_define(t, true); return nullptr;
    case PpUndef: do_undef(t); return nullptr;
    case PpError: do_error(t);
    case PpEnddef: fatal_tok(t, "invalid context for #enddef");
    case PpPassthru: return do_passthru(t);
    case PpPragma:
    case PpNull:
      drop_line();
      tok_free(t);
      return nullptr;
    default:  // #line out of a #begdef body
      tok_free(t);
      return nullptr;
  }
}

// Completes an escape at the end of a literal's text that the text joined
// after it could extend: a hexadecimal escape becomes three octal digits, a
// short octal escape is padded to three.
void complete_escape(std::string &s, char next) {
  auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  size_t n = s.size(), i = 0;
  while (i < n) {
    if (s[i] != '\\' || i + 1 >= n) {
      i++;
      continue;
    }
    size_t start = i;
    if (s[i + 1] == 'x') {
      size_t j = i + 2;
      while (j < n && is_hex(s[j])) j++;
      if (j == n && j > i + 2 && is_hex(next)) {
        unsigned v = 0;
        for (size_t k = i + 2; k < j; k++)
          v = (v << 4) |
              static_cast<unsigned>(isdigit(static_cast<unsigned char>(s[k]))
                                        ? s[k] - '0'
                                        : (tolower(static_cast<unsigned char>(s[k])) - 'a' + 10));
        v &= 0xff;
        char oct[5];
        snprintf(oct, sizeof oct, "\\%03o", v);
        s.replace(start, j - start, oct);
        return;
      }
      i = j;
    } else if (is_oct(s[i + 1])) {
      size_t j = i + 1;
      while (j < n && j < i + 4 && is_oct(s[j])) j++;
      if (j == n && j - (i + 1) < 3 && is_oct(next)) {
        s.insert(i + 1, std::string(3 - (j - (i + 1)), '0'));
        return;
      }
      i = j;
    } else {
      i += 2;
    }
  }
}

}  // namespace

pp_token *pp_expand() {
  for (;;) {
    pp_token *t = raw_token();
    if (t == nullptr) return nullptr;
    if (t->kind == PpIdent) {
      if (pp_token *r = expand_ident(t)) return r;
      continue;
    }
    if ((t->kind >= PpIf && t->kind <= PpPragma) ||
        (t->kind >= PpBegdef && t->kind <= PpPassthru)) {
      if (pp_token *r = directive(t)) return r;
      continue;
    }
    return t;
  }
}

pp_token *pp_lookahead_token() {
  if (xpushed) {
    tok_cell *c = xpushed;
    xpushed = c->next;
    pp_token *t = c->tok;
    free(c);
    return t;
  }
  return pp_expand();
}

pp_token *next_pp_token() {
  pp_token *t = pp_lookahead_token();
  if (t == nullptr || (t->kind != PpStr && t->kind != PpLStr)) return t;
  pp_token *ws = nullptr, *n = nullptr;
  std::string joined;
  bool any = false;
  for (;;) {
    skip_white(&ws, &n, pp_lookahead_token);
    if (n == nullptr || (n->kind != PpStr && n->kind != PpLStr)) break;
    if (!any) joined = t->text;
    any = true;
    if (n->text[0] != '\0') complete_escape(joined, n->text[0]);
    joined += n->text;
    tok_free(n);
    n = nullptr;
  }
  if (n) xpushed = new_tok_cell(n, xpushed);
  if (ws) xpushed = new_tok_cell(ws, xpushed);
  if (any) t->text = intern(joined);
  return t;
}

}  // namespace rtgen
