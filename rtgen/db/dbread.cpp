// The run-time database reader.
//
// The file is read one character at a time with one character of look-back;
// every newline read is counted for the messages. Words, literals and C text
// are gathered in one string buffer and interned. The reader trusts nothing
// in the file: numbers are bounded, lists grow only as their elements are
// read (a count is never used to size anything before its elements exist),
// variable indices are bounded by the record's own declarations, and
// nesting is bounded: the last child of a node is read in the same loop as
// its parent (so the long chains that sequences and else-branches make take
// no stack), and every other child counts towards RdbMaxNesting.
#include "rtgen/db/dbread.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/fatal.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace rtdb {

void (*rdb_fatal_hook)() = nullptr;
FILE *rdb_errout = nullptr;

namespace {

constexpr const char DbVersion[] = "12.1.00";

struct reader_state {
  FILE *f = nullptr;
  const char *name = "";
  int line = 0;
  support::str_buf sb{};
  bool sb_ready = false;
  int type_map[support::NumTypes] = {};
  int comp_map[support::NumComps] = {};
  int depth = 0;
  // The bound of variable indices of the record being read, once its
  // declarations are counted (-1 before); the greatest index met before
  // that, and its line.
  long long var_limit = -1;
  long long pending_var = -1;
  int pending_line = 0;
  // The tended slots that C code may name: those of the block whose code
  // is read (no others inside a record); any outside a record.
  long long tend_limit = INT_MAX;
  const char *rec_name = nullptr;
};

reader_state rs;

FILE *errout() { return rdb_errout ? rdb_errout : stderr; }

int rd() {
  int c = getc(rs.f);
  if (c == '\n') rs.line++;
  return c;
}

void unrd(int c) {
  if (c == EOF) return;
  if (c == '\n') rs.line--;
  ungetc(c, rs.f);
}

bool is_space(int c) { return c != EOF && isspace(static_cast<unsigned char>(c)); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

void skip_white() {
  int c;
  while (is_space(c = rd())) {}
  unrd(c);
}

int peek() {
  int c = rd();
  unrd(c);
  return c;
}

// The characters of rest, one by one; a mismatch is msg.
void expect_chars(const char *rest, const char *msg) {
  for (const char *p = rest; *p; p++)
    if (rd() != *p) rdb_fatal(msg);
}

// Digits at the cursor: false when there are none or their value is above
// INT_MAX (the caller reports its field's message).
bool number(int *out) {
  int c = rd();
  if (!is_digit(c)) {
    unrd(c);
    return false;
  }
  long long v = 0;
  while (is_digit(c)) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
    c = rd();
  }
  unrd(c);
  *out = static_cast<int>(v);
  return true;
}

// White space, then a number; msg when there is none.
int need_number(const char *msg) {
  skip_white();
  int n;
  if (!number(&n)) rdb_fatal(msg);
  return n;
}

char *install() { return support::str_install(&rs.sb); }
void app(int c) { support::AppChar(&rs.sb, c); }

template <class T>
T *copy_out(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(support::alloc(static_cast<unsigned>(v.size() * sizeof(T))));
  memcpy(static_cast<void *>(p), v.data(), v.size() * sizeof(T));
  return p;
}

// A variable index of the record being read.
void check_var(long long idx) {
  if (rs.var_limit >= 0) {
    if (idx >= rs.var_limit) rdb_fatal("symbol table index out of range");
  } else if (idx > rs.pending_var) {
    rs.pending_var = idx;
    rs.pending_line = rs.line;
  }
}

// ---- Sections of the tables -------------------------------------------

// T<n>: <name> lines up to the character that stands for "$endsect".
void read_table_section(const char *word, int letter, int count, int *map, const char *code_msg,
                        const char *name_msg, bool types) {
  rdb_expect("", word);
  skip_white();
  int c;
  while ((c = rd()) == letter) {
    int n;
    int d = peek();
    if (!is_digit(d)) rdb_fatal(code_msg);
    if (!number(&n) || n >= count)
      rdb_fatal("data base inconsistant with program, rebuild data base");
    skip_white();
    if (rd() != ':') rdb_fatal("expected ':'");
    char *nm = rdb_word();
    if (nm == nullptr) rdb_fatal2(name_msg, "$");
    int row = -1;
    for (int i = 0; i < count && row < 0; i++) {
      const char *have = types ? support::type_spec[i].name : support::comp_spec[i].name;
      if (strcmp(have, nm) == 0) row = i;
    }
    if (row < 0) rdb_fatal2(name_msg, nm);
    map[n] = row;
    skip_white();
  }
  // The character that ended the list stands for the "$".
  rdb_expect("$", "endsect");
}

// ---- C code -----------------------------------------------------------
//
// The elements of the codes being read sit on one shared stack, each code's
// above those of the code that holds it, so that a code nested in a return
// costs the C stack only a small frame; an element is reached by its index,
// since a nested read may move the stack.

std::vector<il_elem> elem_stack;

il_code *c_code();

// A quoted literal whose opening quote q was read: copied whole, a
// backslash taking the next character with it.
void quoted(int q) {
  app(q);
  for (;;) {
    int c = rd();
    if (c == EOF) rdb_fatal("unexpected EOF in quoted literal");
    app(c);
    if (c == '\\') {
      c = rd();
      if (c == EOF) rdb_fatal("unexpected EOF in quoted literal");
      app(c);
    } else if (c == q) {
      return;
    }
  }
}

// The operands of $r and $m after the letter.
void var_operands(size_t at, const char *msg) {
  il_elem &e = elem_stack[at];
  int c = rd();
  if (c == 'd') {
    e.flag = 1;
    c = rd();
  }
  if (c == 'r') {
    e.n = ResultLoc;
    return;
  }
  unrd(c);
  int n;
  if (is_digit(c)) {
    if (!number(&n)) rdb_fatal("symbol table index out of range");
    e.n = n;
    check_var(n);
  } else if (e.flag) {
    e.n = 0;
    check_var(0);
  } else {
    rdb_fatal(msg);
  }
}

int type_code();

// A return's or suspend's type code, count and codes.
void ret_operands(size_t at) {
  elem_stack[at].n = type_code();
  skip_white();
  int n = 0;
  if (is_digit(peek()) && (!number(&n) || n > 3)) rdb_fatal("invalid count of return values");
  for (int i = 0; i < n; i++) {
    il_code *c = c_code();
    elem_stack[at].code[i] = c;
  }
}

// An escape after its "$" into the element at; false when it ended the code.
bool escape(size_t at) {
  int c = rd();
  switch (c) {
    case 'c':
      c = rd();
      if (c == 'b') {
        elem_stack[at].kind = IcCsetBuf;
      } else if (c == 'g') {
        expect_chars("oto", "expected $cb or $cgoto");
        elem_stack[at].kind = IcCGoto;
        il_code *cond = c_code();
        elem_stack[at].code[0] = cond;
        elem_stack[at].n = need_number("$cgoto: expected label number");
      } else {
        rdb_fatal("expected $cb or $cgoto");
      }
      return true;
    case 'e':
      c = rd();
      if (c != 'f') return false;
      expect_chars("ail", "invalid $ escape in C code");
      elem_stack[at].kind = IcEFail;
      return true;
    case 'f':
      expect_chars("ail", "invalid $ escape in C code");
      elem_stack[at].kind = IcFail;
      return true;
    case 'g':
      expect_chars("oto", "invalid $ escape in C code");
      elem_stack[at].kind = IcGoto;
      elem_stack[at].n = need_number("$goto: expected label number");
      return true;
    case 'l':
      expect_chars("bl", "invalid $ escape in C code");
      elem_stack[at].kind = IcLbl;
      elem_stack[at].n = need_number("$lbl: expected label number");
      return true;
    case 'm':
      elem_stack[at].kind = IcVarMod;
      var_operands(at, "$m: expected symbol table index");
      return true;
    case 'r':
      c = peek();
      if (c == 'e') {
        rd();
        if (rd() != 't') rdb_fatal("expected $ret");
        elem_stack[at].kind = IcRet;
        ret_operands(at);
      } else if (is_digit(c) || c == 'd' || c == 'r') {
        elem_stack[at].kind = IcVarRef;
        var_operands(at, "expected $ret");
      } else {
        rdb_fatal("expected $ret");
      }
      return true;
    case 's':
      c = rd();
      if (c == 'b') {
        elem_stack[at].kind = IcStrBuf;
      } else if (c == 'u') {
        expect_chars("sp", "expected $sb or $susp");
        elem_stack[at].kind = IcSusp;
        ret_operands(at);
      } else {
        rdb_fatal("expected $sb or $susp");
      }
      return true;
    case 't': {
      int n;
      if (!number(&n)) rdb_fatal("$t: expected index");
      if (n >= rs.tend_limit) rdb_fatal("tended slot index out of range");
      elem_stack[at].kind = IcTendRef;
      elem_stack[at].n = n;
      return true;
    }
    case '{': elem_stack[at].kind = IcLBrace; return true;
    case '}': elem_stack[at].kind = IcRBrace; return true;
    case EOF: rdb_fatal("unexpected EOF in C code");
    default: rdb_fatal("invalid $ escape in C code");
  }
}

// A text element from its first character to the next "$" outside quotes;
// a run of blanks becomes one. *trail: the blanks of the run that ends the
// text, as read (the writer puts one before "$e").
char *text_element(int *trail) {
  int c, last = 0;
  *trail = 0;
  while ((c = rd()) != '$') {
    if (c == EOF) rdb_fatal("unexpected EOF in C code");
    if (c == '"' || c == '\'') {
      quoted(c);
      last = c;
      *trail = 0;
      continue;
    }
    if (c == ' ')
      ++*trail;
    else
      *trail = 0;
    if (c == ' ' && last == ' ') continue;
    app(c);
    last = c;
  }
  unrd(c);
  return install();
}

// The blank the writer puts after an element's operands.
void skip_separator() {
  int c = rd();
  if (c != ' ') unrd(c);
}

// "$c" elements "$e", or "nil" for none.
il_code *c_code() {
  if (++rs.depth > RdbMaxNesting) rdb_fatal("in-line description nested too deeply");
  skip_white();
  int c = rd();
  if (c == 'n') {
    expect_chars("il", "expected C code of the form $c ... $e or nil");
    int t = rd();
    if (t != EOF && !is_space(t)) rdb_fatal("expected C code of the form $c ... $e or nil");
    rs.depth--;
    return nullptr;
  }
  if (c != '$' || rd() != 'c') rdb_fatal("expected C code of the form $c ... $e or nil");
  size_t base = elem_stack.size();
  // The blank after "$c" and the one after an element's operands are the
  // writer's; other white space, line ends above all (they may end a
  // preprocessor line of the code), belongs to the text.
  skip_separator();
  int trail = 0;
  for (;;) {
    c = rd();
    if (c == EOF) rdb_fatal("unexpected EOF in C code");
    size_t at = elem_stack.size();
    elem_stack.push_back(il_elem{});
    if (c != '$') {
      unrd(c);
      char *text = text_element(&trail);
      elem_stack[at].kind = IcText;
      elem_stack[at].text = text;
      continue;
    }
    if (!escape(at)) {
      elem_stack.pop_back();
      // The blank before "$e" is the writer's, unless the text ended in
      // more than one.
      if (at > base && elem_stack[at - 1].kind == IcText && trail == 1) {
        il_elem &t = elem_stack[at - 1];
        size_t n = strlen(t.text);
        if (n > 0 && t.text[n - 1] == ' ') {
          std::string cut(t.text, n - 1);
          if (cut.empty()) {
            elem_stack.pop_back();
          } else {
            for (char ch : cut) app(ch);
            t.text = install();
          }
        }
      }
      break;
    }
    trail = 0;
    il_elem &e = elem_stack[at];
    // A return or suspend with codes has read the blank after its last "$e".
    if (!((e.kind == IcRet || e.kind == IcSusp) && e.code[0])) skip_separator();
  }
  il_code *code = static_cast<il_code *>(support::alloc(sizeof(il_code)));
  size_t n = elem_stack.size() - base;
  code->nelems = static_cast<int>(n);
  if (n) {
    code->elems =
        static_cast<il_elem *>(support::alloc(static_cast<unsigned>(n * sizeof(il_elem))));
    memcpy(static_cast<void *>(code->elems), &elem_stack[base], n * sizeof(il_elem));
  }
  elem_stack.resize(base);
  rs.depth--;
  return code;
}

// ---- Type codes, variables, trees and type expressions -----------------

int type_code() {
  skip_white();
  int c = rd(), d;
  switch (c) {
    case 'T': {
      int n;
      if (!number(&n) || n >= support::NumTypes) rdb_fatal("invalid type code");
      rd();  // the character after the digits
      return rs.type_map[n];
    }
    case 'a': return TypAny;
    case 'e':
      d = rd();
      if (d == EOF || is_space(d)) return TypEmpty;
      if (d == 'i') return TypEInt;
      if (d == 'c' && rd() == 'i') return TypECInt;
      break;
    case 'v': return TypVariable;
    case 'c':
      d = rd();
      if (d == 'i') return TypCInt;
      if (d == 'd') return TypCDbl;
      if (d == 's') return TypCStr;
      break;
    case 't':
      d = rd();
      if (d == 's') return TypTmpStr;
      if (d == 'c') return TypTmpCset;
      break;
    case 'd': return TypDesc;
    case 'n':
      if (rd() == 'v') return TypNamedVar;
      break;
    case 's':
      if (rd() == 'v') return TypStructVar;
      break;
    case 'r':
      if (rd() == 'n') return TypRsltLoc;
      break;
    default: break;
  }
  rdb_fatal("invalid type code");
}

// A symbol-table index (kind 17) or "[" and two numbers (kind 18).
il_node *var_ref() {
  const char *msg = "expected symbol table index or '['";
  skip_white();
  int c = peek();
  int n;
  if (is_digit(c)) {
    if (!number(&n)) rdb_fatal("symbol table index out of range");
    check_var(n);
    il_node *v = new_il_node(IlVar, 1);
    v->u[0].n = n;
    return v;
  }
  if (c != '[') rdb_fatal(msg);
  rd();
  il_node *v = new_il_node(IlSubscr, 2);
  skip_white();
  if (!is_digit(peek())) rdb_fatal(msg);
  if (!number(&n)) rdb_fatal("symbol table index out of range");
  check_var(n);
  v->u[0].n = n;
  v->u[1].n = need_number(msg);
  return v;
}

// A literal: to the matching quote when it begins with one, else to the
// next white space.
char *literal() {
  skip_white();
  int c = rd();
  if (c == EOF) rdb_fatal("unexpected EOF");
  if (c == '"' || c == '\'') {
    quoted(c);
  } else {
    while (c != EOF && !is_space(c)) {
      app(c);
      c = rd();
    }
    unrd(c);
  }
  return install();
}

// The return letters; with_fifth: a call node's fifth character.
int ret_flags() {
  skip_white();
  const char *msg = "invalid return indicator";
  int flags = 0;
  static const struct {
    char letter;
    int bit;
  } letters[] = {{'f', RetFail}, {'r', RetReturn}, {'s', RetSuspend}, {'e', RetError}};
  for (const auto &l : letters) {
    int c = rd();
    if (c == l.letter)
      flags |= l.bit;
    else if (c != '_')
      rdb_fatal(msg);
  }
  int c = rd();
  if (c == 't')
    flags |= RetFallThru;
  else if (c != ' ' && c != '_')
    rdb_fatal(msg);
  return flags;
}

int buf_kind() {
  skip_white();
  int c = peek();
  if (c == 'b') {
    rdb_expect("", "blkptr");
    return TendBlkPtr;
  }
  if (c == 'd') {
    rdb_expect("", "desc");
    return TendDesc;
  }
  if (c == 's') {
    rdb_expect("", "str");
    return TendStr;
  }
  rdb_fatal("expected blkptr, desc, or str");
}

enum read_mode { ModeTree, ModeType };

// The operands of the nodes being read whose number the file decides sit on
// one shared stack, as the elements of C code do.
std::vector<il_operand> op_stack;

size_t push_op(il_operand o) {
  op_stack.push_back(o);
  return op_stack.size() - 1;
}

// A node of the operands from base up, which leave the stack.
il_node *node_of_ops(int kind, size_t base) {
  size_t n = op_stack.size() - base;
  il_node *nd = new_il_node(kind, static_cast<int>(n));
  if (n) memcpy(static_cast<void *>(nd->u), &op_stack[base], n * sizeof(il_operand));
  op_stack.resize(base);
  return nd;
}

il_operand op_n(int n) {
  il_operand o{};
  o.n = n;
  return o;
}

// A list of n numbers that read() gives, in memory of its own.
template <class F>
__attribute__((noinline)) int *read_list(int n, F read) {
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(read());
  return copy_out(v);
}

// Each step reads one node and answers it; when the node has a last child
// still to read, it leaves that child's slot and mode here last of all (the
// children it reads itself overwrite them first).
il_node **next_slot;
int next_mode;

il_node *read_node(int mode);

void then_read(il_node *nd, int slot, int mode) {
  next_slot = &nd->u[slot].node;
  next_mode = mode;
}

__attribute__((noinline)) il_node *read_block() {
  expect_chars("lock", "syntax error");
  skip_white();
  int cont = rd() == 't';
  int n = need_number("expected number of tended slots");
  int *kinds = read_list(n, buf_kind);
  long long outer = rs.tend_limit;
  rs.tend_limit = n;  // the block owns slots 0 to n - 1
  il_code *code = c_code();
  rs.tend_limit = outer;
  il_node *nd = new_il_node(IlBlock, 4);
  nd->u[0].n = cont;
  nd->u[1].n = n;
  nd->u[2].ints = kinds;
  nd->u[3].code = code;
  return nd;
}

__attribute__((noinline)) il_node *read_call() {
  expect_chars("ll", "expected call, const, cnv1, or cnv2");
  size_t base = op_stack.size();
  skip_white();
  int c = rd();
  if (!is_digit(c) && !(c >= 'a' && c <= 'z')) rdb_fatal("invalid body suffix");
  push_op(op_n(c));
  skip_white();
  c = rd();
  if (c != 'i' && c != 'd' && c != 'n' && c != 's')
    rdb_fatal("invalid indicator for type of return value");
  push_op(op_n(c));
  push_op(op_n(ret_flags()));
  skip_white();
  c = rd();
  if (c != 't' && c != 'f') rdb_fatal("t or f expected");
  push_op(op_n(c == 't'));
  push_op(op_n(need_number("expected number of string buffers")));
  push_op(op_n(need_number("expected number of cset buffers")));
  int n = need_number("expected number of arguments");
  push_op(op_n(n));
  for (long long i = 0; i < 2LL * n; i++) {
    il_operand o{};
    o.code = c_code();
    push_op(o);
  }
  return node_of_ops(IlCall, base);
}

__attribute__((noinline)) il_node *read_lcase() {
  expect_chars("ase", "expected lcase or lst");
  int n = need_number("expected number of arms");
  size_t base = op_stack.size();
  push_op(op_n(n));
  for (int i = 0; i < n; i++) {
    push_op(op_n(need_number("expected argument count")));
    il_operand o{};
    o.node = read_node(ModeTree);
    push_op(o);
  }
  push_op(il_operand{});
  il_node *nd = node_of_ops(IlLcase, base);
  then_read(nd, nd->nslots - 1, ModeTree);
  return nd;
}

__attribute__((noinline)) il_node *read_tcase() {
  expect_chars("case", "expected tcase1 or tcase2");
  int c = rd();
  if (c != '1' && c != '2') rdb_fatal("expected tcase1 or tcase2");
  size_t base = op_stack.size();
  il_operand o{};
  o.node = var_ref();
  push_op(o);
  int n = need_number("expected number of arms");
  push_op(op_n(n));
  for (int i = 0; i < n; i++) {
    skip_white();
    int ntypes = 0;
    if (is_digit(peek()) && !number(&ntypes)) rdb_fatal("expected number of types");
    push_op(op_n(ntypes));
    o.ints = read_list(ntypes, type_code);
    push_op(o);
    o.node = read_node(ModeTree);
    push_op(o);
  }
  if (c == '2') push_op(il_operand{});
  il_node *nd = node_of_ops(c == '1' ? IlTcase1 : IlTcase2, base);
  if (c == '2') then_read(nd, nd->nslots - 1, ModeTree);
  return nd;
}

__attribute__((noinline)) il_node *read_new() {
  if (rd() != 'w') rdb_fatal("expected new");
  size_t base = op_stack.size();
  push_op(op_n(type_code()));
  int n = need_number("expected number of components");
  push_op(op_n(n));
  for (int i = 0; i < n; i++) {
    il_operand o{};
    o.node = read_node(ModeType);
    push_op(o);
  }
  return node_of_ops(IlNew, base);
}

// A node whose first children are read here and whose last child follows.
il_node *pair_then(int kind, int nslots, int first_mode, int last_mode) {
  il_node *nd = new_il_node(kind, nslots);
  for (int i = 0; i < nslots - 1; i++) nd->u[i].node = read_node(first_mode);
  then_read(nd, nslots - 1, last_mode);
  return nd;
}

// A node with a type code, a variable and codes.
__attribute__((noinline)) il_node *typed_var(int kind, int ncodes) {
  il_node *nd = new_il_node(kind, 2 + ncodes);
  nd->u[0].n = type_code();
  nd->u[1].node = var_ref();
  for (int i = 0; i < ncodes; i++) nd->u[2 + i].code = c_code();
  return nd;
}

// One node of a tree at the cursor.
il_node *tree_step() {
  skip_white();
  int c = rd();
  switch (c) {
    case '!': return pair_then(IlBang, 1, ModeTree, ModeTree);
    case '&':
      if (rd() != '&') rdb_fatal("expected &&");
      return pair_then(IlAnd, 2, ModeTree, ModeTree);
    case 'a':
      c = rd();
      if (c == 'b') {
        expect_chars("str", "expected abstr or acase");
        return pair_then(IlAbstr, 2, ModeType, ModeType);
      }
      if (c == 'c') {
        expect_chars("ase", "expected abstr or acase");
        il_node *nd = new_il_node(IlAcase, 5);
        nd->u[0].node = var_ref();
        nd->u[1].node = var_ref();
        nd->u[2].node = read_node(ModeTree);
        nd->u[3].node = read_node(ModeTree);
        then_read(nd, 4, ModeTree);
        return nd;
      }
      rdb_fatal("expected abstr or acase");
    case 'b': return read_block();
    case 'c':
      c = rd();
      if (c == 'n') {
        if (rd() != 'v') rdb_fatal("expected cnv1 or cnv2");
        c = rd();
        if (c != '1' && c != '2') rdb_fatal("expected cnv1 or cnv2");
        return typed_var(c == '1' ? IlCnv1 : IlCnv2, c == '1' ? 0 : 1);
      }
      if (c == 'o') {
        expect_chars("nst", "expected call, const, cnv1, or cnv2");
        il_node *nd = new_il_node(IlConst, 2);
        nd->u[0].n = type_code();
        nd->u[1].text = literal();
        return nd;
      }
      if (c == 'a') return read_call();
      rdb_fatal("expected call, const, cnv1, or cnv2");
    case 'd':
      if (rd() != 'e' || rd() != 'f') rdb_fatal("expected def1 or def2");
      c = rd();
      if (c != '1' && c != '2') rdb_fatal("expected def1 or def2");
      return typed_var(c == '1' ? IlDef1 : IlDef2, c == '1' ? 1 : 2);
    case 'i':
      c = rd();
      if (c == 'f') {
        c = rd();
        if (c != '1' && c != '2') rdb_fatal("expected if1 or if2");
        return c == '1' ? pair_then(IlIf1, 2, ModeTree, ModeTree)
                        : pair_then(IlIf2, 3, ModeTree, ModeTree);
      }
      if (c == 's') return typed_var(IlIs, 0);
      rdb_fatal("expected if1, if2, or is");
    case 'l':
      c = rd();
      if (c == 'c') return read_lcase();
      if (c == 's') {
        if (rd() != 't') rdb_fatal("expected lst");
        return pair_then(IlLst, 2, ModeTree, ModeTree);
      }
      rdb_fatal("expected lcase or lst");
    case 'n': expect_chars("il", "expected nil"); return nullptr;
    case 'r': {
      expect_chars("unerr", "expected runerr1 or runerr2");
      c = rd();
      if (c != '1' && c != '2') rdb_fatal("expected runerr1 or runerr2");
      il_node *nd = new_il_node(c == '1' ? IlErr1 : IlErr2, c == '1' ? 1 : 2);
      nd->u[0].n = need_number("expected error number");
      if (c == '2') nd->u[1].node = var_ref();
      return nd;
    }
    case 't': return read_tcase();
    case EOF: rdb_fatal("unexpected EOF");
    default: rdb_fatal("syntax error");
  }
}

// One type expression at the cursor.
il_node *type_step() {
  skip_white();
  int c = rd();
  switch (c) {
    case '*':
      if (rd() != '*') rdb_fatal("expected **");
      return pair_then(IlInter, 2, ModeType, ModeType);
    case '+':
      if (rd() != '+') rdb_fatal("expected ++");
      return pair_then(IlUnion, 2, ModeType, ModeType);
    case '=': return pair_then(IlTpAsgn, 2, ModeType, ModeType);
    case '?':
      if (rd() != '?') rdb_fatal("expected ??");
      return pair_then(IlGuard, 2, ModeType, ModeType);
    case 'l': expect_chars("st", "expected lst"); return pair_then(IlLst, 2, ModeType, ModeType);
    case '.': {
      il_node *nd = new_il_node(IlCompnt, 2);
      nd->u[0].node = read_node(ModeType);
      skip_white();
      c = rd();
      int n;
      if (c == 'f')
        nd->u[1].n = -1;
      else if (c == 'C' && number(&n) && n < support::NumComps)
        nd->u[1].n = rs.comp_map[n];
      else
        rdb_fatal("expected component code");
      return nd;
    }
    case 'n':
      c = rd();
      if (c == 'e') return read_new();
      if (c == 'i') {
        if (rd() != 'l') rdb_fatal("expected nil");
        return nullptr;
      }
      rdb_fatal("expected new or nil");
    case 's': {
      expect_chars("tore", "expected store");
      il_node *nd = new_il_node(IlStore, 1);
      then_read(nd, 0, ModeType);
      return nd;
    }
    case 't': {
      expect_chars("yp", "expected typ");
      il_node *nd = new_il_node(IlIcnTyp, 1);
      nd->u[0].n = type_code();
      return nd;
    }
    case 'v': {
      expect_chars("artyp", "expected vartyp");
      il_node *nd = new_il_node(IlVartyp, 1);
      nd->u[0].node = var_ref();
      return nd;
    }
    case EOF: rdb_fatal("unexpected EOF");
    default: rdb_fatal("expected type expression");
  }
}

// A tree or type expression: its node, then its last child in the same
// loop, and so on down the chain.
il_node *read_node(int mode) {
  if (++rs.depth > RdbMaxNesting) rdb_fatal("in-line description nested too deeply");
  next_slot = nullptr;
  il_node *root = mode == ModeTree ? tree_step() : type_step();
  while (il_node **slot = next_slot) {
    int m = next_mode;
    next_slot = nullptr;
    *slot = m == ModeTree ? tree_step() : type_step();
  }
  rs.depth--;
  return root;
}

// ---- Records ------------------------------------------------------------

// The parameter flags "(" groups ")" of n parameters.
void param_flags(impl_record *r, int n) {
  const char *name = r->impl_name;
  if (rd() != '(') rdb_fatal2("parameter flags missing for", name);
  std::vector<int> flags;
  int c = rd();
  if (n == 0) {
    if (c != ')') rdb_fatal2("invalid parameter flag list for", name);
  }
  for (int i = 0; i < n; i++) {
    int f = 0, letters = 0;
    for (;; c = rd(), letters++) {
      if (c == 'u')
        f |= ParamUnderef;
      else if (c == 'd')
        f |= ParamDeref;
      else if (c == 'v')
        f |= ParamVarArgs;
      else
        break;
    }
    if (c != ',' && c != ')')
      rdb_fatal2(
          c == EOF || isalpha(c) ? "invalid parameter flag for" : "invalid parameter flag list for",
          name);
    if (letters == 0) rdb_fatal2("parameter flag missing for", name);
    // Only the last parameter collects the rest of the arguments.
    if ((f & ParamVarArgs) && i < n - 1) rdb_fatal2("invalid parameter flag for", name);
    flags.push_back(f);
    if (i < n - 1) {
      if (c == ')') rdb_fatal2("parameter flag missing for", name);
      c = rd();
    } else if (c != ')') {
      rdb_fatal2("invalid parameter flag list for", name);
    }
  }
  r->nparams = static_cast<int>(flags.size());
  r->param_flags = copy_out(flags);
}

// "{}" or "{" min "," max-or-"*" ["+"] "}".
void result_seq(impl_record *r) {
  const char *name = r->impl_name;
  skip_white();
  if (rd() != '{') rdb_fatal2("result sequence missing for", name);
  r->min_result = r->max_result = -1;
  r->resumable = 0;
  int c = peek();
  if (c == '}') {
    rd();
    return;
  }
  int n;
  if (!number(&n) || rd() != ',') rdb_fatal2("invalid result sequence for", name);
  r->min_result = n;
  if (peek() == '*') {
    rd();
    r->max_result = -2;
  } else if (number(&n)) {
    r->max_result = n;
  } else {
    rdb_fatal2("invalid result sequence for", name);
  }
  c = rd();
  if (c == '+') {
    r->resumable = 1;
    c = rd();
  }
  if (c != '}') rdb_fatal2("invalid result sequence for", name);
}

}  // namespace

void rdb_fatal_end() {
  fflush(errout());
  support::remove_partial_files();
  if (rdb_fatal_hook) rdb_fatal_hook();
  exit(1);
}

void rdb_report(int fatal, const char *msg) {
  fflush(stdout);
  fprintf(errout(), "%sdata base \"%s\", line %d - %s\n", fatal ? "error, " : "warning, ", rs.name,
          rs.line, msg);
  if (fatal) rdb_fatal_end();
}

void rdb_report2(int fatal, const char *msg, const char *word) {
  fflush(stdout);
  fprintf(errout(), "%sdata base \"%s\", line %d - %s %s\n", fatal ? "error, " : "warning, ",
          rs.name, rs.line, msg, word ? word : "");
  if (fatal) rdb_fatal_end();
}

void rdb_fatal(const char *msg) {
  rdb_report(1, msg);
  rdb_fatal_end();
}

void rdb_fatal2(const char *msg, const char *word) {
  rdb_report2(1, msg, word);
  rdb_fatal_end();
}

char *rdb_word() {
  skip_white();
  int c = rd();
  if (c == EOF) rdb_fatal("unexpected EOF");
  if (c == '$') return nullptr;
  while (c != EOF && !is_space(c)) {
    app(c);
    c = rd();
  }
  return install();
}

void rdb_expect(const char *consumed, const char *rest) {
  skip_white();
  bool ok = true;
  for (const char *p = rest; *p && ok; p++) ok = rd() == *p;
  if (ok) {
    int c = rd();
    ok = c == EOF || is_space(c);
  }
  if (!ok) {
    fflush(stdout);
    fprintf(errout(), "error, data base \"%s\", line %d - %s %s%s\n", rs.name, rs.line,
            "expected:", consumed, rest);
    rdb_fatal_end();
  }
}

int rdb_open_stream(FILE *f, const char *name, char **word) {
  *word = nullptr;
  if (rs.f) fclose(rs.f);
  rs.f = nullptr;
  rs.name = name;
  rs.line = 0;
  rs.depth = 0;
  elem_stack.clear();
  op_stack.clear();
  rs.var_limit = -1;
  rs.tend_limit = INT_MAX;
  rs.pending_var = -1;
  memset(rs.type_map, 0, sizeof rs.type_map);
  memset(rs.comp_map, 0, sizeof rs.comp_map);
  if (f == nullptr) return 0;
  rs.f = f;
  rs.line = 1;
  if (!rs.sb_ready) {
    support::init_sbuf(&rs.sb);
    rs.sb_ready = true;
  }
  rs.sb.endimage = rs.sb.strtimage;  // what a read that was abandoned gathered
  support::init_str();
  char *version = rdb_word();
  if (version == nullptr || strcmp(version, DbVersion) != 0) {
    std::string msg = std::string("found version ") + (version ? version : "$") + ", " +
                      (support::progname ? support::progname : "") + " requires version " +
                      DbVersion;
    rdb_fatal(msg.c_str());
  }
  *word = rdb_word();
  read_table_section("types", 'T', support::NumTypes, rs.type_map, "expected type code",
                     "unknown type:", true);
  read_table_section("components", 'C', support::NumComps, rs.comp_map,
                     "expected type component code", "unknown type component:", false);
  return 1;
}

int rdb_open(const char *name, char **word) {
  FILE *f = fopen(name, "re");
  return rdb_open_stream(f, name, word);
}

void rdb_close() {
  if (rs.f == nullptr) return;
  FILE *f = rs.f;
  rs.f = nullptr;
  if (fclose(f) != 0) rdb_report2(0, "cannot close", rs.name);
}

impl_record *rdb_impl_head(int kind) {
  char *name = rdb_word();
  if (name == nullptr) return nullptr;
  impl_record *r = static_cast<impl_record *>(support::alloc(sizeof(impl_record)));
  r->impl_kind = static_cast<char>(kind);
  r->impl_name = name;
  rs.rec_name = name;
  skip_white();
  for (int i = 0; i < 2; i++) {
    int c = rd();
    if (!is_digit(c) && !(c >= 'a' && c <= 'z')) rdb_fatal2("invalid prefix for", name);
    r->impl_prefix[i] = static_cast<char>(c);
  }
  int n;
  skip_white();
  if (!number(&n)) rdb_fatal2("number of parameters missing for", name);
  param_flags(r, n);
  result_seq(r);
  r->return_flags = ret_flags();
  skip_white();
  int c = rd();
  if (c != 't' && c != 'f') rdb_fatal2("invalid 'result' use indicator for", name);
  r->result_used = c == 't';
  return r;
}

void rdb_impl_body(impl_record *r) {
  rs.var_limit = -1;
  rs.pending_var = -1;
  rs.tend_limit = 0;
  skip_white();
  if (rd() != '"') rdb_fatal("operation description expected");
  for (;;) {
    int c = rd();
    if (c == EOF || c == '\n') rdb_fatal("expected '\"'");
    if (c == '"') break;
    app(c);
    if (c == '\\') {
      c = rd();
      if (c == EOF || c == '\n') rdb_fatal("expected '\"'");
      app(c);
    }
  }
  r->description = install();
  // Tended storage.
  skip_white();
  int n = 0;
  if (is_digit(peek()) && !number(&n)) rdb_fatal("invalid tended storage count");
  std::vector<tended_buf> bufs;
  for (int i = 0; i < n; i++) {
    tended_buf b{};
    b.kind = buf_kind();
    if (b.kind == TendBlkPtr) {
      char *w = rdb_word();
      if (w == nullptr) rdb_fatal("block name expected");
      b.blk_name = strcmp(w, "*") == 0 ? nullptr : w;
    }
    b.init = c_code();
    bufs.push_back(b);
  }
  r->ntended = static_cast<int>(bufs.size());
  r->tended_bufs = copy_out(bufs);
  // Declarations; after their count the bound of variable indices is known.
  skip_white();
  n = 0;
  if (is_digit(peek()) && !number(&n)) rdb_fatal("invalid declaration count");
  rs.var_limit = 2LL * r->nparams + 1 + r->ntended + n;
  if (rs.pending_var >= rs.var_limit) {
    rs.line = rs.pending_line;
    rdb_fatal("symbol table index out of range");
  }
  std::vector<declaration> decls;
  for (int i = 0; i < n; i++) {
    declaration d{};
    d.name = rdb_word();
    if (d.name == nullptr) rdb_fatal("variable name expected");
    d.code = c_code();
    decls.push_back(d);
  }
  r->ndecls = static_cast<int>(decls.size());
  r->declarations = copy_out(decls);
  r->inline_tree = read_node(ModeTree);
  skip_white();
  if (rd() != '$') rdb_fatal("expected $end");
  rs.var_limit = -1;
  rs.tend_limit = INT_MAX;
}

il_code *rdb_c_code() { return c_code(); }
il_node *rdb_il_tree() { return read_node(ModeTree); }
il_node *rdb_type_expr() { return read_node(ModeType); }

void rdb_skip_impl(impl_record *r) {
  rdb_impl_body(r);
  rdb_expect("$", "end");
}

int rdb_section(const char *word, impl_record **table) {
  rdb_expect("", word);
  int kind = toupper(static_cast<unsigned char>(word[0]));
  int count = 0;
  while (impl_record *r = rdb_impl_head(kind)) {
    if (impl_lookup(r->impl_name, table)) {
      rdb_skip_impl(r);
      continue;
    }
    rdb_impl_body(r);
    int b = impl_bucket(r->impl_name);
    r->next = table[b];
    table[b] = r;
    rdb_expect("$", "end");
    count++;
  }
  rdb_expect("$", "endsect");
  return count;
}

}  // namespace rtdb
