// rtgen's lexer and reserved words.
#include "rtgen/rlex.h"

#include <cctype>
#include <cstring>
#include <string>

#include "rtgen/cout.h"
#include "rtgen/pp.h"
#include "rtgen/rtdiag.h"
#include "rtgen/symtab.h"
#include "support/rttypes.h"

namespace rtgen {

// Turns the preprocessor's tokens into the codes the parser reads. rlex skips white space, then
// sorts each token in turn: identifiers get their code from the symbol table, numbers get one from
// their form and suffix, and pass-through lines go straight to the output. add_reserved must have
// filled the table first, or reserved words come back as plain identifiers. The parser changes
// lex_mode between calls, which alters how the following operator characters are read. One token
// of look-ahead is kept in held, shared by rlex, next_tok and rlex_reset.
pp_token *cur_tok = nullptr;
int lex_mode = 0;
const char *lex_file = nullptr;
int lex_line = 0;
const char *lex_text = nullptr;
char *str_result = nullptr;

namespace {

struct reserved_word {
  const char *text;
  int code;
};

// The codes must agree with tok_code in rlex.h and stay below the 372 entries of rg_termindex. Two
// spellings may share a code, as __thread and _Thread_local do.
const reserved_word reserved[] = {
    {"sizeof", 290},     {"typedef", 293},    {"extern", 294},
    {"static", 295},     {"auto", 296},       {"register", 297},
    {"tended", 298},     {"char", 299},       {"short", 300},
    {"int", 301},        {"long", 302},       {"signed", 303},
    {"unsigned", 304},   {"float", 305},      {"double", 306},
    {"const", 307},      {"volatile", 308},   {"void", 309},
    {"struct", 311},     {"union", 312},      {"enum", 313},
    {"case", 315},       {"default", 316},    {"if", 317},
    {"else", 318},       {"switch", 319},     {"while", 320},
    {"do", 321},         {"for", 322},        {"goto", 323},
    {"continue", 324},   {"break", 325},      {"return", 326},
    {"runerr", 327},     {"is", 328},         {"cnv", 329},
    {"def", 330},        {"exact", 331},      {"empty_type", 332},
    {"variable", 335},   {"any_value", 336},  {"named_var", 337},
    {"struct_var", 338}, {"C_integer", 339},  {"arith_case", 340},
    {"C_double", 341},   {"C_string", 342},   {"tmp_string", 343},
    {"tmp_cset", 344},   {"body", 345},       {"end", 346},
    {"function", 347},   {"keyword", 348},    {"operator", 349},
    {"underef", 350},    {"declare", 351},    {"suspend", 352},
    {"fail", 353},       {"inline", 354},     {"abstract", 355},
    {"store", 356},      {"type", 357},       {"new", 358},
    {"all_fields", 359}, {"then", 360},       {"type_case", 361},
    {"of", 362},         {"len_case", 363},   {"constant", 364},
    {"errorfail", 365},  {"__declspec", 366}, {"B_IProc", 367},
    {"offsetof", 369},   {"__thread", 370},   {"_Thread_local", 370},
};

// The characters that are tokens of their own, and begin operator symbols.
bool op_char(int c) {
  // The lower bound keeps out 0, for which strchr would find the string's terminator; the upper
  // one keeps out token codes, which strchr would cut to a char (299 would pass as '+', 43).
  return c > 0 && c < 256 && strchr("!%&()*+,-./:;<=>?@[\\]^{|}~", c) != nullptr;
}

// Null means nothing is held, and also results when the look-ahead met the end of input; next_tok
// then asks the preprocessor again.
pp_token *held = nullptr;  // a token read ahead

pp_token *next_tok() {
  if (pp_token *t = held) {
    held = nullptr;
    return t;
  }
  return next_pp_token();
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }

// Skips the digits and classes what is left: "0x1Fu" leaves "u" and is TkUInt, "1e5" is TkDouble,
// "2.5f" is TkFloat.
int number_class(pp_token *t) {
  const char *p = t->text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    while (isxdigit(static_cast<unsigned char>(*p))) p++;
    return int_kind(p, t);
  }
  // q tests for a floating form while p stays at the start, so "09.5" is accepted as a double
  // before the octal rule could reject its 9.
  const char *q = p;
  while (is_dec(*q)) q++;
  bool fl = false;
  if (*q == '.') {
    fl = true;
    q++;
    while (is_dec(*q)) q++;
  }
  if (*q == 'e' || *q == 'E') {
    fl = true;
    q++;
    if (*q == '+' || *q == '-') q++;
    while (is_dec(*q)) q++;
  }
  if (fl) {
    if (*q == '\0') return TkDouble;
    if ((q[0] == 'f' || q[0] == 'F') && q[1] == '\0') return TkFloat;
    if ((q[0] == 'l' || q[0] == 'L') && q[1] == '\0') return TkLDouble;
    fatal_tok2(t, "invalid float constant: ", t->text);
  }
  // Octal digits only after a leading 0: "089" stops at the 8, and int_kind rejects "89" as a
  // suffix.
  if (*p == '0') {
    while (*p >= '0' && *p <= '7') p++;
  } else {
    while (is_dec(*p)) p++;
  }
  return int_kind(p, t);
}

}  // namespace

int int_kind(const char *s, const pp_token *t) {
  auto u = [](char c) { return c == 'u' || c == 'U'; };
  auto l = [](char c) { return c == 'l' || c == 'L'; };
  // Accepts no suffix, one u or l, or one of each in either order and case; "ll" and longer
  // suffixes are errors.
  if (s[0] == '\0') return TkInt;
  if (s[1] == '\0') {
    if (u(s[0])) return TkUInt;
    if (l(s[0])) return TkLong;
  } else if (s[2] == '\0' && ((u(s[0]) && l(s[1])) || (l(s[0]) && u(s[1])))) {
    return TkULong;
  }
  fatal_tok2(t, "invalid integer constant: ", t ? t->text : s);
}

void add_reserved() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const reserved_word &w : reserved)
    sym_enter(w.code, intern(w.text, strlen(w.text)), DeclOrdinary, 0);
  for (int i = 0; i < support::NumTypes; i++) {
    char *n = intern(support::type_spec[i].name, strlen(support::type_spec[i].name));
    // The table's name is replaced by the interned pointer, the same one the symbol entry gets;
    // the entry's value is the index back into the table.
    support::type_spec[i].name = n;
    sym_enter(TkTypeName, n, DeclOrdinary, 0)->value = i;
  }
  for (int i = 0; i < support::NumComps; i++) {
    char *n = intern(support::comp_spec[i].name, strlen(support::comp_spec[i].name));
    support::comp_spec[i].name = n;
    sym_enter(TkCompName, n, DeclOrdinary, 0)->value = i;
  }
  str_result = intern("result", 6);
}

void rlex_reset() {
  if (held) tok_free(held);
  held = nullptr;
  lex_mode = 0;
}

void passthru_line(pp_token *t) { put_passthru_line(t); }

int rlex() {
  for (;;) {
    pp_token *t = next_tok();
    while (t && is_white(t->kind)) {
      tok_free(t);
      t = next_tok();
    }
    cur_tok = t;
    if (t == nullptr) return 0;
    lex_file = t->fname;
    lex_line = t->line;
    lex_text = t->text;
    if (lex_mode == 2 && t->kind == '*') {
      // Read without skipping white space, so only adjacent stars join; in "* *" the blank is held
      // and skipped by the next call.
      pp_token *n = next_tok();
      if (n && n->kind == '*') {
        tok_free(n);
        t->kind = TkIntersect;
        t->text = intern("**", 2);
        return TkIntersect;
      }
      held = n;
      return '*';
    }
    if (t->kind == PpIdent) {
      sym_entry *e = sym_find(t->text);
      return e ? e->tok : TkIdent;
    }
    if (t->kind == PpNumber) return number_class(t);
    if (t->kind == PpPassthru) {
      if (strncmp(t->text, "#host", 5) == 0) return TkHost;
      // The parser never sees this token, so cur_tok must not go on pointing to it.
      cur_tok = nullptr;
      passthru_line(t);
      continue;
    }
    // Tests the first character of the text, so multi-character tokens join too. A '}' is kept
    // apart though op_char accepts it; a '(' directly after the symbol would be taken in, so a
    // blank or a name has to end it.
    if (lex_mode == 1 && t->kind != '}' && op_char(static_cast<unsigned char>(t->text[0]))) {
      std::string sym = t->text;
      for (;;) {
        pp_token *n = next_tok();
        if (n && n->kind != '}' && op_char(static_cast<unsigned char>(n->text[0]))) {
          sym += n->text;
          tok_free(n);
          continue;
        }
        held = n;
        break;
      }
      t->kind = TkOpSym;
      t->text = intern(sym);
      lex_text = t->text;
      return TkOpSym;
    }
    // Preprocessor kinds above 255 already are parser codes and pass unchanged.
    if (t->kind > 255 || op_char(t->kind)) return t->kind;
    fatal_tok2(t, "invalid character: ", t->text);
  }
}

}  // namespace rtgen
