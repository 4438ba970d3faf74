// The lexer: characters from the preprocessor become tokens with their tree
// leaves; a semicolon is inserted at a line end between an expression that
// can end there and one that can begin on the next line.
#include "translator/tlex.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "support/ipp.h"

namespace translator {

toktab_entry toktab[] = {
#define TOKCLASS(name, number, text, flags) {text, number, flags},
#define OPERATOR(name, number, text, flags, arity)
#include "translator/ttoken.def"
#undef TOKCLASS
#undef OPERATOR
    {"end-of-file", 0, 0},
};

toktab_entry optab[] = {
#define TOKCLASS(name, number, text, flags)
#define OPERATOR(name, number, text, flags, arity) {text, number, flags},
#define SPELLING(text, name, flags) {text, name, flags},
#include "translator/ttoken.def"
#undef TOKCLASS
#undef OPERATOR
    {nullptr, 0, 0},
};

toktab_entry *restab[26];

namespace {

// toktab: the token classes, then the reserved words from this index on.
constexpr int first_reserved = 6;
constexpr int ident_entry = 0, int_entry = 1, real_entry = 2, string_entry = 3, cset_entry = 4,
              eof_entry = 5;

const int restab_made = [] {
  for (toktab_entry *e = &toktab[first_reserved]; e->t_type != 0; ++e) {
    int i = e->t_word[0] - 'a';
    if (!restab[i]) restab[i] = e;
  }
  return 1;
}();

struct esc_table {
  unsigned char v[256];
  constexpr esc_table() : v() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<unsigned char>(i);
    const char *from = "bdeflnrtv";
    const unsigned char to[] = {8, 127, 27, 12, 10, 10, 13, 9, 11};
    for (int i = 0; from[i]; ++i) {
      v[static_cast<unsigned char>(from[i])] = to[i];
      v[static_cast<unsigned char>(from[i] - 'a' + 'A')] = to[i];
    }
    v['8'] = 8;  // the octal digits never get here
    v['9'] = 9;
  }
};
constexpr esc_table esc_values;

}  // namespace

const unsigned char (&esctab)[256] = esc_values.v;

int peekc = 0;
int in_line = 1;
int incol = 0;
int cc = '\n';
node tok_loc;
node semi_loc;
int lastend = 0;
toktab_entry *lasttok = nullptr;
node *lastval = nullptr;
int eofflag = 0;
char *yytext = nullptr;
char *savedyytext = nullptr;
int yytextsize = 0;
int yylineno = 0;
char *yyfilename = nullptr;
node *yylval = nullptr;
support::str_buf lex_sbuf;

const leaf_seam tarkt_leaves = {int_leaf, c_str_leaf, i_str_leaf, N_Id, N_Int, N_Real,
                                N_Str,    N_Cset,     N_Res,      N_Op, false};
const leaf_seam *lex_leaves = &tarkt_leaves;

namespace {

// The location of the token held back behind an inserted semicolon.
node last_loc;

// The row of ";" in optab.
const int semicolon_row = [] {
  int i = 0;
  while (optab[i].t_word && optab[i].t_type != SEMICOL) ++i;
  return i;
}();

// The leaf of the operator in row i of optab, at the current token.
node *op_leaf(int i) {
  return lex_leaves->int_leaf(lex_leaves->k_op, &tok_loc, lex_leaves->op_row ? i : optab[i].t_type);
}

// yytext holds the ";" of an inserted semicolon (the text of the token held
// back behind it is in savedyytext).
bool semi_in_yytext = false;

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_idchar(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_octal(int c) { return c >= '0' && c <= '7'; }
bool is_space(int c) { return c >= 0 && std::isspace(c); }
bool is_blank(int c) { return is_space(c) && c != '\n'; }

// Value of a digit or letter in a radix literal (letters 10-35), else -1.
int digit_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

int hex_value(int c) {
  int v = digit_value(c);
  return v >= 0 && v < 16 ? v : -1;
}

// Copies len bytes and a NUL into yytext.
void set_yytext(const char *s, int len) {
  yytext_expand(len + 1);
  std::memcpy(yytext, s, static_cast<size_t>(len));
  yytext[len] = '\0';
  semi_in_yytext = false;
}

// Interns the text collected in lex_sbuf and copies it to yytext; *len gets
// its length in bytes (NUL bytes included).
char *install_text(int *len) {
  *len = static_cast<int>(lex_sbuf.endimage - lex_sbuf.strtimage);
  char *s = support::str_install(&lex_sbuf);
  set_yytext(s, *len);
  return s;
}

void drop_text() { lex_sbuf.endimage = lex_sbuf.strtimage; }

// Reads to the end of the line; answers the newline (or end of input).
int skip_line(int c) {
  while (c != '\n' && c != EOF) c = nextchar();
  return c;
}

// After a newline a "#" was read in the first column: a line marker
// "#line n "file"" or a comment. Answers the character that ends the line.
int line_marker() {
  static const char word[] = "line";
  int c = 0;
  for (int i = 0; word[i]; ++i) {
    c = nextchar();
    if (c != word[i]) return skip_line(c);
  }
  c = nextchar();
  while (c == ' ' || c == '\t') c = nextchar();
  if (!is_digit(c)) {
    tfatal("no line number in #line directive", "");
    return skip_line(c);
  }
  int n = 0;
  for (; is_digit(c); c = nextchar())
    n = n > (INT_MAX - (c - '0')) / 10 ? INT_MAX : n * 10 + (c - '0');
  in_line = n;
  while (c == ' ' || c == '\t') c = nextchar();
  if (c == '"') {
    for (c = nextchar(); c != '"' && c != '\n' && c != EOF; c = nextchar()) AppChar(&lex_sbuf, c);
    if (c != '"') {
      drop_text();
      tfatal("'\"' missing from file name in #line directive", "");
      return skip_line(c);
    }
    tok_loc.file = support::str_install(&lex_sbuf);
    c = nextchar();
  } else if (c != '\n' && c != EOF) {
    tfatal("'\"' missing from file name in #line directive", "");
  }
  return skip_line(c);
}

// Identifier or reserved word; c is its first character.
toktab_entry *lex_word(int c, node **val) {
  do {
    AppChar(&lex_sbuf, c);
    c = nextchar();
  } while (is_idchar(c));
  cc = c;
  const char *text = lex_sbuf.strtimage;
  size_t len = static_cast<size_t>(lex_sbuf.endimage - lex_sbuf.strtimage);
  if (text[0] >= 'a' && text[0] <= 'z') {
    for (toktab_entry *e = restab[text[0] - 'a']; e && e->t_word[0] == text[0]; ++e) {
      if (std::strlen(e->t_word) == len && std::memcmp(e->t_word, text, len) == 0) {
        set_yytext(e->t_word, static_cast<int>(len));
        drop_text();
        *val = lex_leaves->int_leaf(lex_leaves->k_res, &tok_loc, e->t_type);
        return e;
      }
    }
  }
  int n;
  char *s = install_text(&n);
  *val = lex_leaves->c_str_leaf(lex_leaves->k_id, &tok_loc, s);
  return &toktab[ident_entry];
}

// Replaces the decimal text collected in lex_sbuf by its product with
// 1024 to the power k, without leading zeros.
void multiply_text(int k) {
  std::vector<int> digits;  // least significant first
  for (char *p = lex_sbuf.endimage; p > lex_sbuf.strtimage;) digits.push_back(*--p - '0');
  for (int round = 0; round < k; ++round) {
    int carry = 0;
    for (int &d : digits) {
      int v = d * 1024 + carry;
      d = v % 10;
      carry = v / 10;
    }
    for (; carry; carry /= 10) digits.push_back(carry % 10);
  }
  while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
  drop_text();
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) AppChar(&lex_sbuf, '0' + *it);
}

int suffix_power(int c) {
  switch (c) {
    case 'k':
    case 'K': return 1;
    case 'm':
    case 'M': return 2;
    case 'g':
    case 'G': return 3;
    case 't':
    case 'T': return 4;
    case 'p':
    case 'P': return 5;
    default: return 0;
  }
}

// Fraction digits and exponent of a real literal; c is the character after
// the "." (or the "e"). Answers the character after the literal.
int lex_fraction(int c) {
  while (is_digit(c)) {
    AppChar(&lex_sbuf, c);
    c = nextchar();
  }
  if (c != 'e' && c != 'E') return c;
  AppChar(&lex_sbuf, c);
  c = nextchar();
  if (c == '+' || c == '-') {
    AppChar(&lex_sbuf, c);
    c = nextchar();
  }
  if (!is_digit(c)) {
    tfatal("invalid real literal", nullptr);
    return c;
  }
  while (is_digit(c)) {
    AppChar(&lex_sbuf, c);
    c = nextchar();
  }
  return c;
}

// The digits of a radix literal after the "r"; c is the first of them.
int lex_radix_digits(int c, int radix) {
  int v = digit_value(c);
  if (v < 0 || v >= radix) {
    tfatal("invalid integer literal", nullptr);
    return c;
  }
  for (;;) {
    AppChar(&lex_sbuf, c);
    c = nextchar();
    v = digit_value(c);
    if (v < 0) return c;
    if (v >= radix) {
      tfatal("invalid digit in integer literal", nullptr);
      radix = 35;
    }
  }
}

// Integer or real literal; c is its first character (a digit, or "." when
// frac is set: a "." followed by a digit, which is in c2).
toktab_entry *lex_number(int c, node **val) {
  bool real = false;
  int radix = 0;  // saturates: a radix that does not fit is simply too big
  while (is_digit(c)) {
    AppChar(&lex_sbuf, c);
    radix = radix > (INT_MAX - (c - '0')) / 10 ? INT_MAX : radix * 10 + (c - '0');
    c = nextchar();
  }
  if (c == '.') {
    real = true;
    AppChar(&lex_sbuf, c);
    c = lex_fraction(nextchar());
  } else if (c == 'e' || c == 'E') {
    real = true;
    // lex_fraction starts at the exponent letter when no digit precedes it
    c = lex_fraction(c);
  } else if (c == 'r' || c == 'R') {
    AppChar(&lex_sbuf, c);
    if (radix < 2 || radix > 36) tfatal("invalid radix for integer literal", nullptr);
    c = lex_radix_digits(nextchar(), radix);
  } else if (int k = suffix_power(c)) {
    int after = nextchar();
    if (is_idchar(after)) {
      peekc = after;  // the letter begins the next token
    } else {
      multiply_text(k);
      c = after;
    }
  }
  cc = c;
  int n;
  char *s = install_text(&n);
  *val = lex_leaves->c_str_leaf(real ? lex_leaves->k_real : lex_leaves->k_int, &tok_loc, s);
  return &toktab[real ? real_entry : int_entry];
}

// String or cset literal; q is its quote.
toktab_entry *lex_quoted(int q, node **val) {
  int c = nextchar();
  for (;;) {
    if (c == q) {
      cc = ' ';
      break;
    }
    if (c == '\n' || c == EOF) {
      tfatal("unclosed quote", nullptr);
      cc = c;
      break;
    }
    if (c == '\\') {
      c = nextchar();
      if (c == EOF) continue;
      if (is_octal(c)) {
        int v = c - '0';
        c = nextchar();
        for (int i = 1; i < 3 && is_octal(c); ++i, c = nextchar()) v = v * 8 + (c - '0');
        AppChar(&lex_sbuf, v & 0xff);
      } else if (c == 'x') {
        int v = 0;
        c = nextchar();
        for (int i = 0; i < 2 && hex_value(c) >= 0; ++i, c = nextchar()) v = v * 16 + hex_value(c);
        AppChar(&lex_sbuf, v);
      } else if (c == '^') {
        c = nextchar();
        if (c == EOF) continue;
        AppChar(&lex_sbuf, c & 31);
        c = nextchar();
      } else {
        AppChar(&lex_sbuf, esctab[c]);
        c = nextchar();
      }
      continue;
    }
    if (c == '_') {
      std::string blanks;
      c = nextchar();
      while (is_blank(c)) {
        blanks += static_cast<char>(c);
        c = nextchar();
      }
      if (c == '\n') {  // continued on the next line, after its leading blanks
        do c = nextchar();
        while (is_space(c));
        continue;
      }
      AppChar(&lex_sbuf, '_');
      for (char b : blanks) AppChar(&lex_sbuf, b);
      continue;
    }
    AppChar(&lex_sbuf, c);
    c = nextchar();
  }
  int n;
  char *s = install_text(&n);
  *val = lex_leaves->i_str_leaf(q == '"' ? lex_leaves->k_str : lex_leaves->k_cset, &tok_loc, s, n);
  return &toktab[q == '"' ? string_entry : cset_entry];
}

// Answers the token after its leaf was made (the last step of yylex).
int finish(toktab_entry *t, node *val) {
  lasttok = nullptr;
  lastend = t->t_flags & Ender;
  yyfilename = tok_loc.file;
  if (semi_in_yytext && t->t_type != SEMICOL) {
    std::strcpy(yytext, savedyytext);
    semi_in_yytext = false;
  }
  yylineno = tok_loc.line;
  yylval = val;
  return t->t_type;
}

}  // namespace

void lex_reset(const char *filename) {
  in_line = 1;
  incol = 0;
  peekc = 0;
  cc = '\n';
  eofflag = 0;
  lastend = 0;
  lasttok = nullptr;
  lastval = nullptr;
  semi_in_yytext = false;
  lex_set_file(filename);
  tok_loc.line = 0;
  tok_loc.column = 0;
}

void lex_set_file(const char *filename) {
  tok_loc.file = nullptr;
  if (filename) {
    for (const char *p = filename; *p; ++p) AppChar(&lex_sbuf, *p);
    tok_loc.file = support::str_install(&lex_sbuf);
  }
  in_line = 1;
}

int nextchar() {
  if (peekc != 0) {
    int c = peekc;
    peekc = 0;
    return c;
  }
  int c = support::ppch();
  switch (c) {
    case '\b':
      if (incol) --incol;
      break;
    case '\t':
      if (incol < INT_MAX - 8) incol = (incol | 7) + 1;
      break;
    case '\n':
      if (in_line < INT_MAX) ++in_line;
      incol = 0;
      break;
    case EOF:
      if (incol) {  // a missing final newline is supplied
        incol = 0;
        if (in_line < INT_MAX) ++in_line;
        peekc = EOF;
        return '\n';
      }
      break;
    default:
      if (incol < INT_MAX) ++incol;
      break;
  }
  return c;
}

int getopr(int c, int *lookahead) {
  char text[8];  // the longest operator has 6 characters
  size_t n = 0;
  auto extends = [&](size_t len) {  // text[0..len) begins some operator
    for (toktab_entry *e = optab; e->t_word; ++e)
      if (std::strlen(e->t_word) >= len && std::strncmp(e->t_word, text, len) == 0) return true;
    return false;
  };
  auto exact = [&](size_t len) {
    for (toktab_entry *e = optab; e->t_word; ++e)
      if (std::strlen(e->t_word) == len && std::strncmp(e->t_word, text, len) == 0)
        return static_cast<int>(e - optab);
    return -1;
  };
  text[n++] = static_cast<char>(c);
  if (c < 0 || !extends(n)) {
    tfatal("invalid character", nullptr);
    *lookahead = ' ';
    return -1;
  }
  for (;;) {
    int found = exact(n);
    if (found >= 0) {
      text[n] = '\0';
      bool longer = false;
      for (toktab_entry *e = optab; e->t_word && !longer; ++e)
        longer = std::strlen(e->t_word) > n && std::strncmp(e->t_word, text, n) == 0;
      if (!longer) {
        *lookahead = ' ';
        return found;
      }
    }
    int next = nextchar();
    if (next > 0 && n < 7) {
      text[n] = static_cast<char>(next);
      if (extends(n + 1)) {
        ++n;
        continue;
      }
    }
    *lookahead = next;
    if (found >= 0) return found;
    tfatal("invalid character", nullptr);
    return -1;
  }
}

void yytext_expand(int n) {
  if (n <= yytextsize) return;
  long want = static_cast<long>(n) + n / 2 + 256;
  int size = want > INT_MAX ? INT_MAX : static_cast<int>(want);
  char *t = static_cast<char *>(std::realloc(yytext, static_cast<size_t>(size)));
  char *s = t ? static_cast<char *>(std::realloc(savedyytext, static_cast<size_t>(size))) : nullptr;
  if (!t || !s) {
    std::fprintf(stderr, "out of memory for yytext(%d)\n", size);
    support::remove_partial_files();
    std::exit(-1);
  }
  if (yytextsize == 0) t[0] = s[0] = '\0';  // made before the first token
  yytext = t;
  savedyytext = s;
  yytextsize = size;
}

char *yytext_install(support::str_buf *sb) {
  int len = static_cast<int>(sb->endimage - sb->strtimage);
  char *s = support::str_install(sb);
  set_yytext(s, len);
  return s;
}

int yylex() {
  if (!yytext) {  // 256 bytes each at first
    yytext = static_cast<char *>(std::malloc(256));
    savedyytext = static_cast<char *>(std::malloc(256));
    if (!yytext || !savedyytext) {
      std::fprintf(stderr, "out of memory for yytext(%d)\n", 256);
      support::remove_partial_files();
      std::exit(-1);
    }
    yytextsize = 256;
    yytext[0] = savedyytext[0] = '\0';
  }
  if (lasttok) {  // the token held back behind an inserted semicolon
    tok_loc.file = last_loc.file;
    tok_loc.line = last_loc.line;
    tok_loc.column = last_loc.column;
    return finish(lasttok, lastval);
  }
  int newlines = 0;
  semi_loc.file = tok_loc.file;
  semi_loc.line = cc == '\n' ? in_line - 1 : in_line;
  semi_loc.column = incol;
  int c = cc;
  toktab_entry *t = nullptr;
  node *val = nullptr;
  while (!t) {
    for (;;) {  // blanks, comments, newlines and line markers
      if (c == '\n') {
        ++newlines;
        c = nextchar();
        if (c == '#') c = line_marker();
      } else if (c == '#') {
        c = skip_line(c);
      } else if (is_space(c)) {
        c = nextchar();
      } else {
        break;
      }
    }
    tok_loc.line = in_line;
    tok_loc.column = incol;
    if (c == EOF) {
      // The end of the input stands on the last line (the final newline,
      // supplied when missing, has already counted the line after it).
      if (in_line > 1) tok_loc.line = in_line - 1;
      yylval = nullptr;
      if (eofflag) {
        eofflag = 0;
        cc = '\n';
        return 0;
      }
      cc = EOF;
      eofflag = 1;
      return finish(&toktab[eof_entry], nullptr);
    }
    if (is_letter(c) || c == '_') {
      t = lex_word(c, &val);
    } else if (is_digit(c)) {
      t = lex_number(c, &val);
    } else if (c == '"' || c == '\'') {
      t = lex_quoted(c, &val);
    } else if (c == '.') {
      int after = nextchar();
      if (is_digit(after)) {
        AppChar(&lex_sbuf, '.');
        cc = lex_fraction(after);
        int n;
        char *s = install_text(&n);
        val = lex_leaves->c_str_leaf(lex_leaves->k_real, &tok_loc, s);
        t = &toktab[real_entry];
      } else {
        int i = getopr('.', &cc);
        cc = after;
        t = &optab[i];
        val = op_leaf(i);
      }
    } else {
      int i = getopr(c, &cc);
      if (i < 0) {
        c = cc;  // the offending characters are dropped
        continue;
      }
      t = &optab[i];
      val = op_leaf(i);
    }
  }
  if (newlines > 0 && lastend && (t->t_flags & Beginner)) {
    lasttok = t;
    lastval = val;
    last_loc = tok_loc;
    std::strcpy(savedyytext, yytext);
    tok_loc.file = semi_loc.file;
    tok_loc.line = semi_loc.line;
    tok_loc.column = semi_loc.column;
    yylval = op_leaf(semicolon_row);
    yyfilename = tok_loc.file;
    yylineno = tok_loc.line;
    std::strcpy(yytext, ";");
    semi_in_yytext = true;
    return SEMICOL;
  }
  return finish(t, val);
}

int next_token() { return yylex(); }

node *token_leaf() { return yylval; }

}  // namespace translator
