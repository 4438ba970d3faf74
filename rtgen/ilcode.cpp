// The in-line C code builder: the element chain, its text buffer and the
// newline rule, labels and loops, parameter-list mode, conversions.
#include "rtgen/ilcode.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/cout.h"
#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "support/alloc.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace rtgen {

extern int label_counter;

namespace {

struct code_state {
  std::vector<rtdb::il_elem> elems;
  std::string buf;
  bool nl_pending = false;
  bool nl_forced = false;            // a preprocessor line: a line of its own, also first
  const char *last_fname = nullptr;  // the last line-beginning token's line
  int last_line = 0;
  bool have_line = false;
  // The text as the database reader sees it: the quote it is inside, an
  // escape there, the last character outside (0 after an element).
  char quote = 0;
  bool escaped = false;
  char last = 0;
};
code_state cs;
loop_labels loop;
bool param_mode = false;

char *intern_text(const std::string &s) { return support::spec_str(support::salloc(s.c_str())); }

// The buffer as a text element; nothing when it is empty.
void buf_to_elem() {
  if (cs.buf.empty()) return;
  rtdb::il_elem e{};
  e.kind = rtdb::IcText;
  e.text = intern_text(cs.buf);
  cs.elems.push_back(e);
  cs.buf.clear();
}

// Outside quotes a run of blanks is written as one, as the reader reads
// it, so what the builder makes reads back the same.
void put_char(char c) {
  if (cs.quote) {
    if (cs.escaped)
      cs.escaped = false;
    else if (c == '\\')
      cs.escaped = true;
    else if (c == cs.quote)
      cs.quote = 0;
  } else if (c == '"' || c == '\'') {
    cs.quote = c;
  } else if (c == ' ' && cs.last == ' ') {
    return;
  }
  cs.last = c;
  cs.buf.push_back(c);
  if (static_cast<int>(cs.buf.size()) >= CodeTextMax) buf_to_elem();
}

// The pending newline, unless the text already ends with one or nothing
// precedes it. The text element just flushed counts as the end of the text.
void put_pending() {
  if (!cs.nl_pending) return;
  cs.nl_pending = false;
  bool forced = cs.nl_forced;
  cs.nl_forced = false;
  if (cs.buf.empty() && cs.elems.empty() && !forced) return;
  if (!cs.buf.empty()) {
    if (cs.buf.back() == '\n') return;
  } else if (!cs.elems.empty() && cs.elems.back().kind == rtdb::IcText) {
    const char *t = cs.elems.back().text;
    size_t n = strlen(t);
    if (n > 0 && t[n - 1] == '\n') return;
  }
  put_char('\n');
}

}  // namespace

void code_begin() { cs = code_state{}; }

rtdb::il_elem &new_code_elem(int kind) {
  put_pending();  // a reference may begin a statement
  buf_to_elem();
  cs.last = 0;
  rtdb::il_elem e{};
  e.kind = kind;
  cs.elems.push_back(e);
  return cs.elems.back();
}

void code_text(const char *text) {
  put_pending();
  for (const char *p = text; *p; p++) put_char(*p);
}

void code_line_check(const pp_token *t) {
  if (t == nullptr || t->fname == nullptr) return;
  if (!cs.have_line || t->fname != cs.last_fname || t->line != cs.last_line) {
    if (cs.have_line) cs.nl_pending = true;
    cs.have_line = true;
    cs.last_fname = t->fname;
    cs.last_line = t->line;
  }
}

namespace {
std::vector<code_state> code_stack;
}  // namespace

void code_push() {
  code_stack.push_back(cs);
  code_state inner;
  inner.last_fname = cs.last_fname;
  inner.last_line = cs.last_line;
  inner.have_line = cs.have_line;
  cs = inner;
}

rtdb::il_code *code_pop() {
  const char *fname = cs.last_fname;
  int line = cs.last_line;
  bool have = cs.have_line;
  rtdb::il_code *c = code_end();
  cs = code_stack.back();
  code_stack.pop_back();
  cs.last_fname = fname;
  cs.last_line = line;
  cs.have_line = have;
  return c;
}

void code_token(const pp_token *t) {
  code_line_check(t);
  switch (t->kind) {
    case PpLStr: code_text("L"); [[fallthrough]];
    case PpStr:
      code_text("\"");
      code_text(t->text);
      code_text("\"");
      break;
    case PpLChar: code_text("L"); [[fallthrough]];
    case PpChar:
      code_text("'");
      code_text(t->text);
      code_text("'");
      break;
    default: code_text(t->text); break;
  }
}

void code_newline() { cs.nl_pending = true; }

void code_flush() {
  put_pending();
  buf_to_elem();
}

rtdb::il_code *code_end() {
  code_flush();
  rtdb::il_code *c = nullptr;
  if (!cs.elems.empty()) {
    c = static_cast<rtdb::il_code *>(calloc(1, sizeof(rtdb::il_code)));
    c->nelems = static_cast<int>(cs.elems.size());
    c->elems = static_cast<rtdb::il_elem *>(calloc(cs.elems.size(), sizeof(rtdb::il_elem)));
    if (c == nullptr || c->elems == nullptr) {
      fputs("rtgen: out of memory\n", stderr);
      exit(1);
    }
    memcpy(c->elems, cs.elems.data(), cs.elems.size() * sizeof(rtdb::il_elem));
  }
  code_begin();
  return c;
}

void code_control(int kind) {
  code_flush();
  new_code_elem(kind);
  cs.nl_pending = true;
}

void ret_elem(int kind, int type, rtdb::il_code *c0, rtdb::il_code *c1, rtdb::il_code *c2) {
  cs.nl_pending = true;
  code_flush();
  rtdb::il_elem &e = new_code_elem(kind);
  e.n = type;
  e.code[0] = c0;
  e.code[1] = c0 ? c1 : nullptr;
  e.code[2] = c0 && c1 ? c2 : nullptr;
  cs.nl_pending = true;
}

void code_goto(int label) {
  code_flush();
  new_code_elem(rtdb::IcGoto).n = label;
  cs.nl_pending = true;
}

void code_label(int label) {
  code_flush();
  new_code_elem(rtdb::IcLbl).n = label;
  cs.nl_pending = true;
}

void code_append(const rtdb::il_code *c) {
  if (c == nullptr) return;
  for (int i = 0; i < c->nelems; i++) {
    const rtdb::il_elem &e = c->elems[i];
    if (e.kind == rtdb::IcText)
      code_text(e.text);
    else
      new_code_elem(e.kind) = e;
  }
}

void cond_goto_code(bool negate, const rtdb::il_code *cond, int label) {
  code_flush();
  // The condition is a code of its own, built beside the current chain.
  code_state outer = cs;
  code_begin();
  if (negate) code_text("!(");
  code_append(cond);
  if (negate) code_text(")");
  rtdb::il_code *c = code_end();
  cs = outer;
  rtdb::il_elem &e = new_code_elem(rtdb::IcCGoto);
  e.code[0] = c;
  e.n = label;
  cs.nl_pending = true;
}

int new_code_label() { return ++label_counter; }

loop_labels enter_loop(int cont, int brk) {
  loop_labels saved = loop;
  loop.cont = cont;
  loop.brk = brk;
  return saved;
}

void leave_loop(const loop_labels &saved) { loop = saved; }

const loop_labels &cur_loop() { return loop; }

bool param_list_mode(bool on) {
  bool was = param_mode;
  param_mode = on;
  return was;
}

bool in_param_list() { return param_mode; }

void cnv_code(int type, const rtdb::il_code *src, const rtdb::il_code *dflt,
              const rtdb::il_code *dest) {
  bool by_addr = false;
  code_text(cnv_routine_name(type, dflt != nullptr, &by_addr));
  code_text("(");
  if (type == TcTmpCset) {
    new_code_elem(rtdb::IcCsetBuf);
    code_text(", ");
  } else if (type == TcTmpStr) {
    new_code_elem(rtdb::IcStrBuf);
    code_text(", ");
  }
  code_text("&(");
  code_append(src);
  code_text("), ");
  if (dflt) {
    if (by_addr) code_text("&(");
    code_append(dflt);
    code_text(by_addr ? "), " : ", ");
  }
  code_text("&(");
  code_append(dest);
  code_text("))");
}

namespace {

// A text that begins a line; own_line also ends it. A preprocessor line
// begins one even at the start of a code, which may be pasted after other
// text.
void line_start(const char *text) {
  cs.nl_pending = true;
  if (text[0] == '#') cs.nl_forced = true;
  code_text(text);
}

void own_line(const char *text) {
  line_start(text);
  cs.nl_pending = true;
}

}  // namespace

void is_code(int type, const rtdb::il_code *x, const pp_token *t) {
  if (type == support::TypeString) {
    code_text("(!((");
    code_append(x);
    code_text(").dword & F_Nqual))");
  } else if (type == TcVariable) {
    code_text("(((");
    code_append(x);
    code_text(").dword & D_Var) == D_Var)");
  } else if (type == support::TypeInteger) {
    own_line("#ifdef LargeInts");
    line_start("(((");
    code_append(x);
    code_text(").dword == D_Integer) || ((");
    code_append(x);
    code_text(").dword == D_Lrgint))");
    own_line("#else /* LargeInts */");
    line_start("((");
    code_append(x);
    code_text(").dword == D_Integer)");
    own_line("#endif /* LargeInts */");
  } else {
    const char *cap = type_cap_name(type, t);
    if (cap == nullptr) fatal_tok(t, "rtgen internal error detected in function is_code()");
    code_text("((");
    code_append(x);
    code_text(").dword == D_");
    code_text(cap);
    code_text(")");
  }
}

}  // namespace rtgen
