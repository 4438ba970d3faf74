// Word-valued locals in C variables: the rewriting of a procedure's own
// function (see cwords.h).
#include "compiler/opt/cwords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/gen/ccode.h"
#include "support/alloc.h"

namespace tarkc {

namespace {

// One local or parameter kept in a C variable.
struct word_var {
  lsym_entry *var;
  value_loc *cvar;  // the C variable
  value_loc *word;  // the slot's word in the frame
  int uses = 0;     // word references in elements without a safe point
  size_t id = 0;    // its bit in a var_set
};

// A set of the kept variables, one bit each.
using var_set = std::vector<uint64_t>;

bool has(const var_set &s, size_t id) { return (s[id / 64] >> (id % 64)) & 1; }
void put_bit(var_set &s, size_t id) { s[id / 64] |= uint64_t{1} << (id % 64); }

// a |= b; answers whether a grew.
bool join(var_set &a, const var_set &b) {
  bool grew = false;
  for (size_t i = 0; i < a.size(); i++) {
    uint64_t n = a[i] | b[i];
    grew |= n != a[i];
    a[i] = n;
  }
  return grew;
}

// The state of one procedure's rewriting, passed to every step.
struct word_state {
  std::vector<word_var> vars;
  // For the element at i that is a label: the first and the last element
  // that jump to it (i itself when none does).
  std::vector<size_t> jumps_from, jumps_to;
};

value_loc *new_value_loc(int kind) {
  value_loc *l = static_cast<value_loc *>(support::alloc(sizeof(value_loc)));
  std::memset(l, 0, sizeof *l);
  l->kind = kind;
  return l;
}

bool starts(const char *s, const char *prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The C the in-line descriptions use that runs no safe point, reads no
// frame by address and leaves no element by a jump of its own: the words
// followed by '(' that are no calls, or calls of pure built-ins.
bool quiet_word(const std::string &w) {
  static const char *const ok[] = {"if",
                                   "while",
                                   "for",
                                   "switch",
                                   "sizeof",
                                   "__builtin_add_overflow",
                                   "__builtin_sub_overflow",
                                   "__builtin_mul_overflow",
                                   "__builtin_expect"};
  for (const char *o : ok)
    if (w == o) return true;
  return false;
}

// Words that make a piece of C touch frames or leave the element.
bool loud_word(const std::string &w) {
  static const char *const bad[] = {"goto",    "return",  "break",     "continue",  "r_f",
                                    "r_pfp",   "pfp",     "tend",      "glbl_argp", "descptr",
                                    "statics", "globals", "k_subject", "k_pos",     "trashcan"};
  for (const char *b : bad)
    if (w == b) return true;
  return false;
}

// Calls f(word, called) on each C word of s (called: a '(' follows it)
// until f answers true; answers whether it did.
template <typename F>
bool any_word(const char *s, F f) {
  for (const char *p = s ? s : ""; *p;) {
    if (!ident_char(*p)) {
      p++;
      continue;
    }
    const char *b = p;
    while (ident_char(*p)) p++;
    const char *q = p;
    while (*q == ' ' || *q == '\t' || *q == '\n') q++;
    bool called = *q == '(' && !(b[0] >= '0' && b[0] <= '9');
    if (f(std::string(b, static_cast<size_t>(p - b)), called)) return true;
  }
  return false;
}

// Whether a string of C text runs no safe point and reaches no memory
// through a pointer: no call (a word followed by '(' that is not a
// quiet word), no "->", '*' or '[', none of the loud words.
bool quiet_str(const char *s) {
  if (s && (std::strpbrk(s, "*[") || std::strstr(s, "->"))) return false;
  return !any_word(s, [](const std::string &w, bool called) {
    return loud_word(w) || (called && !quiet_word(w));
  });
}

// Whether the string mentions a jump out of the element.
bool has_jump(const char *s) {
  return any_word(s, [](const std::string &w, bool) {
    return w == "goto" || w == "break" || w == "continue" || w == "longjmp";
  });
}

// The text's operands with the nested texts spread out in place.
void flatten(const code_elem *t, std::vector<text_operand> &out) {
  if (!t) return;
  for (const text_operand *o = t->ops; o && o->kind != ta_end; o++) {
    if (o->kind == ta_text)
      flatten(o->u.text, out);
    else
      out.push_back(*o);
  }
}

// A reference to the word of a named variable in a flat operand list at i:
// 1 the word itself (acc_integr, or the descriptor followed by
// ".vword.integr"), 2 its type word (".dword"), 0 anything else.
int word_ref(const std::vector<text_operand> &ops, size_t i) {
  const value_loc *l = ops[i].u.loc;
  if (l->access == acc_integr) return 1;
  if (l->access != acc_desc || i + 1 >= ops.size() || ops[i + 1].kind != ta_str) return 0;
  const char *n = ops[i + 1].u.str;
  if (starts(n, ".vword.integr") || starts(n, ").vword.integr"))
    return ident_char(n[std::strlen(starts(n, ")") ? ").vword.integr" : ".vword.integr")]) ? 0 : 1;
  if (starts(n, ".dword") || starts(n, ").dword")) return 2;
  return 0;
}

word_var *find_var(word_state &st, const lsym_entry *v) {
  for (word_var &w : st.vars)
    if (w.var == v) return &w;
  return nullptr;
}

// Whether a flat operand list is quiet (no safe point, no frame reached by
// address, every named variable only through its word or type word); with
// st, counts the word references of the locals and parameters.
bool quiet_ops(const std::vector<text_operand> &ops, word_state *st) {
  for (size_t i = 0; i < ops.size(); i++) {
    const text_operand &o = ops[i];
    switch (o.kind) {
      case ta_str:
        if (!quiet_str(o.u.str)) return false;
        break;
      case ta_loc:
        if (o.u.loc->kind == vl_named_var) {
          int r = word_ref(ops, i);
          if (r == 0) return false;
          lsym_entry *v = o.u.loc->u.var;
          if (r == 1 && st && (v->flags & (F_Dynamic | F_Argument))) {
            word_var *w = find_var(*st, v);
            if (!w) {
              st->vars.push_back(word_var{v, nullptr, nullptr});
              w = &st->vars.back();
            }
            w->uses++;
          }
        } else if (o.u.loc->kind == vl_proc_result) {
          return false;
        }
        break;
      case ta_succ_cont: return false;
      default: break;
    }
  }
  return true;
}

// Whether a local's or parameter's word stands twice in the operands: its
// C variable compared with itself would be a C compiler's warning, so
// such an element takes the slots, as before.
bool repeats_var(const std::vector<text_operand> &ops) {
  std::vector<const lsym_entry *> seen;
  for (size_t i = 0; i < ops.size(); i++) {
    if (ops[i].kind != ta_loc || ops[i].u.loc->kind != vl_named_var || word_ref(ops, i) != 1)
      continue;
    const lsym_entry *v = ops[i].u.loc->u.var;
    if (!(v->flags & (F_Dynamic | F_Argument))) continue;
    if (std::find(seen.begin(), seen.end(), v) != seen.end()) return true;
    seen.push_back(v);
  }
  return false;
}

bool any_jump(const std::vector<text_operand> &ops) {
  for (const text_operand &o : ops)
    if (o.kind == ta_str && has_jump(o.u.str)) return true;
  return false;
}

// The C of a text's strings with literals and comments left out (a literal
// stands as x); false for a comment left open.
bool bare_c(const std::vector<text_operand> &ops, std::string &bare) {
  std::string c;
  for (const text_operand &o : ops)
    if (o.kind == ta_str && o.u.str) c += o.u.str;
  for (size_t i = 0; i < c.size(); i++) {
    char ch = c[i];
    if (ch == '"' || ch == '\'') {
      for (i++; i < c.size() && c[i] != ch; i++)
        if (c[i] == '\\') i++;
      bare += 'x';
      continue;
    }
    if (ch == '/' && i + 1 < c.size() && c[i + 1] == '*') {
      size_t e = c.find("*/", i + 2);
      if (e == std::string::npos) return false;
      i = e + 1;
      continue;
    }
    bare += ch;
  }
  return true;
}

// Whether a text is whole C statements: its parentheses and braces balance
// (outside literals and comments), it ends in ';' or '}' or is blank, and it
// begins no else, case or default. Code goes between such texts only; the
// field references' switch, say, is written as pieces that are not.
bool whole_statements(const std::vector<text_operand> &ops) {
  std::string bare;
  if (!bare_c(ops, bare)) return false;
  int parens = 0, braces = 0;
  for (char ch : bare) {
    if (ch == '(') parens++;
    if (ch == ')') parens--;
    if (ch == '{') braces++;
    if (ch == '}') braces--;
    if (parens < 0 || braces < 0) return false;
  }
  if (parens != 0 || braces != 0) return false;
  size_t b = bare.find_first_not_of(" \t\n");
  if (b == std::string::npos) return true;
  size_t e = bare.find_last_not_of(" \t\n");
  if (bare[e] != ';' && bare[e] != '}') return false;
  for (const char *w : {"else", "case", "default"}) {
    size_t n = std::strlen(w);
    if (bare.compare(b, n, w) == 0 && (b + n >= bare.size() || !ident_char(bare[b + n])))
      return false;
  }
  return true;
}

bool is_poll(const code_elem *e) {
  return e->kind == cd_text && e->ops && e->ops[0].kind == ta_str && e->ops[1].kind == ta_end &&
         std::strcmp(e->ops[0].u.str, "Poll();") == 0;
}

bool jump_or_exit(const code_elem *a) {
  return !a || a->kind == cd_goto || a->kind == cd_ret_signal || a->kind == cd_break;
}

// The element's class: 1 no safe point (its word references may use the C
// variables), 2 a safe point or a frame reached by address (the variables
// go to their slots before it and come back after it), 3 the safe-point
// test of a line, -1 something this rewriting cannot bracket.
int classify(code_elem *e, word_state *st) {
  std::vector<text_operand> ops;
  switch (e->kind) {
    case cd_head:
    case cd_label:
    case cd_goto:
    case cd_open_brace:
    case cd_close_brace:
    case cd_src_loc:
    case cd_resume:
    case cd_continue:
    case cd_fall_thru:
    case cd_ret_signal:
    case cd_proc_fail:
    case cd_proc_return:
    case cd_named_var: return 1;
    case cd_literal: return e->dest && e->dest->kind == vl_named_var ? 2 : 1;
    case cd_text:
      if (is_poll(e)) return 3;
      flatten(e, ops);
      if (!whole_statements(ops)) return -1;
      if (quiet_ops(ops, nullptr) && repeats_var(ops)) return 2;
      if (quiet_ops(ops, nullptr)) return quiet_ops(ops, st), 1;
      return any_jump(ops) ? -1 : 2;
    case cd_if:
      flatten(e->cond, ops);
      if (!e->then || (e->then->kind != cd_goto && e->then->kind != cd_ret_signal &&
                       e->then->kind != cd_proc_fail && e->then->kind != cd_proc_return))
        return -1;
      if (quiet_ops(ops, nullptr) && repeats_var(ops)) return 2;
      if (quiet_ops(ops, nullptr)) return quiet_ops(ops, st), 1;
      return any_jump(ops) ? -1 : 2;
    case cd_call:
      for (sig_case *c = e->cases; c; c = c->next)
        if (!jump_or_exit(c->action)) return -1;
      return 2;
    case cd_create:
    case cd_proc_suspend: return 2;
    default: return -1;
  }
}

// The flat operands of a quiet text with the kept variables' word
// references turned into the C variables; marks the variables written.
text_operand *rewrite_ops(word_state &st, const code_elem *t, var_set &used, var_set &written) {
  std::vector<text_operand> ops;
  flatten(t, ops);
  std::vector<text_operand> out;
  for (size_t i = 0; i < ops.size(); i++) {
    const text_operand &o = ops[i];
    word_var *w = nullptr;
    if (o.kind == ta_loc && o.u.loc->kind == vl_named_var && word_ref(ops, i) == 1)
      w = find_var(st, o.u.loc->u.var);
    if (!w || !w->cvar) {
      out.push_back(o);
      continue;
    }
    text_operand c = o;
    c.u.loc = w->cvar;
    const char *rest = nullptr;
    if (o.u.loc->access == acc_desc) {
      const char *n = ops[i + 1].u.str;
      if (n[0] == ')') {
        std::string s = ")";
        s += n + std::strlen(").vword.integr");
        rest = support::salloc(s.c_str());
      } else {
        rest = n + std::strlen(".vword.integr");
      }
      i++;
    } else if (i + 1 < ops.size() && ops[i + 1].kind == ta_str) {
      rest = ops[++i].u.str;
    }
    // A write: an assignment, an increment or the address taken.
    const char *r = rest ? rest : "";
    while (*r == ' ' || *r == ')') r++;
    bool asgn = (r[0] == '=' && r[1] != '=') || starts(r, "++") || starts(r, "--") ||
                (r[0] && std::strchr("+-*/%&|^", r[0]) && r[1] == '=') || starts(r, "<<=") ||
                starts(r, ">>=");
    if (!out.empty() && out.back().kind == ta_str) {
      std::string p = out.back().u.str ? out.back().u.str : "";
      while (!p.empty() && (p.back() == ' ' || p.back() == '(')) p.pop_back();
      size_t n = p.size();
      if (n >= 2 && (p.compare(n - 2, 2, "++") == 0 || p.compare(n - 2, 2, "--") == 0)) asgn = true;
      if (n >= 1 && p[n - 1] == '&' && (n < 2 || p[n - 2] != '&')) asgn = true;
    }
    put_bit(used, w->id);
    if (asgn) put_bit(written, w->id);
    out.push_back(c);
    if (rest) {
      text_operand s{};
      s.kind = ta_str;
      s.u.str = rest;
      out.push_back(s);
    }
  }
  text_operand *arr = static_cast<text_operand *>(
      support::tcalloc(static_cast<unsigned>(out.size() + 1), sizeof(text_operand)));
  for (size_t i = 0; i < out.size(); i++) arr[i] = out[i];
  arr[out.size()].kind = ta_end;
  return arr;
}

// A text element (outside any list) over an operand array.
code_elem *text_with(text_operand *ops) {
  code_elem *t = new_elem(cd_text);
  t->ops = ops;
  while (ops[t->nops].kind != ta_end) t->nops++;
  return t;
}

code_elem *text_of(const std::vector<text_operand> &ops) {
  code_elem *t = new_c_text(static_cast<int>(ops.size()));
  for (size_t i = 0; i < ops.size(); i++) t->ops[i] = ops[i];
  return t;
}

text_operand str_op(const char *s) {
  text_operand o{};
  o.kind = ta_str;
  o.u.str = s;
  return o;
}
text_operand loc_op(value_loc *l) {
  text_operand o{};
  o.kind = ta_loc;
  o.u.loc = l;
  return o;
}

// The variables of the set to their slots (store) or back from them.
void add_moves(word_state &st, std::vector<text_operand> &ops, bool store, const var_set &set) {
  for (word_var &w : st.vars) {
    if (!w.cvar || !has(set, w.id)) continue;
    ops.push_back(loc_op(store ? w.word : w.cvar));
    ops.push_back(str_op(" = "));
    ops.push_back(loc_op(store ? w.cvar : w.word));
    ops.push_back(str_op("; "));
  }
}

code_elem *moves(word_state &st, bool store, const var_set &set) {
  std::vector<text_operand> ops;
  add_moves(st, ops, store, set);
  return ops.empty() ? nullptr : text_of(ops);
}

void link_before(code_elem *at, code_elem *e) {
  e->prev = at->prev;
  e->next = at;
  if (at->prev) at->prev->next = e;
  at->prev = e;
}

void link_after(code_elem *at, code_elem *e) {
  e->next = at->next;
  e->prev = at;
  if (at->next) at->next->prev = e;
  at->next = e;
}

// The change of brace depth over an element of a piece-wise block; false
// for C that cannot stand inside one (an open comment, a jump by goto).
bool depth_change(code_elem *e, int *depth) {
  if (e->kind == cd_open_brace) ++*depth;
  if (e->kind == cd_close_brace) --*depth;
  if (e->kind != cd_text) return true;
  std::vector<text_operand> ops;
  flatten(e, ops);
  std::string bare;
  if (!bare_c(ops, bare)) return false;
  for (const text_operand &o : ops)
    if (o.kind == ta_str &&
        any_word(o.u.str, [](const std::string &w, bool) { return w == "goto" || w == "longjmp"; }))
      return false;
  for (char ch : bare) {
    if (ch == '{') ++*depth;
    if (ch == '}') --*depth;
  }
  return true;
}

// Calls f(goto) on each jump of the element: a goto, an if's, a call's cases'.
template <typename F>
void each_goto(code_elem *e, F f) {
  if (e->kind == cd_goto) f(e);
  if (e->kind == cd_if && e->then && e->then->kind == cd_goto) f(e->then);
  if (e->kind == cd_call)
    for (sig_case *c = e->cases; c; c = c->next)
      if (c->action && c->action->kind == cd_goto) f(c->action);
}

// A block written in pieces (a field reference's switch, say) from the
// text at elems[at] that opens it to the element that closes it: its
// elements marked 4, the slots its home throughout. No jump from outside
// may land inside it. Answers the index of its last element, or -1.
long piece_block(word_state &st, std::vector<std::pair<code_elem *, int>> &elems, size_t at) {
  int depth = 0;
  size_t end = at;
  for (;; end++) {
    if (end >= elems.size() || !depth_change(elems[end].first, &depth) || depth < 0) return -1;
    if (depth == 0) break;
  }
  if (end == at) return -1;
  for (size_t i = at; i <= end; i++)
    if (st.jumps_from[i] < at || st.jumps_to[i] > end) return -1;
  for (size_t i = at; i <= end; i++) elems[i].second = 4;
  return static_cast<long>(end);
}

// Fills the jump ranges of the labels in st.
void note_jumps(word_state &st, const std::vector<std::pair<code_elem *, int>> &elems) {
  std::unordered_map<const code_elem *, size_t> at;
  st.jumps_from.resize(elems.size());
  st.jumps_to.resize(elems.size());
  for (size_t i = 0; i < elems.size(); i++) {
    st.jumps_from[i] = st.jumps_to[i] = i;
    if (elems[i].first->kind == cd_label) at[elems[i].first] = i;
  }
  for (size_t j = 0; j < elems.size(); j++)
    each_goto(elems[j].first, [&](code_elem *g) {
      auto it = at.find(g->target);
      if (it == at.end()) return;
      st.jumps_from[it->second] = std::min(st.jumps_from[it->second], j);
      st.jumps_to[it->second] = std::max(st.jumps_to[it->second], j);
    });
}

}  // namespace

void keep_word_locals(context &ctx, proc_entry *proc, code_block *first) {
  if (!proc || !first || ctx.sw.opt_debug) return;
  word_state st;
  std::vector<std::pair<code_elem *, int>> elems;
  for (code_elem *e = first->head.next; e; e = e->next) elems.push_back({e, 0});
  note_jumps(st, elems);
  for (size_t i = 0; i < elems.size(); i++) {
    if (elems[i].second == 4) continue;
    int k = classify(elems[i].first, &st);
    if (k < 0 && elems[i].first->kind == cd_text && piece_block(st, elems, i) >= 0) continue;
    if (k < 0) return;
    elems[i].second = k;
  }
  size_t n = 0;
  for (word_var &w : st.vars) {
    if (w.uses == 0) continue;
    std::string name = "r_w_";
    name += w.var->name;
    w.cvar = new_value_loc(vl_c_var);
    w.cvar->u.cname = support::salloc(name.c_str());
    w.word = new_value_loc(vl_named_var);
    w.word->u.var = w.var;
    w.word->access = acc_integr;
    w.id = n++;
  }
  if (n == 0) return;
  size_t ne = elems.size();
  var_set none((n + 63) / 64, 0), all = none;
  for (size_t id = 0; id < n; id++) put_bit(all, id);
  // The quiet elements take the C variables; which each uses and writes.
  std::vector<var_set> used(ne, none), written(ne, none);
  for (size_t i = 0; i < ne; i++) {
    auto [e, k] = elems[i];
    if (k != 1) continue;
    if (e->kind == cd_text) {
      code_elem *t = text_with(rewrite_ops(st, e, used[i], written[i]));
      e->ops = t->ops;
      e->nops = t->nops;
    } else if (e->kind == cd_if)
      e->cond = text_with(rewrite_ops(st, e->cond, used[i], written[i]));
  }
  // Where each element may go next (more places than it can go only costs
  // moves); far: a jump to a label not in the list, after which every
  // variable counts as needed.
  std::unordered_map<const code_elem *, size_t> label_at;
  for (size_t i = 0; i < ne; i++)
    if (elems[i].first->kind == cd_label) label_at[elems[i].first] = i;
  std::vector<std::vector<size_t>> succ(ne);
  std::vector<char> far(ne, 0);
  for (size_t i = 0; i < ne; i++) {
    code_elem *e = elems[i].first;
    bool falls = e->kind != cd_goto && e->kind != cd_ret_signal && e->kind != cd_proc_fail &&
                 e->kind != cd_proc_return;
    if (falls && i + 1 < ne) succ[i].push_back(i + 1);
    each_goto(e, [&](code_elem *g) {
      auto it = label_at.find(g->target);
      if (it == label_at.end())
        far[i] = 1;
      else
        succ[i].push_back(it->second);
    });
  }
  auto opens = [&](size_t i) {
    return elems[i].second == 2 || (elems[i].second == 4 && (i == 0 || elems[i - 1].second != 4));
  };
  // Forward: the variables whose C variable may differ from the slot on
  // entry to each element (written since the last safe point); those are
  // the ones a safe point stores. The safe-point test's slow path stores
  // them without their leaving the set, since its fast path does not.
  std::vector<var_set> dirty(ne, none);
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < ne; i++) {
      int k = elems[i].second;
      var_set out = k == 1 || k == 3 ? dirty[i] : none;
      if (k == 1) join(out, written[i]);
      for (size_t s : succ[i]) grew |= join(dirty[s], out);
    }
  }
  // Backward: the variables whose C variable may be read before the next
  // safe point (by quiet code, or by the stores of the next one); only
  // those are loaded after a safe point, each on the way it leaves.
  std::vector<var_set> need(ne, none);
  auto need_after = [&](size_t i) {
    var_set o = far[i] ? all : none;
    for (size_t s : succ[i]) join(o, need[s]);
    return o;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = ne; i-- > 0;) {
      int k = elems[i].second;
      var_set in = k == 1 || k == 3 ? need_after(i) : none;
      if (k == 1) join(in, used[i]);
      if (k == 3 || opens(i)) join(in, dirty[i]);
      grew |= join(need[i], in);
    }
  }
  auto load_on_jump = [&](code_elem *g) {
    if (!g || g->kind != cd_goto) return;
    auto it = label_at.find(g->target);
    g->args = moves(st, false, it == label_at.end() ? all : need[it->second]);
  };
  // The safe points bracketed: stores before, loads after and on the jumps
  // out; a piece-wise block as a whole, with loads on every jump inside it.
  for (size_t i = 0; i < ne; i++) {
    auto [e, k] = elems[i];
    if (k == 3) {
      // Poll()'s own test (rt.h), with the stores and loads around its call.
      std::vector<text_operand> ops;
      ops.push_back(
          str_op("if (__atomic_load_n(&gc_requested, __ATOMIC_RELAXED) | "
                 "__atomic_load_n(&signal_attention, __ATOMIC_RELAXED)) { "));
      add_moves(st, ops, true, dirty[i]);
      ops.push_back(str_op("kit_poll(); "));
      add_moves(st, ops, false, need_after(i));
      ops.push_back(str_op("}"));
      if (ops.size() == 3) continue;  // nothing to move: Poll() as it is
      code_elem *t = text_of(ops);
      e->ops = t->ops;
      e->nops = t->nops;
      continue;
    }
    if (k != 2 && k != 4) continue;
    bool closes = k == 2 || i + 1 == ne || elems[i + 1].second != 4;
    if (code_elem *s = moves(st, true, dirty[i]); s && opens(i)) link_before(e, s);
    if (code_elem *l = i + 1 < ne ? moves(st, false, need[i + 1]) : nullptr; l && closes)
      link_after(e, l);
    if (k == 4)
      each_goto(e, load_on_jump);
    else if (e->kind == cd_call)
      for (sig_case *c = e->cases; c; c = c->next) load_on_jump(c->action);
    else if (e->kind == cd_if)
      load_on_jump(e->then);
  }
  // The C variables, each from its slot.
  std::vector<text_operand> ops;
  for (word_var &w : st.vars) {
    if (!w.cvar) continue;
    ops.push_back(str_op("C_integer "));
    ops.push_back(loc_op(w.cvar));
    ops.push_back(str_op(" = "));
    ops.push_back(loc_op(w.word));
    ops.push_back(str_op("; (void)"));
    ops.push_back(loc_op(w.cvar));
    ops.push_back(str_op("; "));
  }
  link_after(&first->head, text_of(ops));
}

}  // namespace tarkc
