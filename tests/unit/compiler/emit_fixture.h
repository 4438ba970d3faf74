// Code lists built by hand for the optimiser and C output cases: a fresh
// procedure state, the C file and header captured in memory, and dumps of
// blocks that name labels by their comments.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/emit/cemit.h"
#include "compiler/emit/cemitprog.h"
#include "compiler/gen/ccode.h"
#include "tests/unit/compiler/fixture.h"

// Gives each test a fresh procedure and two in-memory streams in place of the C file and header.
// Tests append elements to the current block through the `add` helpers and `place`, while `text`,
// `sym` and `new_proc` only build objects and leave the block alone. Results are checked in two
// ways: `dump` turns a block into strings, one per element, and `take_c` and `take_h` return the
// output written since the previous take. The work tables and current block belong to the
// compiler's global state rather than to the fixture, so `SetUp` has to run before the helpers are
// used.
class EmitTest : public CompilerTest {
 public:
  void SetUp() override {
    CompilerTest::SetUp();
    // The tables are global and would carry entries from one test into the next. Kinds count from
    // 1, so the bound is inclusive. `status` is freed before the entry is overwritten, because the
    // reset drops the only pointer held here; freeing a null one does nothing.
    for (int k = 1; k <= tarkc::WA_Kinds; k++) {
      std::free(tarkc::work_areas[k].status);
      tarkc::work_areas[k] = tarkc::work_table{};
    }
    proc = new_proc("p", "x01");
    tarkc::begin_proc_code(ctx, proc, proc->prefix);
    open_outputs();
  }
  void TearDown() override { close_outputs(); }

  void open_outputs() {
    // A new stream starts at offset zero, so the read positions must restart with it.
    cfrom = hfrom = 0;
    ctx.out.codefile = open_memstream(&cbuf, &clen);
    ctx.out.inclfile = open_memstream(&hbuf, &hlen);
  }
  void close_outputs() {
    // Closing comes before freeing: `fclose` flushes and may still move the buffer and update
    // `cbuf`. The buffer belongs to the caller once the stream is closed.
    if (ctx.out.codefile) std::fclose(ctx.out.codefile);
    if (ctx.out.inclfile) std::fclose(ctx.out.inclfile);
    ctx.out.codefile = ctx.out.inclfile = nullptr;
    std::free(cbuf);
    std::free(hbuf);
    cbuf = hbuf = nullptr;
  }
  // What has been written so far; taking it empties the stream.
  std::string take_c() { return take(ctx.out.codefile, &cbuf, &clen, &cfrom); }
  std::string take_h() { return take(ctx.out.inclfile, &hbuf, &hlen, &hfrom); }

  static tarkc::proc_entry *new_proc(const char *pname, const char *prefix) {
    auto *p = static_cast<tarkc::proc_entry *>(std::calloc(1, sizeof(tarkc::proc_entry)));
    p->name = tarkc::intern(pname);
    std::snprintf(p->prefix, sizeof p->prefix, "%s", prefix);
    p->ret_flags = 7;
    p->reachable = 1;
    return p;
  }
  static tarkc::lsym_entry *sym(const char *n, int flags, long index) {
    auto *l = static_cast<tarkc::lsym_entry *>(std::calloc(1, sizeof(tarkc::lsym_entry)));
    l->name = tarkc::intern(n);
    l->flags = flags;
    l->val.index = index;
    return l;
  }
  // A text element of literal pieces.
  static tarkc::code_elem *text(const char *s) {
    tarkc::code_elem *t = tarkc::new_c_text(1);
    t->ops[0].kind = tarkc::ta_str;
    // Only the pointer is stored, so the string must outlive the element; literals do.
    t->ops[0].u.str = s;
    return t;
  }
  static tarkc::code_elem *add_text(const char *s) {
    tarkc::code_elem *t = text(s);
    tarkc::cd_add(t);
    return t;
  }
  static tarkc::code_elem *add(int kind) {
    tarkc::code_elem *e = tarkc::new_elem(kind);
    tarkc::cd_add(e);
    return e;
  }
  static tarkc::code_elem *place(tarkc::code_elem *label) {
    tarkc::cd_add(label);
    return label;
  }
  static tarkc::code_elem *add_goto(tarkc::code_elem *label) {
    tarkc::code_elem *g = tarkc::new_goto(label);
    tarkc::cd_add(g);
    return g;
  }
  static tarkc::code_elem *add_if(const char *cond, tarkc::code_elem *then) {
    tarkc::code_elem *e = tarkc::new_elem(tarkc::cd_if);
    e->cond = text(cond);
    // `then` hangs off the if and is not appended to the block itself, so `dump` shows both on one
    // line.
    e->then = then;
    tarkc::cd_add(e);
    return e;
  }
  // A jump from the current block appended (a goto or a signal return).
  static tarkc::code_elem *add_jump(tarkc::code_elem *target) {
    tarkc::code_elem *j = tarkc::new_jump(target, tarkc::cur_block);
    tarkc::cd_add(j);
    return j;
  }

  // One line per element of the block: labels by comment with their
  // references, jumps by their targets' comments.
  static std::string target_name(const tarkc::code_elem *t) {
    if (!t) return "?";
    // The shared marker elements are recognised by address, before any comment is looked at.
    if (t == &tarkc::resume_elem) return "resume";
    if (t == &tarkc::continue_elem) return "continue";
    if (t == &tarkc::fallthru_elem) return "fallthru";
    return t->comment ? t->comment : "?";
  }
  static std::string show(const tarkc::code_elem *e) {
    using namespace tarkc;
    switch (e->kind) {
      case cd_label: return std::string(e->comment) + ": (" + std::to_string(e->refs) + ")";
      case cd_goto: return "goto " + target_name(e->target);
      case cd_ret_signal: return "return " + target_name(e->sig->target);
      case cd_break: return "break";
      case cd_proc_fail: return "fail";
      case cd_proc_return: return "proc return";
      case cd_proc_suspend: return "suspend";
      case cd_open_brace: return "{";
      case cd_close_brace: return "}";
      // Reads just the first piece of the condition, which is all `add_if` creates. With condition
      // "x" and a goto to a label commented "L1" this gives "if (x) goto L1".
      case cd_if: return "if (" + std::string(e->cond->ops[0].u.str) + ") " + show(e->then);
      case cd_text: return e->ops[0].u.str;
      case cd_call: {
        std::string s = "call ";
        s += e->fname ? e->fname : "cont";
        s += " flags " + std::to_string(e->call_flags) + " [";
        // Cases print in list order, joined by "; ", for example "[resume -> break; L1 -> none]",
        // where "none" marks a case with no action.
        for (sig_case *c = e->cases; c; c = c->next) {
          s += target_name(c->signal) + " -> " + (c->action ? show(c->action) : "none");
          if (c->next) s += "; ";
        }
        return s + "]";
      }
      default: return "kind " + std::to_string(e->kind);
    }
  }
  static std::vector<std::string> dump(tarkc::code_block *b) {
    std::vector<std::string> v;
    // Starts after `head`, which is only the list anchor, so an empty block gives an empty vector.
    for (tarkc::code_elem *e = b->head.next; e; e = e->next) v.push_back(show(e));
    return v;
  }

  tarkc::proc_entry *proc = nullptr;

 private:
  static std::string take(FILE *f, char **buf, size_t *len, size_t *from) {
    // The buffer pointer and length are only up to date after a flush, and growth may move the
    // buffer, hence the pointers to both.
    std::fflush(f);
    // The stream keeps all its text and only the offset advances. After "ab" is taken and "cde"
    // written, the length is 5 and the offset 2, so "cde" is returned.
    std::string s(*buf ? *buf + *from : "", *len - *from);
    *from = *len;
    return s;
  }
  char *cbuf = nullptr, *hbuf = nullptr;
  size_t clen = 0, hlen = 0, cfrom = 0, hfrom = 0;
};

using Lines = std::vector<std::string>;
