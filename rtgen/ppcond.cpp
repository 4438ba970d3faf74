// The conditions of #if and #elif: a recursive-descent evaluator over the
// macro-expanded tokens of the directive line. Values are 32-bit and signed
// to the reader; the arithmetic is done unsigned, so it wraps and never has
// undefined behaviour. Every operand is evaluated, also those C would skip.
#include <cstdint>
#include <string>
#include <vector>

#include "rtgen/pp.h"
#include "rtgen/rtdiag.h"

namespace rtgen {

namespace {

// Conditional expressions and parentheses nested deeper than this are refused.
constexpr int MaxCondNesting = 10000;

// The state that every level of the evaluator shares by reference. pp_if_value loads the first
// token, then cond_expr, binary, unary and primary call down in that order, each leaving cur on
// the first token it did not use. The state owns cur, and advance frees it, so whatever is needed
// from a token must be taken before moving on. dir is only borrowed for messages, and depth counts
// the cond_expr calls now open.
struct cond_state {
  pp_token *cur;  // the current token (null at the end of all input)
  pp_token *dir;  // the #if or #elif
  int depth;
};

void advance(cond_state &st) {
  tok_free(st.cur);
  // skip_white_exp frees whatever its slot holds, so the slot must be empty here or the token
  // would be freed twice.
  st.cur = nullptr;
  skip_white_exp(&st.cur);
}

// A message that ends in "#" gets the directive's text.
[[noreturn]] void fail(const cond_state &st, const char *msg) {
  // At the end of all input there is no current token, so the message is placed at the directive.
  const pp_token *at = st.cur ? st.cur : st.dir;
  std::string m = msg;
  if (!m.empty() && m.back() == '#') m += st.dir->text;
  fatal_tok(at, m.c_str());
}

bool is_kind(const cond_state &st, int kind) { return st.cur && st.cur->kind == kind; }

int32_t to_signed(uint32_t v) { return static_cast<int32_t>(v); }

uint32_t cond_expr(cond_state &st);

// The value of a character constant: its first character as a signed byte.
uint32_t char_value(cond_state &st) {
  const char *p = st.cur->text;
  unsigned v;
  if (*p != '\\') {
    v = static_cast<unsigned char>(*p);
  } else {
    char c = *++p;
    switch (c) {
      case 'a': v = 7; break;
      case 'b': v = 8; break;
      case 'f': v = 12; break;
      case 'n': v = 10; break;
      case 'r': v = 13; break;
      case 't': v = 9; break;
      case 'v': v = 11; break;
      case 'x': {
        v = 0;
        for (p++;; p++) {
          int d;
          if (*p >= '0' && *p <= '9')
            d = *p - '0';
          else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
          else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
          else
            break;
          v = v * 16 + static_cast<unsigned>(d);
          // Tested after each digit, so v is at most 255 before the next multiplication and cannot
          // overflow, however long the escape is.
          if (v >= 256) fail(st, "hex escape sequece larger than a character");
        }
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          v = 0;
          // At most three digits are taken: \377 gives 255 and passes, \400 gives 256 and is
          // refused.
          for (int i = 0; i < 3 && p[i] >= '0' && p[i] <= '7'; i++)
            v = v * 8 + static_cast<unsigned>(p[i] - '0');
          if (v > 255) fail(st, "octal escape sequece larger than a character");
        } else {
          v = static_cast<unsigned char>(c);
        }
        break;
    }
  }
  // The casts sign-extend the byte: '\xff' is 255, becomes -1 as a signed char, and ends as
  // 0xffffffff, which compares below zero.
  return static_cast<uint32_t>(
      static_cast<int32_t>(static_cast<signed char>(static_cast<unsigned char>(v))));
}

// One u and one l are allowed, in either order and case. UL and lu pass, while ULL has two l's and
// is refused.
bool suffix_ok(const char *s) {
  int u = 0, l = 0;
  for (; *s; s++) {
    if (*s == 'u' || *s == 'U')
      u++;
    else if (*s == 'l' || *s == 'L')
      l++;
    else
      return false;
  }
  return u <= 1 && l <= 1;
}

bool is_suffix_letter(char c) { return c == 'u' || c == 'U' || c == 'l' || c == 'L'; }

// An integer constant: hexadecimal, octal or decimal, with an optional
// suffix that is checked and then ignored.
uint32_t number_value(cond_state &st) {
  const char *p = st.cur->text;
  uint32_t v = 0;
  const char *bad;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    bad = "invalid hex constant in condition of #";
    p += 2;
    const char *digits = p;
    for (;; p++) {
      int d;
      if (*p >= '0' && *p <= '9')
        d = *p - '0';
      else if (*p >= 'a' && *p <= 'f')
        d = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F')
        d = *p - 'A' + 10;
      else
        break;
      // Large constants wrap modulo 2 to the 32nd: 0x100000001 gives 1.
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (p == digits) fail(st, bad);
  } else if (p[0] == '0') {
    bad = "invalid octal constant in condition of #";
    // A plain 0 comes this way too. For 08 the loop stops at the 8, and the test for leftover text
    // refuses it.
    for (; *p >= '0' && *p <= '7'; p++) v = v * 8 + static_cast<uint32_t>(*p - '0');
  } else {
    bad = "invalid decimal constant in condition of #";
    for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  const char *suffix = p;
  while (is_suffix_letter(*p)) p++;
  std::string sfx(suffix, p);
  if (!suffix_ok(sfx.c_str())) fail(st, "invalid integer constant in condition of #");
  if (*p != '\0') fail(st, bad);
  return v;
}

// defined X, defined ( X ): the name is read unexpanded.
uint32_t defined_value(cond_state &st) {
  pp_token *n = nullptr;
  // Read raw, because expansion would replace a defined macro's name before it could be looked up.
  skip_white_raw(&n);
  bool paren = n && n->kind == '(';
  if (paren) skip_white_raw(&n);
  if (n == nullptr || n->kind != PpIdent) {
    // The offending token becomes the current one, so that fail reports its position.
    tok_free(st.cur);
    st.cur = n;
    fail(st, "'defined' must be followed by an identifier");
  }
  uint32_t v = macro_lookup(n) != nullptr ? 1 : 0;
  if (paren) {
    pp_token *close = nullptr;
    skip_white_raw(&close);
    if (close == nullptr || close->kind != ')') {
      tok_free(st.cur);
      st.cur = close ? close : n;
      fail(st, "')' missing in 'defined' expression");
    }
    tok_free(close);
  }
  // cur still holds the word "defined" or the token that stood there; primary's closing advance
  // frees it and moves past the operand.
  tok_free(n);
  return v;
}

// Each case leaves cur on the last token of its operand, the ')' for a parenthesised one, and the
// shared advance at the end steps over it.
uint32_t primary(cond_state &st) {
  if (st.cur == nullptr) fail(st, "syntax error in condition of #");
  uint32_t v;
  switch (st.cur->kind) {
    case '(':
      advance(st);
      v = cond_expr(st);
      if (!is_kind(st, ')')) fail(st, "expected ')' in conditional of #");
      break;
    case PpIdent: {
      // Compared by address, which works because identifier text is interned. Any other identifier
      // left after macro expansion counts as 0.
      static char *defined = intern("defined");
      v = st.cur->text == defined ? defined_value(st) : 0;
      break;
    }
    case PpChar:
    case PpLChar: v = char_value(st); break;
    case PpNumber: v = number_value(st); break;
    default: fail(st, "syntax error in condition of #");
  }
  advance(st);
  return v;
}

// - + ! ~, any number of them, before a primary.
uint32_t unary(cond_state &st) {
  // Operators are collected in a loop, then applied from the one nearest the operand outwards: for
  // -!0 the ! gives 1 and the minus then gives 0xffffffff.
  std::vector<int> ops;
  while (st.cur && (st.cur->kind == '-' || st.cur->kind == '+' || st.cur->kind == '!' ||
                    st.cur->kind == '~')) {
    ops.push_back(st.cur->kind);
    advance(st);
  }
  uint32_t v = primary(st);
  for (size_t i = ops.size(); i-- > 0;) {
    switch (ops[i]) {
      case '-': v = 0u - v; break;
      case '!': v = v == 0 ? 1 : 0; break;
      case '~': v = ~v; break;
      default: break;
    }
  }
  return v;
}

// Binding strength of a binary operator, loosest 1; 0 for other tokens.
int precedence(const pp_token *t) {
  if (t == nullptr) return 0;
  switch (t->kind) {
    case PpOrOr: return 1;
    case PpAndAnd: return 2;
    case '|': return 3;
    case '^': return 4;
    case '&': return 5;
    case PpEq:
    case PpNe: return 6;
    case '<':
    case '>':
    case PpLe:
    case PpGe: return 7;
    case PpShl:
    case PpShr: return 8;
    case '+':
    case '-': return 9;
    case '*':
    case '/':
    case '%': return 10;
    default: return 0;
  }
}

uint32_t apply(cond_state &st, int op, uint32_t a, uint32_t b) {
  int32_t sa = to_signed(a), sb = to_signed(b);
  switch (op) {
    case PpOrOr: return (a != 0 || b != 0) ? 1 : 0;
    case PpAndAnd: return (a != 0 && b != 0) ? 1 : 0;
    case '|': return a | b;
    case '^': return a ^ b;
    case '&': return a & b;
    case PpEq: return a == b ? 1 : 0;
    case PpNe: return a != b ? 1 : 0;
    case '<': return sa < sb ? 1 : 0;
    case '>': return sa > sb ? 1 : 0;
    case PpLe: return sa <= sb ? 1 : 0;
    case PpGe: return sa >= sb ? 1 : 0;
    // The count is taken modulo 32, since shifting by the full width or more is undefined: 1 << 33
    // gives 2.
    case PpShl: return a << (b & 31);
    case PpShr: {
      unsigned n = b & 31;
      // An arithmetic shift made from unsigned ones: for -8 >> 1, ~a is 7, shifted it is 3, and ~3
      // is -4.
      return sa < 0 ? ~(~a >> n) : a >> n;
    }
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/':
      if (b == 0) fail(st, "division by zero in #");
      // Dividing the smallest 32-bit integer by -1 overflows, so -1 is handled by unsigned
      // negation, which wraps. The remainder below has the same special case.
      if (sb == -1) return 0u - a;
      return static_cast<uint32_t>(sa / sb);
    case '%':
      if (b == 0) fail(st, "modulo by zero in #");
      if (sb == -1) return 0;
      return static_cast<uint32_t>(sa % sb);
    default: return 0;
  }
}

// Left-associative binary operators binding at least as tightly as min.
uint32_t binary(cond_state &st, int min) {
  uint32_t v = unary(st);
  for (;;) {
    int prec = precedence(st.cur);
    if (prec == 0 || prec < min) return v;
    // Saved first, because advance frees the token.
    int op = st.cur->kind;
    advance(st);
    // Asking for one level tighter stops the inner call at an operator of equal strength. In 8 - 3
    // - 2 the right side is just 3, so the result is 5 - 2; in 2 + 3 * 4 the inner call takes all
    // of 3 * 4.
    uint32_t rhs = binary(st, prec + 1);
    v = apply(st, op, v, rhs);
  }
}

// conditional: logical-or [ "?" conditional ":" conditional ]
uint32_t cond_expr(cond_state &st) {
  // Bounds the recursion so that deep input cannot exhaust the stack. The outermost call counts as
  // one, hence the + 1.
  if (++st.depth > MaxCondNesting + 1)
    fatal_tok(st.cur ? st.cur : st.dir, "#if expression nested too deeply");
  uint32_t v = binary(st, 1);
  if (is_kind(st, '?')) {
    advance(st);
    uint32_t a = cond_expr(st);
    if (!is_kind(st, ':')) fail(st, "expected ':' in conditional of #");
    advance(st);
    // Reading a whole conditional here makes the operator group to the right: a ? b : c ? d : e is
    // a ? b : (c ? d : e).
    uint32_t b = cond_expr(st);
    v = v != 0 ? a : b;
  }
  st.depth--;
  return v;
}

}  // namespace

int pp_if_value(pp_token *dir) {
  cond_state st{nullptr, dir, 0};
  advance(st);
  uint32_t v = cond_expr(st);
  // Leftover tokens, as in "#if 1 2", are refused, so the directive's line has been read to its
  // end on success. dir itself is not freed here.
  if (!is_kind(st, PpDirEnd)) fail(st, "expected end of condition of #");
  tok_free(st.cur);
  return v != 0 ? 1 : 0;
}

}  // namespace rtgen
